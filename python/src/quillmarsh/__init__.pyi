import io
import os
from typing import BinaryIO, NamedTuple, Optional, Union

from ._quillmarsh import (MAX_COUNT as MAX_COUNT, Buffer, Compressor as Compressor,
                          Decompressor as Decompressor, QuillmarshError as QuillmarshError,
                          __version__ as __version__, compress as compress,
                          decompress as decompress)

class CheckResult(NamedTuple):
    ok: bool
    position: int
    byte: Optional[int]

def check(stream: Buffer, expected: Buffer) -> CheckResult: ...

_Path = Union[str, bytes, os.PathLike]

class QuillmarshFile(io.BufferedIOBase):
    name: Optional[str]
    mode: str
    def __init__(self, filename: Union[_Path, BinaryIO], mode: str = ..., *,
                 size: Optional[int] = ..., padded: bool = ...) -> None: ...
    def read(self, size: Optional[int] = ...) -> bytes: ...
    def read1(self, size: int = ...) -> bytes: ...
    def write(self, data: Buffer) -> int: ...

def open(filename: Union[_Path, BinaryIO], mode: str = ..., *, size: Optional[int] = ...,
         padded: bool = ...) -> QuillmarshFile: ...
