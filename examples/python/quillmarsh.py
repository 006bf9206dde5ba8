"""Quillmarsh streams from Python, through the C interface (quillmarsh.h).

    import quillmarsh
    stream = quillmarsh.compress(data)
    assert quillmarsh.decompress(stream, len(data)) == data

The stream has no header and no length: whoever decodes it must be told
how many bytes to make. The shared library is loaded from the path in the
environment variable QUILLMARSH_LIBRARY, or else as libquillmarsh.so.0
wherever the system's loader finds it (LD_LIBRARY_PATH for another prefix).
"""

import ctypes
import os

__all__ = ["QuillmarshError", "Decoder", "Encoder", "compress", "decompress",
           "decompress_bytes_read", "version", "MAX_COUNT"]

MAX_COUNT = 2147483647
_PADDED = 1
_DST_TOO_SMALL = -3

_lib = ctypes.CDLL(os.environ.get("QUILLMARSH_LIBRARY") or "libquillmarsh.so.0")

_size = ctypes.c_size_t
_handle = ctypes.c_void_p
for name, restype, argtypes in [
        ("version_string", ctypes.c_char_p, []),
        ("error_string", ctypes.c_char_p, [ctypes.c_int]),
        ("decompress", None, [ctypes.c_char_p, _size, ctypes.c_char_p, ctypes.c_int32]),
        ("decompress_bytes_read", ctypes.c_int64, [ctypes.c_char_p, _size, ctypes.c_int32]),
        ("compress_bound", _size, [_size]),
        ("compress", ctypes.c_int, [ctypes.c_char_p, _size, ctypes.c_char_p, _size,
                                    ctypes.POINTER(_size), ctypes.c_uint]),
        ("decoder_new", _handle, [ctypes.c_char_p, _size]),
        ("decoder_decode", ctypes.c_int, [_handle, ctypes.c_char_p, _size]),
        ("decoder_bytes_read", ctypes.c_int64, [_handle]),
        ("decoder_free", None, [_handle]),
        ("encoder_new", _handle, []),
        ("encoder_encode", ctypes.c_int, [_handle, ctypes.c_char_p, _size]),
        ("encoder_bytes_in", ctypes.c_int64, [_handle]),
        ("encoder_padded_size", _size, [_handle]),
        ("encoder_finish", ctypes.c_int, [_handle, ctypes.c_char_p, _size,
                                          ctypes.POINTER(_size), ctypes.c_uint]),
        ("encoder_free", None, [_handle])]:
    function = getattr(_lib, "quillmarsh_" + name)
    function.restype = restype
    function.argtypes = argtypes


class QuillmarshError(Exception):
    """A failure the library reported, with its QUILLMARSH_ERROR_ code."""

    def __init__(self, code):
        super().__init__(_lib.quillmarsh_error_string(code).decode())
        self.code = code


def _check(code):
    if code < 0:
        raise MemoryError() if code == -4 else QuillmarshError(code)


def _count(count):
    if not 0 <= count <= MAX_COUNT:
        raise ValueError(f"count must be from 0 to {MAX_COUNT}, not {count}")
    return count


def version():
    """The version of the loaded library."""
    return _lib.quillmarsh_version_string().decode()


def decompress(stream, count):
    """The first `count` bytes `stream` decodes to; positions past its end read as 0."""
    stream = bytes(stream)
    out = ctypes.create_string_buffer(_count(count))
    _lib.quillmarsh_decompress(stream, len(stream), out, count)
    return out.raw


def decompress_bytes_read(stream, count):
    """How many stream positions decoding `count` bytes reads, past its end included."""
    stream = bytes(stream)
    return _lib.quillmarsh_decompress_bytes_read(stream, len(stream), _count(count))


def compress(data, padded=False):
    """The stream of `data`: the shortest form, or with `padded` every byte the decoder reads."""
    data = bytes(data)
    if len(data) > MAX_COUNT:
        raise ValueError(f"more than {MAX_COUNT} bytes")
    out = ctypes.create_string_buffer(_lib.quillmarsh_compress_bound(len(data)))
    size = _size()
    _check(_lib.quillmarsh_compress(data, len(data), out, len(out), ctypes.byref(size),
                                    _PADDED if padded else 0))
    return out.raw[:size.value]


class Decoder:
    """Decodes a stream in pieces: decode(n1) + decode(n2) == decompress(stream, n1 + n2)."""

    def __init__(self, stream):
        self._stream = bytes(stream)  # the library refers to it while decoding
        self._handle = _lib.quillmarsh_decoder_new(self._stream, len(self._stream))
        if not self._handle:
            raise MemoryError()

    def decode(self, n):
        """The next `n` output bytes."""
        if n < 0:
            raise ValueError("n must not be negative")
        out = ctypes.create_string_buffer(n)
        _check(_lib.quillmarsh_decoder_decode(self._handle, out, n))
        return out.raw

    @property
    def bytes_read(self):
        """Stream positions read so far."""
        return _lib.quillmarsh_decoder_bytes_read(self._handle)

    def __del__(self):
        if getattr(self, "_handle", None):
            _lib.quillmarsh_decoder_free(self._handle)
            self._handle = None


class Encoder:
    """Encodes in pieces: the same stream as compress() of all of them."""

    def __init__(self):
        self._handle = _lib.quillmarsh_encoder_new()
        if not self._handle:
            raise MemoryError()

    def encode(self, data):
        """Encodes the next bytes of the input."""
        data = bytes(data)
        _check(_lib.quillmarsh_encoder_encode(self._handle, data, len(data)))

    @property
    def bytes_in(self):
        """Input bytes encoded since the start or the last finish()."""
        return _lib.quillmarsh_encoder_bytes_in(self._handle)

    def finish(self, padded=False):
        """The stream of the input so far; the encoder then starts over."""
        out = ctypes.create_string_buffer(_lib.quillmarsh_encoder_padded_size(self._handle))
        size = _size()
        _check(_lib.quillmarsh_encoder_finish(self._handle, out, len(out), ctypes.byref(size),
                                              _PADDED if padded else 0))
        return out.raw[:size.value]

    def __del__(self):
        if getattr(self, "_handle", None):
            _lib.quillmarsh_encoder_free(self._handle)
            self._handle = None
