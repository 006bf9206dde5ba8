// Writing the codec's OUTPUT so that a failure never leaves a partial file
// and never damages an existing one.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "files.h"

namespace quillmarsh::codec {

// A regular OUTPUT is written to a temporary file in the same directory and
// renamed over OUTPUT only by commit(); until then OUTPUT is untouched, and an
// output that is dropped, or a run ended by a signal, removes the temporary
// file. An OUTPUT that exists and is not a regular file (a device, a FIFO) is
// written directly and never renamed over or removed; "-" is standard output.
class output_file {
 public:
  // Prepares to write `path`. Without `force` an existing OUTPUT is refused.
  // Returns nothing and sets `error` to "NAME: reason" on failure.
  static std::optional<output_file> open(const std::string& path, bool force, std::string& error);

  output_file(output_file&& other) noexcept;
  output_file& operator=(output_file&&) = delete;
  ~output_file();

  bool write(std::span<const std::uint8_t> data, std::string& error);
  // Completes the output; false with `error` set if that fails, in which case
  // OUTPUT is as it was.
  bool commit(std::string& error);

  // Whether the output goes to a terminal.
  bool is_terminal() const;

 private:
  output_file() = default;
  void discard();

  std::string name_;     // as the messages show it
  std::string leaf_;     // OUTPUT's last component, in dir_
  std::string temp_;     // temporary file in dir_, if there is one
  prog::unique_fd dir_;  // directory holding OUTPUT
  prog::unique_fd fd_;   // where the bytes go (not owned for stdout)
  bool is_stdout_ = false;
  bool force_ = false;
  bool committed_ = false;
};

}  // namespace quillmarsh::codec
