// quillmarsh-test: tests anyone's decoder or encoder of Quillmarsh streams
// against this one, and hands back the smallest failing pair it can find.
//
//   quillmarsh-test decoder [OPTIONS] -- COMMAND [ARG...]
//   quillmarsh-test decoder [OPTIONS] --library FILE [--symbol NAME]
//   quillmarsh-test encoder [OPTIONS] -- COMMAND [ARG...]
//   quillmarsh-test pairs   [OPTIONS] PATH...
//
// Results go to standard output, messages to standard error as
// "quillmarsh-test: NAME: reason". Exit status 0 when everything passed, 1
// when a case or pair failed or the subject could not be run, 2 for a usage
// error.
#include <cstdio>
#include <memory>
#include <new>
#include <random>
#include <string>
#include <system_error>
#include <thread>

#include <sched.h>

#include "cases.h"
#include "child.h"
#include "command.h"
#include "command_line.h"
#include "library.h"
#include "options.h"
#include "pair_files.h"
#include "pairs.h"
#include "processes.h"
#include "progress.h"
#include "report.h"
#include "scratch.h"
#include "session.h"

namespace {

using namespace quillmarsh::tester;
namespace prog = quillmarsh::prog;

int message(const std::string& text) {
  std::fprintf(stderr, "quillmarsh-test: %s\n", text.c_str());
  return 1;
}

unsigned processors() {
#ifdef CPU_COUNT
  cpu_set_t set;
  if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
    return static_cast<unsigned>(CPU_COUNT(&set));
#endif
  return std::max(1u, std::thread::hardware_concurrency());
}

int finish(const std::string& out) {
  std::fputs(out.c_str(), stdout);
  return prog::flush_stdout() ? 0 : message("stdout: write error");
}

int run_pairs(const options& o) {
  prog::progress bar(program);
  const pairs_result r = check_pairs(o.paths, o.jobs ? o.jobs : processors(), bar);
  for (const auto& [path, why] : r.errors) message(path + ": " + why);
  for (const auto& p : r.pairs)
    if (p.how == pair_outcome::status::unreadable) message(p.error);
  if (finish(o.json ? json_report(r) : text_report(r)) != 0) return 1;
  return r.ok() ? 0 : 1;
}

int run_cases(const options& o) {
  const std::uint64_t seed =
      o.seed ? *o.seed : std::random_device{}() ^ (std::uint64_t{std::random_device{}()} << 32);
  std::unique_ptr<case_list> cases;
  if (o.paths.empty()) {
    cases = std::make_unique<case_list>(seed, o.cases, o.quick);
  } else {
    const prog::found_pairs found = prog::find_pairs(o.paths);
    for (const auto& [path, why] : found.errors) message(path + ": " + why);
    for (const auto& [path, why] : found.halves) message(path + ": " + why);
    if (!found.errors.empty() || !found.halves.empty()) return 1;
    cases = std::make_unique<case_list>(found.bases);
  }

  prog::catch_interruptions();
  // What a command leaves behind, even outside its process group, comes to
  // this process once its parent has gone, to be ended after each case.
  prog::become_subreaper();
  const scratch dir;
  std::unique_ptr<subject> s;
  if (!o.library.empty())
    s = std::make_unique<library_decoder>(o.library, o.symbol, o.timeout);
  else if (o.batch)
    s = std::make_unique<batch_decoder>(o.command, dir, o.timeout);
  else if (o.what == mode::encoder)
    s = std::make_unique<command_encoder>(o.command, dir, o.timeout);
  else
    s = std::make_unique<command_decoder>(o.command, dir, o.timeout);

  s->memory_limit = static_cast<std::int64_t>(o.memory_limit_mib << 20);

  prog::progress bar(program);
  const session_result r = [&] {
    try {
      return run_session(*s, *cases, o, seed, bar);
    } catch (const prog::interrupted& i) {
      bar.clear();
      if (o.paths.empty()) message("interrupted (seed " + std::to_string(seed) + ")");
      throw;
    }
  }();
  if (!r.error.empty()) message(r.error);
  for (const auto& f : r.failures)
    if (!f.save_error.empty()) message(f.save_error);
  if (finish(o.json ? json_report(r, o) : text_report(r, o)) != 0) return 1;
  return r.failures.empty() && r.error.empty() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  options opts;
  if (const int status = parse_command_line(argc, argv, opts); status >= 0) return status;
  try {
    return opts.what == mode::pairs ? run_pairs(opts) : run_cases(opts);
  } catch (const prog::interrupted& i) {
    prog::die_of(i.signal);
  } catch (const std::bad_alloc&) {
    return message("not enough memory");
  } catch (const std::system_error& e) {
    return message(e.what());
  }
}
