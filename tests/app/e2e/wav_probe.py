#!/usr/bin/env python3
"""Reads WAV files for the end-to-end run, also while the program still writes them.

  wav_probe.py state FILE             inode, size, data offset, byte rate, block align (zeros when missing)
  wav_probe.py freq FILE [FROM [TO]]  frequency of the first channel in Hz between two file offsets
  wav_probe.py peak FILE FROM TO      peak of the first channel there, in thousandths of full scale
  wav_probe.py info FILE              rate, channels, bits, seconds and frequency of the whole file
  wav_probe.py navy - < RGB24         how many pixels of a raw picture are navy (the lyrics' text colour)
"""
import os
import struct
import sys


def header(path):
    """(format tag, channels, rate, byte rate, block align, bits, data offset) of a RIFF WAVE file."""
    with open(path, "rb") as f:
        head = f.read(12)
        if len(head) < 12 or head[:4] != b"RIFF" or head[8:12] != b"WAVE":
            raise ValueError("not a WAV file")
        fmt = None
        while True:
            chunk = f.read(8)
            if len(chunk) < 8:
                raise ValueError("no data chunk")
            cid, size = chunk[:4], struct.unpack("<I", chunk[4:])[0]
            if cid == b"fmt ":
                body = f.read(size + (size & 1))
                tag, channels, rate, byte_rate, align, bits = struct.unpack("<HHIIHH", body[:16])
                if tag == 0xFFFE and len(body) >= 26:
                    tag = struct.unpack("<H", body[24:26])[0]
                fmt = (tag, channels, rate, byte_rate, align, bits)
            elif cid == b"data":
                if fmt is None:
                    raise ValueError("data before fmt")
                return fmt + (f.tell(),)
            else:
                f.seek(size + (size & 1), 1)


def samples(path, start, end, fmt):
    """The first channel's samples between two file offsets, as floats."""
    tag, channels, _, _, align, bits = fmt[:6]
    with open(path, "rb") as f:
        f.seek(start)
        raw = f.read(max(0, end - start))
    raw = raw[: len(raw) - len(raw) % align]
    width = bits // 8
    out = []
    for i in range(0, len(raw), align):
        b = raw[i : i + width]
        if tag == 3 and width == 4:
            out.append(struct.unpack("<f", b)[0])
        elif tag == 3 and width == 8:
            out.append(struct.unpack("<d", b)[0])
        elif width == 1:
            out.append((b[0] - 128) / 128.0)
        else:
            out.append(int.from_bytes(b, "little", signed=True) / float(1 << (bits - 1)))
    return out


def frequency(values, rate):
    """Rising crossings per second, each one counted only after the signal went below a tenth of
    its peak and then above it, so noise in quiet parts counts nothing; 0 for near silence."""
    if len(values) < rate // 20:
        return 0.0
    mean = sum(values) / len(values)
    peak = max(abs(v - mean) for v in values)
    if peak < 1e-3:
        return 0.0
    level = peak / 10
    crossings = []
    low = False
    for i, v in enumerate(values):
        v -= mean
        if v < -level:
            low = True
        elif v > level and low:
            crossings.append(i)
            low = False
    if len(crossings) < 2:
        return 0.0
    return (len(crossings) - 1) * rate / float(crossings[-1] - crossings[0])


def main():
    cmd, path = sys.argv[1], sys.argv[2]
    if cmd == "navy":
        raw = sys.stdin.buffer.read()
        count = 0
        for i in range(0, len(raw) - 2, 3):
            r, g, b = raw[i], raw[i + 1], raw[i + 2]
            if r < 70 and g < 70 and b >= 90 and b - max(r, g) >= 50:
                count += 1
        print(count)
        return 0
    if cmd == "state":
        try:
            st = os.stat(path)
            fmt = header(path)
            print(st.st_ino, st.st_size, fmt[6], fmt[3], fmt[4])
        except (OSError, ValueError):
            print(0, 0, 0, 0, 0)
        return 0
    fmt = header(path)
    size = os.path.getsize(path)
    if cmd in ("freq", "peak"):
        # From the first whole frame at or after FROM.
        start = int(sys.argv[3]) if len(sys.argv) > 3 else fmt[6]
        end = int(sys.argv[4]) if len(sys.argv) > 4 else size
        start = max(start, fmt[6])
        start += (start - fmt[6]) % fmt[4] and fmt[4] - (start - fmt[6]) % fmt[4]
        values = samples(path, start, end, fmt)
        if cmd == "freq":
            print("%.0f" % frequency(values, fmt[2]))
        else:
            print("%.0f" % (1000 * max((abs(v) for v in values), default=0.0)))
        return 0
    if cmd == "info":
        values = samples(path, fmt[6], size, fmt)
        seconds = (size - fmt[6]) / float(fmt[3]) if fmt[3] else 0.0
        print("%d Hz, %d ch, %d bit, %.2f s, tone %.0f Hz" % (fmt[2], fmt[1], fmt[5], seconds, frequency(values, fmt[2])))
        return 0
    return 2


if __name__ == "__main__":
    sys.exit(main())
