// quillmarsh-conformance: makes the conformance pairs.
//
//   quillmarsh-conformance [options] OUTDIR
//
// Writes into OUTDIR, created when missing, replacing pairs of these names:
//   steered   output chosen bit by bit so that, together with `empty`, the
//             pairs exercise every behaviour the coverage tool counts
//   empty     a stream with a reference of no bytes (count 0)
//   tiles     a small picture in planar tiles, as the model suits
//   text      prose, which it suits less
// The output is the same on every run and every machine.
//
// Steering works on the encoder's side of the model: whatever bits the output
// holds, the contexts, the interval and the doublings follow from them alone,
// so each bit can be chosen to be the LPS or the MPS of its context, looking a
// few bits ahead for behaviours not yet exercised.
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "command_line.h"
#include "datagen.h"
#include "files.h"
#include "model.h"
#include "quillmarsh/encoder.h"
#include "tally.h"

namespace {

using quillmarsh::detail::context;
using quillmarsh::reference::tally;
namespace detail = quillmarsh::detail;

// The model's state as the decided bits make it; the code value is not needed.
struct model_state {
  context ctx[detail::context_count];
  unsigned range = detail::full_range;
  unsigned back1 = 0, back2 = 0;  // the last two output bytes
  unsigned bit = 0;               // position of the next bit in its byte, 0 to 7
  unsigned half = 0;              // bits decided so far in this half-byte
  unsigned diff = 0;              // difference bits decided so far in this byte
  unsigned in_bits = 8;           // input bits pending in the decoder's input byte
  std::int64_t byte = 0;          // output bytes completed

  model_state() {
    for (auto& c : ctx) c = detail::initial_context;
  }

  // Decides the next bit as the LPS (1) or MPS (0) of its context. Appends a
  // completed output byte to `out`.
  quillmarsh::reference::decision step(unsigned lps, std::vector<std::uint8_t>* out) {
    const unsigned con = (bit < 4 ? 0 : 15) + (1u << (bit % 4)) - 1 + half;
    const context c = ctx[con];
    const unsigned earlier = back2 >> (7 - bit) & 1;  // the bit two bytes before
    const unsigned predicted = earlier ^ detail::mps(c);
    unsigned shifts = 0;
    detail::code_decision(ctx + con, range, lps, [&](unsigned, unsigned s) { shifts = s; });
    const bool loaded = shifts > 0 && in_bits == shifts;
    in_bits = (in_bits + 8 - shifts - 1) % 8 + 1;
    const quillmarsh::reference::decision d{.con = con,
                                            .state = detail::state(c),
                                            .mps = detail::mps(c),
                                            .predicted = predicted,
                                            .lps = lps,
                                            .shifts = shifts,
                                            .load_on_last_doubling = loaded,
                                            .output_byte = byte,
                                            .next_state = detail::state(ctx[con]),
                                            .next_mps = detail::mps(ctx[con])};
    const unsigned d_bit = detail::mps(c) ^ lps;
    diff = diff << 1 | d_bit;
    half = bit % 4 == 3 ? 0 : half * 2 + d_bit;
    if (++bit == 8) {
      const unsigned x = (diff ^ back2) & 0xFF;
      if (out) out->push_back(static_cast<std::uint8_t>(x));
      back2 = back1;
      back1 = x;
      bit = diff = 0;
      ++byte;
    }
    return d;
  }
};

// Behaviours a decision would newly exercise, not counting those in `seen`.
unsigned gain(const quillmarsh::reference::decision& d, const tally& t,
              std::vector<unsigned>& seen) {
  unsigned g = 0;
  tally::for_each_key(d, [&](unsigned k) {
    if (t.covered(k)) return;
    for (unsigned s : seen)
      if (s == k) return;
    seen.push_back(k);
    ++g;
  });
  return g;
}

// The most new behaviours reachable within `depth` more bits.
unsigned best(const model_state& s, const tally& t, unsigned depth, std::vector<unsigned>& seen) {
  if (depth == 0) return 0;
  unsigned top = 0;
  for (unsigned lps = 0; lps < 2; ++lps) {
    model_state next = s;
    const std::size_t mark = seen.size();
    const unsigned g = gain(next.step(lps, nullptr), t, seen);
    top = std::max(top, g + best(next, t, depth - 1, seen));
    seen.resize(mark);
  }
  return top;
}

// Moves between rows: through next_lps by an LPS, through next_mps by an MPS
// that doubles. first_move[r][t] is the move (1: LPS, 0: MPS) that starts a
// shortest way from row r to row t, distance[r][t] its length.
struct row_paths {
  static constexpr unsigned rows = tally::rows;
  unsigned distance[rows][rows];
  unsigned first_move[rows][rows];
  row_paths() {
    for (unsigned r = 0; r < rows; ++r) {
      for (unsigned t = 0; t < rows; ++t) distance[r][t] = ~0u;
      distance[r][r] = 0;
      // Breadth first from r, remembering the first move of each way.
      std::vector<unsigned> queue{r};
      for (std::size_t at = 0; at < queue.size(); ++at) {
        const unsigned u = queue[at];
        const auto& row = detail::evolution_table[u];
        for (unsigned lps = 0; lps < 2; ++lps) {
          const unsigned v = lps ? row.next_lps : row.next_mps;
          if (distance[r][v] != ~0u) continue;
          distance[r][v] = distance[r][u] + 1;
          first_move[r][v] = u == r ? lps : first_move[r][u];
          queue.push_back(v);
        }
      }
    }
  }
};

// The move that takes the context deciding next towards the nearest row with
// a behaviour not yet exercised; -1 if there is none.
int towards_missing(const model_state& s, const tally& t, const row_paths& paths) {
  const unsigned con = (s.bit < 4 ? 0 : 15) + (1u << (s.bit % 4)) - 1 + s.half;
  const unsigned r = detail::state(s.ctx[con]);
  auto wanted = [&](unsigned row) {
    return !t.covered(tally::row_entered(row)) || !t.covered(tally::lps_in(row)) ||
           !t.covered(tally::mps_doubling_in(row)) || !t.covered(tally::mps_only_in(row));
  };
  if (wanted(r)) return !t.covered(tally::lps_in(r)) ? 1 : 0;
  int move = -1;
  unsigned nearest = ~0u;
  for (unsigned row = 0; row < tally::rows; ++row)
    if (wanted(row) && paths.distance[r][row] < nearest) {
      nearest = paths.distance[r][row];
      move = static_cast<int>(paths.first_move[r][row]);
    }
  return move;
}

std::vector<std::uint8_t> steered(tally& t) {
  const row_paths paths;
  std::mt19937_64 rng(20261218);
  model_state s;
  std::vector<std::uint8_t> out;
  constexpr unsigned lookahead = 8;
  constexpr std::int64_t cap = 1 << 22;  // decisions
  for (std::int64_t n = 0; (t.missing() > 2 || s.bit != 0) && n < cap; ++n) {
    // Past the end and count 0 come from the stream's end and the empty pair.
    unsigned pick;
    std::vector<unsigned> seen;
    unsigned score[2];
    for (unsigned lps = 0; lps < 2; ++lps) {
      model_state next = s;
      seen.clear();
      const unsigned g = gain(next.step(lps, nullptr), t, seen);
      score[lps] = g + best(next, t, lookahead - 1, seen);
    }
    if (score[0] != score[1]) {
      pick = score[1] > score[0];
    } else if (const int move = towards_missing(s, t, paths); move >= 0 && rng() % 8 != 0) {
      // Nothing new in sight: walk this context towards a row still missing
      // something, with now and then a random step so no context stays stuck.
      pick = static_cast<unsigned>(move);
    } else {
      pick = rng() % 4 == 0;
    }
    const auto d = s.step(pick, &out);
    tally::for_each_key(d, [&](unsigned k) { t.add(k); });
  }
  return out;
}

constexpr const char* program = "quillmarsh-conformance";

const char* const help =
    "Usage: quillmarsh-conformance [options] OUTDIR\n"
    "\n"
    "Writes the conformance pairs into OUTDIR, created when missing: steered,\n"
    "empty, tiles and text, each as NAME.compressed and NAME.uncompressed,\n"
    "replacing pairs of those names. The pairs are the same on every run.\n"
    "\n"
    "Options:\n"
    "  -h, --help     show this help and exit\n"
    "      --version  show the version and exit\n"
    "\n"
    "Exit status: 0 on success, 1 if a file cannot be written, 2 for a usage\n"
    "error.\n";

bool write_pair(const std::string& dir, const std::string& name,
                const std::vector<std::uint8_t>& stream, const std::vector<std::uint8_t>& data) {
  const std::string base = dir + "/" + name;
  return quillmarsh::prog::replace_file(program, base + ".compressed", {stream}) &&
         quillmarsh::prog::replace_file(program, base + ".uncompressed", {data});
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> operands;
  if (const int status = quillmarsh::prog::parse_command_line(
          argc, argv, {program, help, {}, 1, 1, "OUTDIR"}, operands);
      status >= 0)
    return status;
  const std::string dir = operands[0];
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) {
    quillmarsh::prog::report(program, dir, ec.message());
    return 1;
  }

  tally t;
  const auto data = steered(t);
  const auto tiles = quillmarsh::datagen::planar_tiles(quillmarsh::datagen::marsh(64, 48, 3));
  const auto text = quillmarsh::datagen::text(1500, 4);
  const bool ok = write_pair(dir, "steered", quillmarsh::compress(data), data) &&
                  write_pair(dir, "empty", {0x12, 0x34, 0x56}, {}) &&
                  write_pair(dir, "tiles", quillmarsh::compress(tiles), tiles) &&
                  write_pair(dir, "text", quillmarsh::compress(text), text);
  if (!ok) return 1;
  std::printf("steered: %zu bytes, %zu %s left to the stream's end and the empty pair\n",
              data.size(), t.missing(), t.missing() == 1 ? "behaviour" : "behaviours");
  return 0;
}
