/*
 * Opens the codec's input, streams it to a callback in bounded pieces and words failures as "NAME:
 * reason". Both public reads go through read_pieces and differ in what happens at the limit:
 * read_up_to stops there, while read_in_pieces treats more input as an error. The size reported at
 * opening serves for early refusal, for the total of a read cut short and for noticing that the
 * input changed meanwhile.
 */
#include "input.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace quillmarsh::codec {
namespace {

std::string too_large(std::uint64_t limit) {
  return "too large (more than " + std::to_string(limit) + " bytes)";
}

}  // namespace

std::string display_name(const std::string& path, bool is_output) {
  if (path == "-") return is_output ? "stdout" : "stdin";
  return path;
}

std::optional<input> input::open(const std::string& path, std::string& error) {
  const std::string name = display_name(path, false);
  if (path == "-") return input(name, prog::input_file::standard_input());
  prog::input_file file = prog::input_file::open(path);
  // Tested before the general failure because that branch takes its reason from open_error().
  if (file.status() == prog::open_status::not_regular) {
    error = name + ": not a regular file";
    return std::nullopt;
  }
  if (file.status() != prog::open_status::ok) {
    error = name + ": " + std::strerror(file.open_error());
    return std::nullopt;
  }
  return input(name, std::move(file));
}

// A reported size can be too low (0 where unknown), so passing here does not bound what a read
// will find.
bool input::check_size(std::uint64_t limit, std::string& error) const {
  if (reported_size() <= limit) return true;
  error = name_ + ": " + too_large(limit);
  return false;
}

std::optional<prog::read_end> input::read_pieces(
    std::uint64_t most, std::size_t piece,
    const std::function<void(std::span<const std::uint8_t>)>& each, prog::past_most at_most,
    std::string& warning, std::string& error) {
  try {
    // The adapter returns true every time, so `each` can end the read early only by throwing. Only
    // bad_alloc is caught below; other exceptions, such as main.cpp's write_failed, pass through
    // to the caller.
    const auto all = [&each](std::span<const std::uint8_t> p) {
      each(p);
      return true;
    };
    const prog::read_end end = file_.read_pieces(piece, most, all, at_most);
    if (end.error != 0) {
      error = name_ + ": read error: " + std::strerror(end.error);
      return std::nullopt;
    }
    warning = size_warning(end.got);
    return end;
  } catch (const std::bad_alloc&) {
    error = name_ + ": not enough memory to read it";
    return std::nullopt;
  }
}

std::optional<input_data> input::read_up_to(
    std::uint64_t limit, std::size_t piece,
    const std::function<void(std::span<const std::uint8_t>)>& each, std::string& error) {
  // With limit 100 and 100 bytes read, a reported 500 gives total 500 and a reported 0 gives 100.
  // With 60 read, total is 60 whatever was reported.
  input_data in;
  const auto end = read_pieces(limit, piece, each, prog::past_most::stop, in.warning, error);
  if (!end) return std::nullopt;
  // Stopped at the limit, the rest is unread: its size is what was reported.
  in.total = end->got == limit ? std::max(reported_size(), end->got) : end->got;
  return in;
}

std::optional<std::uint64_t> input::read_in_pieces(
    std::uint64_t limit, std::size_t piece,
    const std::function<void(std::span<const std::uint8_t>)>& each, std::string& warning,
    std::string& error) {
  if (!check_size(limit, error)) return std::nullopt;
  // Held apart so that the caller's `warning` changes only when the read succeeds.
  std::string said;
  const auto end = read_pieces(limit, piece, each, prog::past_most::tell, said, error);
  if (!end) return std::nullopt;
  // A read that found more than the limit cannot also have failed.
  if (end->more) {
    error = name_ + ": " + too_large(limit);
    return std::nullopt;
  }
  warning = std::move(said);
  return end->got;
}

std::string input::size_warning(std::uint64_t got) const {
  // A file the system sizes wrongly keeps the size it reports while it is
  // read (0 under /proc; 4096 for a few bytes under /sys); one that is
  // written to meanwhile does not.
  const auto now = file_.size_now();
  // An empty result means nothing to warn of, including when the present size cannot be told.
  if (!now || *now == reported_size()) return {};
  return name_ + ": warning: its size changed while it was read (" +
         std::to_string(reported_size()) + " bytes when opened, " + std::to_string(*now) +
         " now); using the " + std::to_string(got) + " bytes read";
}

}  // namespace quillmarsh::codec
