// Keeping what a program under test starts within bounds: the harness as the
// reaper of every orphan its children leave, so that processes that left
// their process group (setsid, a double fork) can still be found and ended;
// and telling a live process from a dead one whose number was reused.
// Linux has the means; elsewhere these do what can be done without them.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include <sys/types.h>

namespace quillmarsh::prog {

// Makes this process the reaper of its descendants' orphans. False where the
// system has no such thing.
bool become_subreaper();

// Ends (SIGKILL) and reaps every descendant of this process but those in
// `keep`, whose own descendants are ended all the same. Gives up after
// `seconds` if some will not go. Returns how many it ended.
std::size_t end_descendants(std::span<const pid_t> keep = {}, double seconds = 10);

// When the process `pid` started, in clock ticks since boot, or nothing if
// there is no such process (or it cannot be told).
std::optional<std::uint64_t> start_time(pid_t pid);

// Whether the process `pid` that started at `started` is certainly gone:
// no process has that number, or the one that has it started at another
// time. A process of another user, or one that cannot be looked at, counts
// as alive.
bool certainly_gone(pid_t pid, std::uint64_t started);

}  // namespace quillmarsh::prog
