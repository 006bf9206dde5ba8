// The codec's INPUT, a regular file or standard input: what the codec says
// of it. The reading is the programs' loader's (input_file.h).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "files.h"
#include "input_file.h"

namespace quillmarsh::codec {

// What reading INPUT up to a limit found.
struct input_data {
  std::uint64_t total = 0;  // size of the whole input, as far as known
  std::string warning;      // "NAME: warning: ..." when the input changed size as it was read
};

// INPUT opened, not yet read: opening comes first so that OUTPUT can be
// checked against it before anything is read or written.
class input {
 public:
  // Opens INPUT ("-" for standard input). Only regular files are accepted as
  // a named INPUT. Returns nothing and sets `error` to "NAME: reason".
  static std::optional<input> open(const std::string& path, std::string& error);

  // Refuses, before anything is read, an input whose reported size is more
  // than `limit` bytes.
  bool check_size(std::uint64_t limit, std::string& error) const;

  // Reads the input to its end, whatever size it reports (files under /proc
  // report 0, some under /sys more than they hold), but no more than its
  // first `limit` bytes, handing it to `each` in pieces of at most `piece`
  // bytes so that it is never held whole. On failure returns nothing and
  // sets `error`; pieces handed over before it stand.
  std::optional<input_data> read_up_to(
      std::uint64_t limit, std::size_t piece,
      const std::function<void(std::span<const std::uint8_t>)>& each, std::string& error);

  // Reads the input to its end in the same way, handing it to `each` in
  // pieces of at most `piece` bytes, so that it is never held whole. An
  // input of more than `limit` bytes is an error, found before a byte past
  // the limit is handed over. Returns the number of bytes read, or nothing
  // with `error` set; `warning` is set as in input_data.
  std::optional<std::uint64_t> read_in_pieces(
      std::uint64_t limit, std::size_t piece,
      const std::function<void(std::span<const std::uint8_t>)>& each, std::string& warning,
      std::string& error);

  // The size the system reported when INPUT was opened; 0 where unknown.
  std::uint64_t reported_size() const { return file_.reported_size(); }
  // The file, for telling whether OUTPUT is the same one.
  const prog::file_id& id() const { return file_.id(); }
  // The permission bits for a new OUTPUT.
  unsigned mode() const { return file_.mode(); }
  // Whether INPUT is a terminal (only standard input can be).
  bool is_terminal() const { return file_.is_terminal(); }

 private:
  input(std::string name, prog::input_file file) : name_(std::move(name)), file_(std::move(file)) {}
  // What both reads share: reads up to `most` bytes as `at_most` says,
  // handing them to `each`, and sets `warning` as in input_data. Nothing,
  // with `error` set, where a read fails or memory runs out.
  std::optional<prog::read_end> read_pieces(
      std::uint64_t most, std::size_t piece,
      const std::function<void(std::span<const std::uint8_t>)>& each, prog::past_most at_most,
      std::string& warning, std::string& error);
  // The warning for an input whose size changed while `got` bytes were read.
  std::string size_warning(std::uint64_t got) const;

  std::string name_;
  prog::input_file file_;
};

// How the messages name a path: '-' is standard input or output.
std::string display_name(const std::string& path, bool is_output);

}  // namespace quillmarsh::codec
