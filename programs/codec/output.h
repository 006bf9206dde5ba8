// Writing the codec's OUTPUT so that a failure never leaves a partial file
// and never damages an existing one.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include <sys/types.h>

#include "files.h"

namespace quillmarsh::codec {

// OUTPUT names a regular file (or nothing yet), a device or FIFO, or "-" for
// standard output. A symbolic link is followed, never replaced: what it
// points at is written.
//
// A regular file is written in full or not at all: the bytes go to a new file
// in the same directory, which takes OUTPUT's name only in commit(), after
// its data is on disk. Where the file system has unnamed files (O_TMPFILE),
// that file has no name until then, so nothing is left if the program dies;
// elsewhere it is a hidden named file that a dropped output, or a run ended
// by a catchable signal, removes. An existing file (with `force`) is replaced
// by one rename and keeps its permissions; a new file gets `mode`.
//
// A device or FIFO is written in place and never renamed over or removed.
class output_file {
 public:
  // Prepares to write `path`. Refuses OUTPUT when it is `input` itself (by
  // any name), and without `force` when it exists as a regular file or a
  // dangling link. Returns nothing and sets `error` to "NAME: reason".
  static std::optional<output_file> open(const std::string& path, bool force,
                                         const prog::file_id& input, unsigned mode,
                                         std::string& error);

  output_file(output_file&& other) noexcept;
  output_file& operator=(output_file&&) = delete;
  ~output_file();

  bool write(std::span<const std::uint8_t> data, std::string& error);
  // Completes the output; false with `error` set if that fails. A failure
  // leaves OUTPUT as it was, except one: the file took OUTPUT's name but its
  // directory could not be synced, so the new name may not survive a power
  // loss.
  bool commit(std::string& error);

  // Whether the output goes to a terminal.
  bool is_terminal() const;

 private:
  enum class kind { standard_output, in_place, unnamed, named };

  output_file() = default;
  bool create_beside(std::string& error);
  bool link_into_place(std::string& error);
  void discard();

  std::string name_;     // as the messages show it
  std::string leaf_;     // the name the file takes in dir_, past any links
  std::string temp_;     // a named temporary file in dir_, while there is one
  prog::unique_fd dir_;  // directory holding the file
  prog::unique_fd fd_;   // where the bytes go (not owned for stdout)
  kind kind_ = kind::standard_output;
  unsigned mode_ = 0;       // permission bits of the finished file
  bool replacing_ = false;  // an existing file is replaced
  uid_t uid_ = 0;           // the owner of the file replaced
  gid_t gid_ = 0;
  bool force_ = false;
  bool committed_ = false;
};

}  // namespace quillmarsh::codec
