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
# its bytes over its byte rate and the picture time it.
case_header_times_avi_sound_rate() {
  local src
  for rate in 875 0xFFFFFFFF; do
    src=$(tl_source avi "sound-rate-$rate" "$TC_PATCH" avi-rate 1 "$rate" 3) || continue
    tl_each "$src" mp4
    hdr_said "Stream 1: its header's rate"
    tl_each "$src" wmv
  done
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

# A picture-only Matroska file whose TimecodeScale puts its blocks 40 ns
# apart and that states no frame time: nothing tells the right scale, and
# the job fails naming the field.
case_header_times_mkv_scale_unsettled() {
  local clean src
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
