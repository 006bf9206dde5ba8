// quillmarsh-picture: draws the example picture and writes it as planar 8x8
// tiles, the layout the coder's model suits (see datagen.h).
//
//   quillmarsh-picture OUTPUT [PGM]
//
// With PGM, also writes the picture as a greyscale image to look at.
#include <cstdio>
#include <string>

#include "datagen.h"

namespace {

bool write_file(const std::string& path, const std::string& head,
                const quillmarsh::datagen::bytes& data) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(head.data(), 1, head.size(), f) == head.size() &&
            std::fwrite(data.data(), 1, data.size(), f) == data.size();
  ok = std::fclose(f) == 0 && ok;
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  constexpr const char* usage = "usage: quillmarsh-picture OUTPUT [PGM]\n";
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "-h" || arg == "--help") {
      std::fputs(usage, stdout);
      return 0;
    }
    // An option it does not know must not become the name of a file.
    if (arg.size() > 1 && arg[0] == '-') {
      std::fprintf(stderr, "quillmarsh-picture: unknown option %s\n%s", argv[i], usage);
      return 2;
    }
  }
  if (argc < 2 || argc > 3) {
    std::fputs(usage, stderr);
    return 2;
  }
  const auto pic = quillmarsh::datagen::marsh(160, 144, 1);
  if (!write_file(argv[1], "", quillmarsh::datagen::planar_tiles(pic))) {
    std::fprintf(stderr, "quillmarsh-picture: cannot write %s\n", argv[1]);
    return 1;
  }
  if (argc == 3) {
    quillmarsh::datagen::bytes grey(pic.pixels.size());
    for (std::size_t i = 0; i < grey.size(); ++i)
      grey[i] = static_cast<std::uint8_t>(255 - 85 * pic.pixels[i]);
    const std::string head =
        "P5\n" + std::to_string(pic.width) + " " + std::to_string(pic.height) + "\n255\n";
    if (!write_file(argv[2], head, grey)) {
      std::fprintf(stderr, "quillmarsh-picture: cannot write %s\n", argv[2]);
      return 1;
    }
  }
  return 0;
}
