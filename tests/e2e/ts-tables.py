#!/usr/bin/env python3
"""Rewrites the programme tables of a transport stream (188- or 192-byte
packets), each section within its own packet, with its length and CRC made
anew:

  ts-tables.py stream-type IN OUT PID TYPE [DESCRIPTORS]
      every map names PID with stream TYPE and these ES descriptors (hex)
  ts-tables.py map-pid IN OUT FROM TO
      every map names the stream on PID FROM as on PID TO
  ts-tables.py pat-pid IN OUT TO
      the association table points every programme to the map PID TO
  ts-tables.py disagree IN OUT FROM TO
      every second map section names FROM as TO, with the same version

Prints the number of sections changed; exits 1 when none was.
"""
import sys


def crc32(data):
    crc = 0xFFFFFFFF
    for b in data:
        crc ^= b << 24
        for _ in range(8):
            crc = ((crc << 1) ^ 0x04C11DB7) if crc & 0x80000000 else crc << 1
            crc &= 0xFFFFFFFF
    return crc


def packet_size(d):
    for size in (188, 192):
        off = size - 188
        if all(len(d) > off + k * size and d[off + k * size] == 0x47 for k in range(4)):
            return size
    sys.exit("not a transport stream")


def parse_map(sec):
    """A programme map's fixed part, program info and entries."""
    info_len = (sec[10] & 0x0F) << 8 | sec[11]
    head, info = sec[:12], sec[12:12 + info_len]
    entries, i, end = [], 12 + info_len, len(sec) - 4
    while i + 5 <= end:
        es_len = (sec[i + 3] & 0x0F) << 8 | sec[i + 4]
        pid = (sec[i + 1] & 0x1F) << 8 | sec[i + 2]
        entries.append([sec[i], pid, bytes(sec[i + 5:i + 5 + es_len])])
        i += 5 + es_len
    return head, info, entries


def build_map(head, info, entries):
    body = bytearray(head[:10])
    body += bytes([0xF0 | len(info) >> 8, len(info) & 0xFF]) + info
    for stype, pid, desc in entries:
        body += bytes([stype, 0xE0 | pid >> 8, pid & 0xFF, 0xF0 | len(desc) >> 8, len(desc) & 0xFF]) + desc
    length = len(body) - 3 + 4
    body[1] = (body[1] & 0xF0) | length >> 8
    body[2] = length & 0xFF
    return bytes(body) + crc32(body).to_bytes(4, "big")


def main():
    op, src, dst, *args = sys.argv[1:]
    d = bytearray(open(src, "rb").read())
    size = packet_size(d)
    off = size - 188
    map_pids, changed, maps_seen = set(), 0, 0
    for p in range(off, len(d) - 187, size):
        if d[p] != 0x47 or not d[p + 1] & 0x40:
            continue
        pid = (d[p + 1] & 0x1F) << 8 | d[p + 2]
        if pid != 0 and pid not in map_pids:
            continue
        start = p + 4 + (1 + d[p + 4] if d[p + 3] & 0x20 else 0)
        at = start + 1 + d[start]
        length = 3 + ((d[at + 1] & 0x0F) << 8 | d[at + 2])
        sec = bytes(d[at:at + length])
        new = None
        if pid == 0:
            entries = [sec[i:i + 4] for i in range(8, length - 4, 4)]
            map_pids |= {(e[2] & 0x1F) << 8 | e[3] for e in entries if e[0] or e[1]}
            if op == "pat-pid":
                to = int(args[0], 0)
                body = bytearray(sec[:8])
                for e in entries:
                    body += e[:2] + (bytes([0xE0 | to >> 8, to & 0xFF]) if e[0] or e[1] else e[2:])
                new = bytes(body) + crc32(body).to_bytes(4, "big")
        elif sec[0] == 2:
            maps_seen += 1
            head, info, entries = parse_map(sec)
            if op == "stream-type":
                target, stype = int(args[0], 0), int(args[1], 0)
                desc = bytes.fromhex(args[2]) if len(args) > 2 else b""
                entries = [[stype, e[1], desc] if e[1] == target else e for e in entries]
            elif op == "map-pid" or (op == "disagree" and maps_seen % 2 == 0):
                src_pid, to = int(args[0], 0), int(args[1], 0)
                entries = [[e[0], to if e[1] == src_pid else e[1], e[2]] for e in entries]
            new = build_map(head, info, entries)
        if new is None or new == sec:
            continue
        room = p + 188 - at
        if len(new) > room:
            sys.exit("a rewritten section does not fit its packet")
        d[at:p + 188] = new + b"\xff" * (room - len(new))
        changed += 1
    open(dst, "wb").write(d)
    print(changed)
    sys.exit(0 if changed else 1)


main()
