"""Times the Python package against the C interface it wraps.

    PYTHONPATH=... python3 python/bench.py [path/to/libquillmarsh.so.0]

With a shared build of the C library it times the same calls made directly
through it (from ctypes, whose cost per call is nothing against 8 MiB). Prints
MiB/s on 8 MiB of random bytes and of text-like data (best of five), the time
of one call on 8 bytes, and four threads against one on 4 x 8 MiB.
"""

import ctypes
import random
import sys
import threading
import time

import quillmarsh

MIB = 1 << 20


def best(f, repeat=5):
    times = []
    for _ in range(repeat):
        t = time.perf_counter()
        f()
        times.append(time.perf_counter() - t)
    return min(times)


def datasets():
    rng = random.Random(1)
    words = [b"marsh", b"quill", b"heron", b"reed", b"the", b"of", b"water", b"dusk"]
    text = b" ".join(rng.choice(words) for _ in range(2 * MIB))[:8 * MIB]
    return {"random": rng.randbytes(8 * MIB), "text": text}


def main():
    lib = None
    if len(sys.argv) > 1:
        lib = ctypes.CDLL(sys.argv[1])
        lib.quillmarsh_compress.argtypes = [ctypes.c_char_p, ctypes.c_size_t, ctypes.c_char_p,
                                            ctypes.c_size_t, ctypes.POINTER(ctypes.c_size_t),
                                            ctypes.c_uint]
        lib.quillmarsh_decompress.argtypes = [ctypes.c_char_p, ctypes.c_size_t, ctypes.c_char_p,
                                              ctypes.c_int32]
        lib.quillmarsh_check.restype = ctypes.c_int64
        lib.quillmarsh_check.argtypes = [ctypes.c_char_p, ctypes.c_size_t, ctypes.c_char_p,
                                         ctypes.c_size_t, ctypes.c_char_p]
    sets = datasets()
    for name, data in sets.items():
        stream = quillmarsh.compress(data)
        n = len(data)
        rows = [("compress", lambda: quillmarsh.compress(data)),
                ("decompress", lambda: quillmarsh.decompress(stream, n)),
                ("check", lambda: quillmarsh.check(stream, data))]
        if lib:
            dst = ctypes.create_string_buffer(2 + 7 * n)
            size = ctypes.c_size_t()
            out = ctypes.create_string_buffer(n)
            c_rows = [lambda: lib.quillmarsh_compress(data, n, dst, len(dst), ctypes.byref(size), 0),
                      lambda: lib.quillmarsh_decompress(stream, len(stream), out, n),
                      lambda: lib.quillmarsh_check(stream, len(stream), data, n, None)]
        for k, (what, f) in enumerate(rows):
            if lib:
                # Alternating the two keeps them under the same load.
                py_t, c_t = [], []
                for _ in range(5):
                    py_t.append(best(f, 1))
                    c_t.append(best(c_rows[k], 1))
                py, c = min(py_t), min(c_t)
                print(f"{name:7} {what:10} python {n / MIB / py:7.1f} MiB/s   C {n / MIB / c:7.1f} MiB/s"
                      f"   ratio {c / py:.3f}")
            else:
                py = best(f)
                print(f"{name:7} {what:10} python {n / MIB / py:7.1f} MiB/s")

    small = quillmarsh.compress(b"8 bytes!")
    calls = 200000
    t = best(lambda: [quillmarsh.decompress(small, 8) for _ in range(calls)], 3)
    print(f"decompress of 8 bytes: {t / calls * 1e9:.0f} ns a call")
    t = best(lambda: [quillmarsh.compress(b"8 bytes!") for _ in range(calls)], 3)
    print(f"compress of 8 bytes: {t / calls * 1e9:.0f} ns a call")

    data = sets["random"]
    stream = quillmarsh.compress(data)
    for what, f in [("decompress", lambda: quillmarsh.decompress(stream, len(data))),
                    ("compress", lambda: quillmarsh.compress(data))]:
        serial = best(lambda: [f() for _ in range(4)], 3)

        def threaded():
            threads = [threading.Thread(target=f) for _ in range(4)]
            for th in threads:
                th.start()
            for th in threads:
                th.join()
        parallel = best(threaded, 3)
        print(f"4 threads against serial, {what} 4 x 8 MiB: {serial / parallel:.2f}x")


if __name__ == "__main__":
    main()
