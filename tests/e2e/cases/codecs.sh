# A codec read in one container is read in every container that carries it,
# at its shape and with all its channels; one that is not read is named.
# Sourced by e2e_case.sh.

# DV of a type-1 AVI (picture and sound in one interleaved stream, as
# capture programs write it) through the platform's DV splitter, beside the
# type-2 AVI of the same material, which the AVI splitter reads alone.
case_codecs_dv_avi() {
  tc_row "$(tc_source avi-dv1 clean)" mp4
  tc_row "$(tc_source avi-dv1 clean)" wmv
  tc_row "$(tc_source avi-dv2 clean)" mp4
}

# IMA4 in a version-0 sound description (packets of 64 samples in 34 bytes
# a channel, as the codec has them; the description says nothing of it),
# and G.711 sound, read in AVI and WAV files, in QuickTime. The version-1
# description of IMA4: case_ima4_sound_to_mp4.
case_codecs_ima4_v0() {
  tc_row "$(tc_source mov-ima4v0 clean)" mp4
  tc_row "$(tc_source mov-ima4v0 clean)" avi
  tc_row "$(tc_source mov-ulaw clean)" mp4
}

# AAC of 3, 4 and 8 channels, mixed down to the target's.
case_codecs_aac_channels() {
  tc_row "$(tc_source mp4-aac3 clean)" mp4
  tc_row "$(tc_source mp4-aac3 clean)" 3gp
  tc_row "$(tc_source mp4-aac4 clean)" avi
  tc_row "$(tc_source mp4-aac4 clean)" wmv
  tc_row "$(tc_source mp4-aac8 clean)" mp4
  tc_row "$(tc_source mp4-aac8 clean)" dvd
}

# shape_wide_source NAME FFMPEG_OPTIONS...: 2 s of a 16:9 picture stored at
# 720x576 (pixels of 64:45) with a white square, written by the ffmpeg
# tool with the options given.
shape_wide_source() {
  local out=$WORK/$1
  shift
  local picture="color=c=black:size=1024x576:rate=25:duration=2,drawbox=x=362:y=138:w=300:h=300:c=white:t=fill"
  ffmpeg -nostdin -v error -y -f lavfi -i "$picture,scale=720:576,setsar=64/45" \
    -f lavfi -i "sine=f=440:d=2:sample_rate=48000" -ac 2 "$@" "$out" || fail "ffmpeg could not write $out"
  echo "$out"
}

# 16:9 DV (its frames' display mode) and MPEG-4 Part 2 (its video object
# layer's pixel shape) in AVI, where the container states no shape, and
# H.264 whose pictures alone state it: the square stays square.
case_codecs_shape() {
  local dv dv2 mpeg4 h264
  dv=$(shape_wide_source wide.dv -c:v dvvideo -pix_fmt yuv420p -c:a pcm_s16le -f dv)
  dv2=$(shape_wide_source wide-dv2.avi -c:v dvvideo -pix_fmt yuv420p -c:a pcm_s16le)
  python3 "$TC_DV_AVI" "$dv" "$WORK/wide-dv1.avi" || fail "dv-avi.py could not write wide-dv1.avi"
  mpeg4=$(shape_wide_source wide-mpeg4.avi -c:v mpeg4 -q:v 3 -c:a libmp3lame)
  h264=$(shape_wide_source wide-h264.avi -c:v libx264 -preset veryfast -pix_fmt yuv420p -c:a libmp3lame)
  local mp4=(--set m_nWidth=320 --set m_nHeight=240 --set m_nVideoCodec=2 --set m_nFrameRateIndex=1
             --set m_nSampleRate=44100)
  aspect_row "$WORK/wide-dv1.avi" 512 720 576 8 "$WORK/dv1.mp4" "${mp4[@]}"
  aspect_row "$dv2" 512 720 576 8 "$WORK/dv2.mp4" "${mp4[@]}"
  aspect_row "$mpeg4" 512 720 576 8 "$WORK/mpeg4.mp4" "${mp4[@]}"
  aspect_row "$mpeg4" 512 720 576 5 "$WORK/mpeg4.3gp" --set m_nWidth=176 --set m_nHeight=144 --set m_nVideoCodec=1 \
    --set m_nFrameRateIndex=3 --set m_nSampleRate=8000 --set m_nChannels=1 --set m_nAudioCodec=0 --set m_nProfile=0
  aspect_row "$h264" 512 720 576 8 "$WORK/h264.mp4" "${mp4[@]}"
  aspect_row "$h264" 512 720 576 1 "$WORK/h264.wmv" --set m_nWmProfile=1
  local dvd=(--set m_nMpegKind=4 --set m_nTvStandard=0)
  aspect_row "$WORK/wide-dv1.avi" 512 720 576 3 "$WORK/dv1.mpg" "${dvd[@]}"
  aspect_row "$mpeg4" 512 720 576 3 "$WORK/mpeg4.mpg" "${dvd[@]}"
  aspect_row "$h264" 512 720 576 3 "$WORK/h264.mpg" "${dvd[@]}"
  # Known by the first picture, a 16:9 picture makes a 16:9 DVD.
  local dvd_file
  for dvd_file in mpeg4.mpg h264.mpg; do
    [ "$(probe "$WORK/$dvd_file" stream=display_aspect_ratio v:0)" = 16:9 ] || fail "$dvd_file: not a 16:9 DVD"
  done
}

# A picture whose pixels turn from square to 64:45 while it plays (two
# transport streams of picture alone joined): the square of the second part
# stays square.
case_codecs_shape_change() {
  local square="color=c=black:size=720x576:rate=25:duration=2,drawbox=x=210:y=138:w=300:h=300:c=white:t=fill"
  ffmpeg -nostdin -v error -y -f lavfi -i "$square" -c:v libx264 -preset veryfast -pix_fmt yuv420p -f mpegts \
    "$WORK/square.ts" || fail "ffmpeg could not write square.ts"
  shape_wide_source wide.ts -c:v libx264 -preset veryfast -pix_fmt yuv420p -an -output_ts_offset 2 >/dev/null
  cat "$WORK/square.ts" "$WORK/wide.ts" >"$WORK/joined.ts"
  run 8 "$WORK/joined.ts" "$WORK/joined.mp4" --set m_nWidth=320 --set m_nHeight=240 --set m_nVideoCodec=2 \
    --set m_nFrameRateIndex=1 --set m_nSampleRate=44100
  local box
  box=$(ffmpeg -nostdin -v info -ss 3.5 -i "$WORK/joined.mp4" -map 0:v:0 -vf "cropdetect=round=1:skip=0" -frames:v 3 \
    -f null - 2>&1 | sed -n 's/.* x1:\([0-9]*\) x2:\([0-9]*\) y1:\([0-9]*\) y2:\([0-9]*\) .*/\1 \2 \3 \4/p' | tail -n 1)
  echo "joined.mp4 at 3.5 s: the square spans $box"
  awk -v b="$box" 'BEGIN { split(b, e, " "); s = (e[2] - e[1] + 1) / (e[4] - e[3] + 1); exit !(s > 0.97 && s < 1.03) }' ||
    fail "joined.mp4: the square of the second part is not square ($box)"
}

# named_row SOURCE TEXT: the job fails, its log naming the source's codec.
named_row() {
  "$BIN" --type 8 --source "$1" --target "$WORK/named.mp4" --timeout 60 >"$WORK/run.log" 2>&1
  cat "$WORK/run.log"
  grep -qx "job result: failed" "$WORK/run.log" || fail "$1: the job should fail"
  grep -qF "$2" "$WORK/run.log" || fail "$1: the log does not say '$2'"
  no_sanitizer_report
}

# Codecs no decoder here reads, named in words a user knows: uncompressed
# RGB ('raw ') in QuickTime and AVI, a raw DV file. DV in QuickTime:
# case_undecoded_picture_is_named.
case_codecs_named() {
  local picture="testsrc2=size=160x120:rate=25:duration=1"
  ffmpeg -nostdin -v error -y -f lavfi -i "$picture" -c:v rawvideo -pix_fmt rgb24 "$WORK/raw.mov" &&
    ffmpeg -nostdin -v error -y -f lavfi -i "$picture" -c:v rawvideo -pix_fmt bgr24 "$WORK/dib.avi" &&
    ffmpeg -nostdin -v error -y -f lavfi -i "$picture" -s 720x576 -pix_fmt yuv420p -c:v dvvideo -f dv "$WORK/raw.dv" ||
    fail "ffmpeg could not write the sources"
  # The same pixels with the code 'raw ' in the bitmap header.
  python3 "$TC_PATCH" bytes "$WORK/dib.avi" "$WORK/raw.avi" 73747266 0 24 4 0x20776172 le >/dev/null ||
    fail "could not patch raw.avi"
  named_row "$WORK/raw.mov" "(uncompressed RGB (raw)) could not be decoded"
  named_row "$WORK/raw.avi" "(uncompressed RGB (raw)) could not be decoded"
  named_row "$WORK/raw.dv" "The file is a raw DV stream (DV video"
}
