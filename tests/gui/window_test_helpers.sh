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

# Every wait below waits on a state.  Its deadline only ends a test whose
# state never comes: it is far above what a loaded machine or a sanitizer
# build takes, so a slow run is never failed for being slow.
hang_guard=300
# until_guard: true while the hang guard has not run out since start_guard.
start_guard() { guard_end=$((SECONDS + hang_guard)); }
until_guard() { [ "$SECONDS" -lt "$guard_end" ]; }

# The program's first visible window (waits for it).  A search that meets a
# window destroyed while it looks (the program's passing start-up windows)
# fails with BadWindow: it is tried again until the guard runs out.
window_of() {
  local found="" end=$((SECONDS + hang_guard))
  while [ -z "$found" ] && [ "$SECONDS" -lt "$end" ]; do
    found=$(timeout "$hang_guard" xdotool search --sync --onlyvisible --pid "$1" 2>/dev/null | head -n1) || found=""
  done
  echo "$found"
}
size_of() { xwininfo -id "$1" | awk '/Width:/ {w=$2} /Height:/ {h=$2} END {print w "x" h}'; }
# wait_for_line FILE PATTERN [STOP]: waits until FILE holds a line matching
# PATTERN; fails at once on a line matching STOP.
wait_for_line() {
  local file=$1 pattern=$2 stop=${3:-}
  start_guard
  while until_guard; do
    grep -q -- "$pattern" "$file" 2>/dev/null && return 0
    [ -n "$stop" ] && grep -q -- "$stop" "$file" 2>/dev/null && break
    sleep 0.1
  done
  fail "no line '$pattern' in $file: $(cat "$file" 2>/dev/null)"
}
wait_for_file() {
  start_guard
  while until_guard; do [ -e "$1" ] && return 0; sleep 0.05; done
  fail "$1 never appeared"
}
# The frames a harness started with KZEL_HARNESS_FRAMES=FILE has presented.
frames_in() { cat "$1" 2>/dev/null || echo 0; }
# wait_for_still_frames FILE: waits until the window presents no frame for
# a whole second.
wait_for_still_frames() {
  local before
  start_guard
  while until_guard; do
    before=$(frames_in "$1")
    sleep 1
    [ "$(frames_in "$1")" = "$before" ] && return 0
  done
  fail "the window never stopped presenting frames ($(frames_in "$1") so far)"
}
# wait_for_more_frames FILE COUNT: waits for a frame after COUNT.
wait_for_more_frames() {
  start_guard
  while until_guard; do [ "$(frames_in "$1")" -gt "$2" ] && return 0; sleep 0.1; done
  fail "no frame presented after frame $2"
}
# drop X PATH: the harness started with KZEL_HARNESS_DROP=$work/drop hands
# the window a drop of PATH at x = X.
drop() {
  printf '%s %s\n' "$1" "$2" > "$work/drop.tmp"
  mv "$work/drop.tmp" "$work/drop"
  start_guard
  while until_guard; do [ ! -e "$work/drop" ] && return 0; sleep 0.05; done
  fail "the drop was not taken"
}
