#!/usr/bin/env python3
"""Damage for the time-coded sources: one file in, one file out (any file).

  tc-patch.py zero SRC OUT FRACTION BYTES        BYTES zeroed from FRACTION of the file on
  tc-patch.py cut SRC OUT FRACTION               the file cut short at FRACTION
  tc-patch.py dup SRC OUT FRACTION BYTES         BYTES at FRACTION written twice in a row
  tc-patch.py swap SRC OUT FRACTION1 FRACTION2 BYTES
                                                 two stretches of BYTES change places
  tc-patch.py join OUT FILE...                   files joined byte for byte
  tc-patch.py avi-rate SRC OUT STREAM RATE SCALE stream STREAM's dwRate and dwScale
  tc-patch.py avi-frame-time SRC OUT VALUE       the main header's dwMicroSecPerFrame
  tc-patch.py mkv-default-duration SRC OUT TRACK VALUE
                                                 track TRACK's DefaultDuration (ns)
  tc-patch.py mkv-cluster-time SRC OUT INDEX VALUE
                                                 cluster INDEX's timecode
  tc-patch.py mkv-info SRC OUT FIELD VALUE       the segment's TimecodeScale (FIELD scale, ns) or
                                                 Duration (FIELD duration, timecode units)
  tc-patch.py mkv-block-time SRC OUT TRACK INDEX VALUE
                                                 the relative time (int16) of block INDEX
                                                 of track TRACK
  tc-patch.py mkv-block-flags SRC OUT TRACK INDEX VALUE
                                                 the flags byte (key, lacing) of block
                                                 INDEX of track TRACK
  tc-patch.py mp4-timescale SRC OUT TRACK VALUE  track TRACK's mdhd time scale
  tc-patch.py mp4-rotate SRC OUT TRACK DEGREES   track TRACK's tkhd matrix turned 90/180/270
  tc-patch.py mp4-duration SRC OUT TRACK VALUE   the movie's and track TRACK's stated
                                                 durations (mvhd, tkhd, mdhd) set to VALUE
  tc-patch.py mp4-movie-timescale SRC OUT VALUE  the movie's (mvhd) time scale
  tc-patch.py mp4-edit-time SRC OUT TRACK VALUE  the media time of track TRACK's first
                                                 normal edit (elst)
  tc-patch.py mp4-edits SRC OUT TRACK EDITS   track TRACK's edit list (TRACK "all": every
                                                 track's) made EDITS: "MEDIA:SECONDS,..."
                                                 (MEDIA seconds from the media time its
                                                 first normal edit had, "-" for an empty
                                                 edit); the track's and the movie's
                                                 durations follow
  tc-patch.py mp4-stsc SRC OUT TRACK ENTRIES     track TRACK's sample-to-chunk table made
                                                 ENTRIES: "FIRST_CHUNK:SAMPLES,..."
  tc-patch.py flv-meta SRC OUT NAME VALUE        the number NAME of the onMetaData tag
                                                 (duration, framerate ...)
  tc-patch.py asf-duration SRC OUT SECONDS       the ASF file properties' play and send
                                                 durations
  tc-patch.py flv-time SRC OUT INDEX VALUE       video tag INDEX's time stamp (ms)
  tc-patch.py flv-stretch SRC OUT FACTOR [FROM]  every tag's time stamp FACTOR times as late
                                                 (from tag FROM on, counted from its time)
  tc-patch.py ogg-granule SRC OUT SERIAL INDEX VALUE
                                                 page INDEX of the stream's granule position
  tc-patch.py ogg-drop SRC OUT CODEC INDEX      page INDEX of the stream of CODEC (vorbis,
                                                 theora) left out, the pages around it whole
  tc-patch.py ogg-granules SRC OUT CODEC FACTOR  every granule position of the stream of
                                                 CODEC after its headers' FACTOR times as large
  tc-patch.py mp4-box SRC OUT TRACK PATH OFFSET WIDTH VALUE
                                                 WIDTH bytes at OFFSET (from the box's
                                                 start) of the box PATH of track TRACK
                                                 (mdia/minf/stbl/stts; "entry" is the
                                                 first entry of an stsd); VALUE +N or -N
                                                 changes what is there
  tc-patch.py mkv-size SRC OUT TRACK ID DELTA    the size of element ID (hex; ae: the
                                                 TrackEntry itself) of track TRACK changed
                                                 by DELTA, in the width it has
  tc-patch.py bytes SRC OUT MARKER NTH OFFSET WIDTH VALUE [le]
                                                 WIDTH bytes at OFFSET from the NTH place
                                                 of the bytes MARKER (hex), big-endian
                                                 unless le; an Ogg page's check sum is
                                                 mended
  tc-patch.py cdxa SRC OUT                       a VideoCD's RIFF/CDXA file of an MPEG file
                                                 of 2324-byte packs: a pack of padding alone
                                                 becomes an empty (zero) sector, as a disc's
                                                 authoring tool writes it, and empty sectors
                                                 lead and end the track
  tc-patch.py ps-substream SRC OUT FROM ID       the sub-stream id of a program stream's
                                                 private stream 1 packets from the FROM-th
                                                 on (counted from 0) set to ID
  tc-patch.py window SRC FROM TO                 the source seconds whose packets lie in
                                                 bytes [FROM, TO) of SRC (ffprobe's view),
                                                 as "damage A B" for a manifest

Tracks and streams count from 0 in file order; values take 0x...; a
fraction is of the file's size. Each damage prints "bytes FROM TO" of what it
changed, for the manifest's damage window.
"""
import json
import struct
import subprocess
import sys


def num(text):
    return int(text, 0) if not any(c in text for c in ".e") or text.startswith("0x") else float(text)


def at_fraction(data, fraction):
    return max(0, min(len(data), int(len(data) * float(fraction))))


# ---- RIFF (AVI) ----

def riff_chunks(data, start, end):
    while start + 8 <= end:
        fourcc, size = data[start:start + 4], struct.unpack("<I", data[start + 4:start + 8])[0]
        yield start, fourcc, size
        start += 8 + size + (size & 1)


def avi_headers(data):
    """Offsets of avih's body and of each strh's body, in file order."""
    avih, strh = None, []

    def walk(start, end):
        nonlocal avih
        for at, fourcc, size in riff_chunks(data, start, end):
            if fourcc in (b"RIFF", b"LIST"):
                if data[at + 8:at + 12] != b"movi":
                    walk(at + 12, min(end, at + 8 + size))
            elif fourcc == b"avih":
                avih = at + 8
            elif fourcc == b"strh":
                strh.append(at + 8)

    walk(0, len(data))
    if avih is None or not strh:
        raise SystemExit("no AVI headers")
    return avih, strh


# ---- EBML (Matroska) ----

def ebml_id(data, at):
    first = data[at]
    width = 1
    while width <= 4 and not first & (0x80 >> (width - 1)):
        width += 1
    return data[at:at + width], at + width


def ebml_size(data, at):
    first = data[at]
    width = 1
    while width <= 8 and not first & (0x80 >> (width - 1)):
        width += 1
    value = first & (0xFF >> width)
    for b in data[at + 1:at + width]:
        value = value << 8 | b
    unknown = value == (1 << (7 * width)) - 1
    return (None if unknown else value), at + width


SEGMENT, CLUSTER, TRACKS, TRACK_ENTRY = b"\x18\x53\x80\x67", b"\x1f\x43\xb6\x75", b"\x16\x54\xae\x6b", b"\xae"
DEFAULT_DURATION, TIMECODE, SIMPLE_BLOCK, BLOCK_GROUP, BLOCK = b"\x23\xe3\x83", b"\xe7", b"\xa3", b"\xa0", b"\xa1"
TRACK_NUMBER = b"\xd7"
MASTERS = {SEGMENT, CLUSTER, TRACKS, TRACK_ENTRY, BLOCK_GROUP}


def ebml_walk(data, start, end, path=()):
    """(id, offset of the body, body size, path) of every element, depth first."""
    while start < end:
        eid, at = ebml_id(data, start)
        size, body = ebml_size(data, at)
        if size is None:
            size = end - body
        yield eid, body, size, path
        if eid in MASTERS:
            yield from ebml_walk(data, body, min(end, body + size), path + (eid,))
        start = body + size


def put_uint(out, body, size, value):
    if value >= 1 << (8 * size):
        raise SystemExit("%d does not fit %d bytes" % (value, size))
    out[body:body + size] = value.to_bytes(size, "big")


def mkv_tracks(data):
    """The track numbers in file order and the DefaultDuration body of each."""
    numbers, durations = [], []
    for eid, body, size, path in ebml_walk(data, 0, len(data)):
        if eid == TRACK_ENTRY:
            numbers.append(None)
            durations.append(None)
        elif path and path[-1] == TRACK_ENTRY and eid == TRACK_NUMBER:
            numbers[-1] = int.from_bytes(data[body:body + size], "big")
        elif path and path[-1] == TRACK_ENTRY and eid == DEFAULT_DURATION:
            durations[-1] = (body, size)
    return numbers, durations


INFO, CRC32, TIMECODE_SCALE, DURATION = b"\x15\x49\xa9\x66", b"\xbf", b"\x2a\xd7\xb1", b"\x44\x89"
APP_NAMES = (b"\x4d\x80", b"\x57\x41")  # MuxingApp, WritingApp


def mkv_info(data, field, value):
    """The file with one field of the segment's Info set to VALUE. A value
    wider than the field was is made room for by shortening the writer's
    names, so that nothing after Info moves; a CRC of Info is made anew."""
    info = next(((b, s) for e, b, s, p in ebml_walk(data, 0, len(data)) if e == INFO), None)
    if info is None:
        raise SystemExit("no Info")
    body, size = info
    children = [(e, bytes(data[b:b + s])) for e, b, s, _ in ebml_walk(data, body, body + size)]
    target = TIMECODE_SCALE if field == "scale" else DURATION
    if field == "scale":
        width = max(len(v) for e, v in children if e == target) if target in [e for e, _ in children] else 1
        new = int(value).to_bytes(max(width, (int(value).bit_length() + 7) // 8), "big")
    else:
        new = struct.pack(">d", float(value))
    children = [(e, new if e == target else v) for e, v in children]
    if target not in [e for e, _ in children]:
        raise SystemExit("Info has no such field")

    def encoded(kids):
        return b"".join(e + bytes([0x80 | len(v)]) + v for e, v in kids)

    grow = len(encoded(children)) - size
    for i, (e, v) in enumerate(children):
        if grow > 0 and e in APP_NAMES:
            cut = min(grow, len(v) - 1)
            children[i] = (e, v[:len(v) - cut])
            grow -= cut
    if grow != 0 or any(len(v) > 126 for _, v in children):
        raise SystemExit("no room in Info for the new value")
    crc = [i for i, (e, _) in enumerate(children) if e == CRC32]
    if crc:
        import zlib
        rest = encoded([c for c in children if c[0] != CRC32])
        children[crc[0]] = (CRC32, struct.pack("<I", zlib.crc32(rest)))
    out = bytearray(data)
    out[body:body + size] = encoded(children)
    return out


# ---- ISO boxes (MP4) ----

BOX_CONTAINERS = {b"moov", b"trak", b"mdia", b"minf", b"stbl"}


def boxes(data, start, end):
    while start + 8 <= end:
        size, kind = struct.unpack(">I4s", data[start:start + 8])
        head = 8
        if size == 1:
            size, head = struct.unpack(">Q", data[start + 8:start + 16])[0], 16
        elif size == 0:
            size = end - start
        if size < head or start + size > end:
            raise SystemExit("bad box at %d" % start)
        yield start, head, size, kind
        start += size


def mp4_tracks(data):
    """For each trak in file order: {kind: offset of its body} of tkhd, elst and
    mdhd (and mvhd, the movie's, in every entry)."""
    found = []
    for at, head, size, kind in boxes(data, 0, len(data)):
        if kind != b"moov":
            continue
        mvhd = next((c + h for c, h, _, k in boxes(data, at + head, at + size) if k == b"mvhd"), None)
        for tat, thead, tsize, tkind in boxes(data, at + head, at + size):
            if tkind != b"trak":
                continue
            entry = {"mvhd": mvhd}
            for cat, chead, csize, ckind in boxes(data, tat + thead, tat + tsize):
                if ckind == b"tkhd":
                    entry["tkhd"] = cat + chead
                if ckind == b"edts":
                    for eat, ehead, _, ekind in boxes(data, cat + chead, cat + csize):
                        if ekind == b"elst":
                            entry["elst"] = eat + ehead
                if ckind == b"mdia":
                    for mat, mhead, msize, mkind in boxes(data, cat + chead, cat + csize):
                        if mkind == b"mdhd":
                            entry["mdhd"] = mat + mhead
            found.append(entry)
    if not found:
        raise SystemExit("no tracks")
    return found


# ---- the damages ----

def mp4_box(data, track, path):
    """The offset of the box PATH ("mdia/minf/stbl/stts") of the TRACK-th trak."""
    moov, mhead, msize = next((a, h, s) for a, h, s, k in boxes(data, 0, len(data)) if k == b"moov")
    traks = [a for a, _, _, k in boxes(data, moov + mhead, moov + msize) if k == b"trak"]
    at = traks[track]
    for name in path.split("/"):
        size = struct.unpack(">I", data[at:at + 4])[0]
        if name == "entry":  # the first sample entry of an stsd
            at += 16
            continue
        at = next((a for a, _, _, k in boxes(data, at + 8, at + size) if k == name.encode()), None)
        if at is None:
            raise SystemExit("no %s in track %d" % (path, track))
    return at


def mp4_path(data, track, path):
    """The boxes (offset, header size, size) from moov down to PATH of the TRACK-th trak."""
    moov = next((a, h, s) for a, h, s, k in boxes(data, 0, len(data)) if k == b"moov")
    chain = [moov, [(a, h, s) for a, h, s, k in boxes(data, moov[0] + moov[1], moov[0] + moov[2])
                    if k == b"trak"][track]]
    for name in path.split("/"):
        at, head, size = chain[-1]
        found = next(((a, h, s) for a, h, s, k in boxes(data, at + head, at + size) if k == name.encode()), None)
        if found is None:
            raise SystemExit("no %s in track %d" % (path, track))
        chain.append(found)
    return chain


def mp4_replace(data, track, path, body):
    """DATA with the body of box PATH of the TRACK-th trak made BODY, the boxes
    around it growing with it (a movie header behind the media: no chunk
    moves)."""
    chain = mp4_path(data, track, path)
    at, head, size = chain[-1]
    if any(k == b"mdat" and a > chain[0][0] for a, _, _, k in boxes(data, 0, len(data))):
        raise SystemExit("the movie header lies before the media")
    delta = len(body) - (size - head)
    out = bytearray(data[:at + head] + body + data[at + size:])
    for a, h, s in chain:
        if h != 8:
            raise SystemExit("64-bit box sizes are not patched")
        struct.pack_into(">I", out, a, s + delta)
    return bytes(out)


def mp4_edits(data, track, spec):
    """DATA with TRACK's edit list made SPEC (see the usage) and its durations
    with it."""
    entry = mp4_tracks(data)[track]
    mvhd, mdhd, elst = entry["mvhd"], entry["mdhd"], entry.get("elst")
    movie = struct.unpack(">I", data[mvhd + (20 if data[mvhd] == 1 else 12):][:4])[0]
    media = struct.unpack(">I", data[mdhd + (20 if data[mdhd] == 1 else 12):][:4])[0]
    base = 0
    if elst is not None:
        wide = data[elst] == 1
        count = struct.unpack(">I", data[elst + 4:elst + 8])[0]
        for i in range(count):
            at = elst + 8 + i * (20 if wide else 12) + (8 if wide else 4)
            time = struct.unpack(">q" if wide else ">i", data[at:at + (8 if wide else 4)])[0]
            if time != -1:
                base = time
                break
    items = spec.split(",")
    body, total = bytearray(struct.pack(">II", 0, len(items))), 0
    for item in items:
        start, seconds = item.split(":")
        duration = round(float(seconds) * movie)
        time = -1 if start == "-" else base + round(float(start) * media)
        body += struct.pack(">IiI", duration, time, 0x10000)
        total += duration
    if elst is None:
        raise SystemExit("the track has no edit list")
    out = bytearray(mp4_replace(data, track, "edts/elst", bytes(body)))
    # Version-0 headers: the durations stand at 20 (tkhd) and 16 (mvhd).
    entries = mp4_tracks(out)
    if out[entries[track]["tkhd"]] != 0 or out[entries[0]["mvhd"]] != 0:
        raise SystemExit("version-1 headers are not patched")
    struct.pack_into(">I", out, entries[track]["tkhd"] + 20, total)
    longest = max(struct.unpack(">I", out[t["tkhd"] + 20:t["tkhd"] + 24])[0] for t in entries)
    struct.pack_into(">I", out, entries[0]["mvhd"] + 16, longest)
    return bytes(out)


def put_value(out, at, width, text, little=False):
    order = "little" if little else "big"
    value = int(text, 0)
    if text[0] in "+-":
        value += int.from_bytes(out[at:at + width], order)
    out[at:at + width] = (value & ((1 << 8 * width) - 1)).to_bytes(width, order)


def damage_bytes(first, last):
    print("bytes %d %d" % (first, last))


def patch(what, args):
    if what == "join":
        out = b"".join(open(a, "rb").read() for a in args[1:])
        open(args[0], "wb").write(out)
        return
    src, dst, rest = args[0], args[1], args[2:]
    data = open(src, "rb").read()
    out = bytearray(data)
    if what == "zero":
        at, count = at_fraction(data, rest[0]), int(rest[1])
        out[at:at + count] = bytes(len(out[at:at + count]))
        damage_bytes(at, at + count)
    elif what == "cut":
        at = at_fraction(data, rest[0])
        out = out[:at]
        damage_bytes(at, len(data))
    elif what == "dup":
        at, count = at_fraction(data, rest[0]), int(rest[1])
        out[at:at] = data[at:at + count]
        damage_bytes(at, at + count)
    elif what == "swap":
        a, b, count = at_fraction(data, rest[0]), at_fraction(data, rest[1]), int(rest[2])
        a, b = min(a, b), max(a, b)
        if b - a < count or b + count > len(data):
            raise SystemExit("the stretches overlap or run past the end")
        out[a:a + count], out[b:b + count] = data[b:b + count], data[a:a + count]
        damage_bytes(a, b + count)
    elif what == "avi-rate":
        _, strh = avi_headers(data)
        stream, rate, scale = int(rest[0]), num(rest[1]), num(rest[2])
        struct.pack_into("<II", out, strh[stream] + 20, scale & 0xFFFFFFFF, rate & 0xFFFFFFFF)
    elif what == "avi-frame-time":
        avih, _ = avi_headers(data)
        struct.pack_into("<I", out, avih, num(rest[0]) & 0xFFFFFFFF)
    elif what == "mkv-default-duration":
        _, durations = mkv_tracks(data)
        track, value = int(rest[0]), num(rest[1])
        if track >= len(durations) or durations[track] is None:
            raise SystemExit("track %d has no DefaultDuration" % track)
        put_uint(out, *durations[track], value)
    elif what == "mkv-cluster-time":
        index, value = int(rest[0]), num(rest[1])
        clusters = [(b, s) for e, b, s, p in ebml_walk(data, 0, len(data)) if e == TIMECODE and p and p[-1] == CLUSTER]
        if index >= len(clusters):
            raise SystemExit("the file has %d clusters" % len(clusters))
        put_uint(out, *clusters[index], value)
    elif what == "mkv-info":
        out = mkv_info(data, rest[0], num(rest[1]))
    elif what in ("mkv-block-time", "mkv-block-flags"):
        numbers, _ = mkv_tracks(data)
        track, index, value = numbers[int(rest[0])], int(rest[1]), num(rest[2])
        blocks = []
        for eid, body, size, path in ebml_walk(data, 0, len(data)):
            if eid == SIMPLE_BLOCK or (eid == BLOCK and path and path[-1] == BLOCK_GROUP):
                tnum, at = ebml_size(data, body)
                if tnum == track:
                    blocks.append(at)
        if index >= len(blocks):
            raise SystemExit("the track has %d blocks" % len(blocks))
        if what == "mkv-block-flags":
            out[blocks[index] + 2] = value
        else:
            struct.pack_into(">h", out, blocks[index], value)
    elif what == "mp4-timescale":
        tracks = mp4_tracks(data)
        mdhd = tracks[int(rest[0])]["mdhd"]
        struct.pack_into(">I", out, mdhd + (20 if data[mdhd] == 1 else 12), num(rest[1]) & 0xFFFFFFFF)
    elif what == "mp4-rotate":
        tracks = mp4_tracks(data)
        tkhd = tracks[int(rest[0])]["tkhd"]
        matrix_at = tkhd + (52 if data[tkhd] == 1 else 40)
        one, zero = 0x10000, 0
        matrix = {0: (one, zero, zero, one), 90: (zero, one, -one, zero), 180: (-one, zero, zero, -one),
                  270: (zero, -one, one, zero)}[int(rest[1]) % 360]
        a, b, c, d = matrix
        struct.pack_into(">iiiiiiiii", out, matrix_at, a, b, 0, c, d, 0, 0, 0, 0x40000000)
    elif what == "mp4-duration":
        entry, value = mp4_tracks(data)[int(rest[0])], num(rest[1])
        # Where the duration stands in each box, by its version.
        for kind, v0, v1 in (("mvhd", 16, 24), ("tkhd", 20, 28), ("mdhd", 16, 24)):
            at = entry.get(kind)
            if at is None:
                raise SystemExit("no %s" % kind)
            if data[at] == 1:
                struct.pack_into(">Q", out, at + v1, value & (1 << 64) - 1)
            else:
                struct.pack_into(">I", out, at + v0, value & 0xFFFFFFFF)
    elif what == "mp4-edits":
        tracks = range(len(mp4_tracks(data))) if rest[0] == "all" else [int(rest[0])]
        for track in tracks:
            data = mp4_edits(data, track, rest[1])
        out = bytearray(data)
    elif what == "mp4-stsc":
        body = bytearray(struct.pack(">II", 0, len(rest[1].split(","))))
        for item in rest[1].split(","):
            first, samples = item.split(":")
            body += struct.pack(">III", int(first), int(samples), 1)
        out = bytearray(mp4_replace(data, int(rest[0]), "mdia/minf/stbl/stsc", bytes(body)))
    elif what == "mp4-movie-timescale":
        mvhd = mp4_tracks(data)[0]["mvhd"]
        struct.pack_into(">I", out, mvhd + (20 if data[mvhd] == 1 else 12), num(rest[0]) & 0xFFFFFFFF)
    elif what == "mp4-edit-time":
        elst = mp4_tracks(data)[int(rest[0])].get("elst")
        if elst is None:
            raise SystemExit("the track has no edit list")
        wide = data[elst] == 1
        count, at = struct.unpack(">I", data[elst + 4:elst + 8])[0], elst + 8
        for _ in range(count):
            time_at = at + (8 if wide else 4)
            if struct.unpack(">q" if wide else ">i", data[time_at:time_at + (8 if wide else 4)])[0] != -1:
                struct.pack_into(">q" if wide else ">i", out, time_at, num(rest[1]))
                break
            at += 20 if wide else 12
        else:
            raise SystemExit("the edit list has no normal edit")
    elif what == "flv-meta":
        name, value = rest[0].encode(), float(rest[1])
        at = data.find(struct.pack(">H", len(name)) + name + b"\x00")
        if at < 0:
            raise SystemExit("no number %s in the metadata" % rest[0])
        struct.pack_into(">d", out, at + 2 + len(name) + 1, value)
    elif what == "asf-duration":
        guid = bytes.fromhex("a1dcab8c47a9cf118ee400c00c205365")
        at = data.find(guid)
        if at < 0:
            raise SystemExit("no file properties object")
        ticks = int(float(rest[0]) * 10000000)
        struct.pack_into("<QQ", out, at + 64, ticks, ticks)
    elif what == "flv-time":
        index, value = int(rest[0]), num(rest[1])
        at, seen = 9 + 4, 0
        while at + 11 <= len(data):
            kind, size = data[at] & 0x1F, int.from_bytes(data[at + 1:at + 4], "big")
            if kind == 9:
                if seen == index:
                    out[at + 4:at + 7] = (value & 0xFFFFFF).to_bytes(3, "big")
                    out[at + 7] = (value >> 24) & 0xFF
                    break
                seen += 1
            at += 11 + size + 4
        else:
            raise SystemExit("the file has %d video tags" % seen)
    elif what == "flv-stretch":
        factor, at, first = num(rest[0]), 9 + 4, int(rest[1]) if len(rest) > 1 else 0
        tag, base = 0, None
        while at + 11 <= len(data):
            size = int.from_bytes(data[at + 1:at + 4], "big")
            time = int.from_bytes(data[at + 4:at + 7], "big") | data[at + 7] << 24
            tag += 1
            if tag <= first:
                at += 11 + size + 4
                continue
            base = time if base is None else base
            time = base + (time - base) * factor
            out[at + 4:at + 7] = (time & 0xFFFFFF).to_bytes(3, "big")
            out[at + 7] = (time >> 24) & 0xFF
            at += 11 + size + 4
    elif what == "ogg-granule":
        serial, index, value = int(rest[0]), int(rest[1]), num(rest[2])
        at, seen, crc_fix = 0, 0, None
        while True:
            at = data.find(b"OggS", at)
            if at < 0:
                raise SystemExit("stream %d has %d pages" % (serial, seen))
            if struct.unpack("<I", data[at + 14:at + 18])[0] == serial or serial < 0:
                if seen == index:
                    struct.pack_into("<q", out, at + 6, value)
                    crc_fix = at
                    break
                seen += 1
            at += 4
        fix_ogg_crc(out, crc_fix)
    elif what in ("ogg-drop", "ogg-granules"):
        pages = [p for p in ogg_pages(data) if p[1] == ogg_serial(data, rest[0])]
        if what == "ogg-drop":
            index = int(rest[1])
            at, size = pages[index][0], pages[index][2]
            out[at:at + size] = b""
            # A Vorbis page's sound: from the granule of the page before to
            # its own, at the identification header's rate.
            granules = [struct.unpack("<q", data[p[0] + 6:p[0] + 14])[0] for p in pages[index - 1:index + 1]]
            head = data.find(b"\x01vorbis", pages[0][0])
            rate = struct.unpack("<I", data[head + 12:head + 16])[0] if rest[0] == "vorbis" and head >= 0 else 0
            print("bytes %d %d" % (at, at + size) +
                  (" seconds %.3f %.3f" % (granules[0] / rate, granules[1] / rate) if rate else ""))
        else:
            for at, _, _ in pages:
                granule = struct.unpack("<q", data[at + 6:at + 14])[0]
                if granule > 0:
                    struct.pack_into("<q", out, at + 6, int(granule * num(rest[1])))
                    fix_ogg_crc(out, at)
    elif what == "mp4-box":
        at = mp4_box(data, int(rest[0]), rest[1]) + int(rest[2])
        put_value(out, at, int(rest[3]), rest[4])
    elif what == "mkv-size":
        track, eid, delta = int(rest[0]), bytes.fromhex(rest[1]), int(rest[2])
        entries, found = -1, None
        at = 0
        for kind, body, size, path in ebml_walk(data, 0, len(data)):
            if kind == TRACK_ENTRY:
                entries += 1
            if entries == track and kind == eid and (eid == TRACK_ENTRY or (path and path[-1] == TRACK_ENTRY)):
                found = body
                break
        if found is None:
            raise SystemExit("track %d has no element %s" % (track, rest[1]))
        # The size's own bytes end where the body begins: find their start.
        for width in range(1, 9):
            size, end = ebml_size(data, found - width)
            if end == found and data[found - width] & (0x80 >> (width - 1)):
                break
        value = size + delta
        if not 0 <= value < (1 << 7 * width) - 1:
            raise SystemExit("%d does not fit the size's %d bytes" % (value, width))
        out[found - width:found] = ((1 << 7 * width) | value).to_bytes(width, "big")
    elif what == "bytes":
        marker, nth, offset, width = bytes.fromhex(rest[0]), int(rest[1]), int(rest[2]), int(rest[3])
        at = -1
        for _ in range(nth + 1):
            at = data.find(marker, at + 1)
            if at < 0:
                raise SystemExit("the marker is there fewer than %d times" % (nth + 1))
        put_value(out, at + offset, width, rest[4], len(rest) > 5 and rest[5] == "le")
        page = data.rfind(b"OggS", 0, at + 1)
        if data[:4] == b"OggS" and page >= 0:
            fix_ogg_crc(out, page)
    elif what == "ps-substream":
        first, value, seen, at = int(rest[0]), num(rest[1]), 0, data.find(b"\x00\x00\x01\xbd")
        while at >= 0:
            sub = at + 9 + data[at + 8]  # past the PES header's own fields
            if seen >= first:
                out[sub] = value
            seen += 1
            at = data.find(b"\x00\x00\x01\xbd", at + 4)
        if seen <= first:
            raise SystemExit("only %d private stream packets" % seen)
    elif what == "cdxa":
        out = cdxa(data)
    else:
        raise SystemExit("no damage '%s'" % what)
    open(dst, "wb").write(out)


def ogg_pages(data):
    """(offset, serial, size) of each page, in file order."""
    at, pages = 0, []
    while at + 27 <= len(data) and data[at:at + 4] == b"OggS":
        segments = data[at + 26]
        size = 27 + segments + sum(data[at + 27:at + 27 + segments])
        pages.append((at, struct.unpack("<I", data[at + 14:at + 18])[0], size))
        at += size
    return pages


def ogg_serial(data, codec):
    """The serial number of the first stream whose first packet names the codec."""
    for at, serial, _ in ogg_pages(data):
        segments = data[at + 26]
        if codec.encode() in data[at + 27 + segments:at + 27 + segments + 16]:
            return serial
    raise SystemExit("no %s stream" % codec)


def cdxa(data):
    """The CDXA form of an MPEG file of 2324-byte packs, empty sectors for its padding packs."""
    if len(data) % 2324:
        raise SystemExit("not a file of 2324-byte packs")
    packs = [data[at:at + 2324] for at in range(0, len(data), 2324)]
    empty = bytes(2324)
    sectors = [empty] * 15
    for pack in packs:
        # The pack header (MPEG-1: 12 bytes), then what it holds.
        inner = pack[12:] if pack[:4] == b"\x00\x00\x01\xba" else b""
        if inner[:3] == b"\x00\x00\x01" and inner[3] == 0xBB:
            inner = inner[6 + int.from_bytes(inner[4:6], "big"):]
        sectors.append(empty if inner[:4] == b"\x00\x00\x01\xbe" else pack)
    sectors += [empty] * 15
    body = bytearray()
    for lba, payload in enumerate(sectors):
        f = lba + 150
        bcd = [((v // 10) << 4) | v % 10 for v in (f // 4500, f // 75 % 60, f % 75)]
        sub = b"\x01\x01\x60\x00" * 2 if payload is empty else b"\x01\x01\x64\x0f" * 2
        body += b"\x00" + b"\xff" * 10 + b"\x00" + bytes(bcd) + b"\x02" + sub + payload + bytes(4)
    head = b"CDXAfmt " + struct.pack("<I", 16) + bytes([0, 0, 0, 0, 0x11, 0x55]) + b"XA" + bytes([1] + [0] * 7)
    return b"RIFF" + struct.pack("<I", len(body) + 36) + head + b"data" + struct.pack("<I", len(body)) + bytes(body)


def fix_ogg_crc(out, at):
    segments = out[at + 26]
    size = 27 + segments + sum(out[at + 27:at + 27 + segments])
    struct.pack_into("<I", out, at + 22, 0)
    crc = 0
    for b in out[at:at + size]:
        crc ^= b << 24
        for _ in range(8):
            crc = (crc << 1) ^ 0x04C11DB7 if crc & 0x80000000 else crc << 1
        crc &= 0xFFFFFFFF
    struct.pack_into("<I", out, at + 22, crc)


def window(src, first, last):
    """The source seconds of the packets that lie in bytes [first, last)."""
    probe = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "packet=pts_time,dts_time,pos,size",
                            "-of", "json", src], capture_output=True, text=True)
    packets = json.loads(probe.stdout or "{}").get("packets", [])
    # An Ogg page whose bytes are damaged is lost whole (its check sum
    # fails): the window covers the pages that hold the bytes.
    data = open(src, "rb").read()
    if data[:4] == b"OggS":
        for at, _, size in ogg_pages(data):
            if at < last and at + size > first:
                first, last = min(first, at), max(last, at + size)
    times = []
    for p in packets:
        t = p.get("pts_time", p.get("dts_time"))
        if t is None or "pos" not in p:
            continue
        pos, size = int(p["pos"]), int(p.get("size", 0))
        if pos < last and pos + size + 4096 > first:
            times.append(float(t))
    start = min((float(p.get("pts_time", p.get("dts_time", 0)) or 0) for p in packets if "pts_time" in p), default=0)
    if not times:
        return None
    return min(times) - start, max(times) - start


def main():
    if len(sys.argv) < 3:
        raise SystemExit(__doc__)
    what = sys.argv[1]
    if what == "window":
        span = window(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]))
        if span:
            print("%.3f %.3f" % span)
        return
    patch(what, sys.argv[2:])


main()
