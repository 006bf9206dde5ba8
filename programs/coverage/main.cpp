// quillmarsh-coverage: which behaviours of the decoding rules a set of pairs
// exercises.
//
//   quillmarsh-coverage [--all] FILE...
//
// Each FILE names a pair as Quillmarsh does (FILE.compressed and
// FILE.uncompressed); the name of either file, or a directory of pairs, does
// as well. Every pair is decoded by the plain reference decoder,
// which must reproduce its .uncompressed file. Prints, per group of
// behaviours, how many were exercised and which were not (--all: every
// behaviour with its count). Exit status 0 if every behaviour was exercised,
// 1 if any is missing or a pair is unreadable or inconsistent, 2 for a usage
// error.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "byte_buffer.h"
#include "files.h"
#include "tally.h"

namespace {

bool load(const std::string& path, quillmarsh::prog::byte_buffer& out) {
  auto f = quillmarsh::prog::open_regular_file(path);
  if (f.status != quillmarsh::prog::open_status::ok) return false;
  const auto size = quillmarsh::prog::memory_size(static_cast<std::uint64_t>(f.size));
  if (!size) return false;
  out = quillmarsh::prog::byte_buffer(*size);
  int err = 0;
  return quillmarsh::prog::read_full(f.fd.get(), out.data(), out.size(), err) == out.size();
}

// The base names of the pairs an argument names.
void add_pairs(const std::string& arg, std::vector<std::string>& pairs) {
  std::vector<std::string> found;
  std::error_code ec;
  if (std::filesystem::is_directory(arg, ec)) {
    for (const auto& e : std::filesystem::directory_iterator(arg, ec))
      if (e.path().extension() == ".uncompressed")
        found.push_back((e.path().parent_path() / e.path().stem()).string());
    std::sort(found.begin(), found.end());
  } else {
    std::string base = arg;
    for (const std::string suffix : {".compressed", ".uncompressed"})
      if (base.ends_with(suffix)) base.resize(base.size() - suffix.size());
    found.push_back(base);
  }
  for (auto& f : found)
    if (std::find(pairs.begin(), pairs.end(), f) == pairs.end()) pairs.push_back(f);
}

}  // namespace

int main(int argc, char** argv) {
  bool all = false;
  std::vector<std::string> pairs;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--all")
      all = true;
    else if (a == "-h" || a == "--help") {
      std::puts("Usage: quillmarsh-coverage [--all] FILE...");
      return 0;
    } else
      add_pairs(a, pairs);
  }
  if (pairs.empty()) {
    std::fputs("Usage: quillmarsh-coverage [--all] FILE...\n", stderr);
    return 2;
  }

  quillmarsh::coverage::tally t;
  int status = 0;
  for (const std::string& base : pairs) {
    quillmarsh::prog::byte_buffer stream, expected;
    if (!load(base + ".compressed", stream) || !load(base + ".uncompressed", expected) ||
        expected.size() > 2147483647u) {
      std::fprintf(stderr, "quillmarsh-coverage: %s: cannot read the pair\n", base.c_str());
      status = 1;
      continue;
    }
    const auto count = static_cast<std::int32_t>(expected.size());
    t.on_call(count);
    const auto r = quillmarsh::reference::decompress(stream.bytes(), count, t);
    if (!std::equal(r.out.begin(), r.out.end(), expected.data())) {
      std::fprintf(stderr, "quillmarsh-coverage: %s: does not decode to its .uncompressed file\n",
                   base.c_str());
      status = 1;
    }
  }

  // One line per group: exercised / all, then what is missing.
  std::vector<std::string> order;
  std::map<std::string, std::pair<std::size_t, std::size_t>> groups;
  std::map<std::string, std::string> missing;
  for (const auto& i : t.items()) {
    if (!groups.count(i.group)) order.push_back(i.group);
    auto& g = groups[i.group];
    ++g.second;
    if (i.count) {
      ++g.first;
    } else {
      missing[i.group] += (missing[i.group].empty() ? "" : " ") + (i.name.empty() ? "-" : i.name);
    }
    if (all)
      std::printf("%-48s %-6s %llu\n", i.group.c_str(), i.name.c_str(),
                  static_cast<unsigned long long>(i.count));
  }
  if (all) std::puts("");
  std::printf("%-48s %s\n", "behaviour", "exercised");
  for (const auto& name : order) {
    const auto [hit, total] = groups[name];
    std::printf("%-48s %zu/%zu%s%s\n", name.c_str(), hit, total,
                missing.count(name) ? "  missing: " : "",
                missing.count(name) ? missing[name].c_str() : "");
  }
  const std::size_t gaps = t.missing();
  std::printf("%s\n", gaps ? (std::to_string(gaps) + " behaviours not exercised").c_str()
                           : "every behaviour exercised");
  if (std::fflush(stdout) != 0) return 1;
  return gaps ? 1 : status;
}
