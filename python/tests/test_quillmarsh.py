"""The Python package against the format's reference rows and against itself:
the one-shot functions, the piecewise objects cut anywhere, the file object,
every kind of buffer, wrong types and values, and threads sharing objects."""

import array
import io
import mmap
import random
import threading

import pytest

import quillmarsh

# Reference rows of the decoding rules: stream, count, output.
ROWS = [
    ("12 34 56 78 9A", 8, "0E EF E5 11 0B FE E5 11"),
    ("FF FF FF FF FF FF FF FF", 8, "FF 77 CC CC 55 DD 24 EC"),
    ("00 00", 8, "00 00 00 00 00 00 00 00"),
    ("80 01", 8, "64 F2 9E 59 61 33 0B 59"),
    ("A5", 4, "7F 65 05 0F"),
    ("", 0, ""),
]


def data_kinds():
    rng = random.Random(24)
    text = b" ".join(rng.choice([b"marsh", b"quill", b"heron", b"reed", b"the", b"of"])
                     for _ in range(6000))
    tiles = bytes((i // 16 % 3) * 0x55 ^ (i & 1) * 0x0F for i in range(30000))
    return {
        "empty": b"",
        "one byte": b"\x01",
        "zeros": bytes(50000),
        "text": text,
        "tiles": tiles,
        "random": rng.randbytes(40000),
        "zeros then one": bytes(100000) + b"\x01",
    }


KINDS = data_kinds()


def cuts(n, rng, most):
    at = 0
    while at < n:
        k = rng.randint(1, most)
        yield at, min(n, at + k)
        at += k


@pytest.mark.parametrize("stream,count,out", ROWS)
def test_reference_rows(stream, count, out):
    stream, out = bytes.fromhex(stream), bytes.fromhex(out)
    assert quillmarsh.decompress(stream, count) == out
    assert quillmarsh.check(stream, out) == (True, count, None)
    d = quillmarsh.Decompressor(count)
    assert b"".join(d.decompress(stream[i:i + 1]) for i in range(len(stream))) + d.flush() == out
    assert d.eof


def test_bytes_past_the_end_read_as_zero():
    # Forty FF bytes instead of eight change the last two bytes from 24 EC to 00 00.
    assert quillmarsh.decompress(b"\xff" * 40, 8)[6:] == b"\0\0"
    d = quillmarsh.Decompressor(8)
    first = d.decompress(b"\xff" * 8)
    assert len(first) < 8, "bytes that need stream bits not yet given must wait"
    assert first + d.flush() == bytes.fromhex("FF 77 CC CC 55 DD 24 EC")


@pytest.mark.parametrize("name", KINDS)
def test_round_trip_and_pieces(name):
    data = KINDS[name]
    rng = random.Random(name)
    for padded in (False, True):
        stream = quillmarsh.compress(data, padded=padded)
        assert quillmarsh.decompress(stream, len(data)) == data
        assert quillmarsh.check(stream, data).ok
        if not padded:
            assert not stream or stream[-1] != 0, "the shortest form ends without zeros"
        for most in (1, 1000, 100000):
            c = quillmarsh.Compressor(padded=padded)
            pieces = [c.compress(data[a:b]) for a, b in cuts(len(data), rng, most)]
            assert b"".join(pieces) + c.flush() == stream, (padded, most)
            d = quillmarsh.Decompressor(len(data))
            out = [d.decompress(stream[a:b]) for a, b in cuts(len(stream), rng, most)]
            assert b"".join(out) + d.flush() == data, (padded, most)
            assert d.eof


def test_every_kind_of_buffer():
    data = KINDS["text"][:5000]
    stream = quillmarsh.compress(data)
    with mmap.mmap(-1, len(data)) as m:
        m[:] = data
        inputs = [data, bytearray(data), memoryview(data), m, array.array("B", data),
                  memoryview(b"xx" + data)[2:]]
        for x in inputs:
            assert quillmarsh.compress(x) == stream, type(x)
            assert quillmarsh.check(stream, x).ok
            c = quillmarsh.Compressor()
            assert c.compress(x) + c.flush() == stream
    for s in [bytearray(stream), memoryview(stream), array.array("B", stream)]:
        assert quillmarsh.decompress(s, len(data)) == data
        d = quillmarsh.Decompressor(len(data))
        assert d.decompress(s) + d.flush() == data
    with pytest.raises(BufferError):
        quillmarsh.compress(memoryview(data)[::2])


def test_check_finds_the_first_difference():
    data = KINDS["random"]
    stream = quillmarsh.compress(data)
    rng = random.Random(5)
    for p in [0, 1, 2, 3, 255, 256, 4097, len(data) - 1] + [rng.randrange(len(data)) for _ in range(20)]:
        wrong = bytearray(data)
        wrong[p] ^= rng.randint(1, 255)
        r = quillmarsh.check(stream, wrong)
        assert r == quillmarsh.CheckResult(False, p, data[p])
        assert (r.ok, r.position, r.byte) == (False, p, data[p])
    # Expected bytes past what the stream holds are checked against zeros.
    assert quillmarsh.check(b"", bytes(10)) == (True, 10, None)
    assert quillmarsh.check(b"", b"\0\0\1") == (False, 2, 0)
    assert quillmarsh.check(stream, b"") == (True, 0, None)


def test_wrong_types_and_values():
    with pytest.raises(TypeError):
        quillmarsh.compress("text")
    with pytest.raises(TypeError):
        quillmarsh.compress(b"x", True)  # padded is keyword-only
    with pytest.raises(TypeError):
        quillmarsh.decompress(b"x", "8")
    with pytest.raises(TypeError):
        quillmarsh.decompress(b"x", 8.0)
    with pytest.raises(TypeError):
        quillmarsh.decompress(None, 8)
    with pytest.raises(TypeError):
        quillmarsh.check(b"x", 5)
    for size in (-1, quillmarsh.MAX_COUNT + 1, 1 << 70):
        with pytest.raises(ValueError):
            quillmarsh.decompress(b"x", size)
        with pytest.raises(ValueError):
            quillmarsh.Decompressor(size)
    with pytest.raises(TypeError):
        quillmarsh.Decompressor()
    with pytest.raises(TypeError):
        quillmarsh.Compressor().compress(12)
    assert issubclass(quillmarsh.QuillmarshError, Exception)
    assert quillmarsh.__version__.count(".") == 2


def test_compressor_after_flush():
    c = quillmarsh.Compressor()
    c.compress(b"abc")
    c.flush()
    with pytest.raises(ValueError):
        c.compress(b"abc")
    with pytest.raises(ValueError):
        c.flush()


def test_decompressor_max_length_and_end():
    data = KINDS["tiles"]
    stream = quillmarsh.compress(data)
    d = quillmarsh.Decompressor(len(data))
    out = d.decompress(stream, 100)
    assert out == data[:100] and not d.needs_input
    while not d.needs_input:
        out += d.decompress(b"", 777)
    out += d.flush(1000)
    while not d.eof:
        assert len(out) < len(data)
        out += d.flush(1000)
    assert out == data
    assert d.remaining == 0
    assert d.decompress(b"more stream is ignored") == b""
    # After flush() the stream has ended.
    d = quillmarsh.Decompressor(10)
    d.flush(3)
    with pytest.raises(ValueError):
        d.decompress(b"\x01")
    assert d.flush() == bytes(7)


def test_open(tmp_path):
    data = KINDS["text"] + KINDS["random"]
    path = tmp_path / "f.compressed"
    with quillmarsh.open(path, "wb") as f:
        assert f.writable() and not f.readable()
        for a in range(0, len(data), 5000):
            assert f.write(memoryview(data)[a:a + 5000]) == len(data[a:a + 5000])
    assert path.read_bytes() == quillmarsh.compress(data)
    with pytest.raises(FileExistsError):
        quillmarsh.open(path, "xb")
    with quillmarsh.open(path, "rb", size=len(data)) as f:
        assert isinstance(f, io.BufferedIOBase)
        assert f.read(10) == data[:10]
        buf = bytearray(1000)
        assert f.readinto(buf) == 1000 and buf == data[10:1010]
        assert f.read1(5) == data[1010:1015]
        assert f.tell() == 1015
        assert f.read() == data[1015:]
        assert f.read(5) == b""
    with quillmarsh.open(str(path), "rb", size=len(data)) as f:
        assert b"".join(iter(lambda: f.read(4096), b"")) == data
    with open(path, "rb") as raw:
        assert quillmarsh.open(raw, size=100).read() == data[:100]
        assert not raw.closed
    sink = io.BytesIO()
    with quillmarsh.open(sink, "wb", padded=True) as f:
        f.write(data)
    assert sink.getvalue() == quillmarsh.compress(data, padded=True)
    with pytest.raises(TypeError):
        quillmarsh.open(path, "rb")
    with pytest.raises(ValueError):
        quillmarsh.open(path, "wb", size=5)
    with pytest.raises(ValueError):
        quillmarsh.open(path, "ab")
    f = quillmarsh.open(path, "rb", size=5)
    f.close()
    with pytest.raises(ValueError):
        f.read()


def test_threads_share_objects_safely():
    data = KINDS["random"] * 4
    stream = quillmarsh.compress(data)
    results = [None] * 4

    def work(i):
        results[i] = (quillmarsh.decompress(stream, len(data)), quillmarsh.compress(data))

    threads = [threading.Thread(target=work, args=(i,)) for i in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert all(r == (data, stream) for r in results)

    # One object used by four threads at once: calls take turns. With every
    # piece the same the input is the same in any order, and so are the
    # stream's length and its end.
    block = KINDS["random"][:20000]
    c = quillmarsh.Compressor()
    d = quillmarsh.Decompressor(40 * len(block))
    lengths = [0] * 4
    whole = quillmarsh.compress(block * 40)

    def share(i):
        for _ in range(10):
            lengths[i] += len(c.compress(block))
            d.decompress(whole[:100])

    threads = [threading.Thread(target=share, args=(i,)) for i in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    tail = c.flush()
    assert sum(lengths) + len(tail) == len(whole)
    assert whole.endswith(tail)
