#!/usr/bin/env python3
"""Re-wraps an AVI of one RIFF into an OpenDML AVI of several, as capture
programs write files past 1 GB: the first RIFF "AVI " with the headers, a
super index ("indx") per stream and the "odml" list, then RIFFs "AVIX"; each
RIFF's "movi" list holds its chunks and one standard index ("ix##") per
stream.

  avi-odml.py SRC OUT CHUNKS [idx1] [body]

CHUNKS: how many data chunks each RIFF holds. With "idx1", the first RIFF
also keeps the old index of its own chunks, as most writers do. The super
index gives each standard index's size as the whole chunk (as the ffmpeg
tool, GStreamer's avimux and mencoder write it), or with "body" without the
chunk's 8-byte header, the other way its words are read.
"""
import struct
import sys


def chunks(data, start, end):
    while start + 8 <= end:
        fourcc, size = data[start:start + 4], struct.unpack("<I", data[start + 4:start + 8])[0]
        yield start, fourcc, size
        start += 8 + size + (size & 1)


def chunk(fourcc, body):
    return fourcc + struct.pack("<I", len(body)) + body + (b"\0" if len(body) & 1 else b"")


def lst(kind, fourcc, body):
    return kind + struct.pack("<I", len(body) + 4) + fourcc + body


def read(path):
    data = open(path, "rb").read()
    if data[:4] != b"RIFF" or data[8:12] != b"AVI ":
        raise SystemExit("not an AVI")
    hdrl, movi, idx1 = None, None, None
    for at, fourcc, size in chunks(data, 12, len(data)):
        kind = data[at + 8:at + 12]
        if fourcc == b"LIST" and kind == b"hdrl":
            hdrl = (at + 12, at + 8 + size)
        elif fourcc == b"LIST" and kind == b"movi":
            movi = (at + 8, at + 8 + size)
        elif fourcc == b"idx1":
            idx1 = data[at + 8:at + 8 + size]
    if not hdrl or not movi or idx1 is None:
        raise SystemExit("the AVI lacks its headers, movi list or idx1")
    avih, strls = None, []
    for at, fourcc, size in chunks(data, *hdrl):
        if fourcc == b"avih":
            avih = bytearray(data[at + 8:at + 8 + size])
        elif fourcc == b"LIST" and data[at + 8:at + 12] == b"strl":
            # strh, strf and strn as they are; the room a writer kept for a
            # super index is left out.
            strls.append([(f, data[a + 8:a + 8 + s]) for a, f, s in chunks(data, at + 12, at + 8 + size)
                          if f != b"JUNK"])
    # Data chunks in file order with the key flags of the old index.
    keys = {}
    for e in range(len(idx1) // 16):
        cid, flags, offset, _ = struct.unpack("<4sIII", idx1[e * 16:e * 16 + 16])
        keys[offset] = bool(flags & 0x10)
    data_chunks = []
    for at, fourcc, size in chunks(data, movi[0] + 4, movi[1]):
        if fourcc[:2].isdigit():
            data_chunks.append((fourcc, data[at + 8:at + 8 + size], keys.get(at - movi[0], True)))
    return avih, strls, data_chunks


def write(avih, strls, data_chunks, per_riff, with_idx1, body_sizes):
    streams = len(strls)
    parts = [data_chunks[i:i + per_riff] for i in range(0, len(data_chunks), per_riff)]
    super_entries = 4 * ((len(parts) + 3) // 4)

    def super_index(n, entries):
        body = struct.pack("<HBBI4sIII", 4, 0, 0, len(entries), b"%02d" % n + kind_of(n), 0, 0, 0)
        for offset, size, duration in entries:
            body += struct.pack("<QII", offset, size, duration)
        body += bytes(16 * (super_entries - len(entries)))
        return chunk(b"indx", body)

    def kind_of(n):
        for fourcc, _, _ in data_chunks:
            if int(fourcc[:2]) == n:
                return fourcc[2:]
        return b"dc"

    def header(entries):
        strl_lists = b""
        for n, strl in enumerate(strls):
            strl_lists += lst(b"LIST", b"strl", b"".join(chunk(f, b) for f, b in strl) + super_index(n, entries[n]))
        first_video = sum(1 for f, _, _ in parts[0] if f[2:] in (b"dc", b"db"))
        main = bytearray(avih)
        struct.pack_into("<I", main, 16, first_video)
        total_video = sum(1 for f, _, _ in data_chunks if f[2:] in (b"dc", b"db"))
        odml = lst(b"LIST", b"odml", chunk(b"dmlh", struct.pack("<I", total_video) + bytes(244)))
        return lst(b"LIST", b"hdrl", chunk(b"avih", bytes(main)) + strl_lists + odml)

    # Twice: the header's size is the same both times; the second pass has
    # the index positions.
    entries = [[(0, 0, 0)] * len(parts) for _ in range(streams)]
    for _ in range(2):
        out = bytearray()
        hdrl = header(entries)
        new_entries = [[] for _ in range(streams)]
        for p, part in enumerate(parts):
            riff_at = len(out)
            out += b"RIFF\0\0\0\0" + (b"AVI " if p == 0 else b"AVIX")
            if p == 0:
                out += hdrl
            movi_at = len(out)
            out += b"LIST\0\0\0\0movi"
            positions = []
            for fourcc, body, key in part:
                positions.append((fourcc, len(out) + 8, len(body), key, len(out) - movi_at - 8))
                out += chunk(fourcc, body)
            for n in range(streams):
                mine = [c for c in positions if int(c[0][:2]) == n]
                body = struct.pack("<HBBI4sQI", 2, 0, 1, len(mine), b"%02d" % n + kind_of(n), movi_at, 0)
                for _, at, size, key, _ in mine:
                    body += struct.pack("<II", at - movi_at, size | (0 if key else 0x80000000))
                new_entries[n].append((len(out), (0 if body_sizes else 8) + len(body), len(mine)))
                out += chunk(b"ix%02d" % n, body)
            struct.pack_into("<I", out, movi_at + 4, len(out) - movi_at - 8)
            if p == 0 and with_idx1:
                old = b"".join(struct.pack("<4sIII", f, 0x10 if key else 0, rel, size)
                               for f, _, size, key, rel in positions)
                out += chunk(b"idx1", old)
            struct.pack_into("<I", out, riff_at + 4, len(out) - riff_at - 8)
        entries = new_entries
    return bytes(out)


def main():
    if len(sys.argv) < 4:
        raise SystemExit(__doc__)
    avih, strls, data_chunks = read(sys.argv[1])
    out = write(avih, strls, data_chunks, int(sys.argv[3]), "idx1" in sys.argv[4:], "body" in sys.argv[4:])
    open(sys.argv[2], "wb").write(out)


main()
