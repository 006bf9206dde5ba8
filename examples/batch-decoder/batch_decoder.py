#!/usr/bin/python3
"""A plain decoder of Quillmarsh streams in Python that answers
quillmarsh-test's batch protocol, for trying it out:

    quillmarsh-test decoder --batch -- /usr/bin/python3 batch_decoder.py

Python takes a while to start; started once, it decodes every case of a run
in one process. Each case comes on standard input as a line "COUNT SIZE
TRACE" and the SIZE bytes of the stream; the answer goes to standard output
as a line holding the number of bytes and then the bytes. Where TRACE is not
"-", the decisions of the case are written there, one line each: top, val,
the context, its row and its mps before the decision, and the bit it gave.
"""
import sys

# The evolution table: prob, next row after an LPS, next row after an MPS
# that renormalised, whether an LPS flips mps.
EVOLUTION = (
    (0x5A, 1, 1, 1), (0x25, 6, 2, 0), (0x11, 8, 3, 0), (0x08, 10, 4, 0),
    (0x03, 12, 5, 0), (0x01, 15, 5, 0), (0x5A, 7, 7, 1), (0x3F, 19, 8, 0),
    (0x2C, 21, 9, 0), (0x20, 22, 10, 0), (0x17, 23, 11, 0), (0x11, 25, 12, 0),
    (0x0C, 26, 13, 0), (0x09, 28, 14, 0), (0x07, 29, 15, 0), (0x05, 31, 16, 0),
    (0x04, 32, 17, 0), (0x03, 34, 18, 0), (0x02, 35, 5, 0), (0x5A, 20, 20, 1),
    (0x48, 39, 21, 0), (0x3A, 40, 22, 0), (0x2E, 42, 23, 0), (0x26, 44, 24, 0),
    (0x1F, 45, 25, 0), (0x19, 46, 26, 0), (0x15, 25, 27, 0), (0x11, 26, 28, 0),
    (0x0E, 26, 29, 0), (0x0B, 27, 30, 0), (0x09, 28, 31, 0), (0x08, 29, 32, 0),
    (0x07, 30, 33, 0), (0x05, 31, 34, 0), (0x04, 33, 35, 0), (0x04, 33, 36, 0),
    (0x03, 34, 37, 0), (0x02, 35, 38, 0), (0x02, 36, 5, 0), (0x58, 39, 40, 1),
    (0x4D, 47, 41, 0), (0x43, 48, 42, 0), (0x3B, 49, 43, 0), (0x34, 50, 44, 0),
    (0x2E, 51, 45, 0), (0x29, 44, 46, 0), (0x25, 45, 24, 0), (0x56, 47, 48, 1),
    (0x4F, 47, 49, 0), (0x47, 48, 50, 0), (0x41, 49, 51, 0), (0x3C, 50, 52, 0),
    (0x37, 51, 43, 0),
)


def decompress(src, count, trace=None):
    """The first `count` bytes that the stream `src` decodes to."""
    def byte(i):
        return src[i] if i < len(src) else 0

    state, mps = [0] * 30, [0] * 30
    val, top, in_byte, in_bits, pos = byte(0), 0xFF, byte(1), 8, 2
    out_bits = mps_history = lps_history = 0
    out = bytearray()
    for _ in range(count):
        for b in range(8):
            mask = (1 << (b % 4)) - 1
            con = mask + ((mps_history ^ lps_history) & mask) + (15 if b >= 4 else 0)
            s = state[con]
            before = (top, val, con, s, mps[con])
            prob, next_lps, next_mps, swap = EVOLUTION[s]
            predicted = ((out_bits >> 15) & 1) ^ mps[con]
            if val <= top - prob:
                top -= prob
                bit, lps = predicted, 0
            else:
                val -= top - prob + 1
                top = prob - 1
                bit, lps = 1 - predicted, 1
            out_bits = (out_bits << 1 | bit) & 0xFFFFFFFF
            if trace:
                trace.write("%d %d %d %d %d %d\n" % (before + (bit,)))
            shifts = 0
            while top < 0x7F:
                shifts += 1
                top = 2 * top + 1
                val = 2 * val + (in_byte >> 7)
                in_byte = (in_byte << 1) & 0xFF
                in_bits -= 1
                if in_bits == 0:
                    in_byte, in_bits, pos = byte(pos), 8, pos + 1
            lps_history = (lps_history << 1 | lps) & 0xFFFFFFFF
            mps_history = (mps_history << 1 | mps[con]) & 0xFFFFFFFF
            if lps and swap:
                mps[con] ^= 1
            if lps:
                state[con] = next_lps
            elif shifts:
                state[con] = next_mps
        out.append(out_bits & 0xFF)
    return bytes(out)


def main():
    inp, out = sys.stdin.buffer, sys.stdout.buffer
    while True:
        line = inp.readline()
        if not line:
            return
        count, size, trace = line.split()
        stream = inp.read(int(size))
        if trace == b"-":
            data = decompress(stream, int(count))
        else:
            with open(trace, "w") as t:
                data = decompress(stream, int(count), t)
        out.write(b"%d\n" % len(data) + data)
        out.flush()


if __name__ == "__main__":
    main()
