#include "library.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <optional>
#include <stdexcept>

#include <dlfcn.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include "child.h"
#include "files.h"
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

fault_record* record_in_child = nullptr;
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
  void protect(std::size_t at, std::size_t n, int prot) const {
    if (n > 0 && ::mprotect(base_ + at, n, prot) != 0) throw std::bad_alloc();
  }
  bool holds(const void* p, std::size_t at, std::size_t n) const {
    const auto a = reinterpret_cast<std::uintptr_t>(p), b = reinterpret_cast<std::uintptr_t>(base_);
    return a >= b + at && a < b + at + n;
  }

 private:
  std::uint8_t* base_;
  std::size_t size_;
};

std::size_t round_up(std::size_t n, std::size_t page) {
  return (n + page - 1) / page * page;
}

// A size of memory to map; one that size_t cannot hold (on a 32-bit host)
// is memory not had.
std::size_t mappable(std::uint64_t size) {
  if (const auto n = prog::memory_size(size)) return *n;
  throw std::bad_alloc();
}

std::string signed_position(const char* name, std::int64_t at) {
  return std::string(name) + "[" + std::to_string(at) + "]";
}

// The buffers of one case, each between guard pages:
//   src  [guard][... stream and zeros, ending at the page boundary][guard]
//        for the first and third calls, and for the second
//        [guard][stream and zeros, ...][guard], so that a read past its end
//        faults in the one and a read before it in the other; its guards are
//        as large as it, so that a read far out still meets one, whatever
//        the system maps around them;
//   dst  [guard][canary..., dst][guard] for the first and third calls,
//        [guard][dst, ...canary][guard] for the second.
struct call_buffers {
  const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  std::size_t n, src_size, src_pages, src_guard, dst_pages;
  std::optional<mapping> src_map[2], dst_map[3];
  std::uint8_t* src[2] = {};
  std::uint8_t* dst[3] = {};

  call_buffers(std::span<const std::uint8_t> stream, std::int32_t count)
      : n(count > 0 ? static_cast<std::size_t>(count) : 0),
        src_size(mappable(read_bound(count))),
        src_pages(round_up(src_size, page)),
        src_guard(src_pages),
        dst_pages(round_up(n, page)) {
    for (int k = 0; k < 2; ++k) {
      const mapping& m = src_map[k].emplace(src_pages + 2 * src_guard, false);
      src[k] = m.base() + src_guard + (k == 1 ? 0 : src_pages - src_size);
      if (!stream.empty()) std::memcpy(src[k], stream.data(), std::min(stream.size(), src_size));
      m.protect(0, src_guard, PROT_NONE);
      m.protect(src_guard, src_pages, PROT_READ);
      m.protect(src_guard + src_pages, src_guard, PROT_NONE);
    }

    for (int k = 0; k < 3; ++k) {
      const mapping& m = dst_map[k].emplace(dst_pages + 2 * page, true);
      dst[k] = m.base() + page + (k == 1 ? 0 : dst_pages - n);
      std::memset(m.base() + page, canary, dst_pages);
      std::memset(dst[k], k == 1 ? second_fill : first_fill, n);
      m.protect(0, page, PROT_NONE);
      m.protect(page + dst_pages, page, PROT_NONE);
    }
  }

  // The stream of call `call` (0 to 2).
  const std::uint8_t* src_of(int call) const { return src[call == 1 ? 1 : 0]; }

  // How many leading bytes of the output of call `call` (1 to 3) are right.
  std::int64_t right_in(int call, std::span<const std::uint8_t> expected) const {
    const std::uint8_t* out = dst[call - 1];
    return std::mismatch(out, out + n, expected.begin()).first - out;
  }
};

// The child's side of a case: loads the library and calls the function
// three times, recording the call under way and any fault in `record`.
[[noreturn]] void call_in_child(int error_fd, const std::string& file, const std::string& symbol,
                                const call_buffers& b, std::int32_t count, fault_record* record) {
  auto say = [error_fd](const std::string& why) {
    [[maybe_unused]] const auto w = ::write(error_fd, why.data(), why.size());
    _exit(127);
  };
  void* lib = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    // The loader's message names the file again.
    std::string why = ::dlerror();
    if (why.starts_with(file + ": ")) why.erase(0, file.size() + 2);
    say("cannot load: " + why);
  }
  void* sym = ::dlsym(lib, symbol.c_str());
  if (!sym) say("no function " + symbol + " in it");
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
    record->call = k + 1;
    fn(b.src_of(k), b.dst[k], count);
  }
  record->call = 4;
  std::fflush(nullptr);
  _exit(0);
}

// What a fault at a recorded address says: a read past the end of src or
// before it, a write into it, a read or write on either side of dst; or
// nothing where the address lies in none of the guards.
bool fault_in_guards(const call_buffers& b, const fault_record& record,
                     std::span<const std::uint8_t> stream, std::int32_t count, verdict& v) {
  if (record.signal == 0) return false;
  const void* at = record.address;
  const bool wrote = record.access == 2, read = record.access == 1;
  const std::string verb = wrote ? "wrote " : read ? "read " : "touched ";
  const std::size_t page = b.page;
  // Positions count from the stream of the call under way: a read far past
  // the end of one stream may fault in the guard before the other.
  const int call = record.call >= 1 && record.call <= 3 ? record.call - 1 : 0;
  const auto src_at =
      static_cast<std::int64_t>(static_cast<const std::uint8_t*>(at) - b.src_of(call));
  for (int k = 0; k < 2; ++k) {
    const mapping& m = *b.src_map[k];
    const bool in_guard =
        m.holds(at, 0, b.src_guard) || m.holds(at, b.src_guard + b.src_pages, b.src_guard);
    if (in_guard && !wrote && src_at >= static_cast<std::int64_t>(b.src_size)) {
      v.kind = failure::read_past_end;
      v.what = "read past the end of src: position " + std::to_string(src_at) +
               ", the last readable is " + std::to_string(b.src_size - 1) +
               " (2 + 7 x count - 1); the rules read positions 0 to " +
               std::to_string(decompress_bytes_read(stream, count) - 1) + " here";
      return true;
    }
    if (in_guard && !wrote && src_at < 0) {
      v.kind = failure::read_before_src;
      v.what = "read before src: " + signed_position("src", src_at);
      return true;
    }
    if (m.holds(at, 0, b.src_pages + 2 * b.src_guard)) {
      v.kind = failure::write_into_src;
      v.what = verb + signed_position("src", src_at) + ", which is read only";
      return true;
    }
  }
  for (int k = 0; k < 3; ++k) {
    const auto dst_at = static_cast<std::int64_t>(static_cast<const std::uint8_t*>(at) - b.dst[k]);
    if (b.dst_map[k]->holds(at, 0, page)) {
      v.kind = read ? failure::read_before_dst : failure::write_before_dst;
      v.what = verb + "before dst: " + signed_position("dst", dst_at);
      return true;
    }
    if (b.dst_map[k]->holds(at, page + b.dst_pages, page)) {
      v.kind = read ? failure::read_after_dst : failure::write_after_dst;
      v.what = verb + "after dst: " + signed_position("dst", dst_at) + ", with count " +
               std::to_string(count);
      return true;
    }
  }
  return false;
}

// A crash outside the guards, with the address where one was recorded.
std::string crash_text(const fault_record& record, int signal, std::size_t page) {
  std::string what = "crashed (" + prog::signal_name(signal) + ")";
  if (record.signal == 0) return what;
  const auto address = reinterpret_cast<std::uintptr_t>(record.address);
  char text[64];
  std::snprintf(text, sizeof text, " at address 0x%llx", static_cast<unsigned long long>(address));
  what += text;
  if (address < page) what += ", a null pointer";
  return what;
}

// A write that reached no guard page but changed a canary: before dst in
// the first and third calls, after it in the second.
bool canary_changed(const call_buffers& b, std::int32_t count, verdict& v) {
  const std::size_t before = b.dst_pages - b.n;
  for (const int k : {0, 2}) {
    const std::uint8_t* const start = b.dst[k] - before;
    for (std::size_t i = 0; i < before; ++i) {
      if (start[i] == canary) continue;
      v.kind = failure::write_before_dst;
      v.what =
          "wrote before dst: " +
          signed_position("dst", static_cast<std::int64_t>(i) - static_cast<std::int64_t>(before)) +
          (k == 2 ? " (third call)" : "");
      return true;
    }
  }
  for (std::size_t i = b.n; i < b.dst_pages; ++i) {
    if (b.dst[1][i] == canary) continue;
    v.kind = failure::write_after_dst;
    v.what = "wrote after dst: " + signed_position("dst", static_cast<std::int64_t>(i)) +
             ", with count " + std::to_string(count) + " (second call)";
    return true;
  }
  return false;
}

// The verdict on the three outputs of calls that all returned. A byte no
// call wrote keeps its fill; calls with the same fill that disagree carry
// something from one call to the next; calls that disagree only with another
// fill read dst before writing it. The earliest such byte, or wrong byte,
// names the failure.
verdict output_verdict(const call_buffers& b, std::span<const std::uint8_t> expected) {
  const std::size_t n = b.n;
  const std::span<const std::uint8_t> first(b.dst[0], n), second(b.dst[1], n), third(b.dst[2], n);
  std::size_t unwritten = n, unwritten_count = 0, again = n, differs = n;
  for (std::size_t i = 0; i < n; ++i) {
    if (first[i] == first_fill && second[i] == second_fill && third[i] == first_fill) {
      if (unwritten == n) unwritten = i;
      ++unwritten_count;
    } else if (first[i] != third[i]) {
      again = std::min(again, i);
    } else if (first[i] != second[i]) {
      differs = std::min(differs, i);
    }
  }
  verdict v = compare_output(first, expected);
  const auto wrong = v.passed() ? n : static_cast<std::size_t>(v.first_wrong);
  const std::size_t earliest = std::min({unwritten, again, differs, wrong});
  if (earliest < n && earliest == unwritten) {
    v.kind = failure::unwritten;
    v.what = "left " + quantity(unwritten_count) + " of dst unwritten, the first dst[" +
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
  if (earliest < n && earliest != wrong) v.first_wrong = static_cast<std::int64_t>(earliest);
  v.produced.assign(first.begin(), first.end());
  return v;
}

}  // namespace

library_decoder::library_decoder(std::string file, std::string symbol, double timeout)
    : file_(file.find('/') == std::string::npos ? "./" + file : std::move(file)),
      symbol_(std::move(symbol)),
      timeout_(timeout) {}

verdict library_decoder::check(std::span<const std::uint8_t> stream, std::int32_t count,
                               std::span<const std::uint8_t> expected) {
  const call_buffers b(stream, count);
  const mapping record_map(b.page, true);
  auto* record = new (record_map.base()) fault_record{};

  prog::child_setup setup;
  setup.messages_keep = messages_kept;
  setup.timeout = timeout_;
  setup.data_limit = memory_limit;
  setup.data_limit_on_top = true;
  setup.end_descendants = true;
  const prog::child_result c = prog::run_child(
      [&](int error_fd) { call_in_child(error_fd, file_, symbol_, b, count, record); }, setup);

  verdict v;
  const int call = record->call;
  if (call >= 1 && call <= 3) v.reached = b.right_in(call, expected);
  const char* which = call == 2 ? " (second call)" : call == 3 ? " (third call)" : "";
  using ending = prog::child_result::ending;
  switch (c.how) {
    case ending::not_started:
      throw cannot_run(file_ + ": " + c.start_error);
    case ending::timed_out:
      v.kind = failure::hang;
      v.what = "still running after " + seconds_text(timeout_) + " s (stopped)";
      if (b.n >= slow_count) v.what += "; a slow decoder may need a longer --timeout";
      break;
    case ending::signalled:
      if (!fault_in_guards(b, *record, stream, count, v)) {
        v.kind = failure::crash;
        v.what = crash_text(*record, c.code, b.page);
      }
      v.what += which;
      break;
    case ending::exited:
    case ending::too_much_output:
      if (c.how == ending::exited && (c.code != 0 || call != 4)) {
        v.kind = failure::exit_status;
        v.what = "the call ended the process with exit status " + std::to_string(c.code) + which;
      } else if (!canary_changed(b, count, v)) {
        v = output_verdict(b, expected);
      }
      break;
  }
  v.messages = c.messages;
  v.seconds = c.seconds;
  v.max_rss_kib = c.max_rss_kib;
  return v;
}

}  // namespace quillmarsh::tester
