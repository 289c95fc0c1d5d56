# Time-coded rows of bare sound files that hold what their standards allow
# and look like something else (sourced by e2e_case.sh; one function per
# case): MP3 files whose info frame and LAME tag say where the sound begins
# and ends (alone, and two joined and mended), MP3 files and an AC-3 file
# with padding or a tag in front of the first frame, and sound without
# picture to WMV, whose sound encoder primes its decoder before the start.
# Each goes to MP4 and two other targets that take sound alone; every
# second of sound must come out at its own time (tc-check).

# la_source NAME SECONDS: $WORK/NAME's manifest (sound only, from 0 to
# SECONDS); prints the path.
la_source() {
  tc_manifest "$WORK/$1.manifest" "$2" "sound 0 $2"
  echo "$WORK/$1"
}

# la_rows SOURCE KIND...: the time-coded row of SOURCE to each target KIND.
la_rows() {
  local src=$1 kind
  shift
  [ -s "$src" ] || { fail "no source $src"; return 0; }
  for kind in "$@"; do tc_row "$src" "$kind"; done
}

# lame with its Xing (Info) frame and LAME tag: 576 samples of encoder delay
# and the padding to the last frame, in CBR and VBR.
case_lame_info_frame() {
  local raw cbr vbr
  raw=$(tc_raw 8 0)
  cbr=$(la_source lame-cbr.mp3 8)
  vbr=$(la_source lame-vbr.mp3 8)
  tc_quiet lame --quiet -b 128 "$raw.wav" "$cbr" && tc_quiet lame --quiet -V 4 "$raw.wav" "$vbr" ||
    fail "lame could not write the sources"
  la_rows "$cbr" mp4 3gp avi
  la_rows "$vbr" mp4 flv
}

# Two files by lame joined byte for byte and mended by mp3val, which counts
# every frame in the first info frame and keeps the second one between the
# parts: the first part's padding, the second's info frame and delay are
# no sound.
case_lame_joined() {
  local src
  src=$(la_source lame-joined.mp3 10)
  tc_quiet lame --quiet -b 128 "$(tc_raw 5 0).wav" "$WORK/a.mp3" &&
    tc_quiet lame --quiet -b 128 "$(tc_raw 5 5).wav" "$WORK/b.mp3" || fail "lame could not write the parts"
  cat "$WORK/a.mp3" "$WORK/b.mp3" >"$src"
  tc_quiet mp3val -f -nb "$src" || fail "mp3val could not mend $src"
  la_rows "$src" mp4 3gp avi
}

# lame without its info frame: nothing says where the sound begins, and
# nothing of it is taken off.
case_lame_no_info_frame() {
  local src
  src=$(la_source lame-bare.mp3 8)
  tc_quiet lame --quiet -t -b 128 "$(tc_raw 8 0).wav" "$src" || fail "lame could not write $src"
  la_rows "$src" mp4 3gp avi
}

# MP3 files whose first frame follows a run of zero bytes (no tag in front),
# CBR and VBR, as a player's test set holds them.
case_mp3_after_zeros() {
  local raw src
  raw=$(tc_raw 8 0)
  tc_quiet lame --quiet -b 128 "$raw.wav" "$WORK/cbr.mp3" && tc_quiet lame --quiet -V 4 "$raw.wav" "$WORK/vbr.mp3" ||
    fail "lame could not write the sources"
  for src in cbr vbr; do
    { head -c 6000 /dev/zero && cat "$WORK/$src.mp3"; } >"$(la_source "zeros-$src.mp3" 8)"
  done
  la_rows "$WORK/zeros-cbr.mp3" mp4 3gp avi
  la_rows "$WORK/zeros-vbr.mp3" mp4 flv
}

# A raw AC-3 file (the ffmpeg tool's) with an ID3v2 tag in front: the tag
# the ffmpeg tool writes in front of an MP3.
case_ac3_after_id3() {
  local src tag size
  src=$(la_source tagged.ac3 8)
  tag=$WORK/tag.mp3
  tc_quiet ffmpeg -nostdin -v error -y -i "$(tc_raw 8 0).wav" -c:a ac3 -b:a 192k -f ac3 "$WORK/plain.ac3" &&
    tc_quiet ffmpeg -nostdin -v error -y -f lavfi -i anullsrc=r=44100:cl=mono -t 0.1 -metadata title=Tagged \
      -metadata artist=Someone -c:a libmp3lame -f mp3 "$tag" || fail "ffmpeg could not write the source"
  # The tag's length: its header and the size its four 7-bit bytes give.
  size=$(od -An -tu1 -j6 -N4 "$tag" | awk '{ print 10 + $1 * 2097152 + $2 * 16384 + $3 * 128 + $4 }')
  { head -c "$size" "$tag" && cat "$WORK/plain.ac3"; } >"$src"
  la_rows "$src" mp4 3gp avi
}

# Sound alone to WMV: WAV A-law, RF64 and MP3. The first sound sample
# plays at the target's 0; what primes the sound decoder lies before it.
case_sound_only_to_wmv() {
  local raw
  raw=$(tc_raw 8 0)
  tc_quiet ffmpeg -nostdin -v error -y -i "$raw.wav" -c:a pcm_alaw "$(la_source alaw.wav 8)" &&
    tc_quiet ffmpeg -nostdin -v error -y -i "$raw.wav" -rf64 always "$(la_source rf64.wav 8)" &&
    tc_quiet lame --quiet -b 128 "$raw.wav" "$(la_source lame.mp3 8)" || fail "could not write the sources"
  la_rows "$WORK/alaw.wav" wmv mp4 flv
  la_rows "$WORK/rf64.wav" wmv mp4 3gp
  la_rows "$WORK/lame.mp3" wmv
}
