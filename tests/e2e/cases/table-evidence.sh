# Sample tables and indexes that disagree with the rest of their file, on
# the time-coded material (timecode.sh): a MOV's sample count in one table
# short of the others, a 3GP's sample-to-chunk run or decode delta
# damaged, AVI and OpenDML sound indexes with entries missing or moved.
# Where the file's other evidence (the other tables, the chunks' bytes, the
# chunks' own headers) decides, every second of the source comes to its
# own place (tc-check) and the log says once what was mended; each beside
# the well-formed file it was made from, which must read with no such line.
# Sourced by e2e_case.sh.

TE_INDEX_DAMAGE="$(dirname "${BASH_SOURCE[0]}")/../index-damage.py"
TE_LINES="counted fewer samples than the other tables\|its index left out\|pointed elsewhere\|sample tables disagree"
TE_LINES+="\|begins where that of sub-stream\|out of step with its own frames\|timed by the sound's frames\|The source is damaged"
TE_TAKEN="Stream 1: chunks of the movi list that its index left out were taken"

# te_source NAME MAKE ARGS...: $WORK/NAME made once by `MAKE OUT ARGS...`,
# which writes OUT and OUT.manifest; prints the path.
te_source() {
  local out=$WORK/$1 make=$2
  shift 2
  [ -s "$out" ] || "$make" "$out" "$@" || { fail "could not make $(basename "$out")"; return 1; }
  echo "$out"
}

# te_ffmpeg OUT SECONDS CODECS...: the material written by the ffmpeg tool.
te_ffmpeg() {
  local out=$1 seconds=$2 raw
  shift 2
  raw=$(tc_raw "$seconds" 0) || return 1
  tc_quiet ffmpeg -nostdin -v error -y -i "$raw.y4m" -i "$raw.wav" -c:v mpeg4 -g 25 -q:v 4 "$@" -threads 1 "$out" &&
    tc_manifest "$out.manifest" "$seconds"
}

# te_damaged SOURCE NAME TOOL ARGS...: SOURCE damaged by `TOOL SOURCE OUT
# ARGS...` (tc-patch.py's mp4-box, or any damage WHAT of it with patch;
# time-damage.py's WHAT with time; index-damage.py) into $WORK/NAME, with
# its manifest; prints the path.
te_damaged() {
  local src=$1 out=$WORK/$2 tool=$3
  shift 3
  [ -n "$src" ] || return 1
  case $tool in
    box) python3 "$TC_PATCH" mp4-box "$src" "$out" "$@" >/dev/null ;;
    patch) python3 "$TC_PATCH" "$1" "$src" "$out" "${@:2}" >/dev/null ;;
    time) python3 "$TC_DAMAGE" "$1" "$src" "$out" "${@:2}" >/dev/null ;;
    index) python3 "$TE_INDEX_DAMAGE" "$src" "$out" "$@" ;;
    odml) python3 "$(dirname "$TC_PATCH")/avi-odml.py" "$src" "$out" "$@" ;;
  esac || { fail "could not make $(basename "$out")"; return 1; }
  cp "$src.manifest" "$out.manifest"
  echo "$out"
}

# te_rows SOURCE SAYS KIND...: a row of SOURCE to each KIND; SAYS is what
# the log says once, or "-" for a well-formed file whose log names no table
# or index mended.
te_rows() {
  local src=$1 says=$2 kind label
  shift 2
  [ -n "$src" ] || return 0
  for kind in "$@"; do
    tc_row "$src" "$kind"
    label="$(basename "$src") -> $kind"
    if [ "$says" = - ]; then
      ! grep -q "$TE_LINES" "$WORK/run.log" || fail "$label: a well-formed file's tables were mended"
    else
      [ "$(grep -c -- "$says" "$WORK/run.log")" = 1 ] || fail "$label: the log does not say once: $says"
    fi
  done
}

# A MOV's 16-bit stereo PCM (a sample a sound frame, 192,000 in 4 s) whose
# size table counts half its samples, or whose time table's first run
# counts 192: the other two tables and the chunks' bytes hold them all.
# With both (the time table's run 144,000), no two tables agree: the job
# reads what all of them place and its log names the samples left out.
case_tc_matrix_tables_mov_pcm() {
  local src sizes
  src=$(te_source pcm.mov te_ffmpeg 4 -c:a pcm_s16be -f mov) || return
  te_rows "$src" - mp4
  sizes=$(te_damaged "$src" pcm-sizes.mov box 1 mdia/minf/stbl/stsz 16 4 96000) || return
  te_rows "$sizes" "Track 2: its sample size table (stsz) counted fewer samples" mp4 avi
  te_rows "$(te_damaged "$src" pcm-times.mov box 1 mdia/minf/stbl/stts 16 4 192)" \
    "Track 2: its time-to-sample table (stts) counted fewer samples" mp4 avi
  src=$(te_damaged "$sizes" pcm-both.mov box 1 mdia/minf/stbl/stts 16 4 144000) || return
  tc_row "$src" mp4 --may-lose 2-4
  grep -q "Track 2: its sample tables disagree on how many samples .* left out (at least 1.00 s) (48000 samples)" \
    "$WORK/run.log" || fail "pcm-both.mov: the log does not name the sound left out"
}

# A 3GP's AMR sound (a 20 ms frame a sample, two to a chunk) whose second
# sample-to-chunk run says one a chunk: each chunk's bytes hold two, and
# the size and time tables count them all. Its frames' common decode delta
# 0x7FFFFFFF: the sound's stated length gives the step. Beside them the
# file whole.
case_tc_matrix_tables_3gp() {
  local src
  src=$(tc_source 3gp clean) || return
  te_rows "$src" - mp4
  te_rows "$(te_damaged "$src" run.3gp box 1 mdia/minf/stbl/stsc 32 4 1)" \
    "Track 2: its sample-to-chunk table (stsc) counted fewer samples" mp4 3gp
  te_rows "$(te_damaged "$src" delta.3gp box 1 mdia/minf/stbl/stts 20 4 0x7FFFFFFF)" \
    "Track 2: time-to-sample deltas far outside the track were replaced by its own step" mp4 3gp
}

# OpenDML sound indexes with ten entries taken out (one RIFF, two RIFFs),
# three, and one whose offset lies 19 bytes early: the chunks are in the
# movi lists. Beside them the same files whole.
case_tc_matrix_tables_avi_odml() {
  local clean one two
  clean=$(tc_source avi clean) || return
  one=$(te_damaged "$clean" odml-one.avi odml 1000) && te_rows "$one" - mp4
  two=$(te_damaged "$clean" odml-two.avi odml 150) && te_rows "$two" - mp4
  te_rows "$(te_damaged "$one" odml-one-drop10.avi index drop-10)" "$TE_TAKEN" mp4 wmv
  te_rows "$(te_damaged "$two" odml-two-drop10.avi index drop-10)" "$TE_TAKEN" mp4
  te_rows "$(te_damaged "$one" odml-one-drop3.avi index drop-3)" "$TE_TAKEN" mp4
  te_rows "$(te_damaged "$one" odml-one-early19.avi index early-19)" \
    "Stream 1: chunks whose index entries pointed elsewhere" mp4 wmv
}

# An AVI of AAC sound whose idx1 lost three of its sound entries; beside it
# the same whole, and with its idx1 offsets counted from the file's start.
case_tc_matrix_tables_avi_idx1() {
  local src
  src=$(te_source aac.avi te_ffmpeg 8 -c:a aac -b:a 128k -f avi) || return
  te_rows "$src" - mp4
  te_rows "$(te_damaged "$src" aac-absolute.avi index absolute)" - mp4
  te_rows "$(te_damaged "$src" aac-drop3.avi index drop-3)" "$TE_TAKEN" mp4 avi
}

# Ogg pages and header values against the stream's own evidence, on the
# time-coded Ogg (Theora, Vorbis at 48000 Hz, a page a second): a Vorbis
# page left out (the pages around it whole) costs its own second, which the
# log names; granule positions doubled or halved give way to the samples
# the packets decode to, said once; a header rate of 96000 for sound of
# 48000, which nothing in the stream contradicts, is followed and named.
# Beside them the look-alikes, each read with no such line: a sound with a
# true gap of 3 s and sound truly of 96000 Hz.
TE_OGG_LINES="went missing\|granule positions advance\|header rate of\|were lost to the damage"

te_ogg_clean() {  # te_ogg_clean SOURCE KIND: a well-formed Ogg, read with no line of mending or loss
  tc_row "$1" "$2"
  ! grep -q "$TE_OGG_LINES" "$WORK/run.log" || fail "$(basename "$1") -> $2: a well-formed file got a line: \
$(grep "$TE_OGG_LINES" "$WORK/run.log" | head -n 1)"
}

te_ogg_rate() {  # te_ogg_rate OUT SECONDS RATE: Theora and Vorbis of RATE, as the ffmpeg tool writes them
  local raw
  raw=$(tc_raw "$2" 0) || return 1
  tc_quiet ffmpeg -nostdin -v error -y -i "$raw.y4m" -i "$raw.wav" -c:v libtheora -g 25 -q:v 7 -c:a libvorbis \
    -ar "$3" -q:a 4 -f ogg -threads 1 "$1" && tc_manifest "$1.manifest" "$2"
}

case_tc_matrix_tables_ogg() {
  local src out span lost kind
  src=$(tc_source ogg clean) || return
  te_ogg_clean "$src" mp4
  te_ogg_clean "$(tc_source ogg agap3)" mp4
  te_ogg_clean "$(te_source vorbis96k.ogg te_ogg_rate 4 96000)" mp4
  # Page 5 of the sound (its fourth of sound) left out.
  out=$WORK/page.ogg
  span=$(python3 "$TC_PATCH" ogg-drop "$src" "$out" vorbis 5) || { fail "could not make page.ogg"; return; }
  cp "$src.manifest" "$out.manifest"
  set -- $span
  for kind in mp4 avi; do
    LOSS_EXPECTED=1 tc_row "$out" "$kind" --may-lose "$5-$6"
    lost=$(grep -oE "sound [^:]*: [0-9.]+ s of [0-9.]+ s were lost to the damage" "$WORK/run.log" |
      grep -oE ": [0-9.]+" | tr -d ': ')
    awk -v l="${lost:-0}" -v a="$5" -v b="$6" 'BEGIN { exit !(l > b - a - 0.1 && l < b - a + 0.1) }' ||
      fail "page.ogg -> $kind: the log names ${lost:-no} s of sound lost, not the page's $5-$6 s"
    [ "$(grep -c "went missing" "$WORK/run.log")" = 1 ] || fail "page.ogg -> $kind: the log does not say once that pages went missing"
  done
  for factor in 2 0.5; do
    out=$WORK/granules-$factor.ogg
    python3 "$TC_PATCH" ogg-granules "$src" "$out" vorbis "$factor" && cp "$src.manifest" "$out.manifest" ||
      { fail "could not make $(basename "$out")"; continue; }
    tc_row "$out" mp4
    [ "$(grep -c "granule positions advance $factor times the samples" "$WORK/run.log")" = 1 ] ||
      fail "$(basename "$out") -> mp4: the log does not say once that the granules gave way to the samples"
  done
  # The header's rate followed: the sound comes at twice its speed.
  out=$WORK/rate96k.ogg
  python3 "$TC_PATCH" bytes "$src" "$out" 01766f72626973 0 12 4 96000 le >/dev/null && cp "$src.manifest" "$out.manifest" ||
    { fail "could not make rate96k.ogg"; return; }
  tc_row "$out" mp4 --no-sound
  [ "$(grep -c "header rate of 96000 Hz gives it 4.00 s beside pictures of 8.00 s, which 48000 Hz would match" \
    "$WORK/run.log")" = 1 ] || fail "rate96k.ogg -> mp4: the log does not name the sound squeezed by its header rate"
}

# Five sound packets of a transport stream stamped 1 s early (they would
# overlap the sound before them), 2.5 s early, and 1 s late (a second of
# silence before them, and as much of the sound after them cut): the
# sound's bytes go on after them without a gap, so each is placed where
# the frames before it end. Beside them the file whole, one whose clock
# jumps, every stream at once, and one whose sound has a real gap of 3 s.
case_tc_matrix_tables_ts_sound() {
  local src
  src=$(tc_source ts clean) || return
  te_rows "$src" - mp4
  te_rows "$(tc_source ts clockjump)" - mp4
  te_rows "$(te_damaged "$src" early1.ts time pes-shift a -1 20 5)" \
    "The sound has a time out of step with its own frames" mp4 mpeg
  te_rows "$(te_damaged "$src" early25.ts time pes-shift a -2.5 30 5)" \
    "The sound has a time out of step with its own frames" mp4
  te_rows "$(te_damaged "$src" late1.ts time pes-shift a 1 20 5)" \
    "The sound has a time out of step with its own frames" mp4
  te_rows "$(tc_source ts agap3)" - mp4
}

# An FLV whose every tag time stamp is 100 times as late: the sound's
# frames outvote them, and every tag is timed by them. Beside it an FLV
# whose sound has a real gap of 3 s.
case_tc_matrix_tables_flv_stretch() {
  local src
  src=$(tc_source flv clean) || return
  te_rows "$(te_damaged "$src" stretch.flv patch flv-stretch 100)" "every tag is timed by the sound's frames" mp4 avi
  te_rows "$(tc_source flv agap3)" - mp4
}

# A VideoCD's CDXA file whose track is led and ended by empty sectors, as
# a disc's authoring tool writes it: no damage is logged; beside it the
# same with 200,000 bytes zeroed inside, which are.
case_tc_matrix_tables_vcd_dat() {
  local raw src=$WORK/vcd.mpg dat
  raw=$(tc_raw 8 0)
  tc_quiet ffmpeg -nostdin -v error -y -i "$raw.y4m" -i "$raw.wav" -target pal-vcd -threads 1 "$src" &&
    tc_manifest "$src.manifest" 8 || { fail "could not make $src"; return; }
  dat=$(te_damaged "$src" AVSEQ01.DAT patch cdxa) || return
  te_rows "$dat" - mp4
  dat=$(te_damaged "$dat" ZEROED.DAT patch zero 0.5 200000) || return
  tc_row "$dat" mp4 --may-lose 3-6
  grep -q "The source is damaged" "$WORK/run.log" || fail "ZEROED.DAT: the log does not name the bytes zeroed"
}

# te_two_ac3 OUT SECONDS: a VOB of the material with the sound as two AC-3
# sub-streams (0x80, 0x81) from start to end, as a disc's two languages.
te_two_ac3() {
  local raw
  raw=$(tc_raw "$2" 0) || return 1
  tc_quiet ffmpeg -nostdin -v error -y -i "$raw.y4m" -i "$raw.wav" -map 0:v -map 1:a -map 1:a -c:v mpeg2video -g 25 \
    -b:v 500k -c:a ac3 -b:a 192k -threads 1 -f vob "$1" && tc_manifest "$1.manifest" "$2"
}

# A VOB whose AC-3 sub-stream id changes after its 11th packet: the sound
# of the new id goes on where the old one ends, and is read as the same
# stream (said once). Beside it the file whole, and a VOB with two AC-3
# sub-streams side by side, whose first alone is read.
case_tc_matrix_tables_vob_substream() {
  local src
  src=$(tc_source vob clean) || return
  te_rows "$src" - mp4
  te_rows "$(te_damaged "$src" substream.vob patch ps-substream 11 0x81)" \
    "The sound of sub-stream 0x81 begins where that of sub-stream 0x80 ends" mp4 dvd
  te_rows "$(te_source two-ac3.vob te_two_ac3 8)" - mp4
}
