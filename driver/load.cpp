#include "load.h"

#include <algorithm>
#include <cstdio>
#include <new>

#include "input_file.h"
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
std::optional<prog::input_file> open_input(const std::string& path) {
  prog::input_file file = prog::input_file::open(path);
  if (file.status() != prog::open_status::ok) {
    report_cant_open(path);
    return std::nullopt;
  }
  if (file.reported_size() > most) {
    report_too_large(file.reported_size(), path);
    return std::nullopt;
  }
  return file;
}

// A file that shrinks after its size was taken, or fails part way, ends the
// read early; bytes it may have gained meanwhile are not read.
bool report_read(std::uint64_t got, std::uint64_t size, const std::string& path) {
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
// that cannot be read at all. Reading stops one byte past the limit.
bool report_unsized(const prog::read_end& end, const std::string& path) {
  if (end.more) {
    report_too_large(std::uint64_t{most} + 1, path);
    return false;
  }
  if (end.error != 0) {
    report_cant_open(path);
    return false;
  }
  return report_read(end.got, end.got, path);
}

}  // namespace

std::optional<prog::byte_buffer> load(const std::string& path) {
  auto file = open_input(path);
  if (!file) return std::nullopt;
  const std::uint64_t size = file->reported_size();

  prog::read_end end;
  if (size == 0) {
    prog::byte_buffer data = file->read_all(most, end, prog::past_most::tell);
    if (!report_unsized(end, path)) return std::nullopt;
    return data;
  }

  prog::byte_buffer data;
  try {
    data = file->read_all(size, end);
  } catch (const std::bad_alloc&) {
    std::printf("ERR: Not enough memory to read %d bytes from [%s]\n", static_cast<int>(size),
                path.c_str());
    return std::nullopt;
  }
  file->close();
  if (!report_read(end.got, size, path)) return std::nullopt;
  return data;
}

bool read_in_pieces(const std::string& path, std::size_t piece,
                    const std::function<void(std::span<const std::uint8_t>)>& each) {
  auto file = open_input(path);
  if (!file) return false;
  const auto all = [&each](std::span<const std::uint8_t> p) {
    each(p);
    return true;
  };
  const std::uint64_t size = file->reported_size();
  if (size == 0)
    return report_unsized(file->read_pieces(piece, most, all, prog::past_most::tell), path);
  const prog::read_end end = file->read_pieces(piece, size, all);
  file->close();
  return report_read(end.got, size, path);
}

}  // namespace quillmarsh::driver
