// A fresh directory per test, removed afterwards, with helpers to fill it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quillmarsh::test {

class scratch_dir {
 public:
  scratch_dir();
  ~scratch_dir();
  scratch_dir(const scratch_dir&) = delete;
  scratch_dir& operator=(const scratch_dir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

  // Creates or replaces the file `name` in the directory, creating the
  // directories `name` names on the way, at any path length; returns its path.
  std::string write(const std::string& name, const std::vector<std::uint8_t>& data) const;

  // Every entry below the directory, at any depth, with what it holds: the
  // contents and modification time of a regular file, the target of a
  // symbolic link, the kind of anything else. Two snapshots differ exactly
  // when something was created, removed or changed.
  std::map<std::string, std::string> snapshot() const;

 private:
  std::string path_;
};

std::vector<std::uint8_t> read_file(const std::string& path);

// A file that claims more bytes than it holds: sysfs files report 4096 and
// hold a few, so reading one comes up short exactly as reading a file that
// shrinks after its size was taken. None where sysfs is absent.
struct short_file {
  std::string path;
  std::size_t size = 0, holds = 0;
};
std::optional<short_file> find_short_file();

// A GoogleTest parameter name made from a row's description.
std::string test_name(const std::string& description);

}  // namespace quillmarsh::test
