// Quillmarsh FILE: decodes FILE.compressed to as many bytes as FILE.uncompressed
// holds and reports whether the two agree.
//
// Everything goes to standard output. Exit status 1 means a file could not be
// read (or the report could not be written); a mismatch is a result, status 0.

#include <cstdio>
#include <new>
#include <string>

#include "check.h"
#include "command_line.h"
#include "load.h"

namespace {

int run(int argc, char** argv) {
  using quillmarsh::driver::checker;
  using quillmarsh::driver::read_in_pieces;
  using quillmarsh::driver::stream_file;

  if (argc < 2) {
    std::fputs(
        "\nExample:  Quillmarsh FILE\n"
        "    this will take 'FILE.compressed' as input and compare\n"
        "    decompressor output to 'FILE.uncompressed'.\n\n",
        stdout);
    return 0;
  }
  const std::string base = argv[1];

  // The stream is counted and reported first, then read again as the check
  // needs it; the reference is checked as it is read, a piece at a time. The
  // lines come out as they would had both been loaded whole first.
  auto stream = stream_file::open(base + ".compressed");
  if (!stream) return 1;
  checker check([&stream] { return stream->next(); });
  if (!read_in_pieces(base + ".uncompressed", checker::piece,
                      [&check](std::span<const std::uint8_t> piece) { check.feed(piece); }))
    return 1;
  // The stream file changed after it was counted: no result can be trusted.
  if (check.source_failed()) {
    stream->report_changed();
    return 1;
  }
  std::fputs(check.report().c_str(), stdout);
  return 0;
}

// A report that never reached its reader must not pass for a completed run.
int finish(int status) {
  if (!quillmarsh::prog::flush_stdout()) return 1;
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return finish(run(argc, argv));
  } catch (const std::bad_alloc&) {
    std::fputs("ERR: Not enough memory\n", stdout);
    return finish(1);
  }
}
