// What the processor offers beyond the baseline the build targets, for the
// few places that choose their code at run time.
#pragma once

namespace quillmarsh::detail {

// The forms of the x86-64 decision loops, from the baseline up; each form
// needs what the one before it needs, and more.
enum class x86_form : unsigned char {
  baseline,  // x86-64 itself: `bsr` for the leading zero count
  lzcnt,     // `lzcnt`
  bmi2,      // `lzcnt`, BMI1, BMI2 and `movbe`: every processor with BMI2 has all four
};

// The best form this processor runs (baseline on other processors and where
// the build has no assembly). Asked once per process: the instruction that
// asks is slow, and very slow under virtualisation.
x86_form best_x86_form() noexcept;

}  // namespace quillmarsh::detail
