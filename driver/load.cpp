#include "load.h"

#include <algorithm>
#include <cstdio>
#include <new>

#include "files.h"
#include "quillmarsh/decoder.h"

namespace quillmarsh::driver {
namespace {

// Counts and positions are signed 32-bit; a larger file cannot be handled.
constexpr auto most = static_cast<std::size_t>(max_count);

void report_cant_open(const std::string& path) {
  std::printf("ERROR: Can't open file [%s] for reading.\n", path.c_str());
}

void report_too_large(std::uint64_t size, const std::string& path) {
  std::printf("ERR: Can't read %llu bytes from [%s]: more than %d\n",
              static_cast<unsigned long long>(size), path.c_str(), max_count);
}

// Opens `path` and checks its size, or prints why not and returns nothing.
std::optional<prog::opened_file> open_input(const std::string& path) {
  prog::opened_file file = prog::open_regular_file(path);
  if (file.status != prog::open_status::ok) {
    report_cant_open(path);
    return std::nullopt;
  }
  if (file.size > max_count) {
    report_too_large(static_cast<std::uint64_t>(file.size), path);
    return std::nullopt;
  }
  return file;
}

// A file that shrinks after its size was taken, or fails part way, ends the
// read early; bytes it may have gained meanwhile are not read.
bool report_read(std::size_t got, std::size_t size, const std::string& path) {
  if (got != size) {
    std::printf("ERR: Only read %d of %d bytes from [%s]\n", static_cast<int>(got),
                static_cast<int>(size), path.c_str());
    return false;
  }
  std::printf("Read %d bytes from [%s]\n", static_cast<int>(got), path.c_str());
  return true;
}

// Files under /proc report a size of 0 whatever they hold. Such a file is
// read to its end, and its lines count what was read: a size that is not
// known cannot be found short, so a read that fails is reported as a file
// that cannot be read at all.
bool report_unsized(std::size_t got, int error, const std::string& path) {
  if (got > most) {
    report_too_large(got, path);
    return false;
  }
  if (error != 0) {
    report_cant_open(path);
    return false;
  }
  return report_read(got, got, path);
}

}  // namespace

std::optional<prog::byte_buffer> load(const std::string& path) {
  auto file = open_input(path);
  if (!file) return std::nullopt;
  const auto size = static_cast<std::size_t>(file->size);

  int error = 0;
  if (size == 0) {
    // One byte past the limit tells a file that is too large.
    prog::byte_buffer data = prog::read_to_end(file->fd.get(), 0, most + 1, error);
    if (!report_unsized(data.size(), error, path)) return std::nullopt;
    return data;
  }

  prog::byte_buffer data;
  try {
    data = prog::byte_buffer(size);
  } catch (const std::bad_alloc&) {
    std::printf("ERR: Not enough memory to read %d bytes from [%s]\n", static_cast<int>(size),
                path.c_str());
    return std::nullopt;
  }
  const std::size_t got = prog::read_full(file->fd.get(), data.data(), data.size(), error);
  file->fd.reset();
  if (!report_read(got, size, path)) return std::nullopt;
  return data;
}

bool read_in_pieces(const std::string& path, std::size_t piece,
                    const std::function<void(std::span<const std::uint8_t>)>& each) {
  auto file = open_input(path);
  if (!file) return false;
  const bool sized = file->size > 0;
  // An unsized file is read until it ends or is found too large.
  const std::size_t size = sized ? static_cast<std::size_t>(file->size) : most + 1;

  prog::byte_buffer buffer(std::min(piece, size));
  std::size_t got = 0;
  int error = 0;
  while (got < size) {
    const std::size_t want = std::min(buffer.size(), size - got);
    const std::size_t n = prog::read_full(file->fd.get(), buffer.data(), want, error);
    got += n;
    if (!sized && got > most) break;  // never handed on: counts stop at the limit
    if (n > 0) each({buffer.data(), n});
    if (n < want) break;
  }
  file->fd.reset();
  return sized ? report_read(got, size, path) : report_unsized(got, error, path);
}

}  // namespace quillmarsh::driver
