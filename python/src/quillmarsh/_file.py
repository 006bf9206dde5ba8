"""open(): a binary file object that decodes a stream as it is read, or
encodes what is written to it."""

import builtins
import io
import os

from ._quillmarsh import Compressor, Decompressor

_READ_SIZE = 64 * 1024


class QuillmarshFile(io.BufferedIOBase):
    """A stream file opened for reading ("rb", `size` output bytes) or writing
    ("wb", "xb"). `filename` is a path or a binary file object, which is
    then not closed with this one. Memory stays small whatever the sizes."""

    def __init__(self, filename, mode="rb", *, size=None, padded=False):
        super().__init__()
        if mode not in ("r", "rb", "w", "wb", "x", "xb"):
            raise ValueError(f"invalid mode: {mode!r}")
        self._reading = mode.startswith("r")
        if self._reading:
            if size is None:
                raise TypeError("reading needs size, the number of bytes the stream holds")
            self._dec = Decompressor(size)
        else:
            if size is not None:
                raise ValueError("size is for reading only")
            self._enc = Compressor(padded=padded)
        mode = mode[0] + "b"
        if isinstance(filename, (str, bytes, os.PathLike)):
            self._fp = builtins.open(filename, mode)
            self._owns = True
            self.name = os.fsdecode(filename)
        elif hasattr(filename, "read" if self._reading else "write"):
            self._fp = filename
            self._owns = False
            self.name = getattr(filename, "name", None)
        else:
            raise TypeError("filename must be a path or a file object")
        self.mode = mode
        self._buffer = b""
        self._offset = 0  # of the next byte read from _buffer
        self._pos = 0  # output bytes handed out or taken in

    # ---- state ----
    def readable(self):
        self._check_open()
        return self._reading

    def writable(self):
        self._check_open()
        return not self._reading

    def seekable(self):
        self._check_open()
        return False

    def fileno(self):
        self._check_open()
        return self._fp.fileno()

    def tell(self):
        self._check_open()
        return self._pos

    def _check_open(self):
        if self.closed:
            raise ValueError("I/O operation on closed file")

    def close(self):
        if self.closed:
            return
        try:
            if not self._reading:
                self._fp.write(self._enc.flush())
        finally:
            try:
                if self._owns:
                    self._fp.close()
            finally:
                super().close()

    # ---- reading ----
    def _fill(self, most):
        """Decodes up to `most` more bytes into the buffer; False at the end."""
        dec = self._dec
        while not dec.eof:
            if not dec.needs_input:
                out = dec.decompress(b"", most)
            else:
                chunk = self._fp.read(_READ_SIZE)
                out = dec.decompress(chunk, most) if chunk else dec.flush(most)
            if out:
                self._buffer, self._offset = out, 0
                return True
        return False

    def read(self, size=-1):
        self._check_open()
        if not self._reading:
            raise io.UnsupportedOperation("not open for reading")
        if size is None or size < 0:
            parts = [self._buffer[self._offset:]]
            self._buffer, self._offset = b"", 0
            while self._fill(1 << 30):
                parts.append(self._buffer)
            self._buffer = b""
            data = b"".join(parts)
        else:
            parts = []
            want = size
            while want > 0:
                if self._offset == len(self._buffer) and not self._fill(max(want, _READ_SIZE)):
                    break
                piece = self._buffer[self._offset:self._offset + want]
                self._offset += len(piece)
                want -= len(piece)
                parts.append(piece)
            data = b"".join(parts)
        self._pos += len(data)
        return data

    def read1(self, size=-1):
        self._check_open()
        if not self._reading:
            raise io.UnsupportedOperation("not open for reading")
        if self._offset == len(self._buffer) and not self._fill(_READ_SIZE if size < 0 else max(size, 1)):
            return b""
        end = len(self._buffer) if size < 0 else self._offset + size
        data = self._buffer[self._offset:end]
        self._offset += len(data)
        self._pos += len(data)
        return data

    def readinto(self, b):
        data = self.read(len(memoryview(b).cast("B")))
        memoryview(b).cast("B")[:len(data)] = data
        return len(data)

    def readinto1(self, b):
        data = self.read1(len(memoryview(b).cast("B")))
        memoryview(b).cast("B")[:len(data)] = data
        return len(data)

    # ---- writing ----
    def write(self, data):
        self._check_open()
        if self._reading:
            raise io.UnsupportedOperation("not open for writing")
        with memoryview(data) as view:
            n = view.nbytes
            self._fp.write(self._enc.compress(view))
        self._pos += n
        return n


def open(filename, mode="rb", *, size=None, padded=False):
    """A QuillmarshFile: "rb" decodes `size` bytes from the stream in
    `filename`; "wb" and "xb" write the stream of what is written (`padded`
    for the padded form)."""
    return QuillmarshFile(filename, mode, size=size, padded=padded)
