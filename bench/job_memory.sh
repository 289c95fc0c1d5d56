#!/bin/bash
# Memory of one process that runs job after job: pellomar-e2e (Release
# build) converts one source JOBS times in a single run (the window's job
# list), and the process's resident memory is read every few seconds with
# the number of jobs done, then the growth per job between the first and the
# last reading. A process that keeps what each job's threads freed grows
# steadily; one that gives it back levels once the job list's own rows are
# all that grows. Not a test: it never fails.
#
#   bench/job_memory.sh [BUILD_DIR] [JOBS] [TYPE SOURCE EXTENSION]
#
# Defaults: build/release, 300 jobs, MP4 (type 8) from tests/data/mkv-h264-aac.mkv;
# BENCH_E2E names another driver binary in BUILD_DIR/app to hold against it.
set -eu
cd "$(dirname "$0")/.."
build=${1:-build/release}
jobs=${2:-300}
type=${3:-8}
source=${4:-tests/data/mkv-h264-aac.mkv}
ext=${5:-mp4}
bin=$build/app/${BENCH_E2E:-pellomar-e2e}
[ -x "$bin" ] || { echo "no $bin: build the release preset first" >&2; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
args=()
for i in $(seq 2 "$jobs"); do args+=(--next-target "$work/out$i.$ext"); done
PELLOMAR_REGISTRY_DIR=$work/registry QT_QPA_PLATFORM=offscreen \
  "$bin" --type "$type" --source "$source" --target "$work/out1.$ext" "${args[@]}" >"$work/run.log" 2>&1 &
pid=$!
readings=()
while kill -0 $pid 2>/dev/null; do
  sleep 4
  rss=$(awk '/^VmRSS/ { print $2 }' /proc/$pid/status 2>/dev/null || true)
  done_jobs=$(find "$work" -name "out*.$ext" | wc -l)
  [ -n "$rss" ] || continue
  echo "jobs done: $done_jobs, resident: $rss KB"
  readings+=("$done_jobs $rss")
done
wait $pid || true
n=${#readings[@]}
[ "$n" -ge 8 ] || { echo "too few readings: run more jobs" >&2; exit 0; }
# A reading holds the running job's own buffers too: the lowest of each
# quarter is the process between jobs. The first quarter is left out (the
# allocator's first arenas).
low() { printf '%s\n' "${readings[@]:$1:$2}" | sort -k2,2n | head -n 1; }
read -r j0 r0 <<<"$(low $((n / 4)) $((n / 4)))"
read -r j1 r1 <<<"$(low $((3 * n / 4)) $((n - 3 * n / 4)))"
[ "$j1" -gt "$j0" ] && echo "growth: $(( (r1 - r0) / (j1 - j0) )) KB a job from job $j0 to job $j1"
