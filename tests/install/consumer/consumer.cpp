/*
 * Decodes a fixed stream, then round-trips the result; exit status 0 means both matched.
 */
#include <quillmarsh/decoder.h>
#include <quillmarsh/encoder.h>

int main() {
  const std::uint8_t stream[] = {0x12, 0x34, 0x56, 0x78, 0x9A};
  const auto out = quillmarsh::decompress(stream, 8);
  if (out.size() != 8 || out[0] != 0x0E || out[7] != 0x11) return 1;
  // Compares decoded bytes, since different streams can decode alike.
  return quillmarsh::decompress(quillmarsh::compress(out), 8) == out ? 0 : 1;
}
