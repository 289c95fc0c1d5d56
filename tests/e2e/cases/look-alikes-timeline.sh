# Well-formed files that look like damage to the time line, made by the
# writers that make them, on the time-coded material (timecode.sh): a live
# stream's segments joined with one lost, an FLV whose clock starts an hour
# in, an Ogg file cut by oggz-chop, a picture that starts after the sound
# to still pictures. Beside them the damage they look like: three picture
# times of a transport stream stamped 0 (the clock jumps, damaged stamps
# and joins are rows of the matrix and of wild-timing.sh). Every row must
# bring each frame and second to its own place (tc-check).

# la_manifest OUT LINES...: the manifest of a source made here.
la_manifest() {
  local out=$1
  shift
  tc_manifest "$out.manifest" 0 "$@"
}

# Segments of 2 s of a live stream (GStreamer's hlssink2: H.264 and MP2 in
# a transport stream, its clock running on from segment to segment), joined
# with cat. One segment lost: every stream's clock steps 2 s at once with
# nothing between, a hole kept in place (the picture before held, silence)
# and said. All joined: the whole stream, nothing said.
case_la_lost_segment() {
  local raw dir=$WORK/hls kind
  raw=$(tc_raw 12 0)
  mkdir -p "$dir"
  # (It may hang at the end of the stream once it has written the list's
  # end: it is stopped after a while, and the list says whether it was done.)
  timeout 30 gst-launch-1.0 -q hlssink2 name=h location="$dir/seg%05d.ts" playlist-location="$dir/list.m3u8" \
    target-duration=2 max-files=0 playlist-length=0 filesrc location="$raw.y4m" ! y4mdec ! videoconvert ! \
    x264enc key-int-max=25 speed-preset=veryfast threads=1 ! h264parse ! h.video filesrc location="$raw.wav" ! \
    wavparse ! audioconvert ! avenc_mp2 ! mpegaudioparse ! h.audio >"$WORK/gst.log" 2>&1
  grep -q "ENDLIST" "$dir/list.m3u8" && [ -s "$dir/seg00005.ts" ] ||
    { cat "$WORK/gst.log"; fail "hlssink2 could not write six segments"; return 0; }
  cat "$dir"/seg0000[0-5].ts >"$WORK/whole.ts"
  la_manifest "$WORK/whole.ts" "picture 0 12" "sound 0 12"
  cat "$dir"/seg0000[0-1].ts "$dir"/seg0000[3-5].ts >"$WORK/lost.ts"
  la_manifest "$WORK/lost.ts" "picture 0 4" "picture 6 12" "sound 0 4" "sound 6 12"
  tc_row "$WORK/whole.ts" mp4
  ! grep -q "kept as a hole" "$WORK/run.log" || fail "whole.ts: the log says there is a hole"
  for kind in mp4 avi wmv; do
    tc_row "$WORK/lost.ts" "$kind"
    grep -q "steps ahead at once from 0:00:04.* to 0:00:06.000: .* kept as a hole" "$WORK/run.log" ||
      fail "lost.ts -> $kind: the log does not say the hole was kept"
  done
}

# An FLV of a live recording, its times from 3,600 s on (the ffmpeg tool's
# -output_ts_offset): it counts from its first tag, as the same file from
# 0 s does.
case_la_flv_late_clock() {
  local raw src=$WORK/late-clock.flv kind
  raw=$(tc_raw 8 0)
  # shellcheck disable=SC2086 # the codec settings are words
  tc_quiet ffmpeg -nostdin -v error -y -i "$raw.y4m" -i "$raw.wav" ${TC_FFMPEG[flv]} -output_ts_offset 3600 "$src" ||
    { fail "ffmpeg could not write $src"; return 0; }
  la_manifest "$src" "picture 0 8" "sound 0 8"
  for kind in mp4 avi wmv; do tc_row "$src" "$kind"; done
}

# An Ogg file (Theora with a key frame each 1.6 s, Vorbis) cut at 2 s by
# oggz-chop: it keeps the pages from the key frame at 1.6 s on, with their
# granules, and states the start in its Skeleton. The pictures from 2 s on
# are shown, those before decoded and left out; nothing is damaged.
case_la_ogg_cut() {
  local raw full=$WORK/full.ogg src=$WORK/chopped.ogg kind
  raw=$(tc_raw 8 0)
  tc_quiet ffmpeg -nostdin -v error -y -i "$raw.y4m" -i "$raw.wav" -c:v libtheora -g 40 -q:v 7 -c:a libvorbis \
    -q:a 4 -f ogg "$full" && tc_quiet oggz-chop -s 2 -o "$src" "$full" || { fail "oggz-chop could not cut $full"; return 0; }
  la_manifest "$src" "picture 2 8" "sound 2 8"
  for kind in mp4 avi flv; do
    tc_row "$src" "$kind"
    ! grep -q "damaged" "$WORK/run.log" || fail "chopped.ogg -> $kind: the log calls the cut file damaged"
  done
  tc_row "$src" wmv --known "the pictures before the start reach the ASF writer timed from 0 on, 0.4 s early"
}

# A picture that starts 2 s after the sound (Matroska, MP4, transport
# stream, by the ffmpeg tool's -itsoffset, its first picture not repeated
# in front): the still pictures of 0 s and
# 1 s show none yet, as the video targets show black there.
case_la_late_picture() {
  local sound pictures container src
  sound=$(tc_raw 8 0)
  pictures=$TC_SOURCES/raw-pictures-from-2.y4m
  [ -s "$pictures" ] || "$TC_GEN" picture "$pictures" 6 50 || { fail "tc-gen could not write $pictures"; return 0; }
  for container in mkv mp4 ts; do
    src=$WORK/late-picture.$container
    # shellcheck disable=SC2086 # the codec settings are words
    tc_quiet ffmpeg -nostdin -v error -y -itsoffset 2 -i "$pictures" -i "$sound.wav" -fps_mode passthrough \
      ${TC_FFMPEG[$container]} "$src" ||
      { fail "ffmpeg could not write $src"; continue; }
    la_manifest "$src" "picture 2 8" "sound 0 8"
    tc_row "$src" pictures
  done
  for kind in mp4 avi; do tc_row "$WORK/late-picture.ts" "$kind"; done
}

# Three picture times of a 3 s transport stream stamped 0, one after the
# other: the picture goes on where it was right after, so they are three
# damaged times, counted on from the picture before (not a jump of the
# picture that moves the rest of it).
case_la_ts_zeroed_stamps() {
  local clean src=$WORK/zeroed-stamps.ts kind
  clean=$(tc_source ts clean 3) || return 0
  python3 "$TC_DAMAGE" pes-some "$clean" "$src" v 0 20 21 22 >/dev/null || { fail "could not damage $clean"; return 0; }
  cp "$clean.manifest" "$src.manifest"
  for kind in mp4 avi mpeg; do
    tc_row "$src" "$kind"
    grep -q "far out of its run: its own step was taken instead (3 times)" "$WORK/run.log" ||
      fail "zeroed-stamps.ts -> $kind: the log does not say three times were damaged"
  done
}
