#!/usr/bin/env bash
# The screens of the real window under Xvfb (run through scripts/with-xvfb,
# so DISPLAY is set), driven by real input from xdotool: a folder compressed
# with a password on the compress screen, the archive dropped on the home
# screen, unlocked and extracted on the extract screen and compared with the
# folder byte for byte; then a task-mode extraction of two archives.
#
#   screens_window_test.sh HARNESS
set -euo pipefail
harness=$1
# The GL driver and the D-Bus library keep blocks until exit that a
# sanitizer build's leak checker would report (see gui_window_test.sh).
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
source "$(dirname "$0")/../window_test_helpers.sh"

wait_for_size() {
  start_guard
  while until_guard; do [ "$(size_of "$1")" = "$2" ] && return 0; sleep 0.05; done
  fail "the window is $(size_of "$1"), not $2"
}
# click WINDOW X Y: a left click at window pixels (x, y).
click() {
  xdotool mousemove --window "$1" "$2" "$3"
  sleep 0.15
  xdotool click 1
  sleep 0.25
}
# shows NAME=VALUE: waits until the window shows that line (see
# KZEL_HARNESS_SHOWN: a field's text, a password's length, a button).
shows() {
  start_guard
  while until_guard; do grep -qxF -- "$1" "$work/shown" 2>/dev/null && return 0; sleep 0.1; done
  fail "the window never showed $1: $(cat "$work/shown" 2>/dev/null)"
}
# shown_ending NAME END: waits until the window shows NAME with a value
# that ends in END, and prints that value.
shown_ending() {
  local line
  start_guard
  while until_guard; do
    line=$(grep -m1 -- "^$1=.*$2\$" "$work/shown" 2>/dev/null) && { echo "${line#*=}"; return 0; }
    sleep 0.1
  done
  fail "the window never showed $1 ending in $2: $(cat "$work/shown" 2>/dev/null)"
}
# select_all WINDOW X Y: clicks a text field and selects its text, so that
# what is typed next replaces it.
select_all() {
  click "$1" "$2" "$3"
  xdotool keydown ctrl; sleep 0.1; xdotool key a; sleep 0.1; xdotool keyup ctrl; sleep 0.1
}
# type_into WINDOW X Y TEXT NAME=VALUE: clicks a text field, replaces its
# text, types, and waits until the window shows the field so.  Keys go
# slowly: the window takes them frame by frame.
type_into() {
  select_all "$1" "$2" "$3"
  xdotool type --delay 60 -- "$4"
  shows "$5"
}

# --- a folder to compress --------------------------------------------------
mkdir -p "$work/src/docs/deep" "$work/src/empty"
head -c 300000 /dev/urandom > "$work/src/random.bin"
for i in 1 2 3; do seq 1 20000 | sed "s/^/line $i /" > "$work/src/docs/text$i.txt"; done
printf 'caf\xc3\xa9\n' > "$work/src/docs/deep/"$'caf\xc3\xa9.txt'
password='s3cret pass'

# --- compress screen: output path, password twice, Compress -----------------
export KZEL_HARNESS_SHOWN="$work/shown"
KZEL_HARNESS_LOG="$work/gui.log" KZEL_HARNESS_DROP="$work/drop" "$harness" "$work/src" & pid=$!; pids+=("$pid")
window=$(window_of "$pid")
wait_for_size "$window" 860x790
shows "compress.output=$work/src.zel"
xdotool windowfocus --sync "$window" 2>/dev/null || true
# A key held down for longer than an X server's repeat delay (660 ms by
# default) types one character.  The private server repeats no key (see
# scripts/with-xvfb): on a loaded machine a key's release can come that
# late while the test types, and a repeat would double the character.
select_all "$window" 200 275
xdotool keydown x; sleep 1.5; xdotool keyup x
xdotool type y
held=$(shown_ending compress.output y)
[ "$held" = xy ] || fail "a key held down typed '$held', not 'xy'"
pass "a key held down types once"
type_into "$window" 200 275 "$work/made.zel" "compress.output=$work/made.zel"
click "$window" 430 391                              # Compression Options
wait_for_size "$window" 860x906
click "$window" 46 442                               # the Password switch
shows "compress.password_on=on"
type_into "$window" 260 442 "$password" "compress.password=${#password}"
type_into "$window" 600 442 "$password" "compress.password_again=${#password}"
shows "compress.button=on"
click "$window" 752 862                              # Compress
wait_for_line "$work/gui.log" "Wrote " "Error"
grep -q "encrypted (AES-256)" "$work/gui.log" || fail "not encrypted: $(cat "$work/gui.log")"
[ -s "$work/made.zel" ] || fail "no archive at the typed path"
pass "compressed on the compress screen with a password"

# --- home, then the archive dropped on the right half ------------------------
click "$window" 778 109                              # Home
wait_for_size "$window" 900x520
drop 700 "$work/made.zel"
wait_for_size "$window" 900x830
wait_for_line "$work/gui.log" "The archive is encrypted: enter its password and press Unlock." "Error"
pass "dropped on the home screen, the extract screen asks for the password"

# --- extract screen: unlock, a fresh destination, Decompress -----------------
type_into "$window" 300 349 "$password" "extract.password=${#password}"
xdotool key Return
wait_for_line "$work/gui.log" "Reading archive structure: " "Error"
type_into "$window" 300 275 "$work/fresh" "extract.destination=$work/fresh"
shows "extract.button=on"
click "$window" 792 786                              # Decompress
wait_for_line "$work/gui.log" "every block's CRC checked" "Error"
diff -r "$work/src" "$work/fresh/src" || fail "the extracted tree differs"
shows "ring=100% success"
pass "unlocked and extracted on the extract screen; the tree is the same"

# --- extract screen: no location, then one that is a file ----------------------
select_all "$window" 300 275
xdotool key BackSpace
shows "extract.destination="
shows "extract.button=off"
type_into "$window" 300 275 "$work/src/random.bin" "extract.destination=$work/src/random.bin"
shows "extract.button=on"
click "$window" 792 786                              # Decompress
wait_for_line "$work/gui.log" "Error: cannot extract into $work/src/random.bin: it is a file, not a folder"
shows "ring=Error error"
pass "Decompress waits for a location; one that is a file is refused in the ring too"
kill "$pid"; wait "$pid" || true

# --- task mode: two archives extracted, each into its own folder -------------
for name in one two; do
  KZEL_HARNESS_JOB="compress:$work/src:$work/$name.zel" KZEL_HARNESS_LOG="$work/$name.log" "$harness" & pid=$!; pids+=("$pid")
  wait_for_line "$work/$name.log" "Wrote " "Error"
  kill "$pid"; wait "$pid" || true
done
rm -f "$work/shown"
KZEL_HARNESS_LOG="$work/task.log" "$harness" --task extract-to "$work/one.zel" "$work/two.zel" & pid=$!; pids+=("$pid")
window=$(window_of "$pid")
[ "$(size_of "$window")" = 620x490 ] || fail "task window $(size_of "$window")"
shows "task.start=on"
click "$window" 532 446                              # Extract
wait_for_line "$work/task.log" "Finished: 2 extracted" "Error"
diff -r "$work/src" "$work/one/src" || fail "one.zel's tree differs"
diff -r "$work/src" "$work/two/src" || fail "two.zel's tree differs"
pass "task mode extracted two archives after the start button"
kill "$pid"; wait "$pid" || true
