// Making a failing case as small and as plain as the failure allows.
#pragma once

#include <cstdint>
#include <functional>

#include "subject.h"

namespace quillmarsh::tester {

struct shrink_budget {
  std::size_t tries = 3000;  // runs of the subject
  double seconds = 20;       // of shrinking in all
  // The time limit of each try while a hang is shrunk; the result is checked
  // once more with the subject's own limit.
  double hang_timeout = 1;
};

struct shrunk {
  bytes data;  // the stream (decoder) or the input (encoder)
  std::int32_t count = 0;
  verdict v;  // how the subject fails it
  std::size_t tries = 0;
  bool budget_spent = false;
};

// Shrinks a case the subject fails as `v`. Every step is re-checked: the
// expected output of a candidate is what our decoder makes of it, and a
// candidate is kept only if the subject fails it the same way (the same kind
// of failure). First the count is cut to the first wrong byte plus one and
// the stream to what that count reads; then bytes are dropped from the end and
// from the middle, set to zero and lowered, until nothing more helps or the
// budget is spent. An encoder's input is shrunk the same way, its count
// always its size. `each` is called after every try.
shrunk shrink(subject& s, bytes data, std::int32_t count, verdict v, const shrink_budget& budget,
              const std::function<void(const shrunk&)>& each = {});

}  // namespace quillmarsh::tester
