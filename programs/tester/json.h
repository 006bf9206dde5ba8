// Writing JSON: just enough for the program's results.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quillmarsh::tester {

// `text` as a JSON string, quotes included. Bytes that are not UTF-8 (a path
// or a message may hold any) become U+FFFD.
std::string json_string(std::string_view text);

// Builds one JSON value; objects and arrays are opened and closed in order,
// and commas are placed as members and elements come.
class json_writer {
 public:
  json_writer& begin_object(std::string_view key = {});
  json_writer& end_object();
  json_writer& begin_array(std::string_view key = {});
  json_writer& end_array();
  json_writer& value(std::string_view key, std::string_view v);
  json_writer& value(std::string_view key, const char* v) {
    return value(key, std::string_view(v));
  }
  json_writer& value(std::string_view key, std::int64_t v);
  json_writer& value(std::string_view key, std::uint64_t v);
  json_writer& value(std::string_view key, int v) {
    return value(key, static_cast<std::int64_t>(v));
  }
  json_writer& value(std::string_view key, unsigned v) {
    return value(key, static_cast<std::uint64_t>(v));
  }
  json_writer& value(std::string_view key, double v);
  json_writer& value(std::string_view key, bool v);
  json_writer& null(std::string_view key);

  const std::string& str() const { return out_; }

 private:
  void key(std::string_view k);
  std::string out_;
  bool first_ = true;
};

}  // namespace quillmarsh::tester
