# MP4, MOV and 3GP times read by their standard before a repair rule looks
# at them, on the time-coded material (timecode.sh): tracks that an edit
# list starts late (an empty edit in front) beside the damaged time scales
# they look like (the badheader rows of cases/timecode.sh, the time-scale
# rows of cases/time-line.sh), a recording mended after a crash, a robust
# recording cut short, and header times checked against the streams' own
# (a movie time scale of 1, a sound edit's media time far in). Each row must
# bring every frame and second of the source to its own place (tc-check).
# The groups are tc_matrix_* and carry the "timecode" label.

# mt_source NAME MAKER ARGS...: prints the path of source NAME, made once
# for all the cases of a build by `MAKER ARGS... PATH` (which writes PATH
# and PATH.manifest).
MT_MAKERS=$(md5sum "${BASH_SOURCE[0]}" | cut -c1-8)
mt_source() {
  local name=$1 out
  shift
  # Named after the makers too, which this file holds.
  out=$TC_SOURCES/mt-$MT_MAKERS-$name
  (
    flock 9
    [ -s "$out" ] && [ -s "$out.manifest" ] && exit 0
    rm -f "$out" "$out.manifest"
    "$@" "$out" && [ -s "$out" ] && [ -s "$out.manifest" ]
  ) 9>"$out.lock" || { fail "could not make the source $name"; return 1; }
  echo "$out"
}

# mt_late CONTAINER "PICTURE" "SOUND" OUT: a picture and a sound track from
# the ffmpeg tool, each "SECONDS FIRST_SECOND AT" of the material (from
# FIRST_SECOND on) placed AT seconds on by -itsoffset: the muxer writes an
# empty edit in front. The manifest counts in the material's own seconds.
mt_late() {
  local container=$1 out=$4 p s
  read -r -a p <<<"$2"
  read -r -a s <<<"$3"
  local pic snd
  pic=$(tc_raw "${p[0]}" "${p[1]}") && snd=$(tc_raw "${s[0]}" "${s[1]}") || return 1
  # shellcheck disable=SC2086 # the codec settings are words
  tc_quiet ffmpeg -nostdin -v error -y -itsoffset "${p[2]}" -i "$pic.y4m" -itsoffset "${s[2]}" -i "$snd.wav" \
    -map 0:v -map 1:a -fps_mode passthrough ${TC_FFMPEG[$container]} "$out.tmp" || return 1
  mv "$out.tmp" "$out"
  tc_manifest "$out.manifest" 0 "picture ${p[1]} $((p[1] + p[0]))" "sound ${s[1]} $((s[1] + s[0]))"
}

# mt_gst_remux SOURCE OUT: SOURCE (H.264 and AAC in MP4) read by
# GStreamer's qtdemux and written again by its mp4mux, which writes the
# edit lists of its own for the tracks' first times.
mt_gst_remux() {
  local q="queue max-size-time=0 max-size-buffers=0 max-size-bytes=0"
  # shellcheck disable=SC2086 # the queue's settings are words
  tc_quiet gst-launch-1.0 -q filesrc location="$1" ! qtdemux name=d mp4mux name=m ! filesink location="$2.tmp" \
    d.video_0 ! h264parse ! $q ! m.video_0 d.audio_0 ! aacparse ! $q ! m.audio_0 || return 1
  mv "$2.tmp" "$2"
  cp "$1.manifest" "$2.manifest"
}

# The late starts: "CASE|PICTURE|SOUND" for mt_late. A track 3,600 s late
# cannot carry its material's own numbers (they end at 163 s): both tracks
# are that late together, and the checker finds where the first frame lies.
declare -A MT_LATE=(
  [sound8]="10 0 0|2 8 8"
  [picture8]="2 8 8|10 0 0"
  [both30]="10 30 30|10 30 30"
  [both100]="10 100 100|10 100 100"
  [both3600]="10 0 3600|10 0 3600"
)

# mt_late_source CONTAINER CASE: prints the path of that late source.
mt_late_source() {
  local container=$1 case=$2 picture sound ext=${1%%-*}
  IFS='|' read -r picture sound <<<"${MT_LATE[$case]}"
  if [ "$container" = mp4-gst ]; then
    local src
    src=$(mt_late_source mp4 "$case") || return 1
    mt_source "gst-$case.mp4" mt_gst_remux "$src"
  else
    mt_source "late-$case.$ext" mt_late "$container" "$picture" "$sound"
  fi
}

# mt_row SOURCE KIND [tc_row options]: a row that must also leave every
# track's time scale alone (the log tells of none replaced).
mt_row() {
  tc_row "$@"
  ! grep -q "time scale" "$WORK/run.log" || fail "$(basename "$1") -> $2: a time scale was replaced"
}

# mt_late_rows CASE "KINDS" "VARIANTS" [tc_row options]: the late source in
# MP4 to each target KIND, in each other container or writer VARIANT to MP4.
mt_late_rows() {
  local case=$1 kinds=$2 variants=$3 kind container
  shift 3
  for kind in $kinds; do mt_row "$(mt_late_source mp4 "$case")" "$kind" "$@"; done
  for container in $variants; do mt_row "$(mt_late_source "$container" "$case")" mp4 "$@"; done
}

case_tc_matrix_mp4_times_late_sound() { mt_late_rows sound8 "mp4 avi wmv" "mov 3gp mp4-gst"; }
case_tc_matrix_mp4_times_late_picture() { mt_late_rows picture8 "mp4 avi wmv" "mov 3gp mp4-gst"; }
case_tc_matrix_mp4_times_late_both() {
  mt_late_rows both30 "mp4 avi wmv" "mov 3gp mp4-gst"
  # Further in than a writer puts black or silence in front: the whole run
  # starts at 0, sound and picture together (an MP3 target's own delay
  # leaves no room for them to come apart).
  mt_late_rows both100 "mp4 avi flv" ""
}
# A movie whose first hour is empty is stated to last 3,610 s, which the
# progress may show before the tracks are placed: past that it runs away.
# (GStreamer's qtdemux does not read such a file.)
case_tc_matrix_mp4_times_late_hour() { mt_late_rows both3600 "mp4 wmv mpeg avi flv" "mov 3gp" --past 3620; }

# mt_qtmux OUT SETTINGS...: 8 s of the material through GStreamer's qtmux
# with SETTINGS (H.264 without reordered pictures, as live recorders
# write it, and AAC).
mt_qtmux() {
  local out=$1 raw
  shift
  raw=$(tc_raw 8 0) || return 1
  tc_quiet gst-launch-1.0 -q qtmux name=m "$@" ! filesink location="$out" filesrc location="$raw.y4m" ! y4mdec ! \
    videoconvert ! x264enc key-int-max=25 speed-preset=veryfast bframes=0 ! h264parse ! queue ! m. \
    filesrc location="$raw.wav" ! wavparse ! audioconvert ! avenc_aac ! aacparse ! queue ! m.
}

# mt_recovered OUT: a recording with qtmux's moov recovery file that
# stopped before its movie header was written (cut where the header
# begins), mended by qtmoovrecover: its sample-to-chunk tables name
# sample description 0.
mt_recovered() {
  local out=$1 at
  mt_qtmux "$out.rec.mov" moov-recovery-file="$out.mrf" || return 1
  at=$(python3 -c '
import struct, sys
data, at = open(sys.argv[1], "rb").read(), 0
while at + 8 <= len(data):
    size, kind = struct.unpack(">I4s", data[at:at + 8])
    if kind == b"moov" or size < 8:
        break
    at += size
print(at)' "$out.rec.mov") || return 1
  head -c "$at" "$out.rec.mov" >"$out.broken.mov"
  tc_quiet gst-launch-1.0 -q qtmoovrecover recovery-input="$out.mrf" broken-input="$out.broken.mov" \
    fixed-output="$out.tmp" || return 1
  rm -f "$out.rec.mov" "$out.broken.mov" "$out.mrf"
  mv "$out.tmp" "$out"
  tc_manifest "$out.manifest" 8
}

# mt_robust_cut OUT: a recording in qtmux's robust mode (its movie header
# reserved in front and brought up to date each second) cut at about 70 %:
# nine sound frames into the first sound chunk from there, which the movie
# header lists whole.
mt_robust_cut() {
  local out=$1 size at
  mt_qtmux "$out.whole.mov" reserved-max-duration=60000000000 reserved-moov-update-period=1000000000 || return 1
  size=$(stat -c %s "$out.whole.mov")
  at=$(ffprobe -v error -show_entries packet=codec_type,size,pos -of csv=p=0 "$out.whole.mov" | sort -t, -k3 -n |
    awk -F, -v from=$((size * 7 / 10)) '$3 >= from && $1 == "audio" && last != "audio" { chunk = 1 }
      chunk && $1 == "audio" && ++n == 9 { print $3 + $2; exit } { last = $1 }')
  [ -n "$at" ] || return 1
  tc_manifest "$out.manifest" 8
  tc_damage "$out.whole.mov" "$out" "$out.manifest" cut \
    "$(awk -v a="$at" -v s="$size" 'BEGIN { printf "%.9f", (a + 0.5) / s }')"
}

# mt_sound_reaches SOURCE OUTPUT: the output's sound goes on to where the
# source's sound ends within its bytes (the damage window of a cut leaves
# 0.2 s the checker does not see), by the tones heard.
mt_sound_reaches() {
  local held heard
  held=$(ffprobe -v error -select_streams a:0 -show_entries packet=pts_time,duration_time,pos,size -of csv=p=0 \
    "$1" 2>/dev/null | awk -F, -v bytes="$(stat -c %s "$1")" \
    '$3 + $4 <= bytes && $1 + $2 > end { end = $1 + $2 } END { printf "%.3f", end }')
  heard=$("$TC_CHECK" --verbose "$2" | awk '/^sound [0-9.]+-[0-9.]+ s: second/ { split($2, a, "-"); end = a[2] + 0 }
    END { printf "%.3f", end }')
  echo "sound held to $held s, heard to $heard s"
  awk -v h="$held" -v e="$heard" 'BEGIN { exit !(e >= h - 0.1) }' ||
    fail "$(basename "$2"): the sound stops at $heard s, the source holds it to $held s"
}

case_tc_matrix_mp4_times_recovered() {
  local src kind
  src=$(mt_source recovered.mov mt_recovered) || return 0
  for kind in mp4 avi wmv; do mt_row "$src" "$kind"; done
  grep -q "named sample description 0" "$WORK/run.log" || fail "the log does not say how description 0 was read"
}

case_tc_matrix_mp4_times_robust_cut() {
  local src kind
  src=$(mt_source robust-cut.mov mt_robust_cut) || return 0
  for kind in mp4 avi wmv; do
    mt_row "$src" "$kind"
    mt_sound_reaches "$src" "$WORK/$(basename "${src%.*}")-$kind/$(tc_target "$kind" | cut -d' ' -f2)"
  done
}

# mt_told_once TEXT: the job's log says TEXT once.
mt_told_once() { [ "$(grep -c "$1" "$WORK/run.log")" = 1 ] || fail "the log does not say once: $1"; }

# The movie header's time scale 1 (was 1000) in MP4 and MOV (tl_source,
# cases/time-line.sh): the tracks' own times decide, for the probe as for
# the job, and the log says so once. A picture-only movie whose scale is a
# quarter of its own gives two lengths that each could be right: the job
# fails naming the fields.
case_tc_matrix_mp4_times_movie_scale() {
  local container kind src raw out=$WORK/mt-picture-only.mp4
  for container in mp4 mov; do
    src=$(tl_source "$container" movie-scale-1 "$TC_PATCH" mp4-movie-timescale 1) || continue
    for kind in mp4 avi; do
      tc_row "$src" "$kind"
      grep -q "25.000 frames/s, 8.000 s" "$WORK/run.log" || fail "$(basename "$src"): the probe's length is not 8 s"
      mt_told_once "The movie header's time scale 1 puts every track far from"
    done
  done
  raw=$(tc_raw 8 0)
  # shellcheck disable=SC2086 # the codec settings are words
  tc_quiet ffmpeg -nostdin -v error -y -i "$raw.y4m" ${TC_FFMPEG[mp4]} "$out.clean.mp4" &&
    python3 "$TC_PATCH" mp4-movie-timescale "$out.clean.mp4" "$out" 250 >/dev/null || fail "could not make $out"
  tc_manifest "$out.manifest" 0 "picture 0 8"
  tc_row "$out" mp4 --fails "the movie header's time scale (mvhd) and of 8.0 s by its media header's (mdhd)"
}

# The movie's and the picture track's stated lengths damaged (0xFFFFFFF0
# units, GStreamer's and the ffmpeg tool's files): the movie is as long as
# its tracks play, for the probe as for the job, said once; no source is
# said to have ended short.
case_tc_matrix_mp4_times_stated_length() {
  local container src
  for container in mp4 mp4-gst; do
    src=$(tl_source "$container" stated-length "$TC_PATCH" mp4-duration 0 0xFFFFFFF0) || continue
    tc_row "$src" wmv
    grep -qE "frames/s, 8\.0[0-9]* s" "$WORK/run.log" || fail "$(basename "$src"): the probe's length is not 8 s"
    mt_told_once "far from what its tracks' samples play (8.0 s): it is as long as they play"
    ! grep -q "The source ended at" "$WORK/run.log" || fail "$(basename "$src"): the log says the source ended short"
  done
}

# The sound track's edit starting its media 100,000 units (2.08 s) in, so
# that what it plays runs past the sound's end: the sound plays from its
# media's start, and the log says so once.
case_tc_matrix_mp4_times_edit_media_time() {
  local container kind src
  for container in mp4 mov; do
    src=$(tl_source "$container" edit-time "$TC_PATCH" mp4-edit-time 1 100000) || continue
    for kind in mp4 avi; do
      [ "$container $kind" != "mov avi" ] || continue
      tc_row "$src" "$kind"
      mt_told_once "an edit whose media time put what it plays past the end"
    done
  done
}

# mt_trim EDITS OUT: 12 s of media holding source seconds 0-4, two seconds
# of other material (frames 4000-4049, the tones of seconds 160-161), then
# seconds 4-10, with a key frame every 1.6 s (none where the other material
# ends); every track's edit list made EDITS by tc-patch.py. "0:4,6:6" is a
# trim as editors write it: the movie is seconds 0-10 of the source.
mt_trim() {
  local a b c
  a=$(tc_raw 4 0) && b=$(tc_raw 2 160) && c=$(tc_raw 6 4) || return 1
  tc_quiet ffmpeg -nostdin -v error -y -i "$a.y4m" -i "$b.y4m" -i "$c.y4m" -i "$a.wav" -i "$b.wav" -i "$c.wav" \
    -filter_complex "[0:v][3:a][1:v][4:a][2:v][5:a]concat=n=3:v=1:a=1[v][a]" -map "[v]" -map "[a]" -c:v libx264 \
    -preset veryfast -g 40 -keyint_min 40 -sc_threshold 0 -c:a aac -b:a 128k -threads 1 -f mp4 "$2.media.mp4" &&
    python3 "$TC_PATCH" mp4-edits "$2.media.mp4" "$2" all "$1" >/dev/null || return 1
  rm -f "$2.media.mp4"
  tc_manifest "$2.manifest" 10
}

# A trim leaves its part out of picture and sound, in MP4 and AVI: the
# pictures after it are decoded from the key frame before it and shown from
# where it ends. Beside it, two edits that follow each other play the
# material whole.
case_tc_matrix_mp4_times_trim() {
  local src kind clean
  src=$(mt_source trim.mp4 mt_trim "0:4,6:6") || return 0
  for kind in mp4 avi; do mt_row "$src" "$kind"; done
  clean=$(tc_source mp4 clean) || return 0
  src=$(mt_source split.mp4 mt_edits "$clean" "0:3,3:5") && mt_row "$src" mp4
}

# mt_edits SOURCE EDITS OUT: SOURCE with every track's edit list made EDITS.
mt_edits() { python3 "$TC_PATCH" mp4-edits "$1" "$3" all "$2" >/dev/null && cp "$1.manifest" "$3.manifest"; }

# mt_slow BFRAMES OUT: one picture a second for 12 s (frame N at N s: the
# manifest's rate is 1) in H.264 with BFRAMES reordered pictures (the
# muxer's edit skips their delay, 2 s), and the sound.
mt_slow() {
  local raw
  raw=$(tc_raw 12 0) || return 1
  tc_quiet ffmpeg -nostdin -v error -y -i "$raw.y4m" -i "$raw.wav" -vf "select='lt(n\,12)',setpts=N/TB,settb=1" \
    -r 1 -c:v libx264 -preset veryfast -g 4 -x264-params "bframes=$1:b-adapt=0" -c:a aac \
    -b:a 128k -threads 1 -f mp4 "$2" || return 1
  printf 'rate 1\npicture 0 12\nsound 0 12\n' >"$2.manifest"
}

# An edit that skips the reorder delay of a slow picture stream shows the
# pictures where they belong (its media time is held against where they
# are shown, not decoded); the same stream without reordering beside it.
case_tc_matrix_mp4_times_slow_reorder() {
  local src kind
  src=$(mt_source slow-b2.mp4 mt_slow 2) || return 0
  for kind in mp4 avi; do
    mt_row "$src" "$kind"
    ! grep -q "an edit whose media time" "$WORK/run.log" || fail "$(basename "$src") -> $kind: the edit was mended"
  done
  src=$(mt_source slow-b0.mp4 mt_slow 0) && mt_row "$src" mp4
}

# mt_mp3 STSC OUT: the material with MP3 sound in MOV; with STSC its sound
# track's sample-to-chunk table made STSC, as libquicktime writes it
# (sound samples counted into chunks that hold one MP3 frame each).
mt_mp3() {
  local raw
  raw=$(tc_raw 8 0) || return 1
  tc_quiet ffmpeg -nostdin -v error -y -i "$raw.y4m" -i "$raw.wav" -c:v mpeg4 -g 25 -q:v 4 -c:a libmp3lame \
    -b:a 128k -threads 1 -f mov "$2.mov" || return 1
  if [ "$1" = - ]; then mv "$2.mov" "$2"; else python3 "$TC_PATCH" mp4-stsc "$2.mov" "$2" 1 "$1" && rm "$2.mov"; fi &&
    tc_manifest "$2.manifest" 8
}

# The chunks of such a table are read by their frames, and the log says so
# once; a well-formed MP3 movie beside it is read by its table, saying
# nothing.
case_tc_matrix_mp4_times_mp3_chunks() {
  local src kind
  src=$(mt_source lqt-mp3.mov mt_mp3 "1:1153,150:2305") || return 0
  for kind in mp4 avi; do
    mt_row "$src" "$kind"
    mt_told_once "sample-to-chunk table that counted more samples into its chunks"
  done
  src=$(mt_source mp3.mov mt_mp3 -) || return 0
  mt_row "$src" mp4
  ! grep -q "sample-to-chunk" "$WORK/run.log" || fail "$(basename "$src"): its table was mended"
}
