/*
 * Tests a decompress function from a shared library by calling it three times in a child process
 * and judging what it leaves behind. The source and the three output buffers lie between
 * inaccessible guard pages, so a stray access either faults or damages canary bytes. Output
 * buffers and the fault record are shared memory, which lets the harness read them after the child
 * has died. The verdict is sought in order: how the child ended, then the canaries, then the three
 * outputs against each other and against the expected bytes.
 */
#include "library.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include <dlfcn.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include "child.h"
#include "quillmarsh/decoder.h"

namespace quillmarsh::tester {
namespace {

// Two fills that differ in every bit, and a canary unlike either.
constexpr std::uint8_t first_fill = 0xA5, second_fill = 0x5A, canary = 0xC3;

using decompress_fn = void (*)(const unsigned char*, unsigned char*, int);

// Memory the child faults on or writes, seen by the harness afterwards.
struct fault_record {
  volatile sig_atomic_t call;    // 1 to 3 during a call, 4 after the last
  volatile sig_atomic_t signal;  // the fault's signal, 0 for none
  volatile sig_atomic_t access;  // 1 a read, 2 a write, 0 not known
  void* volatile address;
};

// Points into shared memory and is set in the child before the handlers are installed, since
// on_fault uses it unchecked.
fault_record* record_in_child = nullptr;
// A stack of its own for the handler: after a stack overflow the normal one has no room left to
// run it.
alignas(16) char fault_stack[65536];

void on_fault(int sig, siginfo_t* info, void* context) {
  record_in_child->signal = sig;
  record_in_child->address = info->si_addr;
#if defined(__linux__) && defined(__x86_64__) && defined(REG_ERR)
  // Bit 1 of the page fault's error code is set for a write.
  const auto* uc = static_cast<const ucontext_t*>(context);
  record_in_child->access = (uc->uc_mcontext.gregs[REG_ERR] & 2) ? 2 : 1;
#else
  (void)context;
#endif
  // Dies of the signal once the handler returns: a fault comes again, a
  // signal that was sent is pending.
  std::signal(sig, SIG_DFL);
  ::raise(sig);
}

// Owns one anonymous mapping and unmaps it when it goes. What the child writes to a shared one is
// seen by the harness; writes to a private one stay with the process that made them.
class mapping {
 public:
  mapping(std::size_t size, bool shared) : size_(size) {
    void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE,
                     MAP_ANONYMOUS | (shared ? MAP_SHARED : MAP_PRIVATE), -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    base_ = static_cast<std::uint8_t*>(p);
  }
  ~mapping() { ::munmap(base_, size_); }
  mapping(const mapping&) = delete;
  mapping& operator=(const mapping&) = delete;

  std::uint8_t* base() const { return base_; }
  // `at` must be a multiple of the page size, as mprotect demands.
  void protect(std::size_t at, std::size_t n, int prot) const {
    if (n > 0 && ::mprotect(base_ + at, n, prot) != 0) throw std::bad_alloc();
  }
  // Compares addresses as integers, because `p` may point anywhere and pointers into different
  // objects have no defined order. The range is half open: at + n is outside.
  bool holds(const void* p, std::size_t at, std::size_t n) const {
    const auto a = reinterpret_cast<std::uintptr_t>(p), b = reinterpret_cast<std::uintptr_t>(base_);
    return a >= b + at && a < b + at + n;
  }

 private:
  std::uint8_t* base_;
  std::size_t size_;
};

// 0 stays 0 and an exact multiple is unchanged; with pages of 4096, 4097 becomes 8192.
std::size_t round_up(std::size_t n, std::size_t page) {
  return (n + page - 1) / page * page;
}

std::string signed_position(const char* name, std::int64_t at) {
  return std::string(name) + "[" + std::to_string(at) + "]";
}

}  // namespace

library_decoder::library_decoder(std::string file, std::string symbol, double timeout)
    : file_(file.find('/') == std::string::npos ? "./" + file : std::move(file)),
      symbol_(std::move(symbol)),
      timeout_(timeout) {}

verdict library_decoder::check(std::span<const std::uint8_t> stream, std::int32_t count,
                               std::span<const std::uint8_t> expected) {
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  // A negative count gives empty buffers, but the function is still called with the count as it
  // was given.
  const std::size_t n = count > 0 ? static_cast<std::size_t>(count) : 0;
  const auto src_size = static_cast<std::size_t>(read_bound(count));
  const std::size_t src_pages = round_up(src_size, page), dst_pages = round_up(n, page);

  // [guard][... src, ending at the page boundary][guard]
  const mapping src_map(src_pages + 2 * page, false);
  // The last readable byte touches the guard, so reading one byte too far faults at once. With
  // pages of 4096 and count 10, src_size is 72: src starts at offset 4096 + 4096 - 72 = 8120 and
  // the guard at 8192.
  std::uint8_t* const src = src_map.base() + page + src_pages - src_size;
  // Must come before the pages turn read only. Where the stream is shorter than src_size, the rest
  // reads as zero, as fresh anonymous memory does.
  if (!stream.empty()) std::memcpy(src, stream.data(), std::min(stream.size(), src_size));
  src_map.protect(0, page, PROT_NONE);
  src_map.protect(page, src_pages, PROT_READ);
  src_map.protect(page + src_pages, page, PROT_NONE);

  // [guard][canary..., dst][guard] for the first and third calls,
  // [guard][dst, ...canary][guard] for the second.
  const mapping first_map(dst_pages + 2 * page, true), second_map(dst_pages + 2 * page, true),
      third_map(dst_pages + 2 * page, true);
  // Ending at a guard catches any write just after dst, starting at one any write just before it;
  // the slack on the other side holds canaries. For count 10 and pages of 4096 that is 4086 bytes.
  // With count 0 there are no data pages, the two guards meet, and touching dst[0] faults.
  std::uint8_t* const dst[3] = {first_map.base() + page + dst_pages - n, second_map.base() + page,
                                third_map.base() + page + dst_pages - n};
  std::memset(first_map.base() + page, canary, dst_pages - n);
  std::memset(third_map.base() + page, canary, dst_pages - n);
  std::memset(dst[0], first_fill, n);
  std::memset(dst[1], second_fill, n);
  std::memset(dst[2], first_fill, n);
  std::memset(dst[1] + n, canary, dst_pages - n);
  for (const mapping* m : {&first_map, &second_map, &third_map}) {
    m->protect(0, page, PROT_NONE);
    m->protect(page + dst_pages, page, PROT_NONE);
  }
  const mapping record_map(page, true);
  auto* record = new (record_map.base()) fault_record{};

  child_setup setup;
  setup.timeout = timeout_;
  const child_result c = run_child(
      [&](int error_fd) {
        // Does not return, so the code after a call to it can rely on `lib` and `sym` being set.
        auto say = [error_fd](const std::string& why) {
          [[maybe_unused]] const auto w = ::write(error_fd, why.data(), why.size());
          _exit(127);
        };
        // RTLD_NOW resolves the library's functions at loading, so a missing one is reported as a
        // load error and not as a crash during a call.
        void* lib = ::dlopen(file_.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!lib) {
          // The loader's message names the file again.
          std::string why = ::dlerror();
          if (why.starts_with(file_ + ": ")) why.erase(0, file_.size() + 2);
          say("cannot load: " + why);
        }
        void* sym = ::dlsym(lib, symbol_.c_str());
        if (!sym) say("no function " + symbol_ + " in it");
        decompress_fn fn;
        std::memcpy(&fn, &sym, sizeof fn);

        record_in_child = record;
        stack_t alt{};
        alt.ss_sp = fault_stack;
        alt.ss_size = sizeof fault_stack;
        ::sigaltstack(&alt, nullptr);
        struct sigaction sa {};
        sa.sa_sigaction = on_fault;
        sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigemptyset(&sa.sa_mask);
        ::sigaction(SIGSEGV, &sa, nullptr);
        ::sigaction(SIGBUS, &sa, nullptr);

        for (int k = 0; k < 3; ++k) {
          // Stored before the call, so that a fault, a hang or an exit can be put down to the call
          // it happened in.
          record->call = k + 1;
          fn(src, dst[k], count);
        }
        record->call = 4;
        // _exit does not flush stdio, so text the library has printed but not yet flushed would be
        // lost.
        std::fflush(nullptr);
        _exit(0);
      },
      setup);

  verdict v;
  v.messages = c.messages;
  v.seconds = c.seconds;
  const int call = record->call;
  // Counts the leading bytes of the interrupted call's buffer that already match, which needs
  // `expected` to hold at least n bytes. Outside the calls (0 or 4) it leaves `reached` alone.
  auto how_far = [&] {
    if (call < 1 || call > 3) return;
    const std::uint8_t* out = dst[call - 1];
    v.reached = std::mismatch(out, out + n, expected.begin()).first - out;
  };
  const char* which = call == 2 ? " (second call)" : call == 3 ? " (third call)" : "";

  using ending = child_result::ending;
  switch (c.how) {
    case ending::not_started:
      throw cannot_run(file_ + ": " + c.start_error);
    case ending::too_much_output:
      break;
    case ending::timed_out: {
      char text[64];
      std::snprintf(text, sizeof text, "still running after %g s (stopped)", timeout_);
      v.kind = failure::hang;
      v.what = text;
      if (n >= 65536) v.what += "; a slow decoder may need a longer --timeout";
      how_far();
      return v;
    }
    case ending::signalled: {
      how_far();
      const void* at = record->address;
      const bool wrote = record->access == 2, read = record->access == 1;
      const std::string verb = wrote ? "wrote " : read ? "read " : "touched ";
      const auto src_at = static_cast<std::int64_t>(static_cast<const std::uint8_t*>(at) - src);
      // The two guards count as reads unless the fault is known to be a write; a write anywhere in
      // this mapping falls through to write_into_src. An access of unknown kind is therefore taken
      // as a read here.
      if (record->signal != 0 && src_map.holds(at, page + src_pages, page) && !wrote) {
        v.kind = failure::read_past_end;
        v.what = "read past the end of src: position " + std::to_string(src_at) +
                 ", the last readable is " + std::to_string(src_size - 1) +
                 " (2 + 7 x count - 1); the rules read positions 0 to " +
                 std::to_string(decompress_bytes_read(stream, count) - 1) + " here";
      } else if (record->signal != 0 && src_map.holds(at, 0, page) && !wrote) {
        v.kind = failure::read_before_src;
        v.what = "read before src: " + signed_position("src", src_at);
      } else if (record->signal != 0 && src_map.holds(at, 0, src_pages + 2 * page)) {
        v.kind = failure::write_into_src;
        v.what = verb + signed_position("src", src_at) + ", which is read only";
      } else {
        // The buffers are tried in turn until one of their guards holds the address. Here, unlike
        // for src, an access of unknown kind is classed as a write.
        for (int k = 0; k < 3 && v.kind == failure::none && record->signal != 0; ++k) {
          const mapping& m = k == 0 ? first_map : k == 1 ? second_map : third_map;
          const auto dst_at =
              static_cast<std::int64_t>(static_cast<const std::uint8_t*>(at) - dst[k]);
          if (m.holds(at, 0, page)) {
            v.kind = read ? failure::read_before_dst : failure::write_before_dst;
            v.what = verb + "before dst: " + signed_position("dst", dst_at);
          } else if (m.holds(at, page + dst_pages, page)) {
            v.kind = read ? failure::read_after_dst : failure::write_after_dst;
            v.what = verb + "after dst: " + signed_position("dst", dst_at) + ", with count " +
                     std::to_string(count);
          }
        }
      }
      // Left are faults away from these mappings and signals without a handler, such as SIGABRT;
      // for the latter the record is empty and no address is given.
      if (v.kind == failure::none) {
        v.kind = failure::crash;
        v.what = "crashed (" + signal_name(c.code) + ")";
        if (record->signal != 0) {
          const auto address = reinterpret_cast<std::uintptr_t>(at);
          char text[64];
          std::snprintf(text, sizeof text, " at address 0x%llx",
                        static_cast<unsigned long long>(address));
          v.what += text;
          // A small offset from null, such as a field or an early element, also lies within the
          // first page.
          if (address < page) v.what += ", a null pointer";
        }
      }
      v.what += which;
      return v;
    }
    case ending::exited:
      // A status of 0 is not enough: a library that calls exit(0) during the second call leaves
      // `call` at 2, and only 4 shows that all three returned.
      if (c.code != 0 || call != 4) {
        how_far();
        v.kind = failure::exit_status;
        v.what = "the call ended the process with exit status " + std::to_string(c.code) + which;
        return v;
      }
      break;
  }

  // Canaries: the bytes before dst in the first and third calls, after it
  // in the second.
  for (const mapping* m : {&first_map, &third_map}) {
    const std::uint8_t* const before = m->base() + page;
    // The scan runs towards dst, so the damaged byte farthest from it is named. With 4086
    // canaries, i = 4085 is dst[-1].
    for (std::size_t i = 0; i < dst_pages - n; ++i) {
      if (before[i] != canary) {
        v.kind = failure::write_before_dst;
        v.what = "wrote before dst: " +
                 signed_position("dst", static_cast<std::int64_t>(i) -
                                            static_cast<std::int64_t>(dst_pages - n)) +
                 (m == &third_map ? " (third call)" : "");
        return v;
      }
    }
  }
  for (std::size_t i = n; i < dst_pages; ++i) {
    if (dst[1][i] != canary) {
      v.kind = failure::write_after_dst;
      v.what = "wrote after dst: " + signed_position("dst", static_cast<std::int64_t>(i)) +
               ", with count " + std::to_string(count) + " (second call)";
      return v;
    }
  }

  // A byte no call wrote keeps its fill; calls with the same fill that
  // disagree carry something from one call to the next; calls that disagree
  // only with another fill read dst before writing it.
  const std::span<const std::uint8_t> first(dst[0], n), second(dst[1], n), third(dst[2], n);
  // n stands for "none found" in each of these positions, so the smallest of them is the first
  // finding, or n if there is none.
  std::size_t unwritten = n, unwritten_count = 0, again = n, differs = n;
  for (std::size_t i = 0; i < n; ++i) {
    // All three must still hold their fill: a decoder that really writes 0xA5 here leaves it in
    // the second buffer too, where the fill was 0x5A.
    if (first[i] == first_fill && second[i] == second_fill && third[i] == first_fill) {
      if (unwritten == n) unwritten = i;
      ++unwritten_count;
    } else if (first[i] != third[i]) {
      again = std::min(again, i);
    } else if (first[i] != second[i]) {
      differs = std::min(differs, i);
    }
  }
  v = compare_output(first, expected);
  // compare_output has just replaced the whole verdict, so these are set again.
  v.messages = c.messages;
  v.seconds = c.seconds;
  const auto wrong = v.passed() ? n : static_cast<std::size_t>(v.first_wrong);
  const std::size_t earliest = std::min({unwritten, again, differs, wrong});
  // The earliest finding decides, and on a tie with a plain wrong byte the more telling cause
  // wins: unwritten 12 and wrong 12 report the unwritten byte. With wrong 3 and differs 12 the
  // verdict of compare_output stands.
  if (earliest < n && earliest == unwritten) {
    v.kind = failure::unwritten;
    v.what = "left " + std::to_string(unwritten_count) +
             (unwritten_count == 1 ? " byte" : " bytes") + " of dst unwritten, the first dst[" +
             std::to_string(unwritten) + "] (should be " + hex_byte(expected[unwritten]) + ")";
  } else if (earliest < n && earliest == again) {
    v.kind = failure::differs_between_calls;
    v.what = "called again the same way, it gives other bytes: byte " + std::to_string(again) +
             " is " + hex_byte(first[again]) + " on the first call, " + hex_byte(third[again]) +
             " on the third (should be " + hex_byte(expected[again]) +
             "): does it keep state from one call to the next?";
  } else if (earliest < n && earliest == differs) {
    v.kind = failure::depends_on_dst;
    v.what = "the output depends on what dst held: byte " + std::to_string(differs) + " is " +
             hex_byte(first[differs]) + " with dst filled with " + hex_byte(first_fill) + ", " +
             hex_byte(second[differs]) + " with " + hex_byte(second_fill) + " (should be " +
             hex_byte(expected[differs]) + ")";
  }
  // Needed where the first call's byte was right, or its first wrong byte comes later, but another
  // call already disagreed.
  if (earliest < n && earliest != wrong) v.first_wrong = static_cast<std::int64_t>(earliest);
  v.produced.assign(first.begin(), first.end());
  return v;
}

}  // namespace quillmarsh::tester
