// quillmarsh-codec: makes Quillmarsh streams from files and decodes them back.
//
// Messages go to standard error as "quillmarsh-codec: NAME: reason". Exit
// status 0 on success, 1 for a file or data error, 2 for a usage error.

#include <algorithm>
#include <cstdio>
#include <new>
#include <string>

#include "input.h"
#include "options.h"
#include "output.h"
#include "progress.h"
#include "quillmarsh/decoder.h"
#include "quillmarsh/encoder.h"

namespace {

using namespace quillmarsh;
using namespace quillmarsh::codec;

constexpr std::size_t chunk = std::size_t{1} << 20;
// Input is encoded, and a stream decoded, this much at a time: the encoder
// then holds at most the stream of one piece before it is written.
constexpr std::size_t encode_piece = std::size_t{256} << 10;
constexpr std::size_t decode_piece_size = std::size_t{256} << 10;

// Progress is shown only for work large enough to take a noticeable time.
constexpr std::uint64_t progress_from = std::uint64_t{16} << 20;

void show_progress(prog::progress& bar, const char* verb, std::uint64_t done, std::uint64_t total) {
  if (!bar.due()) return;
  char figures[96];
  std::snprintf(figures, sizeof figures, "%s %3u%% (%llu of %llu MiB)", verb,
                static_cast<unsigned>(done * 100 / total),
                static_cast<unsigned long long>(done >> 20),
                static_cast<unsigned long long>(total >> 20));
  bar.show(figures);
}

int fail(const std::string& message) {
  std::fprintf(stderr, "quillmarsh-codec: %s\n", message.c_str());
  return 1;
}

void note(const options& o, const std::string& message) {
  if (o.verbose) std::fprintf(stderr, "quillmarsh-codec: %s\n", message.c_str());
}

std::string percent(std::uint64_t part, std::uint64_t whole) {
  if (whole == 0) return "-";
  char text[32];
  std::snprintf(text, sizeof text, "%.2f%%",
                100.0 * static_cast<double>(part) / static_cast<double>(whole));
  return text;
}

void warn(const options& o, const std::string& message) {
  if (!message.empty() && !o.quiet) std::fprintf(stderr, "quillmarsh-codec: %s\n", message.c_str());
}

// Thrown from inside a read to end it: writing OUTPUT failed, with the
// message in hand.
struct write_failed {};

// Bytes are written as they are made: the stream as the input is encoded,
// the output as the stream is decoded. Only pieces of each are held.
int encode(const options& o) {
  std::string error;
  auto src = input::open(o.input, error);
  if (!src || !src->check_size(max_count, error)) return fail(error);
  auto out = output_file::open(o.output, o.force, src->id(), src->mode(), error);
  if (!out) return fail(error);
  if (out->is_terminal() && !o.force)
    return fail(display_name(o.output, true) +
                ": refusing to write a stream to a terminal; use -f to force");
  encoder enc;
  std::vector<std::uint8_t> buf(encode_piece);
  std::uint64_t done = 0, written = 0;
  // Writes all the stream the encoder has ready.
  const auto write_ready = [&] {
    while (enc.available() > 0) {
      const std::size_t n = enc.take(buf);
      if (!out->write({buf.data(), n}, error)) throw write_failed{};
      written += n;
    }
  };
  std::int64_t reads;
  const std::uint64_t reported = src->reported_size();
  try {
    prog::progress bar(program, !o.quiet && reported >= progress_from);
    std::string warning;
    const auto got = src->read_in_pieces(
        max_count, encode_piece,
        [&](std::span<const std::uint8_t> piece) {
          enc.encode(piece);
          write_ready();
          done += piece.size();
          show_progress(bar, "encoding", done, reported);
        },
        warning, error);
    if (!got) return fail(error);
    bar.clear();
    warn(o, warning);
    reads = enc.decoder_bytes_read();
    enc.end(o.pad ? stream_end::padded : stream_end::trimmed);
    write_ready();
  } catch (const write_failed&) {
    return fail(error);
  }
  if (!out->commit(error)) return fail(error);

  note(o, display_name(o.input, false) + ": " + std::to_string(done) + " -> " +
              std::to_string(written) + " bytes (" + percent(written, done) + "), decoder reads " +
              std::to_string(reads) + " stream bytes");
  return 0;
}

int decode(const options& o) {
  std::string error;
  // The rest of a stream longer than the decoder can read for SIZE bytes is
  // never looked at, so it is not read either.
  const std::uint64_t needed = read_bound(o.size);
  auto src = input::open(o.input, error);
  if (!src) return fail(error);
  if (src->is_terminal() && !o.force)
    return fail(display_name(o.input, false) +
                ": refusing to read a stream from a terminal; use -f to force");
  auto out = output_file::open(o.output, o.force, src->id(), src->mode(), error);
  if (!out) return fail(error);

  stream_decoder dec(o.size);
  std::uint64_t total = 0;
  std::vector<std::uint8_t> buf(std::min<std::size_t>(chunk, static_cast<std::size_t>(o.size)));
  {
    const auto size = static_cast<std::uint64_t>(o.size);
    prog::progress bar(program, !o.quiet && size >= progress_from);
    std::uint64_t done = 0;
    // Decodes what the stream so far determines, writing it as it comes.
    const auto decode_piece = [&](std::span<const std::uint8_t> piece) {
      do {
        const stream_progress p = dec.decode(piece, buf);
        if (p.out > 0 && !out->write({buf.data(), p.out}, error)) throw write_failed{};
        piece = piece.subspan(p.in);
        done += p.out;
        show_progress(bar, "decoding", done, size);
      } while (!piece.empty() || (dec.ended() && !dec.done()));
    };
    std::optional<input_data> in;
    try {
      in = src->read_up_to(needed, decode_piece_size, decode_piece, error);
      if (!in) return fail(error);
      dec.end();
      decode_piece({});
    } catch (const write_failed&) {
      return fail(error);
    }
    bar.clear();
    warn(o, in->warning);
    total = in->total;
  }
  if (!out->commit(error)) return fail(error);

  const std::int64_t reads = dec.bytes_read();
  const auto have = static_cast<std::int64_t>(total);
  std::string detail = "decoder read " + std::to_string(reads) + " stream bytes";
  if (reads > have) detail += " (" + std::to_string(reads - have) + " past the end, read as 0)";
  if (reads < have) detail += " (" + std::to_string(have - reads) + " at the end unused)";
  note(o, display_name(o.input, false) + ": " + std::to_string(have) + " -> " +
              std::to_string(o.size) + " bytes, " + detail);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  options opts;
  if (const int status = parse_command_line(argc, argv, opts); status >= 0) return status;
  try {
    return opts.cmd == command::encode ? encode(opts) : decode(opts);
  } catch (const std::bad_alloc&) {
    return fail("not enough memory");
  }
}
