#include "load.h"

#include <cstdio>
#include <new>

#include "quillmarsh/decoder.h"

namespace quillmarsh::driver {

std::optional<prog::byte_buffer> load(const std::string& path) {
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
  const auto size = static_cast<int>(file.size);

  prog::byte_buffer data;
  try {
    data = prog::byte_buffer(static_cast<std::size_t>(size));
  } catch (const std::bad_alloc&) {
    std::printf("ERR: Not enough memory to read %d bytes from [%s]\n", size, path.c_str());
    return std::nullopt;
  }

  // A file that shrinks after its size was taken, or fails part way, ends the
  // read early; bytes it may have gained meanwhile are not read.
  int error = 0;
  const auto got =
      static_cast<int>(prog::read_full(file.fd.get(), data.data(), data.size(), error));
  file.fd.reset();
  if (got != size) {
    std::printf("ERR: Only read %d of %d bytes from [%s]\n", got, size, path.c_str());
    return std::nullopt;
  }
  std::printf("Read %d bytes from [%s]\n", got, path.c_str());
  return data;
}

}  // namespace quillmarsh::driver
