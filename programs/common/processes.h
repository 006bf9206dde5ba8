// Keeping what a program under test starts within bounds: the harness as the
// reaper of every orphan its children leave, so that processes that left
// their process group (setsid, a double fork) can still be found and ended.
// Linux has the means; elsewhere these do what can be done without them.
#pragma once

#include <cstddef>
#include <span>

#include <sys/types.h>

namespace quillmarsh::prog {

// Makes this process the reaper of its descendants' orphans. False where the
// system has no such thing.
bool become_subreaper();

// Ends (SIGKILL) and reaps every descendant of this process but those in
// `keep`, whose own descendants are ended all the same; first waits (up to a
// second) for the process group `group`, just killed, to be gone. Gives up
// after `seconds` if some will not go. Returns how many it ended.
std::size_t end_descendants(std::span<const pid_t> keep = {}, double seconds = 10, pid_t group = 0);

}  // namespace quillmarsh::prog
