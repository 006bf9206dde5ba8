#include <quillmarsh/decoder.h>

#include <cstdio>

int main() {
  const std::uint8_t stream[] = {0x12, 0x34, 0x56, 0x78, 0x9A};
  const auto out = quillmarsh::decompress(stream, 8);
  return out.size() == 8 && out[0] == 0x0E && out[7] == 0x11 ? 0 : 1;
}
