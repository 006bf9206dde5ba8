/* quillmarsh.h - C interface to the Quillmarsh decoder and encoder
 *
 * A Quillmarsh stream is a bare binary arithmetic code with 8-bit precision:
 * no header, no length, no checksum and no end marker. The caller says how
 * many bytes to produce. Any byte sequence is a valid stream; corrupt or short
 * input decodes to wrong bytes of the full length, never to an error.
 *
 * Every position past the end of a supplied stream reads as 0, however far
 * the decoder reads. Decoding `count` bytes reads at most
 * quillmarsh_read_bound(count) stream positions.
 *
 * Usable from C99 and C++. No function throws, aborts, prints or keeps state
 * between calls; failures are returned as the QUILLMARSH_ERROR_ codes below.
 * Different threads may use the library at the same time, each with its own
 * handles; a single handle is not safe to use from several threads at once.
 * Pointers to buffers may be NULL only where the size that goes with them
 * is 0. Output counts are int32_t, as the format's are; input and stream sizes
 * are size_t.
 */
#ifndef QUILLMARSH_H
#define QUILLMARSH_H

#include <stddef.h>
#include <stdint.h>

/* QUILLMARSH_VERSION_MAJOR, _MINOR, _PATCH and _STRING: the version of this
 * header, the same as the C++ headers'. */
#include "quillmarsh_version.h"

#if defined(__GNUC__) || defined(__clang__)
#define QUILLMARSH_API __attribute__((visibility("default")))
#else
#define QUILLMARSH_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The largest output length, and the longest input the encoder takes. */
#define QUILLMARSH_MAX_COUNT 2147483647

/* Results of the functions that can fail. */
#define QUILLMARSH_OK 0
#define QUILLMARSH_ERROR_ARGUMENT (-1)      /* a NULL pointer with a size, or unknown flags */
#define QUILLMARSH_ERROR_TOO_LARGE (-2)     /* more than QUILLMARSH_MAX_COUNT input bytes */
#define QUILLMARSH_ERROR_DST_TOO_SMALL (-3) /* the stream does not fit the buffer given */
#define QUILLMARSH_ERROR_NO_MEMORY (-4)     /* working memory could not be allocated */
#define QUILLMARSH_ERROR_ENDED (-5)         /* input offered after the end was declared */

/* Flag of the encoding functions: extend the stream to every position the
 * decoder reads, so that it decodes correctly whatever follows it in memory.
 * Without it the stream is the shortest form, with the zero bytes it would end
 * with left out (an all-zero input encodes to an empty stream). */
#define QUILLMARSH_PADDED 1u

/* The version of the library, which for a shared library may differ from
 * the header's: the same text as QUILLMARSH_VERSION_STRING, never NULL. */
QUILLMARSH_API const char* quillmarsh_version_string(void);

/* A short English description of a result code ("no error" for
 * QUILLMARSH_OK, "unknown error" for a code not listed above); never NULL. */
QUILLMARSH_API const char* quillmarsh_error_string(int code);

/* ---- Decoding ---- */

/* The most stream positions decoding `count` bytes can read: 2 + 7 * count,
 * and 2 for a count of 0 or less. A stream padded with zero bytes to this
 * length, or a buffer of this size holding it, serves every decode of
 * `count` bytes; nothing past it is ever read. For counts beyond
 * QUILLMARSH_MAX_COUNT, which cannot be decoded, the figure goes on growing
 * and stops at UINT64_MAX. */
QUILLMARSH_API uint64_t quillmarsh_read_bound(int64_t count);

/* Decodes the first `count` bytes of the stream src[0 .. src_size-1] into
 * `dst`.
 *
 * `dst` must have room for `count` bytes; exactly that many are written, and
 * nothing outside dst[0 .. count-1]. Nothing is read outside src; positions
 * past its end count as 0, and bytes after the ones the decoder needs are
 * ignored. A `count` of 0 or less writes nothing. No allocation. A NULL `src`
 * with a src_size, or a NULL `dst` with a positive count, is a caller's error
 * that this function cannot report: it then writes nothing. */
QUILLMARSH_API void quillmarsh_decompress(const unsigned char* src, size_t src_size,
                                          unsigned char* dst, int32_t count);

/* The number of stream positions decoding `count` bytes of src reads,
 * counting from position 0 and including positions past the end of src: a
 * stream padded with zero bytes to this length decodes correctly whatever
 * follows it in memory. Decodes the stream to find out; no allocation.
 * Returns QUILLMARSH_ERROR_ARGUMENT for a NULL src with a src_size. */
QUILLMARSH_API int64_t quillmarsh_decompress_bytes_read(const unsigned char* src, size_t src_size,
                                                        int32_t count);

/* An incremental decoder: the same output as quillmarsh_decompress, in
 * pieces. Decoding n1 bytes and then n2 bytes gives the bytes
 * quillmarsh_decompress gives for n1 + n2. It holds about 100 bytes of state
 * (at most 256) allocated by quillmarsh_decoder_new, and refers to the stream
 * without copying it: src must stay valid and unchanged until
 * quillmarsh_decoder_free. */
typedef struct quillmarsh_decoder quillmarsh_decoder;

/* A decoder of the stream src[0 .. src_size-1]; NULL if memory cannot be
 * allocated, or for a NULL src with a src_size. */
QUILLMARSH_API quillmarsh_decoder* quillmarsh_decoder_new(const unsigned char* src,
                                                          size_t src_size);

/* Decodes the next `n` output bytes into dst[0 .. n-1]. Returns QUILLMARSH_OK,
 * or QUILLMARSH_ERROR_ARGUMENT (decoding nothing) for a NULL decoder, or a
 * NULL dst with an n. No allocation. */
QUILLMARSH_API int quillmarsh_decoder_decode(quillmarsh_decoder* dec, unsigned char* dst, size_t n);

/* Stream positions read so far, as quillmarsh_decompress_bytes_read counts
 * them (2 before the first byte); QUILLMARSH_ERROR_ARGUMENT for NULL. */
QUILLMARSH_API int64_t quillmarsh_decoder_bytes_read(const quillmarsh_decoder* dec);

/* Releases a decoder; NULL does nothing. */
QUILLMARSH_API void quillmarsh_decoder_free(quillmarsh_decoder* dec);

/* Checks expected[0 .. expected_size-1] against the start of the stream
 * src[0 .. src_size-1] without decoding it blind, with the result decoding
 * expected_size bytes and comparing them gives: the position of the first
 * byte that differs, where `*decoded` (unless `decoded` is NULL) receives the
 * byte decoding makes there, or expected_size where every byte agrees (and
 * *decoded is left alone). Positions past the end of src count as 0, as in
 * quillmarsh_decompress. No allocation. Returns QUILLMARSH_ERROR_ARGUMENT for
 * a NULL src or expected with a size. */
QUILLMARSH_API int64_t quillmarsh_check(const unsigned char* src, size_t src_size,
                                        const unsigned char* expected, size_t expected_size,
                                        unsigned char* decoded);

/* ---- Streams that arrive in pieces ----
 *
 * A stream decoder and a checker take the stream in pieces of any size and
 * keep only the few bytes of it they still need (at most 64), so neither the
 * stream nor the output is ever held whole. They produce or check every
 * output byte that the stream so far determines (byte i is determined once
 * every stream bit decoding it takes has arrived) and the rest once the end
 * of the stream is declared; positions past the end then read as 0. For every
 * way of cutting the stream the bytes and results are those of
 * quillmarsh_decompress and quillmarsh_check. Each holds about 250 bytes of
 * state (at most 512) allocated by its _new function and keeps no pointer to
 * a piece once a call returns. No call allocates. */

/* Decodes `count` bytes of a stream that arrives in pieces. */
typedef struct quillmarsh_stream_decoder quillmarsh_stream_decoder;

/* A stream decoder for `count` output bytes (0 for a count of 0 or less);
 * NULL if memory cannot be allocated. */
QUILLMARSH_API quillmarsh_stream_decoder* quillmarsh_stream_decoder_new(int32_t count);

/* Takes stream bytes from src[0 .. src_size-1] and writes the output bytes
 * they determine into dst[0 .. dst_capacity-1], as many as fit: *src_used is
 * the number of stream bytes taken (offer the rest again) and *dst_written
 * the number of output bytes written; nothing else of dst is touched. All of
 * src is taken unless dst fills up first or the output is complete; once it
 * is complete, every piece is taken whole and ignored. After
 * quillmarsh_stream_decoder_end it writes the rest of the output and takes
 * nothing: a src_size above 0 then gives QUILLMARSH_ERROR_ENDED.
 * Returns QUILLMARSH_OK, or QUILLMARSH_ERROR_ARGUMENT (taking and writing
 * nothing, and both counts set to 0 where they can be) for a NULL decoder or
 * count pointer, or a NULL src or dst with a size. */
QUILLMARSH_API int quillmarsh_stream_decoder_decode(quillmarsh_stream_decoder* dec,
                                                    const unsigned char* src, size_t src_size,
                                                    size_t* src_used, unsigned char* dst,
                                                    size_t dst_capacity, size_t* dst_written);

/* Declares that the stream is complete. Returns QUILLMARSH_OK, or
 * QUILLMARSH_ERROR_ARGUMENT for NULL. */
QUILLMARSH_API int quillmarsh_stream_decoder_end(quillmarsh_stream_decoder* dec);

/* Output bytes still to come: 0 once the output is complete;
 * QUILLMARSH_ERROR_ARGUMENT for NULL. */
QUILLMARSH_API int64_t quillmarsh_stream_decoder_remaining(const quillmarsh_stream_decoder* dec);

/* Stream positions read so far, as quillmarsh_decoder_bytes_read counts them;
 * QUILLMARSH_ERROR_ARGUMENT for NULL. */
QUILLMARSH_API int64_t quillmarsh_stream_decoder_bytes_read(const quillmarsh_stream_decoder* dec);

/* Releases a stream decoder; NULL does nothing. */
QUILLMARSH_API void quillmarsh_stream_decoder_free(quillmarsh_stream_decoder* dec);

/* Checks a stream that arrives in pieces against the bytes it should decode
 * to, which arrive in pieces too: the result quillmarsh_check gives for the
 * whole stream and all the expected bytes. */
typedef struct quillmarsh_checker quillmarsh_checker;

/* A new checker; NULL if memory cannot be allocated. */
QUILLMARSH_API quillmarsh_checker* quillmarsh_checker_new(void);

/* Takes stream bytes from src[0 .. src_size-1] and checks the next bytes of
 * expected[0 .. expected_size-1] as far as the stream so far determines
 * them: *src_used is the number of stream bytes taken (offer the rest again)
 * and *expected_used the number of expected bytes checked (offer the rest
 * again, with more of the stream). All of src is taken unless the expected
 * bytes run out first, when at most 64 more are taken than are needed. Once
 * a byte differs, every call takes and checks both whole. After
 * quillmarsh_checker_end it checks every expected byte offered and takes no
 * stream: a src_size above 0 then gives QUILLMARSH_ERROR_ENDED. Returns
 * QUILLMARSH_OK, or QUILLMARSH_ERROR_ARGUMENT (taking nothing, and both
 * counts set to 0 where they can be) for a NULL checker or count pointer, or
 * a NULL src or expected with a size. */
QUILLMARSH_API int quillmarsh_checker_check(quillmarsh_checker* chk, const unsigned char* src,
                                            size_t src_size, size_t* src_used,
                                            const unsigned char* expected, size_t expected_size,
                                            size_t* expected_used);

/* Declares that the stream is complete. Returns QUILLMARSH_OK, or
 * QUILLMARSH_ERROR_ARGUMENT for NULL. */
QUILLMARSH_API int quillmarsh_checker_end(quillmarsh_checker* chk);

/* The result for the expected bytes checked so far: 1 while every one agrees,
 * with *position (unless NULL) the number checked; 0 once one differs, with
 * *position its position and *decoded (unless NULL) the byte decoding makes
 * there. QUILLMARSH_ERROR_ARGUMENT for a NULL checker. */
QUILLMARSH_API int quillmarsh_checker_result(const quillmarsh_checker* chk, int64_t* position,
                                             unsigned char* decoded);

/* Releases a checker; NULL does nothing. */
QUILLMARSH_API void quillmarsh_checker_free(quillmarsh_checker* chk);

/* ---- Encoding ---- */

/* The largest stream the encoder can make, in either form, for an input of
 * src_size bytes: what the decoder can read for that many,
 * quillmarsh_read_bound(src_size). 0 if src_size exceeds
 * QUILLMARSH_MAX_COUNT or the bound does not fit a size_t. */
QUILLMARSH_API size_t quillmarsh_compress_bound(size_t src_size);

/* Encodes src[0 .. src_size-1] into dst[0 .. dst_capacity-1], the stream
 * that quillmarsh_decompress turns back into the input when told src_size.
 * `flags` is 0 or QUILLMARSH_PADDED.
 *
 * On QUILLMARSH_OK, *dst_size is the length of the stream written. With
 * QUILLMARSH_ERROR_DST_TOO_SMALL, nothing is written to dst and *dst_size is
 * the capacity the stream needs; quillmarsh_compress_bound(src_size) always
 * suffices. Other errors (QUILLMARSH_ERROR_ARGUMENT, also for a NULL
 * dst_size; QUILLMARSH_ERROR_TOO_LARGE; QUILLMARSH_ERROR_NO_MEMORY) leave
 * *dst_size at 0. Time is linear in src_size; the stream is made in working
 * memory of its own size and then copied. */
QUILLMARSH_API int quillmarsh_compress(const unsigned char* src, size_t src_size,
                                       unsigned char* dst, size_t dst_capacity, size_t* dst_size,
                                       unsigned flags);

/* An incremental encoder: encoding an input in pieces and then finishing
 * gives the stream quillmarsh_compress gives for all of it. It holds about
 * 200 bytes of state (at most 256) allocated by quillmarsh_encoder_new, and
 * the stream made so far and not yet taken, which grows as input is encoded.
 *
 * The stream can be handed out as it is made: quillmarsh_encoder_take moves
 * out the bytes that are final, those no carry can reach any more and that
 * a byte other than 0 follows, and after quillmarsh_encoder_end the rest.
 * Taking after each piece keeps the encoder's memory to the stream of that
 * piece (at most 7 bytes for each input byte) and a small constant; long runs
 * of equal bytes are held as counts. For every way of cutting the input and
 * taking the stream, the bytes taken are those quillmarsh_compress gives. */
typedef struct quillmarsh_encoder quillmarsh_encoder;

/* A new encoder; NULL if memory cannot be allocated. */
QUILLMARSH_API quillmarsh_encoder* quillmarsh_encoder_new(void);

/* Encodes the next src_size bytes of the input. Returns QUILLMARSH_OK;
 * QUILLMARSH_ERROR_TOO_LARGE if the input would exceed QUILLMARSH_MAX_COUNT
 * bytes in all, QUILLMARSH_ERROR_ENDED after quillmarsh_encoder_end while
 * stream bytes are left to take, or QUILLMARSH_ERROR_ARGUMENT for a NULL
 * encoder, or a NULL src with a src_size: then nothing of src is encoded and
 * the encoder holds the input before it. QUILLMARSH_ERROR_NO_MEMORY if the
 * stream cannot grow: the input so far is then lost, and the encoder starts
 * over, empty. */
QUILLMARSH_API int quillmarsh_encoder_encode(quillmarsh_encoder* enc, const unsigned char* src,
                                             size_t src_size);

/* Input bytes encoded since the start or the last successful finish;
 * QUILLMARSH_ERROR_ARGUMENT for NULL. */
QUILLMARSH_API int64_t quillmarsh_encoder_bytes_in(const quillmarsh_encoder* enc);

/* The number of stream bytes quillmarsh_encoder_take would hand out now;
 * 0 for NULL. */
QUILLMARSH_API size_t quillmarsh_encoder_available(const quillmarsh_encoder* enc);

/* Moves up to dst_capacity final stream bytes into dst[0 .. dst_capacity-1],
 * in order, and returns how many; they are never handed out again. Once
 * quillmarsh_encoder_end was called and the last byte has been taken, the
 * encoder starts over, ready for a new, independent input. 0 for a NULL
 * encoder, or a NULL dst with a capacity. No allocation. */
QUILLMARSH_API size_t quillmarsh_encoder_take(quillmarsh_encoder* enc, unsigned char* dst,
                                              size_t dst_capacity);

/* Declares the input complete: the rest of the stream, in the form `flags`
 * asks for (0 or QUILLMARSH_PADDED), becomes final for
 * quillmarsh_encoder_take to hand out; nothing more can be encoded until it
 * has all been taken. Calling it again does nothing. Returns QUILLMARSH_OK,
 * QUILLMARSH_ERROR_ARGUMENT for a NULL encoder or unknown flags, or
 * QUILLMARSH_ERROR_NO_MEMORY, with the encoder as it was, if the stream
 * cannot grow by its last bytes. */
QUILLMARSH_API int quillmarsh_encoder_end(quillmarsh_encoder* enc, unsigned flags);

/* The length of the padded stream of the input so far, less the bytes
 * already taken: the capacity quillmarsh_encoder_finish needs in either form
 * (the shortest form is never longer). 0 for NULL. */
QUILLMARSH_API size_t quillmarsh_encoder_padded_size(const quillmarsh_encoder* enc);

/* Completes the stream into dst[0 .. dst_capacity-1], writing what has not
 * been taken of it; `flags` is 0 or QUILLMARSH_PADDED (after
 * quillmarsh_encoder_end, the form asked for there is made and `flags` only
 * checked). On QUILLMARSH_OK, *dst_size is the length written and the
 * encoder starts over, ready for a new, independent input. If dst_capacity
 * is less than quillmarsh_encoder_padded_size, the result is
 * QUILLMARSH_ERROR_DST_TOO_SMALL with that size in *dst_size, and the encoder
 * is left as it was, to be finished again with a larger buffer.
 * QUILLMARSH_ERROR_ARGUMENT, and QUILLMARSH_ERROR_NO_MEMORY where the working
 * room the stream needs cannot be had, leave *dst_size at 0 and the encoder
 * as it was. */
QUILLMARSH_API int quillmarsh_encoder_finish(quillmarsh_encoder* enc, unsigned char* dst,
                                             size_t dst_capacity, size_t* dst_size, unsigned flags);

/* Releases an encoder and the stream it holds; NULL does nothing. */
QUILLMARSH_API void quillmarsh_encoder_free(quillmarsh_encoder* enc);

#ifdef __cplusplus
}
#endif

#endif /* QUILLMARSH_H */
