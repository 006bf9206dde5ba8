#!/usr/bin/env bash
# Regenerates the example pairs with the programs of a build:
#   tools/make-examples.sh [BIN_DIR]     (default: build/release/bin)
# marsh.uncompressed is a picture drawn by quillmarsh-picture, stored as
# planar 8x8 tiles; text.uncompressed is plain prose. Every .compressed file is
# made by quillmarsh-codec from its .uncompressed file. The conformance set is
# made by quillmarsh-conformance.
set -euo pipefail
bin=$(cd "${1:-build/release/bin}" && pwd)
cd "$(dirname "$0")/../examples"
"$bin/quillmarsh-picture" marsh.uncompressed
for name in marsh text; do
  "$bin/quillmarsh-codec" encode -f "$name.uncompressed" "$name.compressed"
done
"$bin/quillmarsh-conformance" conformance
