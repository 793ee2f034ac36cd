# Shared by the window tests (sourced): a scratch folder and the programs
# started in it, removed on exit, and waits for a window, its size and the
# lines of a log.  The caller sets nothing; it gets $work and pids.
work=$(mktemp -d "${TMPDIR:-/tmp}/kzel-window-test-XXXXXX")
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
pass() { echo "ok: $*"; }

# The program's first visible window (waits for it).
window_of() { timeout 30 xdotool search --sync --onlyvisible --pid "$1" | head -n1; }
size_of() { xwininfo -id "$1" | awk '/Width:/ {w=$2} /Height:/ {h=$2} END {print w "x" h}'; }
# wait_for_line FILE PATTERN [STOP]: waits (90 s at most) until FILE holds a
# line matching PATTERN; fails at once on a line matching STOP.
wait_for_line() {
  local file=$1 pattern=$2 stop=${3:-}
  for _ in $(seq 900); do
    grep -q -- "$pattern" "$file" 2>/dev/null && return 0
    [ -n "$stop" ] && grep -q -- "$stop" "$file" 2>/dev/null && break
    sleep 0.1
  done
  fail "no line '$pattern' in $file: $(cat "$file" 2>/dev/null)"
}
wait_for_file() {
  for _ in $(seq 600); do [ -e "$1" ] && return 0; sleep 0.05; done
  fail "$1 never appeared"
}
# The frames a harness started with KZEL_HARNESS_FRAMES=FILE has presented.
frames_in() { cat "$1" 2>/dev/null || echo 0; }
# wait_for_still_frames FILE: waits (30 s at most) until the window presents
# no frame for a whole second.
wait_for_still_frames() {
  local before
  for _ in $(seq 30); do
    before=$(frames_in "$1")
    sleep 1
    [ "$(frames_in "$1")" = "$before" ] && return 0
  done
  fail "the window never stopped presenting frames ($(frames_in "$1") so far)"
}
# wait_for_more_frames FILE COUNT: waits (30 s at most) for a frame after COUNT.
wait_for_more_frames() {
  for _ in $(seq 300); do [ "$(frames_in "$1")" -gt "$2" ] && return 0; sleep 0.1; done
  fail "no frame presented after frame $2"
}
