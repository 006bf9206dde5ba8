/*
 * Builds JSON as text in one growing string, with no tree behind it and no check that openings and
 * closings match. Every member, element or container first passes through key(), which places the
 * comma and the name. One flag, first_, is enough for any depth, because closing a container
 * leaves the enclosing one non-empty. Names and string values both go through json_string.
 */
#include "json.h"

#include <cstdio>

namespace quillmarsh::tester {
namespace {

// The length of the well-formed UTF-8 sequence at text[at], or 0.
std::size_t utf8_length(std::string_view text, std::size_t at) {
  const auto b = static_cast<unsigned char>(text[at]);
  std::size_t n;
  unsigned min;
  if (b >= 0xC2 && b <= 0xDF) {
    n = 2;
    min = 0x80;
  } else if (b >= 0xE0 && b <= 0xEF) {
    n = 3;
    min = 0x800;
  } else if (b >= 0xF0 && b <= 0xF4) {
    n = 4;
    min = 0x10000;
  } else {
    return 0;
  }
  if (at + n > text.size()) return 0;
  // Keeps the lead byte's payload bits: the mask is 0x1F for n = 2, 0x0F for 3, 0x07 for 4.
  unsigned cp = b & (0x7F >> n);
  for (std::size_t k = 1; k < n; ++k) {
    const auto c = static_cast<unsigned char>(text[at + k]);
    if ((c & 0xC0) != 0x80) return 0;
    cp = cp << 6 | (c & 0x3F);
  }
  // Lead bytes alone let some bad forms through: E0 80 80 decodes to 0, below min 0x800, so it is
  // refused as overlong.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

}  // namespace

std::string json_string(std::string_view text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      const std::size_t n = utf8_length(text, i);
      if (n == 0) {
        out += "\\ufffd";
        ++i;
      } else {
        out.append(text.substr(i, n));
        i += n;
      }
      continue;
    }
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7F) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\u%04x", c);
      out += esc;
    } else {
      out += static_cast<char>(c);
    }
    ++i;
  }
  return out + "\"";
}

void json_writer::key(std::string_view k) {
  if (!first_) out_ += ',';
  first_ = false;
  // Array elements and the outermost value have no name.
  if (!k.empty()) out_ += json_string(k) + ':';
}

json_writer& json_writer::begin_object(std::string_view k) {
  key(k);
  out_ += '{';
  first_ = true;
  return *this;
}

json_writer& json_writer::end_object() {
  out_ += '}';
  // Even an empty object counts as a member of its parent, so what follows needs a comma.
  first_ = false;
  return *this;
}

json_writer& json_writer::begin_array(std::string_view k) {
  key(k);
  out_ += '[';
  first_ = true;
  return *this;
}

json_writer& json_writer::end_array() {
  out_ += ']';
  first_ = false;
  return *this;
}

json_writer& json_writer::value(std::string_view k, std::string_view v) {
  key(k);
  out_ += json_string(v);
  return *this;
}

json_writer& json_writer::value(std::string_view k, std::int64_t v) {
  key(k);
  out_ += std::to_string(v);
  return *this;
}

json_writer& json_writer::value(std::string_view k, std::uint64_t v) {
  key(k);
  out_ += std::to_string(v);
  return *this;
}

json_writer& json_writer::value(std::string_view k, double v) {
  key(k);
  char text[32];
  // Six significant digits: 1234567.0 is written as 1.23457e+06.
  std::snprintf(text, sizeof text, "%.6g", v);
  out_ += text;
  return *this;
}

json_writer& json_writer::value(std::string_view k, bool v) {
  key(k);
  out_ += v ? "true" : "false";
  return *this;
}

json_writer& json_writer::null(std::string_view k) {
  key(k);
  out_ += "null";
  return *this;
}

}  // namespace quillmarsh::tester
