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

int encode(const options& o) {
  std::string error;
  auto src = input_file::open(o.input, error);
  if (!src || !src->check_size(max_count, error)) return fail(error);
  auto out = output_file::open(o.output, o.force, src->id(), src->mode(), error);
  if (!out) return fail(error);
  if (out->is_terminal() && !o.force)
    return fail(display_name(o.output, true) +
                ": refusing to write a stream to a terminal; use -f to force");
  // The input is encoded as it is read, so only the stream is held whole.
  // Capacity that is never written costs no memory: room for an
  // incompressible input of the size reported saves growing and copying,
  // where the address space has room for it.
  encoder enc;
  const std::uint64_t reported = src->reported_size();
  try {
    enc.reserve(static_cast<std::size_t>(reported + reported / 16 + 64));
  } catch (const std::exception&) {
  }
  std::vector<std::uint8_t> stream;
  std::int64_t reads;
  std::uint64_t done = 0;
  {
    progress bar("encoding", reported, !o.quiet);
    std::string warning;
    const auto got = src->read_in_pieces(
        max_count, chunk,
        [&](std::span<const std::uint8_t> piece) {
          enc.encode(piece);
          done += piece.size();
          bar.update(done);
        },
        warning, error);
    if (!got) return fail(error);
    bar.clear();
    warn(o, warning);
    reads = enc.decoder_bytes_read();
    stream = enc.finish(o.pad ? stream_end::padded : stream_end::trimmed);
  }
  if (!out->write(stream, error) || !out->commit(error)) return fail(error);

  note(o, display_name(o.input, false) + ": " + std::to_string(done) + " -> " +
              std::to_string(stream.size()) + " bytes (" + percent(stream.size(), done) +
              "), decoder reads " + std::to_string(reads) + " stream bytes");
  return 0;
}

int decode(const options& o) {
  std::string error;
  // The rest of a stream longer than the decoder can read for SIZE bytes is
  // never looked at, so it is not read either.
  const std::uint64_t needed = read_bound(o.size);
  auto src = input_file::open(o.input, error);
  if (!src) return fail(error);
  if (src->is_terminal() && !o.force)
    return fail(display_name(o.input, false) +
                ": refusing to read a stream from a terminal; use -f to force");
  auto out = output_file::open(o.output, o.force, src->id(), src->mode(), error);
  if (!out) return fail(error);
  auto in = src->read(needed, error);
  if (!in) return fail(error);
  warn(o, in->warning);

  decoder dec(in->bytes.bytes());
  std::vector<std::uint8_t> buf(std::min<std::size_t>(chunk, static_cast<std::size_t>(o.size)));
  {
    progress bar("decoding", static_cast<std::uint64_t>(o.size), !o.quiet);
    for (std::size_t done = 0, size = static_cast<std::size_t>(o.size); done < size;) {
      const std::size_t n = std::min(buf.size(), size - done);
      dec.decode(buf.data(), n);
      if (!out->write({buf.data(), n}, error)) return fail(error);
      done += n;
      bar.update(done);
    }
  }
  if (!out->commit(error)) return fail(error);

  const std::int64_t reads = dec.bytes_read();
  const auto have = static_cast<std::int64_t>(in->total);
  std::string detail = "decoder read " + std::to_string(reads) + " stream bytes";
  if (reads > have) detail += " (" + std::to_string(reads - have) + " past the end, read as 0)";
  if (reads < have) detail += " (" + std::to_string(have - reads) + " at the end unused)";
  note(o, display_name(o.input, false) + ": " + std::to_string(have) + " -> " +
              std::to_string(o.size) + " bytes, " + detail);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string error;
  const auto opts = parse_command_line(argc, argv, error);
  if (!opts) {
    std::fprintf(stderr,
                 "quillmarsh-codec: %s\nTry 'quillmarsh-codec --help' for more information.\n",
                 error.c_str());
    return 2;
  }
  try {
    switch (opts->cmd) {
      case command::help:
        std::fputs(usage_text, stdout);
        break;
      case command::version:
        std::printf("quillmarsh-codec %s\n", QUILLMARSH_VERSION_STRING);
        break;
      case command::encode:
        return encode(*opts);
      case command::decode:
        return decode(*opts);
    }
  } catch (const std::bad_alloc&) {
    return fail("not enough memory");
  }
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) return fail("stdout: write error");
  return 0;
}
