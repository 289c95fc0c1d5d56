# Header times against the file's own evidence, on the time-coded material
# (timecode.sh): an AVI sound stream's rate, a Matroska TimecodeScale and
# segment Duration damaged, each to MP4 and one other target; the OpenDML
# AVI files of several RIFFs that capture programs write (what looks like
# an index gone astray at each RIFF's end), read by their indexes, to MP4
# and two others. Each row must bring every frame and second of the source
# to its own place (tc-check), or fail naming the field where nothing in
# the file can tell. Beside them: a picture series stopped by a signal
# leaves no broken picture, and a job whose source's times run past what
# the source can hold is stopped there with a line.

# hdr_rows SOURCE KIND...: one row of SOURCE to each KIND (after the check
# that the ffmpeg tool reads the source as its manifest says, for the
# look-alikes).
hdr_rows() {
  local src=$1
  shift
  [ -n "$src" ] || return 0
  tl_each "$src" "$@"
}

# hdr_said TEXT: the last job's log says TEXT once.
hdr_said() {
  [ "$(grep -cF -- "$1" "$WORK/run.log")" = 1 ] || fail "the log does not say once: $1"
}

# An MP3 sound stream's dwRate 125 -> 875 (7 times fast) and 0xFFFFFFFF:
# its bytes over its byte rate and the picture time it. Without a picture
# nothing sides with the header or the bytes: the job fails naming the
# field.
case_header_times_avi_sound_rate() {
  local src rate clean
  for rate in 875 0xFFFFFFFF; do
    src=$(tl_source avi "sound-rate-$rate" "$TC_PATCH" avi-rate 1 "$rate" 3) || continue
    tl_each "$src" mp4
    hdr_said "Stream 1: its header's rate"
    tl_each "$src" wmv
  done
  # The same without its index: the chunks the walk finds are held against
  # the header alike.
  python3 -c 'import sys; d = bytearray(open(sys.argv[1], "rb").read()); i = d.rfind(b"idx1"); d[i:i + 4] = b"JUNK"
open(sys.argv[2], "wb").write(d)' "$WORK/tl-avi-sound-rate-875.avi" "$WORK/no-index-875.avi" || fail "could not drop the index"
  cp "$WORK/tl-avi-sound-rate-875.avi.manifest" "$WORK/no-index-875.avi.manifest"
  tl_each "$WORK/no-index-875.avi" mp4
  hdr_said "Stream 1: its header's rate"
  clean=$(tc_source avi clean) || return
  src=$WORK/sound-only.avi
  ffmpeg -nostdin -v error -y -i "$clean" -map 0:a -c copy -f avi "$src.clean" &&
    python3 "$TC_PATCH" avi-rate "$src.clean" "$src" 0 875 3 >/dev/null || { fail "could not make $src"; return; }
  tc_manifest "$src.manifest" 8 "sound 0 8"
  tc_row "$src" mp4 --fails "The header rate of sound stream 0 (dwRate 875, dwScale 3)"
}

# The segment's TimecodeScale 1 ns and 0xFFFFFFFF ns (was 1,000,000): the
# sound's own samples time the blocks. Its Duration 1e30: where the last
# blocks lie gives the length.
case_header_times_mkv_scale() {
  local src value
  for value in 1 0xFFFFFFFF; do
    src=$(tl_source mkv "scale-$value" "$TC_PATCH" mkv-info scale "$value") || continue
    tl_each "$src" mp4
    hdr_said "The segment's TimecodeScale of"
    tl_each "$src" avi
  done
  src=$(tl_source mkv duration-1e30 "$TC_PATCH" mkv-info duration 1e30) || return
  tl_each "$src" mp4
  hdr_said "The segment's Duration of"
  grep -q "re-timed\|far outside the file's length" "$WORK/run.log" && fail "blocks were taken for damaged"
  tl_each "$src" avi
}

# GStreamer's Matroska file (its Vorbis sound states no samples a block)
# with a TimecodeScale of 1 ns: the picture's default frame time times the
# blocks. A picture-only file whose TimecodeScale puts its blocks 40 ns
# apart and that states no frame time: nothing tells the right scale, and
# the job fails naming the field.
case_header_times_mkv_scale_unsettled() {
  local clean src
  src=$(tl_source mkv-gst scale-1 "$TC_PATCH" mkv-info scale 1) && {
    tl_each "$src" mp4
    hdr_said "The segment's TimecodeScale of 1 ns puts its blocks far from the times the picture's default frame time gives"
  }
  clean=$(tc_source mkv clean) || return
  src=$WORK/picture-only.mkv
  ffmpeg -nostdin -v error -y -i "$clean" -map 0:v -c copy -f matroska "$src.clean" || fail "ffmpeg could not copy"
  python3 "$TC_PATCH" mkv-default-duration "$src.clean" "$src.1" 0 0 >/dev/null &&
    python3 "$TC_PATCH" mkv-info "$src.1" "$src" scale 1 >/dev/null || { fail "could not damage $src"; return; }
  tc_manifest "$src.manifest" 8 "picture 0 8"
  tc_row "$src" mp4 --fails "The segment's TimecodeScale (1 ns)"
}

# hdr_odml CHUNKS [idx1] [body]: the clean AVI re-wrapped into RIFFs of
# CHUNKS data chunks each (avi-odml.py), its manifest the clean one's; the
# ffmpeg tool reads it as the manifest says.
hdr_odml() {
  local clean out table
  clean=$(tc_source avi clean) || return 1
  out=$WORK/odml-$(IFS=-; echo "$*").avi
  python3 "$(dirname "$TC_PATCH")/avi-odml.py" "$clean" "$out" "$@" || { fail "could not re-wrap $clean"; return 1; }
  cp "$clean.manifest" "$out.manifest"
  table=$("$TC_CHECK" --manifest "$out.manifest" "$out") || { echo "$table"; fail "$out: not what its manifest says"; }
  echo "$out"
}

# OpenDML files of RIFFs of 30 chunks whose super index gives the standard
# indexes' sizes without their headers, without and with the old index; of
# 30 and of 150 chunks as the ffmpeg tool writes the sizes.
case_header_times_avi_odml() {
  hdr_rows "$(hdr_odml 30 body)" mp4 wmv avi
  hdr_rows "$(hdr_odml 30 idx1 body)" mp4 wmv avi
  hdr_rows "$(hdr_odml 30)" mp4
  hdr_rows "$(hdr_odml 150 idx1)" mp4
}

# An FLV of sound alone whose time stamps from its 200th tag on are 100
# times as late (most of the first tags, whose frames the reader holds the
# stamps against, keep theirs): 280 s of times from 2.8 s of sound, which
# its own length (worked out from those times) follows. The sinks stop the sound where the file's bytes at its
# own byte rate end, and say so: to MP4 and WMV. Beside it the well-formed
# file that looks like it: a 60 s Matroska picture at 40 kbit/s with 3 s
# of 48 kHz PCM, whose bytes at the sound's rate hold 22 s, keeps every
# second of its picture (no other stream's rate bounds it).
case_header_times_run_away_bound() {
  local raw src=$WORK/sound.flv kind out type name settings held short=$WORK/short-sound.mkv
  raw=$(tc_raw 8 0)
  tc_quiet ffmpeg -nostdin -v error -y -i "$raw.wav" -c:a libmp3lame -ar 44100 -b:a 128k -f flv "$WORK/clean.flv" &&
    python3 "$TC_PATCH" flv-stretch "$WORK/clean.flv" "$src" 100 200 >/dev/null || { fail "could not make $src"; return; }
  # Four times what the bytes hold at the sound's 128 kbit/s.
  held=$(stat -c %s "$src" | awk '{ printf "%d", 4 * $1 / 16000 }')
  for kind in mp4 wmv; do
    read -r type name settings <<<"$(tc_target "$kind")"
    out=$WORK/bound-$kind.${name##*.}
    # shellcheck disable=SC2086 # the settings are words
    # (The source's stretched times are held against what was written: the
    # log names the loss, as the row wants.)
    LOSS_EXPECTED=1 run "$type" "$src" "$out" $settings --stop-past $((held + 30))
    grep -q "sound stream of the source .* ran past [0-9.]* s, more than the source can hold" "$WORK/run.log" ||
      fail "$kind: the log does not say where the source's times were cut"
    awk -v d="$(ffprobe -v error -show_entries format=duration -of default=nw=1:nk=1 "$out")" -v h="$held" \
      'BEGIN { exit !(d > h - 5 && d < h + 5) }' || fail "$kind: $out does not end where the source's bytes do ($held s)"
  done
  raw=$(tc_raw 60 0)
  tc_quiet ffmpeg -nostdin -v error -y -i "$raw.y4m" -t 3 -i "$raw.wav" -c:v libx264 -preset veryfast -b:v 40k -g 250 \
    -threads 1 -c:a pcm_s16le -ar 48000 "$short" || { fail "could not make $short"; return; }
  tc_manifest "$short.manifest" 0 "picture 0 60" "sound 0 3"
  for kind in mp4 wmv; do tc_row "$short" "$kind"; done
}

# Sound header values held against the stream's own evidence: a Matroska
# AAC track's SamplingFrequency 1e30 (its set-up data states 48 kHz; the
# run-away bound took the rate for one) and an ASF WMA stream's byte rate 16
# (its packets hold 16,000 bytes a second) convert whole with a line, as
# does an ASF whose two packet sizes disagree (its data object tells); an
# ASF sound whose format tag 0x161 became 2 (MS ADPCM, which its 10 bytes
# of set-up data are not) fails naming the sound. Beside them the
# look-alikes read with no such line: AAC at 96 kHz, MS ADPCM and PCM in
# ASF.
HDR_SOUND_LINES="its sampling frequency of\|its header's byte rate of\|does not fit its own format data\|state packets of"
case_header_times_sound_values() {
  local src
  src=$(tl_source mkv rate-1e30 "$TC_PATCH" bytes b588 0 2 8 0x46293E5939A08CEA) && {
    tl_each "$src" mp4
    hdr_said "Track 2: its sampling frequency of 1e+30 Hz is not what its codec's set-up data states (48000 Hz)"
    tl_each "$src" wmv
  }
  src=$(tl_source wmv rate-16 "$TC_PATCH" bytes 61010200 0 8 4 16 le) && {
    tl_each "$src" mp4
    hdr_said "Sound stream 0: its header's byte rate of 16 bytes/s is far from what its packets hold"
  }
  # The file properties' smallest packet size one more than its largest
  # (and its data object's packets): pictures were lost and sound played
  # twice.
  src=$(tl_source wmv packet "$TC_PATCH" bytes a1dcab8c47a9cf118ee400c00c205365 0 92 4 +1 le) && {
    tl_each "$src" mp4
    hdr_said "The file's properties state packets of 3201 and of 3200 bytes"
  }
  src=$(tl_source wmv tag-2 "$TC_PATCH" bytes 61010200 0 0 2 2 le) &&
    tc_row "$src" mp4 --fails "its format tag 0x0002 (MS ADPCM) does not fit its own format data"
  for src in "$(te_source aac96.mkv te_ffmpeg 4 -c:a aac -b:a 128k -ar 96000 -f matroska)" \
    "$(te_source adpcm.wmv te_ffmpeg 4 -c:v wmv2 -b:v 500k -c:a adpcm_ms -f asf)" \
    "$(te_source pcm.wmv te_ffmpeg 4 -c:v wmv2 -b:v 500k -c:a pcm_s16le -f asf)"; do
    tl_each "$src" mp4
    ! grep -q "$HDR_SOUND_LINES" "$WORK/run.log" || fail "$(basename "$src"): a well-formed header was mended"
  done
}

# hdr_vorbis_mkv OUT SECONDS: the material as H.264 and Vorbis, laced as
# mkvmerge laces it.
hdr_vorbis_mkv() {
  local raw
  raw=$(tc_raw "$2" 0) || return 1
  tc_quiet ffmpeg -nostdin -v error -y -i "$raw.y4m" -i "$raw.wav" -c:v libx264 -preset veryfast -g 25 \
    -c:a libvorbis -q:a 4 -threads 1 -f matroska "$1.ffmpeg.mkv" && tc_quiet mkvmerge -q -o "$1" "$1.ffmpeg.mkv" &&
    tc_manifest "$1.manifest" "$2"
}

# A laced Vorbis block's time 2 s after its cluster's start (it lies at
# 0.8 s), alone and with another block's lacing bits changed: the blocks
# before and after it and the frames' own samples place its sound, and the
# log says one time was judged so. Beside it the file whole, with no line.
case_header_times_mkv_vorbis_blocks() {
  local src
  src=$(te_source vorbis.mkv hdr_vorbis_mkv 8) || return
  tl_each "$src" mp4
  ! grep -q "time lay far from where the sound" "$WORK/run.log" || fail "vorbis.mkv: a well-formed time was judged"
  te_rows "$(te_damaged "$src" vorbis-time.mkv patch mkv-block-time 1 5 2000)" \
    "The sound stream's times: 1 time lay far from where the sound before and after it goes" mp4 wmv
  src=$(te_damaged "$src" vorbis-time-lacing.mkv patch mkv-block-time 1 5 2000) &&
    te_rows "$(te_damaged "$src" vorbis-lacing.mkv patch mkv-block-flags 1 12 0x86)" \
      "The sound stream's times: 1 time lay far from where the sound before and after it goes" mp4
}

# kill_series SIG DIR: a picture series of the long source (a picture every
# 100 ms) into DIR, sent SIG once five pictures are there; returns the
# program's exit status.
kill_series() {
  perl -e '$SIG{INT} = $SIG{HUP} = $SIG{TERM} = $SIG{QUIT} = "DEFAULT"; exec @ARGV' -- "$BIN" --type 10 \
    --source "$LONG" --target "$2/" --timeout 120 --set m_nSourceFormat=16384 --set m_nSourceWidth=176 \
    --set m_nSourceHeight=144 --set m_fDuration=40 --set "m_strPictureFolder=$2/" --set m_fPictureInterval=100 \
    "${@:3}" >"$WORK/run.log" 2>&1 &
  local pid=$!
  for _ in $(seq 600); do
    [ "$(find "$2" -name 'img_*.jpg' | wc -l)" -ge 5 ] && break
    sleep 0.05
  done
  [ "$(find "$2" -name 'img_*.jpg' | wc -l)" -ge 5 ] || fail "SIG$1: the series wrote no pictures"
  kill -s "$1" "$pid"
  wait "$pid"
}

# whole_pictures DIR: every picture of DIR is a whole JPEG (its end marker
# there, and it decodes).
whole_pictures() {
  local f
  for f in "$1"/img_*.jpg; do
    [ -e "$f" ] || continue
    [ "$(tail -c 2 "$f" | od -An -tx1 | tr -d ' ')" = ffd9 ] || fail "$f is not whole"
    ffmpeg -nostdin -v error -i "$f" -f null - || fail "$f does not decode"
  done
}

# A picture series that a signal ends: SIGINT, SIGTERM and SIGHUP take its
# pictures with it, as a movie target's temporary file goes; SIGKILL leaves
# only whole pictures under their names. The next series into the folder,
# replacing what is there, takes back what a killed series left (a
# picture's temporary file marked for it) and ends done.
case_pictures_signal_leaves_no_broken_picture() {
  make_long_source
  local dir=$WORK/series sig status
  mkdir -p "$dir"
  for sig in INT TERM HUP; do
    kill_series "$sig" "$dir"
    status=$?
    [ "$status" -eq $((128 + $(kill -l "$sig"))) ] || fail "SIG$sig: the program ended with $status, not by the signal"
    [ -z "$(ls -A "$dir")" ] || fail "SIG$sig left $(ls -A "$dir" | tr '\n' ' ')"
  done
  kill_series KILL "$dir"
  whole_pictures "$dir"
  local left
  left=$(find "$dir" -name '*.part' | wc -l)
  [ "$left" -le 1 ] || fail "SIGKILL left $left temporary pictures"
  # A killed series' temporary picture, marked for its picture and locked by
  # no job.
  echo "half a picture" >"$dir/img_2.jpg.part"
  python3 -c 'import os, sys; os.setxattr(sys.argv[1], "user.pellomar.target", sys.argv[2].encode())' \
    "$dir/img_2.jpg.part" "$dir/img_2.jpg" || fail "could not mark the leftover"
  run 10 "$MP2" "$dir/" "${SOURCE_SETS[@]}" --set "m_strPictureFolder=$dir/" --set m_fPictureInterval=1000 \
    --set m_bReplacePictures=1
  [ ! -e "$dir/img_1.jpg.part" ] && [ ! -e "$dir/img_2.jpg.part" ] ||
    fail "the series did not take back the temporary pictures of its names"
  # What is left is a killed series' temporary picture of a name this one did
  # not write, marked for it, as a movie's leftover stays until its target
  # is written again.
  local f
  for f in "$dir"/*.part; do
    [ -e "$f" ] || continue
    [ "$(python3 -c 'import os, sys; print(os.getxattr(sys.argv[1], "user.pellomar.target").decode())' "$f")" = \
      "${f%.part}" ] || fail "$f is no leftover of a picture"
  done
  whole_pictures "$dir"
}
