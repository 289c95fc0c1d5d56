# Transport streams as broadcasts and cameras write them: several
# programmes in one stream, maps that change version and move the streams,
# clocks set anew or wrapping, Blu-ray LPCM, and a picture size or a sound
# rate that changes on the way (recordings joined byte for byte). Sources
# are made of the time-coded material (timecode.sh) by the ffmpeg tool and
# ts-tables.py; each row reads the target back with tc-check.

TS_TABLES=$(dirname "${BASH_SOURCE[0]}")/../ts-tables.py
PG_MPEG2=(-c:v mpeg2video -g 25 -b:v 500k -c:a mp2 -b:a 192k -threads 1)

# pg_ts OUT SECONDS FIRST_SECOND CLOCK [ffmpeg options...]: the material of
# SECONDS from FIRST_SECOND muxed into a transport stream whose clock starts
# CLOCK seconds on; the options come before the output's own.
pg_ts() {
  local out=$1 seconds=$2 first=$3 clock=$4 raw
  shift 4
  raw=$(tc_raw "$seconds" "$first")
  ffmpeg -nostdin -v error -y -i "$raw.y4m" -i "$raw.wav" "$@" -output_ts_offset "$clock" -f mpegts "$out" ||
    fail "ffmpeg could not write $out"
}

# pg_manifest SOURCE SECONDS: the whole material, picture and sound.
pg_manifest() { tc_manifest "$1.manifest" "$2"; }

# pg_length_is SECONDS: the probe gave the job the content's length.
pg_length_is() {
  local got
  got=$(sed -n 's/^probe: .*, \([0-9.]*\) s, video .*/\1/p' "$WORK/run.log")
  awk -v g="$got" -v w="$1" 'BEGIN { exit !(g != "" && g - w < 0.2 && w - g < 0.2) }' ||
    fail "the probe found a length of '$got' s, the content holds $1 s"
}

# pg_log_has COUNT TEXT: the last job's log holds TEXT on COUNT lines.
pg_log_has() {
  local n
  n=$(grep -cF "$2" "$WORK/run.log")
  [ "$n" = "$1" ] || fail "the log holds '$2' $n times, expected $1"
}

# Two programmes, the picture of one and foreign sound (its tones 14 s on)
# in the other on a lower PID; then a radio programme listed first.
case_programs_multiplex() {
  local src=$WORK/multiplex.ts radio=$WORK/radio.ts raw foreign
  raw=$(tc_raw 8 0)
  foreign=$(tc_raw 8 14)
  ffmpeg -nostdin -v error -y -i "$raw.y4m" -i "$raw.wav" -f lavfi -i testsrc=size=160x120:rate=25:duration=8 \
    -i "$foreign.wav" -map 0:v -map 1:a -map 2:v -map 3:a "${PG_MPEG2[@]}" -streamid 0:0x100 -streamid 1:0x130 \
    -streamid 2:0x200 -streamid 3:0x110 -program st=0:st=1 -program st=2:st=3 -f mpegts "$src" ||
    fail "ffmpeg could not write $src"
  ffmpeg -nostdin -v error -y -i "$raw.y4m" -i "$raw.wav" -i "$foreign.wav" -map 2:a -map 0:v -map 1:a \
    "${PG_MPEG2[@]}" -streamid 0:0x101 -streamid 1:0x100 -streamid 2:0x102 -program st=0 -program st=1:st=2 \
    -f mpegts "$radio" || fail "ffmpeg could not write $radio"
  pg_manifest "$src" 8
  pg_manifest "$radio" 8
  tc_row "$src" mp4
  tc_row "$src" avi
  tc_row "$radio" mp4
}

# The map's version changes at 6 s and moves picture and sound to new
# PIDs; then the same with the programme's clock flagged discontinuous and
# set 40,000 s on. The streams go on, the job expects the content's 12 s.
case_programs_map_versions() {
  local a=$WORK/v0.ts b=$WORK/v1.ts c=$WORK/v1-clock.ts
  pg_ts "$a" 6 0 0 "${PG_MPEG2[@]}" -streamid 0:0x100 -streamid 1:0x101
  pg_ts "$b" 6 6 6 "${PG_MPEG2[@]}" -streamid 0:0x200 -streamid 1:0x201 -tables_version 1
  pg_ts "$c" 6 6 40006 "${PG_MPEG2[@]}" -streamid 0:0x200 -streamid 1:0x201 -tables_version 1 \
    -mpegts_flags initial_discontinuity
  cat "$a" "$b" >"$WORK/moved.ts"
  cat "$a" "$c" >"$WORK/moved-clock.ts"
  pg_manifest "$WORK/moved.ts" 12
  pg_manifest "$WORK/moved-clock.ts" 12
  tc_row "$WORK/moved.ts" mp4
  pg_length_is 12
  tc_row "$WORK/moved.ts" avi
  tc_row "$WORK/moved-clock.ts" mp4
  pg_length_is 12
}

# A camera's two clips with its clock 3,000 s on between them, and a
# recording whose 33-bit clock wraps at 5 s: whole, the content's length
# expected, no jump said of the wrap.
case_programs_clocks() {
  local a=$WORK/clip1.ts b=$WORK/clip2.ts wrap=$WORK/wrap.ts
  pg_ts "$a" 6 0 0 "${PG_MPEG2[@]}"
  pg_ts "$b" 6 6 3006 "${PG_MPEG2[@]}"
  cat "$a" "$b" >"$WORK/clips.ts"
  # (The muxer starts its clock 1.4 s in: 95443.7 s, the wrap, less 6.4 s.)
  pg_ts "$wrap" 12 0 95437.3176 "${PG_MPEG2[@]}"
  pg_manifest "$WORK/clips.ts" 12
  pg_manifest "$wrap" 12
  tc_row "$WORK/clips.ts" mp4
  pg_length_is 12
  tc_row "$wrap" mp4
  pg_length_is 12
  pg_log_has 0 "time jumps"
}

# Blu-ray LPCM in an HDMV-registered M2TS, 16 and 24 bits.
case_programs_hdmv_lpcm() {
  local raw bits src
  raw=$(tc_raw 8 0)
  for bits in s16 s32; do
    src=$WORK/lpcm-$bits.m2ts
    ffmpeg -nostdin -v error -y -i "$raw.y4m" -i "$raw.wav" -c:v libx264 -preset veryfast -g 25 -threads 1 \
      -c:a pcm_bluray -sample_fmt "$bits" -f mpegts -mpegts_m2ts_mode 1 "$src" || fail "ffmpeg could not write $src"
    pg_manifest "$src" 8
  done
  tc_row "$WORK/lpcm-s16.m2ts" mp4
  grep -q '^probe: .*sound "HDMV LPCM"' "$WORK/run.log" || fail "the probe does not name the sound HDMV LPCM"
  tc_row "$WORK/lpcm-s32.m2ts" avi
}

# Two recordings of different sizes joined (720x576, then 1280x720 from
# 4 s), H.264 and MPEG-2: every picture scaled into the target's frame.
case_programs_size_change() {
  local codec name a b
  for codec in libx264 mpeg2video; do
    name=$WORK/sizes-$codec.ts a=$WORK/sd-$codec.ts b=$WORK/hd-$codec.ts
    pg_ts "$a" 4 0 0 -vf scale=720:576 -c:v "$codec" -bf 0 -g 25 -b:v 2M -c:a mp2 -threads 1
    pg_ts "$b" 8 4 4 -vf scale=1280:720 -c:v "$codec" -bf 0 -g 25 -b:v 2M -c:a mp2 -threads 1
    cat "$a" "$b" >"$name"
    pg_manifest "$name" 12
  done
  tc_row "$WORK/sizes-libx264.ts" mp4
  pg_log_has 0 "while the file's header says"
  tc_row "$WORK/sizes-libx264.ts" wmv
  tc_row "$WORK/sizes-mpeg2video.ts" mp4
  tc_row "$WORK/sizes-mpeg2video.ts" dvd
}

# MP2, and AAC, at 44.1 kHz, then at 48 kHz from 5 s: every second of the
# sound, each part resampled. (The AAC encoder's priming of the second
# file overlaps the first's last frame: what overlaps may go.)
case_programs_rate_change() {
  local raw codec
  raw=$(tc_raw 5 0)
  "$TC_GEN" sound "$WORK/s44.wav" 5 0 44100 || fail "tc-gen could not write the sound"
  for codec in mp2 aac; do
    ffmpeg -nostdin -v error -y -i "$raw.y4m" -i "$WORK/s44.wav" "${PG_MPEG2[@]}" -c:a "$codec" -f mpegts \
      "$WORK/r44-$codec.ts" || fail "ffmpeg could not write r44-$codec.ts"
    pg_ts "$WORK/r48-$codec.ts" 7 5 5 "${PG_MPEG2[@]}" -c:a "$codec"
    cat "$WORK/r44-$codec.ts" "$WORK/r48-$codec.ts" >"$WORK/rates-$codec.ts"
    pg_manifest "$WORK/rates-$codec.ts" 12
  done
  tc_row "$WORK/rates-mp2.ts" mp4
  tc_row "$WORK/rates-mp2.ts" avi
  tc_row "$WORK/rates-aac.ts" mp4 --may-lose 4.9-5.1
}

# Sound a map names in a codec not read: AC-4 (DVB's descriptor) fails the
# job naming it; E-AC-3 beside the programme's MP2 is said once, left out.
# Look-alikes: a second MP2 of the programme is said once too, and a map
# sent again with its version (every map here) says nothing.
case_programs_sound_named() {
  local raw=$WORK/plain.ts m codec
  m=$(tc_raw 8 0)
  pg_ts "$raw" 8 0 0 "${PG_MPEG2[@]}"
  python3 "$TS_TABLES" stream-type "$raw" "$WORK/ac4.ts" 0x101 0x06 7f021500 >/dev/null ||
    fail "ts-tables.py could not patch the map"
  job_fails "AC-4" "$WORK/ac4.ts" 8 "$WORK/ac4.mp4" "The sound stream of the source (AC-4) could not be decoded" \
    --set m_nWidth=160 --set m_nHeight=120
  for codec in mp2 eac3; do
    ffmpeg -nostdin -v error -y -i "$m.y4m" -i "$m.wav" -map 0:v -map 1:a -map 1:a -c:v mpeg2video -g 25 \
      -b:v 500k -c:a:0 mp2 -c:a:1 "$codec" -threads 1 -f mpegts "$WORK/second-$codec.ts" ||
      fail "ffmpeg could not write second-$codec.ts"
    pg_manifest "$WORK/second-$codec.ts" 8
  done
  pg_manifest "$raw" 8
  tc_row "$raw" mp4
  pg_log_has 0 "programme"
  tc_row "$WORK/second-mp2.ts" mp4
  pg_log_has 1 "The sound stream on PID 0x0102 (MPEG audio) of programme 1 was left out"
  tc_row "$WORK/second-eac3.ts" mp4
  pg_log_has 1 "(E-AC-3) was left out: it cannot be read"
}

# Damaged tables fall back to the streams the file carries and say so: a
# map naming sound on a PID that never comes, a table pointing to a map
# the file does not carry, and a map sent in two versions of one number.
case_programs_damaged_tables() {
  local raw=$WORK/tables.ts name
  pg_ts "$raw" 8 0 0 "${PG_MPEG2[@]}"
  python3 "$TS_TABLES" map-pid "$raw" "$WORK/never.ts" 0x101 0x1FF0 >/dev/null &&
    python3 "$TS_TABLES" pat-pid "$raw" "$WORK/nowhere.ts" 0x1FF0 >/dev/null &&
    python3 "$TS_TABLES" disagree "$raw" "$WORK/disagree.ts" 0x101 0x1FF0 >/dev/null ||
    fail "ts-tables.py could not patch the tables"
  for name in never nowhere disagree; do pg_manifest "$WORK/$name.ts" 8; done
  tc_row "$WORK/never.ts" mp4
  pg_log_has 1 "names sound the file does not carry"
  tc_row "$WORK/nowhere.ts" mp4
  pg_log_has 1 "points to programme maps the file does not carry"
  tc_row "$WORK/disagree.ts" mp4
  pg_log_has 1 "names other streams without a new version"
}
