#include "processes.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
#include <sys/wait.h>
#include <unistd.h>

#ifdef __linux__
#include <sys/prctl.h>
#endif

namespace quillmarsh::prog {
namespace {

std::vector<pid_t> numbers_in(const std::string& dir) {
  std::vector<pid_t> out;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return out;
  while (const dirent* e = ::readdir(d)) {
    char* end = nullptr;
    const long n = std::strtol(e->d_name, &end, 10);
    if (end != e->d_name && *end == '\0' && n > 0) out.push_back(static_cast<pid_t>(n));
  }
  ::closedir(d);
  return out;
}

// The fields of /proc/PID/stat after the command name, which may hold
// spaces and parentheses itself.
std::vector<std::string> stat_fields(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  std::getline(in, text);
  std::vector<std::string> fields;
  const std::size_t close = text.rfind(')');
  if (close == std::string::npos) return fields;
  std::size_t at = close + 1;
  while (at < text.size()) {
    while (at < text.size() && text[at] == ' ') ++at;
    const std::size_t end = text.find(' ', at);
    fields.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
    if (end == std::string::npos) break;
    at = end;
  }
  return fields;  // [0] state, [1] ppid, ...
}

// The children of every process, from each process's parent.
std::map<pid_t, std::vector<pid_t>> all_children() {
  std::map<pid_t, std::vector<pid_t>> out;
  for (const pid_t p : numbers_in("/proc")) {
    const auto f = stat_fields(p);
    if (f.size() > 1) out[static_cast<pid_t>(std::atol(f[1].c_str()))].push_back(p);
  }
  return out;
}

// The children of `pid`: from the kernel's list of each of its threads'
// children where it keeps one and `listed`, else from every process's
// parent (`all`, read once a pass). The lists are quick but may miss a child
// while others fork or exit; the parents are read from every process.
std::vector<pid_t> children_of(pid_t pid, bool listed,
                               std::optional<std::map<pid_t, std::vector<pid_t>>>& all) {
  static const bool lists =
      ::access(("/proc/self/task/" + std::to_string(::getpid()) + "/children").c_str(), R_OK) == 0;
  std::vector<pid_t> out;
  if (lists && listed) {
    const std::string base = "/proc/" + std::to_string(pid) + "/task/";
    for (const pid_t tid : numbers_in(base)) {
      std::ifstream in(base + std::to_string(tid) + "/children");
      for (pid_t c; in >> c;) out.push_back(c);
    }
    return out;
  }
  if (!all) all = all_children();
  const auto it = all->find(pid);
  if (it != all->end()) out = it->second;
  return out;
}

}  // namespace

bool become_subreaper() {
#if defined(__linux__) && defined(PR_SET_CHILD_SUBREAPER)
  return ::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) == 0;
#else
  return false;
#endif
}

std::size_t end_descendants(std::span<const pid_t> keep, double seconds, pid_t group) {
  using clock = std::chrono::steady_clock;
  const auto until = clock::now() + std::chrono::duration_cast<clock::duration>(
                                        std::chrono::duration<double>(seconds));
  // The members of a group just ended are still exiting, and handing their
  // children to this process, which makes its list of children unreliable
  // until they are gone. Those that are this process's own are reaped here.
  if (group > 0) {
    const auto settled = std::min(until, clock::now() + std::chrono::seconds(1));
    for (;;) {
      int status;
      while (::waitpid(-group, &status, WNOHANG) > 0) {
      }
      if ((::kill(-group, 0) != 0 && errno == ESRCH) || clock::now() >= settled) break;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }
  const std::set<pid_t> kept(keep.begin(), keep.end());
  std::set<pid_t> ended;
  // Once something has been ended, an empty pass is checked again from
  // every process's parent before it is believed.
  bool listed = true;
  for (;;) {
    // The whole tree as it stands: what a process forks while it is being
    // ended is found on the next pass, as the child of one already ended
    // or, once that has gone, of this one.
    std::vector<pid_t> found, todo = {::getpid()};
    std::set<pid_t> seen;
    std::optional<std::map<pid_t, std::vector<pid_t>>> all;
    while (!todo.empty()) {
      const pid_t p = todo.back();
      todo.pop_back();
      for (const pid_t c : children_of(p, listed, all)) {
        if (!seen.insert(c).second) continue;
        // A zombie is gone already: this process reaps its own, and the
        // others are their parents' to reap.
        const auto f = stat_fields(c);
        if (!f.empty() && f[0] == "Z") {
          int status;
          if (p == ::getpid()) ::waitpid(c, &status, WNOHANG);
          continue;
        }
        todo.push_back(c);
        if (!kept.count(c)) found.push_back(c);
      }
    }
    if (clock::now() >= until) break;
    if (found.empty()) {
      if (ended.empty() || !listed) break;
      listed = false;
      continue;
    }
    listed = true;
    for (const pid_t p : found) {
      ::kill(p, SIGKILL);
      ended.insert(p);
    }
    bool reaped = false;
    for (const pid_t p : found) {
      int status;
      reaped = ::waitpid(p, &status, WNOHANG) == p || reaped;
    }
    if (!reaped) std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  return ended.size();
}

}  // namespace quillmarsh::prog
