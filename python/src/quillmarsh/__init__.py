"""Quillmarsh streams: a bare binary arithmetic code with no header and no
length, so whoever decodes a stream must be told how many bytes it holds.

    import quillmarsh
    stream = quillmarsh.compress(data)
    assert quillmarsh.decompress(stream, len(data)) == data
    assert quillmarsh.check(stream, data).ok

Compressor and Decompressor work on pieces, as lzma's and zlib's objects do,
and open() gives a file object over either. Inputs may be any bytes-like
object (bytes, bytearray, memoryview, mmap); they are read in place.
"""

from typing import NamedTuple, Optional

from ._file import QuillmarshFile, open
from ._quillmarsh import (MAX_COUNT, Compressor, Decompressor, QuillmarshError,
                          __version__, compress, decompress)
from ._quillmarsh import check as _check

__all__ = ["CheckResult", "Compressor", "Decompressor", "MAX_COUNT", "QuillmarshError",
           "QuillmarshFile", "__version__", "check", "compress", "decompress", "open"]


class CheckResult(NamedTuple):
    """What check() found: whether every expected byte is the decoded one;
    the first that differs, or the number checked where all agree; and the
    byte decoding makes there (None where all agree)."""

    ok: bool
    position: int
    byte: Optional[int]


def check(stream, expected) -> CheckResult:
    """Checks that `stream` decodes to `expected`, faster than decoding and
    comparing, with the same answer: positions past the end of the stream
    read as 0."""
    return CheckResult(*_check(stream, expected))
