# Per-packet dumps: every packet each splitter delivers (packet-dump, in
# tests/splitters/dumps) for every sample of tests/data, held against the
# dumps stored in the tree, so that a change of the time line, a resync
# or a header rule shows as a diff in the commit that makes it. After such
# a change, record them anew with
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
