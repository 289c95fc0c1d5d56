#!/usr/bin/env python3
"""Wraps a raw DV stream (the ffmpeg tool's "-f dv") into a type-1 DV AVI, as
capture programs write it: one interleaved stream ("iavs") whose chunks each
hold a whole DV frame, picture and sound together; its format is the frame's
DVINFO (the sound and picture source and control packs of the first frame).

  dv-avi.py SRC.dv OUT.avi [CHUNK_ID]

CHUNK_ID is the data chunks' id, "00__" by default ("00dc" as some writers
have it).
"""
import struct
import sys

BLOCK = 80
SEQUENCE = 150 * BLOCK


def chunk(fourcc, body):
    return fourcc + struct.pack("<I", len(body)) + body + (b"\0" if len(body) & 1 else b"")


def lst(kind, body):
    return b"LIST" + struct.pack("<I", len(body) + 4) + kind + body


def frames(data):
    # The header block's DSF bit: 12 DIF sequences a frame at 625/50, 10 at 525/60.
    pal = data[3] & 0x80
    size = (12 if pal else 10) * SEQUENCE
    return [data[i:i + size] for i in range(0, len(data) - size + 1, size)], pal


def pack(frame, pack_id, blocks):
    """The 4 bytes after the first pack of that id in the given blocks."""
    for b in blocks:
        block = frame[b * BLOCK:(b + 1) * BLOCK]
        packs = [block[3:8]] if block[0] >> 5 == 3 else [block[3 + 5 * i:8 + 5 * i] for i in range(15)]
        for p in packs:
            if p[0] == pack_id:
                return p[1:5]
    return b"\xff" * 4


def dvinfo(frame, pal):
    half = (6 if pal else 5)
    # Audio blocks: every 16th block from the sixth of each DIF sequence;
    # the first channel pair in the first half of the sequences.
    audio = [s * 150 + 6 + 16 * k for s in range(half) for k in range(9)]
    audio2 = [s * 150 + 6 + 16 * k for s in range(half, 2 * half) for k in range(9)]
    vaux = [s * 150 + b for s in range(2 * half) for b in (3, 4, 5)]
    return (pack(frame, 0x50, audio) + pack(frame, 0x51, audio) + pack(frame, 0x50, audio2) +
            pack(frame, 0x51, audio2) + pack(frame, 0x60, vaux) + pack(frame, 0x61, vaux) + b"\0" * 8)


def main():
    if len(sys.argv) not in (3, 4):
        raise SystemExit(__doc__)
    data = open(sys.argv[1], "rb").read()
    chunk_id = (sys.argv[3] if len(sys.argv) == 4 else "00__").encode()
    parts, pal = frames(data)
    if not parts:
        raise SystemExit("no DV frame")
    size = len(parts[0])
    scale, rate, height = (1, 25, 576) if pal else (1001, 30000, 480)
    count = len(parts)
    avih = struct.pack("<10I4I", 1000000 * scale // rate, size * rate // scale, 0, 0x110, count, 0, 1, size, 720,
                       height, 0, 0, 0, 0)
    strh = b"iavsdvsd" + struct.pack("<IHHIIIIIIIIhhhh", 0, 0, 0, 0, scale, rate, 0, count, size, 0xFFFFFFFF, 0, 0,
                                     0, 720, height)
    strl = lst(b"strl", chunk(b"strh", strh) + chunk(b"strf", dvinfo(parts[0], pal)))
    hdrl = lst(b"hdrl", chunk(b"avih", avih) + strl)
    movi, index, at = b"", b"", 4
    for frame in parts:
        piece = chunk(chunk_id, frame)
        index += chunk_id + struct.pack("<III", 0x10, at, len(frame))
        movi += piece
        at += len(piece)
    body = b"AVI " + hdrl + lst(b"movi", movi) + chunk(b"idx1", index)
    with open(sys.argv[2], "wb") as out:
        out.write(b"RIFF" + struct.pack("<I", len(body)) + body)


main()
