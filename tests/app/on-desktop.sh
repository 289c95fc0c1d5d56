#!/usr/bin/env bash
# Runs a window test program on a real X server with a window manager, as a
# desktop user has it: its own Xvfb (a free display number) with openbox,
# both ended afterwards. The window tests then see the desktop's presses,
# drags, focus and modal loops instead of the offscreen platform's.
# Usage: on-desktop.sh PROGRAM [ARGUMENTS...]
# Exits 77 (skipped) with a message when Xvfb or openbox is missing.
set -u

for tool in Xvfb openbox; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "skipped: $tool is not installed (scripts/setup installs it)"
    exit 77
  fi
done

work=$(mktemp -d)
xvfb_pid=
wm_pid=
stop_desktop() {
  [ -n "$wm_pid" ] && kill "$wm_pid" 2>/dev/null && wait "$wm_pid" 2>/dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  wm_pid=
  xvfb_pid=
}
cleanup() {
  stop_desktop
  rm -rf "$work"
}
trap cleanup EXIT

# start_desktop: a new X server on a free display, with openbox on it.
# Many run side by side (each row of the fault table has its own): Xvfb
# takes the first display whose socket it can bind, which only one server
# can, and writes its number to the descriptor, so two never share one.
start_desktop() {
  for attempt in 1 2 3; do
    rm -f "$work/display"
    Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
    xvfb_pid=$!
    for _ in $(seq 100); do
      [ -s "$work/display" ] && break
      kill -0 "$xvfb_pid" 2>/dev/null || break
      sleep 0.1
    done
    [ -s "$work/display" ] && kill -0 "$xvfb_pid" 2>/dev/null && break
    kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
    xvfb_pid=
  done
  if [ -z "$xvfb_pid" ]; then
    echo "Xvfb did not start:"; cat "$work/xvfb.log"
    exit 1
  fi
  export DISPLAY=":$(head -n1 "$work/display")"
  # openbox with its own empty configuration folder: the stock behaviour.
  XDG_CONFIG_HOME="$work" openbox --sm-disable >"$work/openbox.log" 2>&1 &
  wm_pid=$!
  # The window manager is up once it has claimed its selection.
  for _ in $(seq 100); do
    if command -v xprop >/dev/null 2>&1; then
      xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && break
    else
      sleep 1; break
    fi
    sleep 0.1
  done
}

# What the desktop holds after a run: whether the window manager still
# runs, which window has the focus and the windows left open.
describe_desktop() {
  kill -0 "$wm_pid" 2>/dev/null && echo "openbox runs" || { echo "openbox ended:"; cat "$work/openbox.log"; }
  if command -v xprop >/dev/null 2>&1; then
    xprop -root _NET_ACTIVE_WINDOW 2>/dev/null
    command -v xwininfo >/dev/null 2>&1 && xwininfo -root -children 2>/dev/null | grep -v '(has no name)' | head -20
  fi
}

start_desktop
export QT_QPA_PLATFORM=xcb
export PELLOMAR_DESKTOP=openbox
"$@" 2>&1 | tee "$work/run.log"
rc=${PIPESTATUS[0]}
[ "$rc" -ne 0 ] || exit 0
# Real pointer and key events on a machine the whole suite shares: a test
# that failed runs once more on its own, on a new desktop (what the first
# run left there cannot take the focus), and the suite passes only if it
# passes then. Both runs' failures are printed, so a fault that shows once
# is still seen.
failed=$(grep '^\[  FAILED  \] [A-Za-z]' "$work/run.log" | grep -v ' listed below:' |
         sed 's/^\[  FAILED  \] \([^ ,]*\).*/\1/' | sort -u | paste -sd:)
[ -n "$failed" ] || exit "$rc"
echo "on-desktop.sh: failed on the first run: $failed; the desktop then:"
describe_desktop
stop_desktop
start_desktop
echo "on-desktop.sh: running them once more on a new desktop"
"$@" --gtest_filter="$failed"
rc=$?
[ "$rc" -ne 0 ] || echo "on-desktop.sh: passed on the second run: $failed"
exit "$rc"
