// What the processor offers beyond the baseline the build targets, for the
// few places that choose their code at run time.
#pragma once

namespace quillmarsh::detail {

// Whether the processor has `lzcnt`. Asked once per process: the instruction
// that asks is slow, and very slow under virtualisation.
bool has_lzcnt() noexcept;

}  // namespace quillmarsh::detail
