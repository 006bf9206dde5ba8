// What the processor offers beyond the baseline the build targets, for the
// few places that choose their code at run time.
#pragma once

#include "quillmarsh/decoder.h"

namespace quillmarsh::detail {

// The best form of the decision loops this processor runs (the baseline on
// other processors and where the build has no assembly). Asked once per
// process: the instruction that asks is slow, and very slow under
// virtualisation.
x86_form best_x86_form() noexcept;

}  // namespace quillmarsh::detail
