# Every job accounts for every stream (sourced by e2e_case.sh): a stream of
# the source that cannot be read fails the job naming it and why, one lost
# on its way is named with both lengths, a codec not read is named in every
# container, and the length the job expects is the source's own.

# job_fails NAME SOURCE TYPE TARGET TEXT [pellomar-e2e arguments...]: the
# job fails, its log saying TEXT; its probe (the source page's check, when
# the source is chosen) refuses the source too, saying TEXT.
job_fails() {
  local name=$1 src=$2 type=$3 out=$4 text=$5
  shift 5
  "$BIN" --type "$type" --source "$src" --target "$out" --timeout 120 "$@" >"$WORK/run.log" 2>&1
  cat "$WORK/run.log"
  no_sanitizer_report
  grep -qx "job result: failed" "$WORK/run.log" || fail "$name: the job did not fail"
  grep -qF -- "$text" "$WORK/run.log" || fail "$name: the log does not say '$text'"
  grep "^probe: .*: not read" "$WORK/run.log" | grep -qF -- "$text" ||
    fail "$name: the source page's check does not refuse the source saying '$text'"
}

MP4_JOB=(--set m_nWidth=160 --set m_nHeight=120 --set m_nVideoCodec=2 --set m_nFrameRateIndex=1
         --set m_nSampleRate=44100)

case_accounting_track_headers() {
  # container | damaged track (0 picture, 1 sound) | damage (tc-patch.py) | what the failure says
  local rows=(
    "3gp|0|mp4-box 0 mdia/minf/stbl/stts 12 4 0|video stream of the source cannot be read: its time-to-sample table (stts) is empty"
    "mp4|0|mp4-box 0 mdia/minf/stbl/stsd 12 4 0|video stream of the source cannot be read: its sample description box (stsd) holds no entry"
    "3gp|1|mp4-box 1 mdia/minf/stbl/stsd 32 2 5|sound stream of the source cannot be read: its sample description (samr) is damaged and does not read"
    "mov|0|mp4-box 0 mdia/hdlr 0 4 +1|video stream of the source cannot be read: its track header is damaged"
    "mp4|1|mp4-box 1 mdia/mdhd 20 4 0|sound stream of the source cannot be read: its media header (mdhd) gives a time scale of 0"
    "3gp|1|mp4-box 1 mdia 0 4 +1|sound stream of the source cannot be read: its track header is damaged: its media box (mdia)"
    "mov|1|mp4-box 1 mdia/minf/stbl/stsc 0 4 +1|sound stream of the source cannot be read: its track header is damaged"
    "ogg|0|bytes 807468656f7261 0 7 1 4|video stream of the source (Theora) cannot be read: its Theora identification header does not read (it gives version 4.2.1)"
    "mkv|1|mkv-size 0 ae -1|stream of track 2 of the source cannot be read: no track entry describes it"
    "mkv|1|mkv-size 1 9c +1|stream of track 2 of the source cannot be read: its track entry is damaged"
    "rm|1|bytes 2e7261fd 0 4 2 28|sound stream of the source cannot be read: its RealAudio header (version 28) does not read"
    "avi|1|bytes 73747266 1 20 2 0 le|sound stream of the source cannot be read: its sound format gives a block size (nBlockAlign) of 0"
    "wmv|0|bytes 9107dcb7b7a9cf118ee600c00c205365 0 97 4 260058744 le|video stream of the source (wmv2) cannot be read: its header gives it no picture size"
  )
  local row container track damage text src bad n=0
  for row in "${rows[@]}"; do
    IFS='|' read -r container track damage text <<<"$row"
    src=$(tc_source "$container" clean 4) || { fail "no $container source"; continue; }
    bad=$WORK/header-$((n++)).${src##*.}
    # shellcheck disable=SC2086 # the damage's arguments are words
    python3 "$TC_PATCH" ${damage%% *} "$src" "$bad" ${damage#* } >/dev/null ||
      { fail "$container: could not damage $damage"; continue; }
    echo "== $container, track $track: $damage"
    job_fails "$container $damage" "$bad" 8 "$WORK/out.mp4" "$text" "${MP4_JOB[@]}"
  done
  # What looks like the damage and is none: a QuickTime timecode track
  # (a handler of a kind not converted) is no stream passed over.
  src=$(tc_source mov clean 4) || return 0
  ffmpeg -nostdin -v error -y -i "$src" -c copy -timecode 10:00:00:00 "$WORK/timecode.mov" ||
    fail "ffmpeg could not write timecode.mov"
  cp "$src.manifest" "$WORK/timecode.mov.manifest"
  tc_row "$WORK/timecode.mov" mp4
}

case_accounting_empty_time_table_to_wmv() {  # a 3GP picture whose stts lists nothing, to WMV as the user met it
  local src bad=$WORK/stts0.3gp
  src=$(tc_source 3gp clean 4) || { fail "no 3gp source"; return 0; }
  python3 "$TC_PATCH" mp4-box "$src" "$bad" 0 mdia/minf/stbl/stts 12 4 0 >/dev/null || fail "could not patch"
  job_fails "stts 0" "$bad" 1 "$WORK/out.wmv" \
    "The video stream of the source cannot be read: its time-to-sample table (stts) is empty" --set m_nWmProfile=4
}

case_accounting_head_cut_program_stream() {  # an mplex stream whose one sequence header was cut away, to MP4 and DVD
  local src cut=$WORK/cut.mpg size text="no sequence header comes before its pictures: the file begins part-way"
  src=$(tc_source ps-mplex clean 8) || { fail "no mplex source"; return 0; }
  size=$(stat -c %s "$src")
  tail -c +$((size * 37 / 100)) "$src" >"$cut"
  job_fails "mp4" "$cut" 8 "$WORK/out.mp4" "$text" "${MP4_JOB[@]}"
  # The disc says what became of the picture, not that there is none.
  job_fails "dvd" "$cut" 3 "$WORK/dvd.mpg" "$text" --set m_nMpegKind=4 --set m_nTvStandard=0 \
    --set m_nWidth=720 --set m_nHeight=576 --set m_dFrameRate=25
  ! grep -q "holds no video stream" "$WORK/run.log" || fail "the DVD job says the source holds no video stream"
}

case_accounting_lost_pictures() {  # pictures lost on the way are named with their count or both lengths; whole files leave no line
  local src bad=$WORK/packet.wmv out=$WORK/out.mp4 line
  src=$(tc_source wmv clean 4) || { fail "no wmv source"; return 0; }
  # The file properties' packet sizes both one byte more (nothing in the
  # header to hold them against): half the pictures are lost in the
  # demuxer.
  python3 "$TC_PATCH" bytes "$src" "$bad.1" a1dcab8c47a9cf118ee400c00c205365 0 92 4 +1 le >/dev/null &&
    python3 "$TC_PATCH" bytes "$bad.1" "$bad" a1dcab8c47a9cf118ee400c00c205365 0 96 4 +1 le >/dev/null ||
    fail "could not patch"
  LOSS_EXPECTED=1 run 8 "$bad" "$out" "${MP4_JOB[@]}"
  line=$(length_lines | grep "video stream")
  echo "loss line: $line"
  # The demuxer drops them where its packets do not complete: what it says
  # of that, a third of the pictures or more, is named.
  echo "$line" | awk '/pictures were lost to the damage/ { for (i = 1; i <= NF; i++) if ($i == "of") { n = $(i - 1); m = $(i + 1) } }
                      END { exit !(m > 50 && n * 3 > m) }' ||
    fail "no line names the pictures lost with their count: $line"
  # The same file undamaged: no line.
  run 8 "$src" "$WORK/whole.mp4" "${MP4_JOB[@]}"
  # A transport stream whose first picture's PES header says it is 255
  # bytes long (it is 10): the second of pictures it takes is named.
  src=$(tc_source ts clean 4) || { fail "no ts source"; return 0; }
  python3 "$TC_PATCH" bytes "$src" "$WORK/header.ts" 000001e0 0 8 1 255 >/dev/null || fail "could not patch"
  LOSS_EXPECTED=1 run 8 "$WORK/header.ts" "$out" "${MP4_JOB[@]}"
  line=$(length_lines | grep "video stream")
  echo "length line: $line"
  echo "$line" | grep -q "holds 3.9[0-9] s; the target holds 3.0[0-9] s of it" ||
    fail "no line names the second of pictures the PES header took"
  # A picture series of a transport stream whose first picture's PES says
  # it is one byte long: the pictures it writes are named short of the
  # source; the undamaged stream's series is whole.
  python3 "$TC_PATCH" bytes "$src" "$WORK/pes.ts" 000001e0 0 4 2 1 >/dev/null || fail "could not patch"
  for bad in "$WORK/pes.ts" "$src"; do
    rm -rf "$WORK/series" && mkdir -p "$WORK/series"
    LOSS_EXPECTED=1 run 10 "$bad" "$WORK/series/" --set m_strPictureFolder="$WORK/series/" --set m_fPictureInterval=1000
    line=$(length_lines | grep "video stream")
    echo "$(basename "$bad"): $(ls "$WORK/series" | wc -l) pictures; length line: $line"
    if [ "$(ls "$WORK/series" | wc -l)" -lt 4 ]; then
      [ -n "$line" ] || fail "$(basename "$bad"): a series short of the source's pictures, and no line says so"
    else
      [ -z "$line" ] || fail "$(basename "$bad"): a whole series, and a line says otherwise: $line"
    fi
  done
}

case_accounting_source_lengths() {  # the probe reads the length of every file the job reads; the job expects it
  local raw base=$WORK/sound kind want src
  raw=$(tc_raw 8 0)
  # kind | ffmpeg output options
  local rows=(
    "pcm|-c:a pcm_s16le"
    "alaw|-c:a pcm_alaw"
    "ima|-c:a adpcm_ima_wav"
    "ext51|-af pan=5.1|c0=c0|c1=c1|c2=c0|c3=c1|c4=c0|c5=c1 -c:a pcm_s24le"
    "u8|-c:a pcm_u8"
    "rf64|-c:a pcm_s16le -rf64 always"
  )
  local row opts out
  for row in "${rows[@]}"; do
    kind=${row%%|*}
    opts=${row#*|}
    # shellcheck disable=SC2086 # the options are words (a pan list holds no blank)
    ffmpeg -nostdin -v error -y -i "$raw.wav" $opts "$base-$kind.wav" || { fail "ffmpeg could not write $kind"; continue; }
    echo "== $kind: $(xxd -l 4 -p "$base-$kind.wav") $(ffprobe -v error -show_entries stream=codec_name,channels -of csv=p=0 "$base-$kind.wav")"
    out=$WORK/$kind.mp4
    run 8 "$base-$kind.wav" "$out" "${MP4_JOB[@]}"
    expect_expected_length "$kind" 8.0
    tc_manifest "$base-$kind.wav.manifest" 8 "sound 0 8"
    tc_check --manifest "$base-$kind.wav.manifest" --no-picture "$out" || fail "$kind: the sound is not the source's"
  done
  # A VideoCD file and a DVD title set, made of the 2 s sample.
  ffmpeg -nostdin -v error -y -i "$MP2" -target pal-vcd "$WORK/vcd.mpg" || fail "ffmpeg could not write vcd.mpg"
  "$(dirname "$BIN")/../tests/sources/disc-tool" cdxa "$WORK/vcd.mpg" "$WORK/AVSEQ01.DAT" || fail "no CDXA file"
  run 8 "$WORK/AVSEQ01.DAT" "$WORK/dat.mp4" "${MP4_JOB[@]}"
  expect_expected_length "VideoCD" 2.0
  ffmpeg -nostdin -v error -y -i "$MP2" -c copy -f dvd "$WORK/title.vob" || fail "ffmpeg could not write title.vob"
  "$(dirname "$BIN")/../tests/sources/disc-tool" titleset "$WORK/title.vob" "$WORK/dvd" || fail "no title set"
  run 8 "$WORK/dvd/VIDEO_TS/VTS_01_0.IFO" "$WORK/dvd.mp4" "${MP4_JOB[@]}"
  expect_expected_length "DVD" 2.0
  # A program stream cut at the head (its sequence headers come on): the
  # job expects what it converts, from the file's first time on (its first
  # pictures, before a sequence header, are named lost).
  src=$(tc_source ps clean 8) || { fail "no ps source"; return 0; }
  tail -c +$(($(stat -c %s "$src") * 37 / 100)) "$src" >"$WORK/cut.mpg"
  LOSS_EXPECTED=1 run 8 "$WORK/cut.mpg" "$WORK/cut.mp4" "${MP4_JOB[@]}"
  want=$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$WORK/cut.mp4")
  expect_expected_length "cut program stream" "$want"
}

# expect_expected_length NAME SECONDS: the probe gave the job the source's
# length (within a tenth of a second; near is streams.sh's), and the job
# did not find the source ending short of it.
expect_expected_length() {
  local got
  got=$(sed -n 's/^probe: .*, \([0-9.]*\) s, video .*/\1/p' "$WORK/run.log")
  near "$1: the length the probe found" "$got" "$2" 0.1
  ! grep -q "The source ended at" "$WORK/run.log" || fail "$1: the log says the source ended short"
}

case_accounting_unread_codecs() {  # a codec not read is named in every container, by the job and the source page
  local w=$WORK pic="-f lavfi -i testsrc2=size=160x120:rate=25:duration=2" snd="-f lavfi -i sine=f=440:d=2"
  # file | ffmpeg inputs and output options | the codec named
  local rows=(
    "opus.ogg|$pic $snd -c:v libtheora -c:a libopus|The sound stream of the source (Opus) could not be decoded"
    "speex.ogg|$snd -ar 16000 -c:a libspeex|The sound stream of the source (Speex) could not be decoded"
    "hevc.ts|$pic -c:v libx265 -f mpegts|The video stream of the source (HEVC) could not be decoded"
    "eac3.ts|$snd -c:a eac3 -f mpegts|The sound stream of the source (E-AC-3) could not be decoded"
    "latm.ts|$snd -c:a aac -f mpegts -mpegts_flags latm|The sound stream of the source (AAC in LATM) could not be decoded"
    "mp4v.ts|$pic -c:v mpeg4 -f mpegts|The video stream of the source (MPEG-4 Visual) could not be decoded"
    "opus.mkv|$pic $snd -c:v libx264 -c:a libopus|The sound stream of the source (A_OPUS) could not be decoded"
  )
  local row file opts text
  for row in "${rows[@]}"; do
    IFS='|' read -r file opts text <<<"$row"
    # shellcheck disable=SC2086 # the options are words
    ffmpeg -nostdin -v error -y $opts "$w/$file" 2>/dev/null || { fail "ffmpeg could not write $file"; continue; }
    job_fails "$file" "$w/$file" 8 "$w/out.mp4" "$text" "${MP4_JOB[@]}"
  done
  # FLV names the codec beside the file's number for it; H.264 the program
  # reads from other files, so the reader is named, not the decoders.
  job_fails "flv" "$DATA/flv-h264-aac.flv" 8 "$w/out.mp4" \
    "(H.264 (FLV video codec 7)) is in a codec the program reads from other kinds of file, not from this one" \
    "${MP4_JOB[@]}"
  ! grep -q "none of them reads" "$WORK/run.log" || fail "flv: the log blames the decoders for H.264 in FLV"
}

case_accounting_subtitles_only() {  # a Matroska file of subtitles alone says there is nothing to convert
  printf '1\n00:00:00,000 --> 00:00:02,000\nhello\n' >"$WORK/s.srt"
  ffmpeg -nostdin -v error -y -i "$WORK/s.srt" -c:s srt "$WORK/subs.mkv" || fail "ffmpeg could not write subs.mkv"
  job_fails "subtitles" "$WORK/subs.mkv" 8 "$WORK/out.mp4" \
    "The source holds neither a picture nor a sound stream (it holds only subtitles): there is nothing to convert" \
    "${MP4_JOB[@]}"
}

# progress_total: the job's last progress line's total length, or nothing.
progress_total() { sed -n 's/^progress line: Total Length: *\([0-9.]*\) s.*/\1/p' "$WORK/run.log" | tail -n 1; }

case_accounting_faithful_lengths() {  # well-formed files of other writers: every stream whole, no loss line, the content's length expected
  local w=$WORK pic="testsrc2=size=160x120:rate=30:duration=12" row file
  # Variable frame rates of three writers: 30 pictures a second for 4 s,
  # then 15 (the ffmpeg tool's timed pictures, GStreamer's Matroska of
  # them, mkvmerge timed by a timestamps file).
  ffmpeg -nostdin -v error -y -f lavfi -i "$pic" -f lavfi -i sine=f=440:d=12 \
    -vf "select='lt(t,4)+not(mod(n,2))'" -vsync vfr -c:v libx264 -c:a aac "$w/vfr.mp4" || fail "no vfr.mp4"
  gst "$w/vfr-gst.mkv" filesrc location="$w/vfr.mp4" ! qtdemux name=d d.video_0 ! queue ! h264parse ! matroskamux name=m ! \
    filesink location="$w/vfr-gst.mkv" d.audio_0 ! queue ! aacparse ! m.
  ffmpeg -nostdin -v error -y -i "$w/vfr.mp4" -map 0:v -c copy -f h264 "$w/vfr.h264" || fail "no vfr.h264"
  { echo "# timestamp format v2"; awk 'BEGIN { for (i = 0; i < 120; i++) print i * 1000 / 30;
                                              for (i = 0; i < 120; i++) print 4000 + i * 2000 / 30 }'; } >"$w/times.txt"
  mkvmerge -q -o "$w/vfr-mkvmerge.mkv" --timestamps 0:"$w/times.txt" "$w/vfr.h264"; [ -s "$w/vfr-mkvmerge.mkv" ] ||
    fail "mkvmerge could not write vfr-mkvmerge.mkv"
  # A 1.03 s sample; a slideshow whose sound is digital silence; a
  # Matroska file of three sound tracks, the second the default.
  ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=160x120:rate=25:duration=1.03 -f lavfi -i sine=d=1.03 \
    -c:v libx264 -c:a aac "$w/short.mp4" || fail "no short.mp4"
  ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=160x120:rate=1:duration=8 -f lavfi -i anullsrc -t 8 \
    -c:v libx264 -r 25 -c:a aac "$w/slides.mp4" || fail "no slides.mp4"
  ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=160x120:rate=25:duration=6 -f lavfi -i sine=f=440:d=6 \
    -f lavfi -i sine=f=660:d=6 -f lavfi -i sine=f=880:d=6 -map 0 -map 1 -map 2 -map 3 -c:v libx264 -c:a aac \
    -disposition:a:0 0 -disposition:a:1 default "$w/three.mkv" || fail "no three.mkv"
  # Two camera clips in one transport stream, the second's clock 3,000 s
  # on; an MP4 whose edit list leaves its first 100 s empty; a VideoCD
  # file padded with empty sectors; a raw AC-3 file.
  ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=160x120:rate=25:duration=6 -f lavfi -i sine=d=6 \
    -c:v mpeg2video -c:a mp2 -f mpegts "$w/clip1.ts" || fail "no clip1.ts"
  ffmpeg -nostdin -v error -y -i "$w/clip1.ts" -c copy -output_ts_offset 3000 -f mpegts "$w/clip2.ts" || fail "no clip2.ts"
  cat "$w/clip1.ts" "$w/clip2.ts" >"$w/jump.ts"
  ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=160x120:rate=25:duration=10 -f lavfi -i sine=d=10 \
    -c:v libx264 -c:a aac -output_ts_offset 100 "$w/lead.mp4" || fail "no lead.mp4"
  ffmpeg -nostdin -v error -y -i "$MP2" -target pal-vcd "$w/vcd.mpg" || fail "ffmpeg could not write vcd.mpg"
  head -c 1000000 /dev/zero >>"$w/vcd.mpg"
  "$(dirname "$BIN")/../tests/sources/disc-tool" cdxa "$w/vcd.mpg" "$w/AVSEQ01.DAT" || fail "no CDXA file"
  ffmpeg -nostdin -v error -y -f lavfi -i sine=d=6 -c:a ac3 "$w/raw.ac3" || fail "no raw.ac3"
  # file | the length the job expects at its end | what the log says
  local rows=(
    "vfr.mp4|12.00|" "vfr-gst.mkv|12.00|" "vfr-mkvmerge.mkv|12.00|" "short.mp4|1.03|" "slides.mp4|8.00|"
    "three.mkv|6.00|The sound stream of track 3 of the source (AAC) was left out"
    "jump.ts|12.00|" "lead.mp4|10.00|" "AVSEQ01.DAT|2.00|" "raw.ac3|6.00|"
  )
  for row in "${rows[@]}"; do
    IFS='|' read -r file want text <<<"$row"
    run 8 "$w/$file" "$w/out.mp4" "${MP4_JOB[@]}"
    ! grep -q "The source ended at" "$WORK/run.log" || fail "$file: the log says the source ended short"
    ! grep -q "is far from the spacing" "$WORK/run.log" || fail "$file: the log takes a well-formed header for damage"
    [ -z "$(progress_total)" ] || near "$file: the total the progress line gives" "$(progress_total)" "$want" 0.1
    near "$file: the target's length" "$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$w/out.mp4")" \
      "$want" 0.1
    [ -z "$text" ] || grep -qF "$text" "$WORK/run.log" || fail "$file: the log does not say '$text'"
  done
}

case_accounting_losses_inside() {  # pictures and sound a stream loses inside it are said with their count
  local src bad=$WORK/zeroed.ts line
  ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=320x240:rate=25:duration=4 -f lavfi -i sine=d=4 \
    -c:v libx264 -g 25 -c:a mp2 -f mpegts "$WORK/h264.ts" || fail "no h264.ts"
  # 30,000 bytes zeroed in the middle: the pictures and sound they held
  # are lost, and the picture after them refers to pictures lost.
  python3 "$TC_PATCH" zero "$WORK/h264.ts" "$bad" 0.5 30000 >/dev/null || fail "could not patch"
  LOSS_EXPECTED=1 run 8 "$bad" "$WORK/out.mp4" "${MP4_JOB[@]}" --set m_nWidth=320 --set m_nHeight=240
  line=$(length_lines)
  echo "loss lines: $line"
  echo "$line" | grep -qE "video stream of the source \(AVC1\): [1-9][0-9]* of 9[0-9] pictures were lost to the damage" ||
    fail "no line counts the pictures lost"
  echo "$line" | grep -qE "sound stream of the source .*: 0\.[1-9][0-9] s of 4\.0[0-9] s were lost to the damage" ||
    fail "no line says the sound lost"
  echo "$line" | grep -qE "video stream of the source \(AVC1\): [1-9] of 9[0-9] pictures could not be decoded" ||
    fail "no line counts the pictures the decoder could not make"
}
