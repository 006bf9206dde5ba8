/* A C99 program that uses the C interface as a project elsewhere would: it
 * decodes the known reference stream and round-trips data through both the
 * one-call functions and the incremental handles. Exit status 0 when all is
 * as expected; otherwise the first thing that was not is printed. */
#include <quillmarsh.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define CHECK(cond)                                              \
  do {                                                           \
    if (!(cond)) {                                               \
      fprintf(stderr, "%s:%d: %s\n", __FILE__, __LINE__, #cond); \
      return 1;                                                  \
    }                                                            \
  } while (0)

enum { size = 20000 };

int main(void) {
  static const unsigned char stream[] = {0x12, 0x34, 0x56, 0x78, 0x9A};
  static const unsigned char expected[] = {0x0E, 0xEF, 0xE5, 0x11, 0x0B, 0xFE, 0xE5, 0x11};
  static unsigned char data[size], back[size];
  unsigned char out[8];
  unsigned char *shortest, *padded, *pieces;
  size_t shortest_size, padded_size, pieces_size, at;
  quillmarsh_decoder* dec;
  quillmarsh_encoder* enc;

  CHECK(strcmp(quillmarsh_version_string(), QUILLMARSH_VERSION_STRING) == 0);

  quillmarsh_decompress(stream, sizeof stream, out, 8);
  CHECK(memcmp(out, expected, 8) == 0);
  CHECK(quillmarsh_decompress_bytes_read(stream, sizeof stream, 8) == 6);

  /* Planar-tile-like rows, a stretch of text and a run of zeros. */
  for (at = 0; at < size; ++at) {
    const char* text = "the marsh lies still under the quill of the heron ";
    if (at < 8000)
      data[at] = (unsigned char)(((at / 16 % 3) * 0x55) ^ ((at & 1) * 0x0F));
    else if (at < 16000)
      data[at] = (unsigned char)text[at % 50];
    else
      data[at] = 0;
  }
  shortest = malloc(quillmarsh_compress_bound(size));
  padded = malloc(quillmarsh_compress_bound(size));
  pieces = malloc(quillmarsh_compress_bound(size));
  CHECK(shortest && padded && pieces);
  CHECK(quillmarsh_compress(data, size, shortest, quillmarsh_compress_bound(size), &shortest_size,
                            0) == QUILLMARSH_OK);
  CHECK(quillmarsh_compress(data, size, padded, quillmarsh_compress_bound(size), &padded_size,
                            QUILLMARSH_PADDED) == QUILLMARSH_OK);
  CHECK(shortest_size < padded_size && memcmp(shortest, padded, shortest_size) == 0);
  CHECK(quillmarsh_decompress_bytes_read(shortest, shortest_size, size) == (int64_t)padded_size);
  quillmarsh_decompress(shortest, shortest_size, back, size);
  CHECK(memcmp(back, data, size) == 0);

  /* The same through the handles, in pieces of 999 bytes. */
  enc = quillmarsh_encoder_new();
  CHECK(enc != NULL);
  for (at = 0; at < size; at += 999)
    CHECK(quillmarsh_encoder_encode(enc, data + at, at + 999 < size ? 999 : size - at) ==
          QUILLMARSH_OK);
  CHECK(quillmarsh_encoder_padded_size(enc) == padded_size);
  CHECK(quillmarsh_encoder_finish(enc, pieces, padded_size, &pieces_size, 0) == QUILLMARSH_OK);
  CHECK(pieces_size == shortest_size && memcmp(pieces, shortest, shortest_size) == 0);
  quillmarsh_encoder_free(enc);

  dec = quillmarsh_decoder_new(pieces, pieces_size);
  CHECK(dec != NULL);
  memset(back, 0, size);
  for (at = 0; at < size; at += 999)
    CHECK(quillmarsh_decoder_decode(dec, back + at, at + 999 < size ? 999 : size - at) ==
          QUILLMARSH_OK);
  CHECK(memcmp(back, data, size) == 0);
  CHECK(quillmarsh_decoder_bytes_read(dec) == (int64_t)padded_size);
  quillmarsh_decoder_free(dec);

  free(shortest);
  free(padded);
  free(pieces);
  puts("ok");
  return 0;
}
