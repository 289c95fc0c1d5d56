# Time as screen recorders, encoders with their own time base and cutting
# tools write it, on the time-coded material (timecode.sh), each to MP4 and
# one other target; every row must bring each frame and second of the
# source to its own place (tc-check) and, the sources being whole, leave
# no length line. Beside the damage a rule mends (a Matroska cluster time
# zeroed), the well-formed files that look like damage: pictures far apart
# in decoding order, a header frame rate the granules contradict, a cut
# that keeps a key picture before its start, a last picture that lasts a
# second. (la_manifest is look-alikes-timeline.sh's.)

# A screen recording (H.264 with B-frames, a picture only when the screen
# changes: at 5, 7 and 9 s between 3 and 11 s, sound throughout) in
# Matroska and AVI: the pictures past each gap come in decoding order
# before those they are shown after, seconds apart. In AVI, which times
# pictures in decoding order, the B-frames are one picture deep (a deeper
# delay shows the picture that late, as the ffmpeg tool reads it too). A
# picture each second with B-frames (Matroska, its default frame time that
# of 25 frames/s) is reordered across seconds as well.
case_rec_screen_recording() {
  local raw container src kind shown
  raw=$(tc_raw 15 0)
  shown="select='lt(n\,75)+eq(n\,125)+eq(n\,175)+eq(n\,225)+gte(n\,275)'"
  for container in mkv avi; do
    src=$WORK/screen.$container
    local pyramid=normal
    [ "$container" = mkv ] || pyramid=none
    tc_quiet ffmpeg -nostdin -v error -y -i "$raw.y4m" -i "$raw.wav" -vf "$shown" -fps_mode passthrough \
      -c:v libx264 -preset veryfast -bf 3 -x264-params b-pyramid=$pyramid -g 250 -threads 1 \
      -c:a libmp3lame -b:a 128k "$src" || { fail "ffmpeg could not write $src"; continue; }
    la_manifest "$src" "picture 0 3" "picture 5 5.04" "picture 7 7.04" "picture 9 9.04" "picture 11 15" \
      "sound 0 15"
    for kind in mp4 wmv; do tc_row "$src" "$kind"; done
  done
  # In MP4 a sample's duration is its step in decoding order: pictures
  # shown irregularly (1, 0.4, 2 and 0.2 s apart) get lengths that reach
  # past the next one shown, and a last picture 6 s after the one before
  # (shown long after its decoding time, the edit starting the media late)
  # is one, not a damaged time: each stays at its own time, to WMV too.
  local picked="select='lt(n\,75)+eq(n\,100)+eq(n\,110)+eq(n\,160)+eq(n\,165)+eq(n\,170)+eq(n\,190)+eq(n\,220)"
  local end
  for end in run last; do
    src=$WORK/screen-$end.mp4
    local tail="+gte(n\,275)'" closing="picture 11 15"
    [ "$end" = run ] || { tail="+eq(n\,370)'"; closing="picture 14.8 14.84"; }
    tc_quiet ffmpeg -nostdin -v error -y -i "$raw.y4m" -i "$raw.wav" -vf "$picked$tail" -fps_mode passthrough \
      -c:v libx264 -preset veryfast -bf 3 -g 250 -threads 1 -c:a aac -b:a 128k "$src" ||
      { fail "ffmpeg could not write $src"; continue; }
    la_manifest "$src" "picture 0 3" "picture 4 4.04" "picture 4.4 4.44" "picture 6.4 6.44" "picture 6.6 6.64" \
      "picture 6.8 6.84" "picture 7.6 7.64" "picture 8.8 8.84" "$closing" "sound 0 15"
    for kind in mp4 wmv; do tc_row "$src" "$kind"; done
  done
  src=$WORK/one-a-second.mkv
  tc_quiet ffmpeg -nostdin -v error -y -i "$raw.y4m" -i "$raw.wav" -vf "select='not(mod(n\,25))+gte(n\,350)'" \
    -fps_mode passthrough -c:v libx264 -preset veryfast -bf 3 -g 250 -threads 1 -c:a aac -b:a 128k "$src" ||
    { fail "ffmpeg could not write $src"; return; }
  local lines=() s
  for s in $(seq 0 13); do lines+=("picture $s $s.04"); done
  la_manifest "$src" "${lines[@]}" "picture 14 15" "sound 0 15"
  for kind in mp4 avi; do tc_row "$src" "$kind"; done
}

# Theora written with a time base of 1/1000 s: its header says 1000
# frames/s while its granules put a picture every 40 ms (the sound from
# 1 s): the granules time it, said once. Cut by oggz-chop at 3 s, a
# GStreamer Theora stream keeps its key picture of 2.56 s, which its page
# ends behind other pictures: the pictures from 3 s on are decoded from it.
case_rec_ogg() {
  local raw src=$WORK/base-1000.ogg full=$WORK/gst.ogg cut=$WORK/gst-cut.ogg kind
  raw=$(tc_raw 8 0)
  tc_quiet ffmpeg -nostdin -v error -y -i "$raw.y4m" -ss 1 -itsoffset 1 -i "$raw.wav" -enc_time_base:v 1:1000 \
    -fps_mode passthrough -c:v libtheora -g 1000 -q:v 7 -c:a libvorbis -q:a 4 "$src" ||
    { fail "ffmpeg could not write $src"; return; }
  la_manifest "$src" "picture 0 8" "sound 1 8"
  for kind in mp4 avi; do
    tc_row "$src" "$kind"
    [ "$(grep -c "header frame rate of 1000 frames/s is far from the spacing of its own granule times (40 ms)" \
      "$WORK/run.log")" = 1 ] || fail "base-1000.ogg -> $kind: the log does not say once that the granules time it"
  done
  tc_quiet gst-launch-1.0 -q oggmux name=m ! filesink location="$full" filesrc location="$raw.y4m" ! y4mdec ! \
    videoconvert ! theoraenc ! queue ! m. filesrc location="$raw.wav" ! wavparse ! audioconvert ! vorbisenc ! \
    queue ! m. && tc_quiet oggz-chop -s 3 -o "$cut" "$full" || { fail "could not cut $full"; return; }
  la_manifest "$cut" "picture 3 8" "sound 3 8"
  for kind in mp4 avi; do
    tc_row "$cut" "$kind"
    ! grep -qE "damaged|nothing usable" "$WORK/run.log" || fail "gst-cut.ogg -> $kind: the log calls the cut file damaged"
  done
}

# Matroska: clusters of 2 s, the second's time damaged (2000 -> 0): the
# clusters around it place it, and nothing is kept as a hole (the stretch
# a live recording lost is la_lost_segment's). A file timed by
# BlockDuration alone (GStreamer, no default frame time) whose last picture
# lasts 1.04 s keeps it whole.
case_rec_matroska() {
  local raw src=$WORK/clusters.mkv bad=$WORK/cluster-zero.mkv kind
  raw=$(tc_raw 6 0)
  tc_quiet ffmpeg -nostdin -v error -y -i "$raw.y4m" -i "$raw.wav" -c:v libx264 -preset veryfast -g 50 -threads 1 \
    -c:a aac -b:a 128k -cluster_time_limit 2000 "$src" && python3 "$TC_PATCH" mkv-cluster-time "$src" "$bad" 1 0 \
    >/dev/null || { fail "could not make $bad"; return; }
  la_manifest "$bad" "picture 0 6" "sound 0 6"
  for kind in mp4 avi; do
    tc_row "$bad" "$kind"
    ! grep -q "kept as a hole" "$WORK/run.log" || fail "cluster-zero.mkv -> $kind: the log keeps a hole"
  done
  local first=$WORK/last-long.ffmpeg.mkv timed=$WORK/durations.mkv last=$WORK/last-long.mkv n
  raw=$(tc_raw 8 0)
  # Pictures of 0-4 s; the last block's BlockDuration (in the 10 ms units
  # the writer is told to use) 4 -> 104.
  tc_quiet ffmpeg -nostdin -v error -y -i "$raw.y4m" -i "$raw.wav" -t 5.04 -vf "select='lte(n\,100)'" \
    -fps_mode passthrough -c:v libx264 -preset veryfast -bf 0 -threads 1 -c:a aac "$first" &&
    tc_quiet timeout 60 gst-launch-1.0 -q filesrc location="$first" ! matroskademux name=d matroskamux name=m \
      timecodescale=10000000 ! filesink location="$timed" d.video_0 ! queue max-size-time=0 max-size-buffers=0 \
      max-size-bytes=0 ! h264parse ! capssetter caps="video/x-h264,framerate=(fraction)0/1" ! m.video_0 d.audio_0 ! \
      queue max-size-time=0 max-size-buffers=0 max-size-bytes=0 ! aacparse ! m.audio_0 ||
    { fail "could not make $timed"; return; }
  n=$(python3 -c 'import sys; print(open(sys.argv[1], "rb").read().count(bytes.fromhex("9b8104")) - 1)' "$timed")
  python3 "$TC_PATCH" bytes "$timed" "$last" 9b8104 "$n" 2 1 104 >/dev/null || { fail "could not patch $timed"; return; }
  la_manifest "$last" "picture 0 4.04" "sound 0 5.04"
  for kind in mp4 avi wmv; do tc_row "$last" "$kind"; done
  # WMV keeps the pictures' own times: the last one reaches the writer with
  # its own 1.04 s, and the file shows it to its end, with its sound or
  # (the same pictures alone) without.
  near "last-long.mkv -> wmv: the picture's end" \
    "$(probe "$WORK/last-long-wmv/out.wmv" stream=duration v:0)" 5.04 0.1
  timed=$WORK/durations-alone.mkv last=$WORK/last-long-alone.mkv
  tc_quiet timeout 60 gst-launch-1.0 -q filesrc location="$first" ! matroskademux name=d matroskamux name=m \
    timecodescale=10000000 ! filesink location="$timed" d.video_0 ! queue ! h264parse ! \
    capssetter caps="video/x-h264,framerate=(fraction)0/1" ! m.video_0 && python3 "$TC_PATCH" bytes "$timed" "$last" \
    9b8104 "$(python3 -c 'import sys; print(open(sys.argv[1], "rb").read().count(bytes.fromhex("9b8104")) - 1)' \
    "$timed")" 2 1 104 >/dev/null || { fail "could not make $last"; return; }
  la_manifest "$last" "picture 0 4.04"
  tc_row "$last" wmv --no-sound
  near "last-long-alone.mkv -> wmv: the picture's end" \
    "$(probe "$WORK/last-long-alone-wmv/out.wmv" stream=duration v:0)" 5.04 0.1
}
