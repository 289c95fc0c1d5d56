#!/usr/bin/env python3
"""Rewrites the version-1 IMA4 ('ima4') sound track of a MOV as the ffmpeg
tool writes it the way libquicktime and older QuickTime writers have it:
the sound description in version 0 (the four fields of version 1, samples
and bytes per packet, frame and sample, left out, so that the packet layout
is the codec's own), and the sample tables counting single sound samples of
one byte each (stsz size 1, stts one entry of duration 1, stsc the sound
samples of each chunk). The chunks stay where they are.

  qt-sound-v0.py SRC OUT

The movie's index (moov) must follow its data, as the ffmpeg tool writes it.
"""
import struct
import sys

CONTAINERS = {b"moov", b"trak", b"mdia", b"minf", b"stbl"}


def parse(data, start, end):
    """[kind, body] for each box, body a list of boxes for containers."""
    out = []
    while start + 8 <= end:
        size, kind = struct.unpack(">I4s", data[start:start + 8])
        if size < 8 or start + size > end:
            raise SystemExit("bad box at %d" % start)
        body = data[start + 8:start + size]
        out.append([kind, parse(data, start + 8, start + size) if kind in CONTAINERS else body])
        start += size
    return out


def write(boxes):
    out = b""
    for kind, body in boxes:
        payload = write(body) if isinstance(body, list) else body
        out += struct.pack(">I4s", len(payload) + 8, kind) + payload
    return out


def child(boxes, kind):
    return next((b for b in boxes if b[0] == kind), None)


def rewrite(stbl):
    stsd, stsz, stsc, stts = (child(stbl, k) for k in (b"stsd", b"stsz", b"stsc", b"stts"))
    entry = stsd[1][8:]
    if struct.unpack(">H", entry[16:18])[0] != 1:
        return False
    if entry[4:8] != b"ima4":
        return False
    # IMA4's packets: 64 samples in 34 bytes a channel.
    channels, samples_per_packet, bytes_per_packet = struct.unpack(">H", entry[24:26])[0], 64, 34
    stsd[1] = stsd[1][:8] + struct.pack(">I", struct.unpack(">I", entry[:4])[0] - 16) + entry[4:16] + b"\0\0" + \
        entry[18:36] + entry[52:]
    # The bytes of each chunk, from the tables as they count packets.
    size, count = struct.unpack(">II", stsz[1][4:12])
    sizes = [size] * count if size else list(struct.unpack(">%dI" % count, stsz[1][12:12 + 4 * count]))
    runs = struct.unpack(">I", stsc[1][4:8])[0]
    table = [struct.unpack(">III", stsc[1][8 + 12 * i:20 + 12 * i]) for i in range(runs)]
    chunks, at, n = [], 0, 0
    for i, (first, per_chunk, desc) in enumerate(table):
        last = table[i + 1][0] if i + 1 < runs else None
        c = first
        while (last is None and at < len(sizes)) or (last is not None and c < last):
            chunks.append(sum(sizes[at:at + per_chunk]))
            at += per_chunk
            c += 1
    frames = [b // (bytes_per_packet * channels) * samples_per_packet for b in chunks]
    entries = []
    for i, f in enumerate(frames):
        if not entries or entries[-1][1] != f:
            entries.append((i + 1, f, 1))
    stsc[1] = stsc[1][:4] + struct.pack(">I", len(entries)) + b"".join(struct.pack(">III", *e) for e in entries)
    total = sum(frames)
    stsz[1] = stsz[1][:4] + struct.pack(">II", 1, total)
    stts[1] = stts[1][:4] + struct.pack(">III", 1, total, 1)
    return True


def main():
    if len(sys.argv) != 3:
        raise SystemExit(__doc__)
    data = open(sys.argv[1], "rb").read()
    top = parse(data, 0, len(data))
    if top[-1][0] != b"moov":
        raise SystemExit("the moov must come last")
    for trak in top[-1][1]:
        if trak[0] != b"trak":
            continue
        minf = child(child(trak[1], b"mdia")[1], b"minf")[1]
        if child(minf, b"smhd") and rewrite(child(minf, b"stbl")[1]):
            open(sys.argv[2], "wb").write(write(top))
            return
    raise SystemExit("no version-1 sound track")


main()
