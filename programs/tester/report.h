// The results of a run, as text for people and as JSON for programs, on
// standard output.
#pragma once

#include <string>

#include "options.h"
#include "pairs.h"
#include "session.h"

namespace quillmarsh::tester {

std::string text_report(const session_result& r, const options& o);
std::string json_report(const session_result& r, const options& o);

std::string text_report(const pairs_result& r);
std::string json_report(const pairs_result& r);

// `s` as one word for a POSIX shell: unchanged where that is safe, quoted
// otherwise.
std::string shell_quote(const std::string& s);

}  // namespace quillmarsh::tester
