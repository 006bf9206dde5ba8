/* broken_decoder.c - a plain decoder of Quillmarsh streams with one fault,
 * chosen when it is built, for trying out quillmarsh-test.
 *
 * Built with FAULT left at FAULT_NONE it decodes correctly. Each other value
 * adds one fault, of the kinds people make when they write a decoder:
 *
 *   cc -std=c99 -DFAULT=FAULT_TABLE -o broken-decoder broken_decoder.c
 *   ./broken-decoder STREAM COUNT OUTPUT
 *   quillmarsh-test decoder -- ./broken-decoder {stream} {count} {output}
 *
 * Given a fourth argument, the command writes its trace there, one line per
 * decision: top, val, the context, its row and its mps before the decision
 * (quillmarsh-test's {trace}):
 *
 *   quillmarsh-test decoder -- ./broken-decoder {stream} {count} {output} {trace}
 *
 * or as a shared library exporting the call of the decoding rules:
 *
 *   cc -std=c99 -shared -fPIC -DQUILLMARSH_LIBRARY -DFAULT=FAULT_TABLE \
 *      -o broken-decoder.so broken_decoder.c
 *   quillmarsh-test decoder --library ./broken-decoder.so
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define FAULT_NONE 0
#define FAULT_TABLE 1     /* row 8's next row after an LPS is 22, not 21 */
#define FAULT_CONTEXT 2   /* contexts chosen by the LPS bits alone */
#define FAULT_LOAD 3      /* a new input byte gives only 7 bits */
#define FAULT_EARLIER 4   /* predicts from the byte one back, not two */
#define FAULT_FLIP 5      /* never flips mps */
#define FAULT_PAST_END 6  /* the program reads FF, not 00, past the stream */
#define FAULT_OVERREAD 7  /* looks at 2 + 8 x count stream bytes */
#define FAULT_OVERWRITE 8 /* decodes one byte more than asked */
#define FAULT_CRASH 9     /* dies on an LPS that takes seven doublings */
#define FAULT_HANG 10     /* loops for ever when top reaches 0 */
#define FAULT_UNWRITTEN 11 /* leaves zero bytes of dst unwritten */
#define FAULT_STATIC 12   /* keeps its contexts from one call to the next */
#define FAULT_PLUS_ONE 13  /* an LPS subtracts top - prob from val, not top - prob + 1 */
#define FAULT_LPS_TOP 14   /* an LPS leaves top at prob, not prob - 1 */
#define FAULT_NEW_TOP 15   /* an LPS sets top first and subtracts with the new one */
#define FAULT_MPS_MOVE 16  /* every MPS moves the context on, doubling or not */
#define FAULT_FLIP_ROW 17  /* the flip is read from the row the context moves to */
#define FAULT_HISTORY 18   /* keeps the predicted bit, not mps, as the mps history */
#define FAULT_LSB_INPUT 19 /* takes the input bits least significant first */
#define FAULT_STRICT 20    /* the MPS needs val < top - prob */
#define FAULT_OFFSET 21    /* the lower half-byte reuses the upper one's contexts */
#define FAULT_BIT_ORDER 22 /* writes a byte's first bit to its bit 0 */
#define FAULT_START 23     /* primes val from byte 1 and the input from byte 0 */
#define FAULT_BEFORE 24    /* looks at the byte before src */

#ifndef FAULT
#define FAULT FAULT_NONE
#endif

/* The evolution table: prob, next row after an LPS, next row after an MPS
 * that renormalised, whether an LPS flips mps. */
static const unsigned char evolution[53][4] = {
    {0x5A, 1, 1, 1},   {0x25, 6, 2, 0},   {0x11, 8, 3, 0},   {0x08, 10, 4, 0},
    {0x03, 12, 5, 0},  {0x01, 15, 5, 0},  {0x5A, 7, 7, 1},   {0x3F, 19, 8, 0},
#if FAULT == FAULT_TABLE
    {0x2C, 22, 9, 0},
#else
    {0x2C, 21, 9, 0},
#endif
    {0x20, 22, 10, 0}, {0x17, 23, 11, 0}, {0x11, 25, 12, 0}, {0x0C, 26, 13, 0},
    {0x09, 28, 14, 0}, {0x07, 29, 15, 0}, {0x05, 31, 16, 0}, {0x04, 32, 17, 0},
    {0x03, 34, 18, 0}, {0x02, 35, 5, 0},  {0x5A, 20, 20, 1}, {0x48, 39, 21, 0},
    {0x3A, 40, 22, 0}, {0x2E, 42, 23, 0}, {0x26, 44, 24, 0}, {0x1F, 45, 25, 0},
    {0x19, 46, 26, 0}, {0x15, 25, 27, 0}, {0x11, 26, 28, 0}, {0x0E, 26, 29, 0},
    {0x0B, 27, 30, 0}, {0x09, 28, 31, 0}, {0x08, 29, 32, 0}, {0x07, 30, 33, 0},
    {0x05, 31, 34, 0}, {0x04, 33, 35, 0}, {0x04, 33, 36, 0}, {0x03, 34, 37, 0},
    {0x02, 35, 38, 0}, {0x02, 36, 5, 0},  {0x58, 39, 40, 1}, {0x4D, 47, 41, 0},
    {0x43, 48, 42, 0}, {0x3B, 49, 43, 0}, {0x34, 50, 44, 0}, {0x2E, 51, 45, 0},
    {0x29, 44, 46, 0}, {0x25, 45, 24, 0}, {0x56, 47, 48, 1}, {0x4F, 47, 49, 0},
    {0x47, 48, 50, 0}, {0x41, 49, 51, 0}, {0x3C, 50, 52, 0}, {0x37, 51, 43, 0},
};

/* Where the decisions are traced, if anywhere. */
static FILE *trace_file;

#if FAULT == FAULT_CRASH
static unsigned char *volatile nowhere; /* a null pointer the compiler cannot see */
#endif

/* src holds the stream followed by zero bytes up to 2 + 7 x count bytes; dst
 * has room for count bytes. */
void decompress(const unsigned char *src, unsigned char *dst, int count) {
#if FAULT == FAULT_STATIC
  static unsigned char state[30], mps[30];
#else
  unsigned char state[30] = {0}, mps[30] = {0};
#endif
#if FAULT == FAULT_START
  unsigned val = src[1], top = 0xFF, in_byte = src[0];
#else
  unsigned val = src[0], top = 0xFF, in_byte = src[1];
#endif
  unsigned in_bits = 8;
  unsigned long out_bits = 0, mps_history = 0, lps_history = 0;
  long next = 2;
  int i, limit = count;
#if FAULT == FAULT_OVERREAD
  /* Finds where the stream ends by skipping the zero bytes it ends with,
   * taking it to hold 2 + 8 x count bytes. */
  long end = 2 + 8 * (long)count;
  while (end > 2 && src[end - 1] == 0) --end;
#endif
#if FAULT == FAULT_OVERWRITE
  limit = count + 1;
#endif
#if FAULT == FAULT_BEFORE
  /* Skips a header that is not there, looking one byte back for it. */
  if (src[-1] == 0xFF) limit = 0;
#endif

  for (i = 0; i < limit; ++i) {
    unsigned b;
    for (b = 0; b < 8; ++b) {
      unsigned mask = (1u << (b % 4)) - 1;
#if FAULT == FAULT_CONTEXT
      unsigned con = mask + (unsigned)(lps_history & mask);
#else
      unsigned con = mask + (unsigned)((mps_history ^ lps_history) & mask);
#endif
      unsigned s, prob, predicted, bit, lps, shifts = 0;
#if FAULT != FAULT_OFFSET
      if (b >= 4) con += 15;
#endif
      s = state[con];
      if (trace_file) fprintf(trace_file, "%u %u %u %u %u\n", top, val, con, s, mps[con]);
      prob = evolution[s][0];
#if FAULT == FAULT_EARLIER
      predicted = (unsigned)((out_bits >> 7) & 1) ^ mps[con];
#else
      predicted = (unsigned)((out_bits >> 15) & 1) ^ mps[con];
#endif
#if FAULT == FAULT_STRICT
      if (val < top - prob) {
#else
      if (val <= top - prob) {
#endif
        top -= prob;
        bit = predicted;
        lps = 0;
      } else {
#if FAULT == FAULT_PLUS_ONE
        val -= top - prob;
        top = prob - 1;
#elif FAULT == FAULT_LPS_TOP
        val -= top - prob + 1;
        top = prob;
#elif FAULT == FAULT_NEW_TOP
        top = prob - 1;
        val -= top - prob + 1;
#else
        val -= top - prob + 1;
        top = prob - 1;
#endif
        bit = 1 - predicted;
        lps = 1;
      }
      out_bits = out_bits << 1 | bit;
      while (top < 0x7F) {
#if FAULT == FAULT_HANG
        if (top == 0) continue;
#endif
        ++shifts;
        top = 2 * top + 1;
#if FAULT == FAULT_LSB_INPUT
        val = 2 * val + (in_byte & 1);
        in_byte >>= 1;
#else
        val = 2 * val + (in_byte >> 7);
        in_byte = (in_byte << 1) & 0xFF;
#endif
        if (--in_bits == 0) {
#if FAULT == FAULT_OVERREAD
          in_byte = next < end ? src[next] : 0;
          ++next;
#else
          in_byte = src[next++];
#endif
#if FAULT == FAULT_LOAD
          in_bits = 7;
#else
          in_bits = 8;
#endif
        }
      }
#if FAULT == FAULT_CRASH
      if (shifts == 7) *nowhere = 0;
#endif
      lps_history = lps_history << 1 | lps;
#if FAULT == FAULT_HISTORY
      mps_history = mps_history << 1 | predicted;
#else
      mps_history = mps_history << 1 | mps[con];
#endif
#if FAULT != FAULT_FLIP && FAULT != FAULT_FLIP_ROW
      if (lps && evolution[s][3]) mps[con] ^= 1;
#endif
#if FAULT == FAULT_MPS_MOVE
      if (lps)
        state[con] = evolution[s][1];
      else
        state[con] = evolution[s][2];
#else
      if (lps)
        state[con] = evolution[s][1];
      else if (shifts > 0)
        state[con] = evolution[s][2];
#endif
#if FAULT == FAULT_FLIP_ROW
      if (lps && evolution[state[con]][3]) mps[con] ^= 1;
#endif
    }
#if FAULT == FAULT_UNWRITTEN
    if ((out_bits & 0xFF) != 0)
#endif
#if FAULT == FAULT_BIT_ORDER
    {
      unsigned char reversed = 0;
      for (b = 0; b < 8; ++b) reversed |= (unsigned char)(((out_bits >> b) & 1) << (7 - b));
      dst[i] = reversed;
    }
#else
      dst[i] = (unsigned char)(out_bits & 0xFF);
#endif
  }
}

#ifndef QUILLMARSH_LIBRARY
/* broken-decoder STREAM COUNT OUTPUT [TRACE]: decodes COUNT bytes of the
 * stream in the file STREAM into the file OUTPUT, tracing its decisions to
 * TRACE. */
int main(int argc, char **argv) {
  FILE *f;
  long size, count, room, written;
  unsigned char *src, *dst;
  char *end;

  if (argc != 4 && argc != 5) {
    fprintf(stderr, "usage: %s STREAM COUNT OUTPUT [TRACE]\n", argv[0]);
    return 2;
  }
  if (argc == 5 && !(trace_file = fopen(argv[4], "w"))) {
    fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[4]);
    return 1;
  }
  count = strtol(argv[2], &end, 10);
  if (*argv[2] == '\0' || *end != '\0' || count < 0 || count > 100000000) {
    fprintf(stderr, "%s: bad count '%s'\n", argv[0], argv[2]);
    return 2;
  }
  f = fopen(argv[1], "rb");
  if (!f || fseek(f, 0, SEEK_END) != 0 || (size = ftell(f)) < 0 || fseek(f, 0, SEEK_SET) != 0) {
    fprintf(stderr, "%s: cannot read %s\n", argv[0], argv[1]);
    return 1;
  }
  /* Room for every position the decoder may read; zero past the stream. */
  room = 2 + 8 * count > size ? 2 + 8 * count : size;
  src = calloc((size_t)room + 1, 1);
  dst = calloc((size_t)count + 1, 1);
  /* One byte before the stream, so that FAULT_BEFORE stays in bounds here. */
  if (src) ++src;
  if (!src || !dst || fread(src, 1, (size_t)size, f) != (size_t)size) {
    fprintf(stderr, "%s: cannot read %s\n", argv[0], argv[1]);
    return 1;
  }
  fclose(f);
#if FAULT == FAULT_PAST_END
  memset(src + size, 0xFF, (size_t)(room - size));
#endif
  decompress(src, dst, (int)count);
  written = count;
#if FAULT == FAULT_OVERWRITE
  written = count + 1;
#endif
  f = fopen(argv[3], "wb");
  if (!f || fwrite(dst, 1, (size_t)written, f) != (size_t)written || fclose(f) != 0) {
    fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[3]);
    return 1;
  }
  free(src - 1);
  free(dst);
  if (trace_file && fclose(trace_file) != 0) {
    fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[4]);
    return 1;
  }
  return 0;
}
#endif
