// The parts of quillmarsh-test that work without running anything: shrinking
// against decoders and encoders that fail on purpose, the diagnosis of a wrong
// bit, the search for a wrong table entry, saving and JSON.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>

#include <sys/stat.h>

#include "datagen.h"
#include "diagnose.h"
#include "json.h"
#include "quillmarsh/decoder.h"
#include "quillmarsh/encoder.h"
#include "reference_decoder.h"
#include "rule_changes.h"
#include "save.h"
#include "scratch_dir.h"
#include "shipped_pairs.h"
#include "shrink.h"
#include "table_changes.h"
#include "tally.h"
#include "trace.h"

namespace {

namespace qt = quillmarsh::tester;
namespace ref = quillmarsh::reference;
using qt::bytes;
using qt::failure;

using quillmarsh::datagen::random_bytes;

qt::shipped_pair shipped(const std::string& name) {
  for (const auto& p : qt::shipped_pairs())
    if (p.name == name) return p;
  throw std::runtime_error("no shipped pair " + name);
}

// Every decision of decoding `count` bytes of `stream`, as the rules take it.
std::vector<ref::decision> decisions_of(std::span<const std::uint8_t> stream, std::int32_t count) {
  struct recorder {
    std::vector<ref::decision> d;
    void on_decision(const ref::decision& x) { d.push_back(x); }
    void on_read(std::int64_t, bool) {}
  } r;
  ref::decompress(stream, count, r);
  return r.d;
}

// A decoder under test made of the plain decoder with a table of its own,
// or rules misread.
class table_decoder : public qt::subject {
 public:
  explicit table_decoder(const ref::table& t, const ref::misreading& rules = {})
      : t_(t), rules_(rules) {}
  qt::verdict check(std::span<const std::uint8_t> stream, std::int32_t count,
                    std::span<const std::uint8_t> expected) override {
    ++runs;
    ref::no_observer none;
    auto out = ref::decompress(stream, count, none, t_, rules_).out;
    qt::verdict v = qt::compare_output(out, expected);
    v.produced = std::move(out);
    return v;
  }
  void set_timeout(double s) override { timeout_ = s; }
  double timeout() const override { return timeout_; }
  std::size_t runs = 0;

 private:
  ref::table t_;
  ref::misreading rules_;
  double timeout_ = 10;
};

struct table_fault {
  unsigned row, field, value;
};

ref::table broken(const table_fault& f) {
  ref::table t = quillmarsh::detail::evolution_table;
  std::uint8_t* fields[] = {&t[f.row].prob, &t[f.row].next_lps, &t[f.row].next_mps,
                            &t[f.row].swap_mps};
  *fields[f.field] = static_cast<std::uint8_t>(f.value);
  return t;
}

// A wrong table entry in a decoder: the long failing case shrinks to a few
// bytes that still fail, cut to the first wrong byte, and the search for a
// wrong entry names the one that was changed.
TEST(Shrink, TableFaultsShrinkAndAreNamed) {
  const auto steered = shipped("steered");
  const bytes stream(steered.stream.begin(), steered.stream.end());
  const bytes expected(steered.output.begin(), steered.output.end());
  const auto count = static_cast<std::int32_t>(expected.size());
  const table_fault faults[] = {
      {12, 0, 0x0D}, {8, 1, 22}, {17, 2, 19}, {19, 3, 0}, {3, 3, 1}, {44, 0, 0x2F}, {5, 1, 14},
  };
  for (const auto& f : faults) {
    SCOPED_TRACE(testing::Message() << "row " << f.row << " field " << f.field);
    table_decoder dec(broken(f));
    const qt::verdict first = dec.check(stream, count, expected);
    ASSERT_EQ(first.kind, failure::wrong_output);

    const qt::shrunk s = qt::shrink(dec, stream, count, first, {});
    EXPECT_EQ(s.v.kind, failure::wrong_output);
    EXPECT_EQ(s.count, s.v.first_wrong + 1);
    EXPECT_LE(s.data.size(), 48u);
    EXPECT_FALSE(s.budget_spent);
    const bytes small_expected = quillmarsh::decompress(s.data, s.count);
    EXPECT_EQ(dec.check(s.data, s.count, small_expected).kind, failure::wrong_output);

    const qt::table_check checks[] = {{s.data, s.v.produced}, {stream, first.produced}};
    const auto fits = qt::matching_table_changes(checks);
    ASSERT_TRUE(fits);
    EXPECT_TRUE(std::any_of(fits->begin(), fits->end(), [&](const qt::table_change& c) {
      return c.row == f.row && c.field == f.field && c.value == f.value;
    }));
    EXPECT_LE(fits->size(), 2u);
  }
}

// Each misreading of the catalogue, made by the plain decoder, fails the
// conformance pair, and its shrunk case with the case as it failed names it
// and no table change; the unbroken decoder's outputs name nothing.
TEST(RuleChanges, EachMisreadingIsNamed) {
  const auto steered = shipped("steered");
  const bytes stream(steered.stream.begin(), steered.stream.end());
  const bytes expected(steered.output.begin(), steered.output.end());
  const auto count = static_cast<std::int32_t>(expected.size());
  std::set<std::string> ids;
  for (const qt::rule_change& c : qt::rule_catalogue()) {
    SCOPED_TRACE(c.id);
    EXPECT_TRUE(ids.insert(c.id).second);
    EXPECT_TRUE(std::regex_match(c.id, std::regex("[a-z0-9]+(-[a-z0-9]+)+")));
    ref::misreading m;
    c.set(m);
    table_decoder dec(quillmarsh::detail::evolution_table, m);
    const qt::verdict first = dec.check(stream, count, expected);
    ASSERT_EQ(first.kind, failure::wrong_output);
    const qt::shrunk s = qt::shrink(dec, stream, count, first, {});
    EXPECT_LE(s.data.size(), 16u);
    const qt::table_check checks[] = {{s.data, s.v.produced}, {stream, first.produced}};
    const auto named = qt::matching_rule_changes(checks);
    EXPECT_TRUE(std::any_of(named.begin(), named.end(),
                            [&](const qt::rule_match& n) { return n.first == &c && !n.second; }));
    EXPECT_LE(named.size(), 2u);
  }
  const qt::table_check right[] = {{stream, expected}};
  EXPECT_TRUE(qt::matching_rule_changes(right).empty());

  // Two mistakes in one decoder are named as the pair, where no one entry
  // explains them.
  const auto entry = [](const char* id) {
    for (const qt::rule_change& c : qt::rule_catalogue())
      if (std::string(c.id) == id) return &c;
    throw std::runtime_error(id);
  };
  ref::misreading m;
  entry("split-lps-no-plus-one")->set(m);
  entry("flip-never")->set(m);
  table_decoder dec(quillmarsh::detail::evolution_table, m);
  const qt::verdict first = dec.check(stream, count, expected);
  ASSERT_EQ(first.kind, failure::wrong_output);
  const qt::shrunk s = qt::shrink(dec, stream, count, first, {});
  const qt::table_check checks[] = {{s.data, s.v.produced}, {stream, first.produced}};
  const auto named = qt::matching_rule_changes(checks);
  ASSERT_EQ(named.size(), 1u);
  EXPECT_EQ(named[0].id(), "split-lps-no-plus-one+flip-never");
}

// A correct decoder fits no change of the table but none; a fault of
// neither kind fits no table change and no misreading.
TEST(TableChanges, NoChangeFitsCorrectOutputOrARuleFault) {
  const bytes stream = random_bytes(300, 7);
  const bytes out = quillmarsh::decompress(stream, 256);
  bytes wrong = out;
  wrong[3] ^= 0x10;  // no table reproduces one flipped bit and nothing after it
  const qt::table_check checks[] = {{stream, wrong}};
  const auto fits = qt::matching_table_changes(checks);
  ASSERT_TRUE(fits);
  EXPECT_TRUE(fits->empty());
  EXPECT_TRUE(qt::matching_rule_changes(checks).empty());
}

// An encoder whose streams lose their last byte: its input shrinks to a few
// bytes, the count always its size.
class dropping_encoder : public qt::subject {
 public:
  qt::verdict check(std::span<const std::uint8_t>, std::int32_t count,
                    std::span<const std::uint8_t> input) override {
    bytes stream = quillmarsh::compress(input);
    if (!stream.empty()) stream.pop_back();
    qt::verdict v = qt::compare_output(quillmarsh::decompress(stream, count), input);
    v.produced = stream;
    return v;
  }
  void set_timeout(double) override {}
  double timeout() const override { return 10; }
  bool is_encoder() const override { return true; }
};

// A decoder that writes one byte more than asked: the count is cut too,
// down to 0, where it still writes one.
class overwriting_decoder : public qt::subject {
 public:
  qt::verdict check(std::span<const std::uint8_t> stream, std::int32_t count,
                    std::span<const std::uint8_t> expected) override {
    bytes out = quillmarsh::decompress(stream, count + 1);
    qt::verdict v = qt::compare_output(out, expected);
    v.produced = std::move(out);
    return v;
  }
  void set_timeout(double) override {}
  double timeout() const override { return 10; }
};

TEST(Shrink, WrongSizeShrinksByCount) {
  overwriting_decoder dec;
  const bytes stream = random_bytes(500, 3);
  const bytes expected = quillmarsh::decompress(stream, 300);
  const qt::verdict first = dec.check(stream, 300, expected);
  ASSERT_EQ(first.kind, failure::wrong_size);
  const qt::shrunk s = qt::shrink(dec, stream, 300, first, {});
  EXPECT_EQ(s.count, 0);
  EXPECT_TRUE(s.data.empty());
}

TEST(Shrink, EncoderInputShrinks) {
  const auto text = shipped("text");
  const bytes input(text.output.begin(), text.output.end());
  dropping_encoder enc;
  const auto count = static_cast<std::int32_t>(input.size());
  const qt::verdict first = enc.check({}, count, input);
  ASSERT_EQ(first.kind, failure::wrong_output);
  const qt::shrunk s = qt::shrink(enc, input, count, first, {});
  EXPECT_EQ(s.v.kind, failure::wrong_output);
  EXPECT_EQ(s.count, static_cast<std::int32_t>(s.data.size()));
  EXPECT_LE(s.data.size(), 2u);
  EXPECT_EQ(enc.check({}, s.count, s.data).kind, failure::wrong_output);
}

// A decoder that hangs on an LPS in row 5: the shrinking tries run with the
// shorter limit, the subject gets its own limit back, and the result still
// hangs. Another kind of failure on the way is not taken for it.
class hanging_decoder : public qt::subject {
 public:
  qt::verdict check(std::span<const std::uint8_t> stream, std::int32_t count,
                    std::span<const std::uint8_t>) override {
    timeouts.push_back(timeout_);
    struct finder {
      bool hit = false;
      void on_decision(const ref::decision& d) { hit = hit || (d.lps && d.state == 5); }
      void on_read(std::int64_t, bool) {}
    } f;
    ref::decompress(stream, count, f);
    qt::verdict v;
    if (f.hit) {
      v.kind = failure::hang;
    } else if (count % 7 == 3) {
      v.kind = failure::crash;  // must not replace the hang
    }
    return v;
  }
  void set_timeout(double s) override { timeout_ = s; }
  double timeout() const override { return timeout_; }
  std::vector<double> timeouts;

 private:
  double timeout_ = 10;
};

TEST(Shrink, HangsShrinkWithTheShorterLimit) {
  const auto steered = shipped("steered");
  const bytes stream(steered.stream.begin(), steered.stream.end());
  const auto count = static_cast<std::int32_t>(steered.output.size());
  hanging_decoder dec;
  qt::verdict first = dec.check(stream, count, {});
  ASSERT_EQ(first.kind, failure::hang);
  qt::shrink_budget budget;
  budget.hang_timeout = 0.5;
  const qt::shrunk s = qt::shrink(dec, stream, count, first, budget);
  EXPECT_EQ(s.v.kind, failure::hang);
  EXPECT_LT(s.count, count / 4);
  EXPECT_EQ(dec.timeout(), 10);
  // The first check, the tries at 0.5 s, and the last one at the full limit.
  ASSERT_GE(dec.timeouts.size(), 3u);
  EXPECT_EQ(dec.timeouts.back(), 10);
  EXPECT_EQ(dec.timeouts[1], 0.5);
}

// The diagnosis of a wrong bit explains the decision that gave it: the
// plain decoder's own decision at that bit, whichever bit of which byte it
// is, and the subject's bit is the other one.
TEST(Diagnose, ExplainsTheDecisionAtTheWrongBit) {
  const bytes stream = random_bytes(120, 3);
  const std::int32_t count = 40;
  const bytes expected = quillmarsh::decompress(stream, count);
  const std::vector<ref::decision> decisions = decisions_of(stream, count);

  for (std::int64_t k = 0; k < 8 * count; ++k) {
    SCOPED_TRACE(testing::Message() << "decision " << k);
    bytes produced = expected;
    produced[static_cast<std::size_t>(k / 8)] ^= static_cast<std::uint8_t>(0x80 >> (k % 8));
    const auto g = qt::diagnose_wrong_bit(stream, expected, produced, k / 8, true);
    ASSERT_TRUE(g);
    ASSERT_EQ(g->decisions.size(), 1u);
    const qt::decision_view& v = g->decisions[0];
    const ref::decision& want = decisions[static_cast<std::size_t>(k)];
    EXPECT_EQ(v.index, k);
    EXPECT_EQ(g->bit, 7 - k % 8);
    EXPECT_EQ(v.d.con, want.con);
    EXPECT_EQ(v.d.state, want.state);
    EXPECT_EQ(v.d.top, want.top);
    EXPECT_EQ(v.d.val, want.val);
    EXPECT_NE(static_cast<unsigned>(g->their_bit), v.d.decoded);
  }
}

// The very first decision of an empty stream, named as the coverage tool
// names what it exercises; a later one that adds nothing says so.
TEST(Diagnose, NamesWhatADecisionExercisesFirst) {
  const bytes none;
  const bytes expected = quillmarsh::decompress(none, 3);
  bytes produced = expected;
  produced[0] ^= 0x80;
  const auto first = qt::diagnose_wrong_bit(none, expected, produced, 0, true);
  ASSERT_TRUE(first);
  EXPECT_EQ(
      first->decisions[0].first_time,
      (std::vector<std::string>{
          "row entered 0", "MPS without doubling in row 0", "context with mps 0/0",
          "context predicting 0/0", "doublings in one bit 0",
          "output bytes 0 and 1 (earlier byte taken as 0)", "read past the end of the stream"}));
  EXPECT_NE(std::find(first->lines.begin(), first->lines.end(),
                      "  top 0xFF, val 0x00: val <= top - prob = 0xA5, so the MPS: the bit is 0"),
            first->lines.end());

  // Byte 2's first bit repeats byte 0's in every respect but the earlier byte.
  produced = expected;
  produced[2] ^= 0x80;
  const auto later = qt::diagnose_wrong_bit(none, expected, produced, 2, true);
  ASSERT_TRUE(later);
  for (const auto& name : later->decisions[0].first_time)
    EXPECT_EQ(name.find("row entered"), std::string::npos) << name;
}

// What a hang or crash stops at: the byte, and what its decisions exercise
// first; a stop after the last byte says nothing of decisions.
TEST(Diagnose, StopNamesTheByte) {
  const bytes stream = random_bytes(30, 5);
  const bytes expected = quillmarsh::decompress(stream, 20);
  const qt::diagnosis g = qt::diagnose_stop(stream, expected, 4);
  ASSERT_FALSE(g.lines.empty());
  EXPECT_EQ(g.lines[0], "it stopped while decoding byte 4 (bytes 0 to 3 were right)");
  for (const auto& v : g.decisions) {
    EXPECT_EQ(v.d.output_byte, 4);
    EXPECT_FALSE(v.first_time.empty());
  }
  EXPECT_TRUE(qt::diagnose_stop(stream, expected, 20).decisions.empty());
}

// Every behaviour key has the coverage tool's name, and no two share one.
TEST(Diagnose, EveryBehaviourHasItsOwnName) {
  std::set<std::string> names;
  for (unsigned k = 0; k < quillmarsh::reference::tally::keys; ++k) {
    if (!quillmarsh::reference::tally::is_behaviour(k)) continue;
    const std::string n = qt::behaviour_name(k);
    EXPECT_FALSE(n.empty()) << k;
    EXPECT_TRUE(names.insert(n).second) << n;
  }
  EXPECT_EQ(quillmarsh::reference::tally().items().size(), names.size());
}

// The trace protocol: where a trace first parts from the rules', and in
// which register; a trace that is short, long or unreadable said as such.
TEST(Trace, FirstDifferenceAndItsRegister) {
  const bytes stream = {0x12, 0x34, 0x56, 0x78, 0x9A};
  const std::vector<ref::decision> all = decisions_of(stream, 2);
  auto line = [](const ref::decision& d, unsigned val, int bit) {
    std::string s = "0x" + qt::hex_byte(d.top) + " " + std::to_string(val) + " " +
                    std::to_string(d.con) + "\t" + std::to_string(d.state) + " " +
                    std::to_string(d.mps);
    return s + (bit >= 0 ? " " + std::to_string(bit) : "") + " extra words\n";
  };
  std::string right = "# top val con row mps\n\n";
  for (const auto& d : all) right += line(d, d.val, static_cast<int>(d.decoded));
  EXPECT_TRUE(qt::compare_trace(right, stream, 2).agrees);

  struct row {
    std::string text;
    std::int64_t first;
    std::vector<std::string> registers;
    std::string says;
  };
  std::string wrong_val, wrong_bit;
  for (std::size_t k = 0; k < all.size(); ++k) {
    const auto& d = all[k];
    wrong_val += line(d, k == 5 ? d.val ^ 4 : d.val, -1);
    wrong_bit += line(d, d.val, static_cast<int>(k == 9 ? 1 - d.decoded : d.decoded));
  }
  const row rows[] = {
      {wrong_val, 5, {"val"}, "before the case's 6th decision (byte 0, bit 2): val is "},
      {wrong_bit, 9, {"bit"}, "at the case's 10th decision (byte 1, bit 6): bit is "},
      {right.substr(0, right.find('\n', 40)), 1, {}, "agrees with the rules' for 1 of the 16"},
      {right + line(all[0], all[0].val, -1), 16, {}, "has more lines than the case has decisions"},
      {"", 0, {}, "holds no decision"},
      {"255 18 0 x 0\n", -1, {}, "line 1 of its trace is not five numbers"},
  };
  for (const auto& x : rows) {
    SCOPED_TRACE(x.says);
    const qt::trace_comparison c = qt::compare_trace(x.text, stream, 2);
    EXPECT_FALSE(c.agrees);
    EXPECT_EQ(c.first_difference, x.first);
    EXPECT_EQ(c.registers, x.registers);
    ASSERT_FALSE(c.lines.empty());
    EXPECT_NE(c.lines[0].find(x.says), std::string::npos) << c.lines[0];
  }
}

// A saved pair never replaces a file: a taken name, even half of one, moves
// the pair to the next free name.
TEST(Save, NeverReplacesAFile) {
  const quillmarsh::test::scratch_dir dir;
  const std::string folder = dir / "new folder/deeper";
  std::string error;
  const bytes stream = {1, 2}, output = {3};
  const auto a = qt::save_pair(folder, "wrong-output", stream, output, nullptr, error);
  ASSERT_TRUE(a) << error;
  EXPECT_EQ(*a, folder + "/wrong-output");
  dir.write("new folder/deeper/wrong-output-2.uncompressed", {9});
  const bytes theirs = {7};
  const auto b = qt::save_pair(folder, "wrong-output", stream, output, &theirs, error);
  ASSERT_TRUE(b) << error;
  EXPECT_EQ(*b, folder + "/wrong-output-3");
  EXPECT_EQ(quillmarsh::test::read_file(folder + "/wrong-output-2.uncompressed"), bytes{9});
  EXPECT_FALSE(std::filesystem::exists(folder + "/wrong-output-2.compressed"));
  EXPECT_EQ(quillmarsh::test::read_file(*b + ".encoded"), theirs);
  EXPECT_EQ(quillmarsh::test::read_file(*b + ".compressed"), stream);

  // The same pair again is found, not saved twice; another one is not.
  bool before = false;
  EXPECT_EQ(qt::save_pair(folder, "wrong-output", stream, output, &theirs, error, &before), *b);
  EXPECT_TRUE(before);
  before = false;
  const bytes other = {4};
  EXPECT_EQ(qt::save_pair(folder, "wrong-output", stream, other, nullptr, error, &before),
            folder + "/wrong-output-4");
  EXPECT_FALSE(before);

  // A FIFO in the way is a taken name, passed over without waiting for a
  // writer to open it.
  ASSERT_EQ(::mkfifo((folder + "/fifo.compressed").c_str(), 0600), 0);
  EXPECT_EQ(qt::save_pair(folder, "fifo", stream, output, nullptr, error), folder + "/fifo-2");

  dir.write("a file", {});
  EXPECT_FALSE(qt::save_pair(dir / "a file", "x", stream, output, nullptr, error));
  EXPECT_NE(error.find("a file"), std::string::npos);
}

TEST(Json, StringsAreEscaped) {
  const std::pair<std::string, std::string> rows[] = {
      {"plain", "\"plain\""},
      {"a \"quote\" and a \\", "\"a \\\"quote\\\" and a \\\\\""},
      {"line\nbreak\ttab\x01", "\"line\\nbreak\\ttab\\u0001\""},
      {"caf\xC3\xA9", "\"caf\xC3\xA9\""},
      {"bad \xFF byte, cut \xC3", "\"bad \\ufffd byte, cut \\ufffd\""},
      {"overlong \xC0\xAF", "\"overlong \\ufffd\\ufffd\""},
  };
  for (const auto& [in, out] : rows) EXPECT_EQ(qt::json_string(in), out);
}

}  // namespace
