// quillmarsh-picture: draws the example picture and writes it as planar 8x8
// tiles, the layout the coder's model suits (see datagen.h).
//
//   quillmarsh-picture [options] OUTPUT [PGM]
//
// With PGM, also writes the picture as a greyscale image to look at.
#include <cstdio>
#include <string>
#include <vector>

#include "command_line.h"
#include "datagen.h"
#include "files.h"

namespace {

constexpr const char* program = "quillmarsh-picture";

const char* const help =
    "Usage: quillmarsh-picture [options] OUTPUT [PGM]\n"
    "\n"
    "Draws the example picture, 160x144 pixels of 2 bits, and writes it to\n"
    "OUTPUT as planar 8x8 tiles; with PGM, also as a greyscale image to look\n"
    "at. Existing files are replaced.\n"
    "\n"
    "Options:\n"
    "  -h, --help     show this help and exit\n"
    "      --version  show the version and exit\n"
    "\n"
    "Exit status: 0 on success, 1 if a file cannot be written, 2 for a usage\n"
    "error.\n";

bool write_file(const std::string& path, const std::string& head,
                const quillmarsh::datagen::bytes& data) {
  const std::span<const std::uint8_t> head_bytes(reinterpret_cast<const std::uint8_t*>(head.data()),
                                                 head.size());
  return quillmarsh::prog::replace_file(program, path, {head_bytes, data});
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> operands;
  if (const int status = quillmarsh::prog::parse_command_line(
          argc, argv, {program, help, {}, 1, 2, "OUTPUT"}, operands);
      status >= 0)
    return status;
  const auto pic = quillmarsh::datagen::marsh(160, 144, 1);
  if (!write_file(operands[0], "", quillmarsh::datagen::planar_tiles(pic))) return 1;
  if (operands.size() == 2) {
    quillmarsh::datagen::bytes grey(pic.pixels.size());
    for (std::size_t i = 0; i < grey.size(); ++i)
      grey[i] = static_cast<std::uint8_t>(255 - 85 * pic.pixels[i]);
    const std::string head =
        "P5\n" + std::to_string(pic.width) + " " + std::to_string(pic.height) + "\n255\n";
    if (!write_file(operands[1], head, grey)) return 1;
  }
  return 0;
}
