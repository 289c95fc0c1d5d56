# Inputs that the fuzz targets replay after they are built (fuzz/replay.sh;
# sourced by make-media.sh): each once made a target slow or end with a
# leak report that was not ours.
mkdir -p "$HERE/fuzz/matroska" "$HERE/fuzz/d2vpicture"
# A font attachment beside a subtitle track: the Matroska splitter installs
# the font, and fontconfig keeps its set-up for the life of the process. The
# attachment need not be a font that reads.
FUZZ_TMP=$(mktemp -d)
head -c 100 /dev/zero | tr '\0' 'F' >"$FUZZ_TMP/font.ttf"
printf '1\n00:00:00,000 --> 00:00:01,000\nhello\n' >"$FUZZ_TMP/text.srt"
run -f lavfi -i testsrc=size=64x48:rate=5 -t 0.4 $OUT -c:v mpeg4 "$FUZZ_TMP/picture.mkv"
mkvmerge -q -o "$HERE/fuzz/matroska/font-attachment.mkv" --attachment-mime-type application/x-truetype-font \
  --attach-file "$FUZZ_TMP/font.ttf" "$FUZZ_TMP/picture.mkv" "$FUZZ_TMP/text.srt"
rm -rf "$FUZZ_TMP"
# The D2V picture target's input (two bytes of the target's own choices,
# then an MPEG-2 stream): 35 pictures of 4080x4080 with one slice each, every
# one converted whole, forward and back.
python3 - "$HERE/fuzz/d2vpicture/large-picture.bin" <<'PY'
import sys

def bits(fields):
    value = count = 0
    for v, width in fields:
        value = (value << width) | (v & ((1 << width) - 1))
        count += width
    return value.to_bytes(count // 8, "big")

SIZE = 4080
stream = b"\0\0\1\xb3" + bits([(SIZE, 12), (SIZE, 12), (1, 4), (3, 4), (0x3FFFF, 18), (1, 1), (112, 10),
                               (0, 1), (0, 1), (0, 1)])
stream += b"\0\0\1\xb5" + bits([(1, 4), (0, 1), (0x48, 7), (1, 1), (1, 2), (0, 2), (0, 2), (0, 12), (1, 1),
                                (0, 8), (0, 1), (0, 2), (0, 5)])
stream += b"\0\0\1\xb8" + bits([(0, 25), (1, 1), (0, 1), (0, 5)])
for number, kind in enumerate([1] + [3, 2] * 17):
    header = [(number, 10), (kind, 3), (0xFFFF, 16)] + [(0, 1), (7, 3)] * (kind >= 2) + [(0, 1), (7, 3)] * (kind == 3)
    header += [(0, -sum(w for _, w in header) % 8)]
    stream += b"\0\0\1\0" + bits(header)
    stream += b"\0\0\1\xb5" + bits([(8, 4)] + [(15, 4)] * 4 + [(0, 2), (3, 2), (0, 1), (1, 1)] + [(0, 1)] * 5 +
                                   [(1, 1), (1, 1), (0, 1), (0, 6)])
    stream += b"\0\0\1\1" + bits([(2, 5), (0, 1), (1, 1), (1, 1), (0, 24)])
stream += b"\0\0\1\xb7"
open(sys.argv[1], "wb").write(bytes([0x00, 0xFF]) + stream)
PY
