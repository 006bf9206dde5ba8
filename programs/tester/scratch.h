// A private folder for the files a case hands to a command and gets back,
// removed with everything in it when the run ends; a run that was killed
// leaves it behind for the next run to remove.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "subject.h"

namespace quillmarsh::tester {

class scratch {
 public:
  // A fresh folder in $TMPDIR (or /tmp), readable by its owner only, named
  // after this process and locked while it lives; first removes the folders
  // there of this user's runs that are certainly over (their lock is free).
  // Throws std::system_error if it cannot be made.
  scratch();
  ~scratch();
  scratch(const scratch&) = delete;
  scratch& operator=(const scratch&) = delete;

  // The absolute path of `name` in the folder.
  std::string path(const std::string& name) const { return dir_ + "/" + name; }

  // Replaces the file `name` with `data`; throws std::system_error on failure.
  void write(const std::string& name, std::span<const std::uint8_t> data) const;
  // Removes the file `name` if it exists (and whatever a command put there
  // in its place).
  void remove(const std::string& name) const;

  struct read_result {
    enum class status { ok, missing, not_regular, failed } how = status::ok;
    bytes data;             // at most `limit` + 1 bytes
    std::int64_t size = 0;  // the whole file's size
    int error = 0;
  };
  // Reads the file `name`, which a command wrote: at most `limit` + 1 bytes,
  // never through a symbolic link or from anything but a regular file.
  read_result read(const std::string& name, std::size_t limit) const;

 private:
  std::string dir_;
  int lock_ = -1;
};

}  // namespace quillmarsh::tester
