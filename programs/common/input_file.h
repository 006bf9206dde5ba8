// Reading a program's input, a regular file or standard input: whole, or in
// pieces so that it is never held whole. Every program reads its files
// through this; what a short or failed read means is the program's to say.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "byte_buffer.h"
#include "files.h"

namespace quillmarsh::prog {

enum class open_status { ok, cannot_open, not_regular };

// How a read ended.
struct read_end {
  std::uint64_t got = 0;  // bytes read and handed over
  bool more = false;      // with past_most::tell, the input holds more than `most`
  int error = 0;          // errno of the read that failed, 0 if none did
};

// What a read does once it has `most` bytes: stops there, never reading a
// byte past them, or reads one byte more to tell whether the input holds
// more (the byte is not handed over).
enum class past_most { stop, tell };

class input_file {
 public:
  // Opens `path` for reading; only a regular file is taken: a directory
  // opens on some systems and reports a bogus size, and a FIFO or device
  // would block or never end. The open itself never blocks. With `links`
  // false, a symbolic link as the last component is refused (cannot_open,
  // ELOOP) rather than followed.
  static input_file open(const std::string& path, bool links = true);
  // Standard input, whatever it is; not closed when the object goes.
  static input_file standard_input();

  input_file(input_file&& other) noexcept = default;
  input_file& operator=(input_file&& other) noexcept = default;
  ~input_file();

  open_status status() const { return status_; }
  int open_error() const { return error_; }  // errno of a failed open; 0 for not_regular

  // The size the system reported when the file was opened; 0 where it does
  // not know (standard input, files under /proc).
  std::uint64_t reported_size() const { return size_; }
  // The size it reports now, where it can tell.
  std::optional<std::uint64_t> size_now() const;
  // Which file it is, for telling whether another name reaches the same one.
  const file_id& id() const { return id_; }
  // The permission bits for a new file made from this input: the file's
  // own, or for standard input what a new file gets (0666 less the umask).
  unsigned mode() const { return mode_; }
  bool is_terminal() const;

  // Reads from where the input stands to its end, or until `most` bytes
  // have come, whatever size it reported: storage is first made for the
  // reported size (at most `most`) and grows as more arrives. Where size_t
  // is narrower than `most`, at most what it can hold. Throws
  // std::bad_alloc.
  byte_buffer read_all(std::uint64_t most, read_end& end, past_most at_most = past_most::stop);

  // The same, handed to `each` in order in pieces of `piece` bytes (the last
  // one may be shorter), so that no more than one piece is held. `each`
  // returns whether to go on: false ends the read there. Throws
  // std::bad_alloc.
  read_end read_pieces(std::size_t piece, std::uint64_t most,
                       const std::function<bool(std::span<const std::uint8_t>)>& each,
                       past_most at_most = past_most::stop);

  // Reads the next bytes into `into`, for a reader that draws on the input
  // as it needs it: until `into` is full, the input ends or a read fails.
  read_end read_into(std::span<std::uint8_t> into);

  // Goes back to the start of a regular file, to read it again through the
  // same descriptor: the same file, even where its name now reaches another.
  // False, with errno set, where the system refuses.
  bool rewind();

  // Closes the file now (standard input is left open).
  void close();

 private:
  input_file() = default;
  open_status status_ = open_status::cannot_open;
  int error_ = 0;
  unique_fd fd_;
  bool is_stdin_ = false;
  std::uint64_t size_ = 0;
  file_id id_;
  unsigned mode_ = 0;
};

// The error text of a read that came up short: "read only GOT of WANT bytes"
// and, where a read failed, ": reason".
std::string short_read(std::uint64_t got, std::uint64_t want, int error);

}  // namespace quillmarsh::prog
