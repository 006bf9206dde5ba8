"""Decodes the reference stream and round-trips data through the C library.

    QUILLMARSH_LIBRARY=/path/to/libquillmarsh.so.0 python3 example.py

Exits with status 0 when every result is the expected one; the tests run it
against a shared build.
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import quillmarsh  # noqa: E402

print("library", quillmarsh.version())

# The known reference: five stream bytes, eight output bytes, six positions read.
stream = bytes.fromhex("12 34 56 78 9A")
out = quillmarsh.decompress(stream, 8)
print("12 34 56 78 9A ->", out.hex(" ").upper())
assert out == bytes.fromhex("0E EF E5 11 0B FE E5 11")
assert quillmarsh.decompress_bytes_read(stream, 8) == 6

# Planar-tile-like rows, then prose, then zeros.
data = bytes((i // 16 % 3) * 0x55 ^ (i & 1) * 0x0F for i in range(8000))
data += b"the marsh lies still under the quill of the heron " * 160 + bytes(4000)
shortest = quillmarsh.compress(data)
padded = quillmarsh.compress(data, padded=True)
print(f"{len(data)} bytes -> {len(shortest)} ({len(padded)} padded)")
assert quillmarsh.decompress(shortest, len(data)) == data
assert padded[:len(shortest)] == shortest and len(padded) == \
    quillmarsh.decompress_bytes_read(shortest, len(data))

# In pieces, both ways.
encoder = quillmarsh.Encoder()
for at in range(0, len(data), 999):
    encoder.encode(data[at:at + 999])
assert encoder.bytes_in == len(data)
assert encoder.finish() == shortest and encoder.bytes_in == 0
decoder = quillmarsh.Decoder(shortest)
assert b"".join(decoder.decode(min(999, len(data) - at))
                for at in range(0, len(data), 999)) == data
assert decoder.bytes_read == len(padded)
print("ok")
