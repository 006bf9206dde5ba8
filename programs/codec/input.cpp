#include "input.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

#include <sys/stat.h>
#include <unistd.h>

namespace quillmarsh::codec {
namespace {

std::string too_large(std::uint64_t limit) {
  return "too large (more than " + std::to_string(limit) + " bytes)";
}

unsigned default_mode() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666u & ~static_cast<unsigned>(mask);
}

}  // namespace

std::string display_name(const std::string& path, bool is_output) {
  if (path == "-") return is_output ? "stdout" : "stdin";
  return path;
}

std::optional<input_file> input_file::open(const std::string& path, std::string& error) {
  input_file in;
  in.name_ = display_name(path, false);
  if (path == "-") {
    in.is_stdin_ = true;
    in.fd_ = prog::unique_fd(STDIN_FILENO);
    in.mode_ = default_mode();
    struct stat st {};
    if (::fstat(STDIN_FILENO, &st) == 0) in.id_ = prog::id_of(st);
    return in;
  }

  prog::opened_file file = prog::open_regular_file(path);
  if (file.status == prog::open_status::not_regular) {
    error = in.name_ + ": not a regular file";
    return std::nullopt;
  }
  if (file.status != prog::open_status::ok) {
    error = in.name_ + ": " + std::strerror(file.error);
    return std::nullopt;
  }
  in.fd_ = std::move(file.fd);
  in.size_ = static_cast<std::uint64_t>(file.size);
  in.id_ = file.id;
  in.mode_ = file.mode;
  return in;
}

bool input_file::check_size(std::uint64_t limit, std::string& error) const {
  if (size_ <= limit) return true;
  error = name_ + ": " + too_large(limit);
  return false;
}

bool input_file::is_terminal() const {
  return ::isatty(fd_.get()) == 1;
}

std::optional<input_data> input_file::read(std::uint64_t limit, std::string& error) {
  try {
    // Where size_t is narrower than the counts (32-bit hosts) the storage
    // may not reach `limit`: allocation fails first.
    const std::size_t most =
        prog::memory_size(limit).value_or(std::numeric_limits<std::size_t>::max());
    const std::size_t expected = prog::memory_size(std::min(size_, limit)).value_or(most);
    int err = 0;
    input_data in;
    in.bytes = prog::read_to_end(fd_.get(), expected, most, err);
    const std::uint64_t got = in.bytes.size();
    if (err != 0) {
      error = name_ + ": read error: " + std::strerror(err);
      return std::nullopt;
    }
    if (got == most && most < limit) {
      error = name_ + ": too large to read on this system";
      return std::nullopt;
    }
    // Stopped at the limit, the rest is unread: its size is what was reported.
    in.total = got == limit ? std::max(size_, got) : got;
    in.warning = size_warning(got);
    return in;
  } catch (const std::bad_alloc&) {
    error = name_ + ": not enough memory to read it";
    return std::nullopt;
  }
}

std::optional<input_data> input_file::read_up_to(
    std::uint64_t limit, std::size_t piece,
    const std::function<void(std::span<const std::uint8_t>)>& each, std::string& error) {
  try {
    prog::byte_buffer buf(piece);
    std::uint64_t got = 0;
    while (got < limit) {
      int err = 0;
      const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(piece, limit - got));
      const std::size_t n = prog::read_full(fd_.get(), buf.data(), want, err);
      if (n > 0) each({buf.data(), n});
      got += n;
      if (err != 0) {
        error = name_ + ": read error: " + std::strerror(err);
        return std::nullopt;
      }
      if (n < want) break;
    }
    input_data in;
    // Stopped at the limit, the rest is unread: its size is what was reported.
    in.total = got == limit ? std::max(size_, got) : got;
    in.warning = size_warning(got);
    return in;
  } catch (const std::bad_alloc&) {
    error = name_ + ": not enough memory to read it";
    return std::nullopt;
  }
}

std::optional<std::uint64_t> input_file::read_in_pieces(
    std::uint64_t limit, std::size_t piece,
    const std::function<void(std::span<const std::uint8_t>)>& each, std::string& warning,
    std::string& error) {
  if (!check_size(limit, error)) return std::nullopt;
  try {
    prog::byte_buffer buf(piece);
    std::uint64_t got = 0;
    for (;;) {
      int err = 0;
      const std::size_t n = prog::read_full(fd_.get(), buf.data(), buf.size(), err);
      if (n > limit - got) {
        error = name_ + ": " + too_large(limit);
        return std::nullopt;
      }
      if (n > 0) each({buf.data(), n});
      got += n;
      if (err != 0) {
        error = name_ + ": read error: " + std::strerror(err);
        return std::nullopt;
      }
      if (n < buf.size()) break;
    }
    warning = size_warning(got);
    return got;
  } catch (const std::bad_alloc&) {
    error = name_ + ": not enough memory to read it";
    return std::nullopt;
  }
}

std::string input_file::size_warning(std::uint64_t got) const {
  // A file the system sizes wrongly keeps the size it reports while it is
  // read (0 under /proc; 4096 for a few bytes under /sys); one that is
  // written to meanwhile does not.
  struct stat st {};
  if (is_stdin_ || ::fstat(fd_.get(), &st) != 0 || static_cast<std::uint64_t>(st.st_size) == size_)
    return {};
  return name_ + ": warning: its size changed while it was read (" + std::to_string(size_) +
         " bytes when opened, " + std::to_string(st.st_size) + " now); using the " +
         std::to_string(got) + " bytes read";
}

}  // namespace quillmarsh::codec
