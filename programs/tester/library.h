// The decoder under test as a shared library, called in a child process with
// guard pages around its buffers:
//
//   src: the stream, then zero bytes up to position 2 + 7 * count - 1, read
//        only, between unreadable pages: in the first and third calls the
//        one after it starts right after that last position, in the second
//        the one before it ends right before src[0];
//   dst: exactly `count` bytes between unwritable pages.
//
// Each case calls the function three times in one child: first with dst
// ending at its guard page and the bytes before it (up to the page boundary)
// set to a canary, then with dst starting at its guard page and a canary
// after it and another fill of dst, then as the first time. A write outside
// dst thus faults in one of the calls (and changes a canary in another), a
// byte no call writes keeps the fill, which differs between the first two,
// and output that differs between the first and third calls comes from state
// kept from one call to the next.
// A fault is told from its address, which the child's signal handler records
// in memory it shares with the harness; dst is shared too, so the harness
// sees how far a call got before it crashed or hung.
#pragma once

#include <string>

#include "subject.h"

namespace quillmarsh::tester {

class library_decoder : public subject {
 public:
  // `file` is opened in each child; a name without a slash is taken from the
  // current folder, not searched for.
  library_decoder(std::string file, std::string symbol, double timeout);

  verdict check(std::span<const std::uint8_t> stream, std::int32_t count,
                std::span<const std::uint8_t> expected) override;
  void set_timeout(double seconds) override { timeout_ = seconds; }
  double timeout() const override { return timeout_; }

 private:
  std::string file_, symbol_;
  double timeout_;
};

}  // namespace quillmarsh::tester
