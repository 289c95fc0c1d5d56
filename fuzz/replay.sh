#!/usr/bin/env bash
# Replays the inputs of tests/data/fuzz through the fuzz targets built in
# FUZZ_DIR (each folder there is named after its target): every input runs
# once, and one that crashes, leaks or takes longer than the bound below
# fails the replay.
#
#   fuzz/replay.sh FUZZ_DIR
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:?usage: fuzz/replay.sh FUZZ_DIR}
status=0
for inputs in tests/data/fuzz/*/; do
  name=$(basename "$inputs")
  # The audio decoder's inputs are the mpaudio target's.
  [ "$name" != mpegaudio ] || name=mpaudio
  target=$dir/${name}_fuzz
  if [ ! -x "$target" ]; then
    echo "fuzz replay: no target $target for $inputs" >&2
    status=1
    continue
  fi
  if ! "$target" -timeout=5 -rss_limit_mb=4096 "$inputs"* >"$dir/replay-$name.log" 2>&1; then
    cat "$dir/replay-$name.log"
    echo "fuzz replay: $target failed on $inputs" >&2
    status=1
  fi
done
exit $status
