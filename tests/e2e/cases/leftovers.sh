# Time-coded rows (timecode.sh) of faults left by the earlier rounds on the
# time line, each beside the well-formed file that looks like it: every row
# must bring each frame and second of its source to its own place
# (tc-check).

# lo_manifest OUT LINES...: the manifest of a source made here.
lo_manifest() {
  local out=$1
  shift
  tc_manifest "$out.manifest" 0 "$@"
}

# The first three picture times of a 3 s transport stream stamped 0: the
# file starts where its streams go on (not at the zero, which would put
# black and silence in front of the whole file), and the three pictures
# are counted on as damaged times are. Beside it a title picture shown
# alone 2 s before the rest, the sound starting with the rest: its time
# is the file's start.
case_lo_ts_zeroed_first_stamps() {
  local title=$WORK/title.ts start0=$WORK/start0.ts pictures sound kind
  la_zeroed_rows zeroed-first 0 1 2 || return 0
  pictures=$(tc_raw 6 0) && sound=$(tc_raw 4 2) || return 0
  # shellcheck disable=SC2086 # the codec settings are words
  tc_quiet ffmpeg -nostdin -v error -y -i "$pictures.y4m" -itsoffset 2 -i "$sound.wav" -map 0:v -map 1:a \
    -vf "select='eq(n\,0)+gte(n\,50)'" -fps_mode passthrough ${TC_FFMPEG[ts]} "$title" ||
    { fail "ffmpeg could not write $title"; return 0; }
  lo_manifest "$title" "picture 0 0.04" "picture 2 6" "sound 2 6"
  for kind in mp4 avi; do
    tc_row "$title" "$kind"
    ! grep -q "far out of its run" "$WORK/run.log" || fail "title.ts -> $kind: a time was taken for damaged"
  done
  # A stream that truly starts at 0, its pictures reordered (B frames) from
  # the start: nothing is damaged.
  tc_quiet ffmpeg -nostdin -v error -y -i "$pictures.y4m" -itsoffset 2 -i "$sound.wav" -map 0:v -map 1:a \
    -c:v mpeg2video -g 25 -bf 2 -b:v 500k -c:a mp2 -b:a 192k -muxdelay 0 -muxpreload 0 -f mpegts "$start0" ||
    { fail "ffmpeg could not write $start0"; return 0; }
  lo_manifest "$start0" "picture 0 6" "sound 2 6"
  for kind in mp4 mpeg; do
    tc_row "$start0" "$kind"
    ! grep -q "far out of its run" "$WORK/run.log" || fail "start0.ts -> $kind: a time was taken for damaged"
  done
}

# The length an MP3 by lame is probed at, CBR and VBR at two rates: its
# info frame holds no sound, and the encoder's delay and padding its LAME
# tag states are taken off, so 8 s of sound last 8 s.
case_lo_mp3_length() {
  local raw src mode rate length
  raw=$(tc_raw 8 0)
  for mode in "-b 128" "-V 4"; do
    for rate in 48 22.05; do
      src=$(la_source "lame-${mode// /}-$rate.mp3" 8)
      # shellcheck disable=SC2086 # the mode is words
      tc_quiet lame --quiet $mode --resample "$rate" "$raw.wav" "$src" || { fail "lame could not write $src"; continue; }
      tc_row "$src" mp4
      length=$(sed -E -n 's/^probe: .*frames\/s, ([0-9.]+) s(,.*)?$/\1/p' "$WORK/run.log")
      awk -v l="$length" 'BEGIN { exit !(l >= 7.99 && l <= 8.01) }' ||
        fail "$(basename "$src"): probed at ${length:-no length} s for 8 s of sound"
    done
  done
}
