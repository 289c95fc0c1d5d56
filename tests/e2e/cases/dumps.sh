# Per-packet dumps: every packet each splitter delivers (packet-dump, in
# tests/splitters/dumps) for every sample of tests/data and for the
# time-coded sources, held against the dumps stored in the tree, so that a
# change of the time line, a resync or a header rule shows as a diff in
# the commit that makes it. After such a change, record them anew with
#   PELLOMAR_RECORD_DUMPS=1 ctest --test-dir build/ci -R e2e_dumps-
# and say in the commit why the packets moved. Sourced by e2e_case.sh.

PD_TOOL=$(dirname "$BIN")/packet-dump
PD_STORED=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../splitters/dumps" && pwd)

# pd_compare NAME FILE...: the dumps of FILE... against those stored in
# NAME/ (written there instead when PELLOMAR_RECORD_DUMPS=1).
pd_compare() {
  local name=$1 got=$WORK/dumps-$1 want=$PD_STORED/$1
  shift
  rm -rf "$got"
  mkdir -p "$got"
  "$PD_TOOL" "$got" "$@" >"$WORK/packet-dump.log" 2>&1 ||
    { cat "$WORK/packet-dump.log"; fail "packet-dump failed"; return 0; }
  ! grep -q "Sanitizer\|runtime error:" "$WORK/packet-dump.log" ||
    { cat "$WORK/packet-dump.log"; fail "the sanitizers reported a fault"; return 0; }
  if [ "${PELLOMAR_RECORD_DUMPS:-}" = 1 ]; then
    rm -rf "$want"
    cp -r "$got" "$want"
    echo "recorded $# dumps in $want"
    return 0
  fi
  if [ ! -d "$want" ]; then
    fail "no stored dumps in $want: record them (PELLOMAR_RECORD_DUMPS=1)"
  elif diff -ru "$want" "$got" >"$WORK/dumps-$name.diff"; then
    echo "$# dumps as stored"
  else
    head -n 300 "$WORK/dumps-$name.diff"
    fail "the packets of $(grep -c '^diff \|^Only in' "$WORK/dumps-$name.diff") files differ from the stored dumps" \
      "(whole diff: $WORK/dumps-$name.diff); if the change is meant, record them anew (PELLOMAR_RECORD_DUMPS=1)"
  fi
}

case_dumps_data() {  # every sample of tests/data a source reads, or the step that refuses it
  local files=()
  mapfile -t files < <(find "$DATA" -maxdepth 1 -type f ! -name '*.md' ! -name '*.sh' | sort)
  pd_compare data "${files[@]}"
}

# The time-coded sources the time-code matrix makes (cases/timecode.sh):
# every case of each container but the turned picture (its packets are
# those of the clean source), and the cases of the second writers.
# Matroska, MP4 and Ogg writers put random numbers or dates into their
# headers; the packets are the same. Left out: a clock jump in the MP4
# of GStreamer, whose joined files differ in length from run to run
# (and which the matrix does not make).
PD_TC_CONTAINERS="avi mkv mp4 ps ts flv ogg wmv rm dsm"
PD_TC_CASES="clean vgap7 vgap7-early vgap15 vgap7-last agap3 clockjump badstamp badheader zeroed cut"
PD_TC_VARIANTS="mkv-mkvmerge mkv-gst mp4-gst mov 3gp m2ts vob ps-mplex"
PD_TC_VARIANT_CASES="vgap15 badstamp zeroed"

case_dumps_tc() {  # the time-coded sources, made once for the time-code rows too
  local container case src files=()
  for container in $PD_TC_CONTAINERS $PD_TC_VARIANTS; do
    local cases=$PD_TC_CASES
    [[ " $PD_TC_VARIANTS " != *" $container "* ]] || cases=$PD_TC_VARIANT_CASES
    [ "$container" != ps-mplex ] || cases="clean $cases"
    for case in $cases; do
      src=$(tc_source "$container" "$case") && files+=("$src")
    done
  done
  pd_compare tc "${files[@]}"
}
