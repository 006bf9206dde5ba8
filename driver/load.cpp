#include "load.h"

#include <algorithm>
#include <cstdio>
#include <new>

#include "files.h"
#include "quillmarsh/decoder.h"

namespace quillmarsh::driver {
namespace {

// Opens `path` and checks its size, or prints why not and returns nothing.
std::optional<prog::opened_file> open_input(const std::string& path) {
  prog::opened_file file = prog::open_regular_file(path);
  if (file.status != prog::open_status::ok) {
    std::printf("ERROR: Can't open file [%s] for reading.\n", path.c_str());
    return std::nullopt;
  }
  // Counts and positions are signed 32-bit; a larger file cannot be handled.
  if (file.size > max_count) {
    std::printf("ERR: Can't read %lld bytes from [%s]: more than %d\n",
                static_cast<long long>(file.size), path.c_str(), max_count);
    return std::nullopt;
  }
  return file;
}

// A file that shrinks after its size was taken, or fails part way, ends the
// read early; bytes it may have gained meanwhile are not read.
bool report_read(int got, int size, const std::string& path) {
  if (got != size) {
    std::printf("ERR: Only read %d of %d bytes from [%s]\n", got, size, path.c_str());
    return false;
  }
  std::printf("Read %d bytes from [%s]\n", got, path.c_str());
  return true;
}

}  // namespace

std::optional<prog::byte_buffer> load(const std::string& path) {
  auto file = open_input(path);
  if (!file) return std::nullopt;
  const auto size = static_cast<int>(file->size);

  prog::byte_buffer data;
  try {
    data = prog::byte_buffer(static_cast<std::size_t>(size));
  } catch (const std::bad_alloc&) {
    std::printf("ERR: Not enough memory to read %d bytes from [%s]\n", size, path.c_str());
    return std::nullopt;
  }

  int error = 0;
  const auto got =
      static_cast<int>(prog::read_full(file->fd.get(), data.data(), data.size(), error));
  file->fd.reset();
  if (!report_read(got, size, path)) return std::nullopt;
  return data;
}

bool read_in_pieces(const std::string& path, std::size_t piece,
                    const std::function<void(std::span<const std::uint8_t>)>& each) {
  auto file = open_input(path);
  if (!file) return false;
  const auto size = static_cast<std::size_t>(file->size);

  prog::byte_buffer buffer(std::min(piece, size));
  std::size_t got = 0;
  while (got < size) {
    int error = 0;
    const std::size_t want = std::min(buffer.size(), size - got);
    const std::size_t n = prog::read_full(file->fd.get(), buffer.data(), want, error);
    if (n > 0) each({buffer.data(), n});
    got += n;
    if (n < want) break;
  }
  file->fd.reset();
  return report_read(static_cast<int>(got), static_cast<int>(size), path);
}

}  // namespace quillmarsh::driver
