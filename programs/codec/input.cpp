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

// Reads a stream of unknown length, growing the buffer as data arrives and
// stopping once more than `limit` bytes are in.
std::optional<input_data> read_stream(int fd, std::uint64_t limit, const std::string& name,
                                      std::string& error) {
  constexpr std::size_t first = std::size_t{1} << 20;
  prog::byte_buffer buf(first);
  std::size_t got = 0;
  for (;;) {
    if (got == buf.size()) {
      if (got > limit) break;
      prog::byte_buffer bigger(buf.size() * 2);
      std::memcpy(bigger.data(), buf.data(), got);
      buf = std::move(bigger);
    }
    int err = 0;
    const auto want =
        static_cast<std::size_t>(std::min<std::uint64_t>(buf.size() - got, limit + 1 - got));
    const std::size_t n = prog::read_full(fd, buf.data() + got, want, err);
    got += n;
    if (err != 0) {
      error = name + ": read error: " + std::strerror(err);
      return std::nullopt;
    }
    if (n < want || got > limit) break;
  }
  input_data in;
  in.total = static_cast<std::int64_t>(got);
  in.bytes = std::move(buf);
  in.bytes.truncate(static_cast<std::size_t>(std::min<std::uint64_t>(got, limit)));
  return in;
}

}  // namespace

std::string display_name(const std::string& path, bool is_output) {
  if (path == "-") return is_output ? "stdout" : "stdin";
  return path;
}

std::optional<input_data> read_input(const std::string& path, std::uint64_t limit, bool refuse_more,
                                     std::string& error) {
  const std::string name = display_name(path, false);
  try {
    if (path == "-") {
      auto in = read_stream(STDIN_FILENO, limit, name, error);
      if (in && refuse_more && static_cast<std::uint64_t>(in->total) > limit) {
        error = name + ": " + too_large(limit);
        return std::nullopt;
      }
      return in;
    }

    prog::opened_file file = prog::open_regular_file(path);
    if (file.status == prog::open_status::not_regular) {
      error = name + ": not a regular file";
      return std::nullopt;
    }
    if (file.status != prog::open_status::ok) {
      error = name + ": " + std::strerror(file.error);
      return std::nullopt;
    }
    const auto size = static_cast<std::uint64_t>(file.size);
    if (refuse_more && size > limit) {
      error = name + ": " + too_large(limit);
      return std::nullopt;
    }
    input_data in;
    in.total = file.size;
    // More than the address space holds cannot be read into memory.
    const std::uint64_t want = std::min(size, limit);
    if (want > std::numeric_limits<std::size_t>::max()) throw std::bad_alloc();
    in.bytes = prog::byte_buffer(static_cast<std::size_t>(want));
    int err = 0;
    const std::size_t got = prog::read_full(file.fd.get(), in.bytes.data(), in.bytes.size(), err);
    if (got != in.bytes.size()) {
      error = name + (err ? ": read error: " + std::string(std::strerror(err))
                          : ": read only " + std::to_string(got) + " of " +
                                std::to_string(in.bytes.size()) + " bytes (file shrank?)");
      return std::nullopt;
    }
    return in;
  } catch (const std::bad_alloc&) {
    error = name + ": not enough memory to read it";
    return std::nullopt;
  }
}

}  // namespace quillmarsh::codec
