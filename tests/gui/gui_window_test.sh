#!/usr/bin/env bash
# The real window under Xvfb (run through scripts/with-xvfb, so DISPLAY is
# set): the version request and the missing-display error, the window's
# size and title in both modes, a window where nothing changes presenting
# no frames, a task batch run to its end, and closing the window while a
# job runs.
#
#   gui_window_test.sh KZEL_GUI HARNESS X11_CLOSE
set -euo pipefail
gui=$1 harness=$2 close_window=$3
# In a sanitizer build, the GL driver and the D-Bus library keep blocks
# until exit that the leak checker reports; our own code's leaks are the
# unit tests' business.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
source "$(dirname "$0")/window_test_helpers.sh"

# Closes the window as a window manager would; the exit status goes to
# $closed (not through a subshell, which could not wait for the program).
close_and_wait() {
  closed=0
  "$close_window" "$2"
  wait "$1" || closed=$?
}

# --- the command line without a display --------------------------------
out=$(env -u DISPLAY "$gui" --version)
[ "$out" = "Korvane ZEL 1.1.5 (GUI)" ] || fail "--version printed '$out'"
[ "$(env -u DISPLAY "$gui" -V)" = "Korvane ZEL 1.1.5 (GUI)" ] || fail "-V"
status=0
err=$(env -u DISPLAY "$gui" 2>&1 >/dev/null) || status=$?
expected="kzel_gui: cannot open a window: No available video device
(Korvane ZEL needs an X11 display, or XWayland on Wayland.)"
[ "$status" = 1 ] || fail "no display: status $status"
[ "$err" = "$expected" ] || fail "no display: '$err'"
pass "version and missing display"

# --- the usage, and options that are not the program's -------------------
# --help prints the README's command-line block; a refused command line
# prints a reason and the same block on standard error.  Neither needs a
# display, and neither opens a window where there is one.
readme_usage=$(sed -n '/^kzel_gui --version/,/^```/p' "$(dirname "$0")/../../README.md" | sed '$d')
for args in "--help" "--version --help" "--task test a.zel --help"; do
  status=0
  out=$(env -u DISPLAY "$gui" $args 2>&1) || status=$?
  [ "$status" = 0 ] || fail "'$args': status $status"
  [ "$(sed -n 's/^  //p' <<<"$out")" = "$readme_usage" ] || fail "'$args' printed '$out'"
done
while IFS='|' read -r args reason; do
  for display in "" "$DISPLAY"; do
    status=0
    out=$(DISPLAY=$display timeout "$hang_guard" "$gui" $args 2>"$work/err") || status=$?
    [ "$status" = 2 ] || fail "'$args' (display '$display'): status $status"
    [ -z "$out" ] || fail "'$args' wrote '$out' on standard output"
    [ "$(head -1 "$work/err")" = "kzel_gui: $reason" ] || fail "'$args': $(cat "$work/err")"
    [ "$(sed -n 's/^  //p' "$work/err")" = "$readme_usage" ] || fail "'$args' usage: $(cat "$work/err")"
  done
done <<'LINES'
--bogus|unknown option --bogus
--task tset X|unknown task tset
--version extra|--version takes no other argument
--extract a.zel b.zel|--extract takes one archive
notes.txt --compres|unknown option --compres
LINES
pass "usage on --help, refused options with status 2"

# --- the normal window ---------------------------------------------------
"$gui" & pid=$!; pids+=("$pid")
window=$(window_of "$pid")
[ "$(size_of "$window")" = "900x520" ] || fail "window size $(size_of "$window")"
[ "$(xdotool getwindowname "$window")" = "Korvane ZEL" ] || fail "title"
xprop -id "$window" WM_NORMAL_HINTS | grep -q "minimum size: 640 by 480" || fail "minimum size"
close_and_wait "$pid" "$window"
[ "$closed" = 0 ] || fail "closing the idle window"
pass "normal window 900x520"

# --- nothing changes, nothing is drawn; the mouse draws again -------------
KZEL_HARNESS_FRAMES="$work/frames" "$harness" & pid=$!; pids+=("$pid")
window=$(window_of "$pid")
wait_for_still_frames "$work/frames"
still=$(frames_in "$work/frames")
xdotool mousemove --window "$window" 200 300  # over the compress card, which lights up
wait_for_more_frames "$work/frames" "$still"
wait_for_still_frames "$work/frames"
close_and_wait "$pid" "$window"
[ "$closed" = 0 ] || fail "closing the still window"
pass "a still window presents no frames ($still at rest), the mouse's move draws one"

# --- two archives, made by the program's compress job --------------------
mkdir -p "$work/in"
for i in 1 2 3; do head -c 200000 /dev/urandom | base64 > "$work/in/f$i.txt"; done
for name in a b; do
  KZEL_HARNESS_JOB="compress:$work/in:$work/$name.zel" KZEL_HARNESS_LOG="$work/$name.log" \
    "$harness" & pid=$!; pids+=("$pid")
  window=$(window_of "$pid")
  wait_for_line "$work/$name.log" "Wrote "
  close_and_wait "$pid" "$window"
  [ "$closed" = 0 ] || fail "closing after compressing $name"
done
pass "archives made"

# --- task mode: a test batch run to its end ------------------------------
KZEL_HARNESS_LOG="$work/task.log" KZEL_HARNESS_DROP="$work/drop" "$harness" --task test "$work/a.zel" "$work/b.zel" &
pid=$!; pids+=("$pid")
window=$(window_of "$pid")
[ "$(size_of "$window")" = "620x490" ] || fail "task window size $(size_of "$window")"
[ "$(xdotool getwindowname "$window")" = "Korvane ZEL - Test archive" ] || fail "task title"
hints=$(xprop -id "$window" WM_NORMAL_HINTS)
grep -q "minimum size: 620 by 490" <<<"$hints" && grep -q "maximum size: 620 by 490" <<<"$hints" \
  || fail "the task window is not fixed: $hints"
wait_for_line "$work/task.log" "Finished: 2 tested, all OK"
[ "$(grep -c "Done: .* decoded, all OK" "$work/task.log")" = 2 ] || fail "two tests: $(cat "$work/task.log")"
# The batch is the archives it was started with: a drop is said, not lost.
drop 300 "$work/in/f1.txt"
wait_for_line "$work/task.log" "f1.txt was not taken: this window works only on the archives it was started with"
close_and_wait "$pid" "$window"
[ "$closed" = 0 ] || fail "closing the task window"
pass "task window 620x490 and its batch"

# --- closing while a job ignores cancel ----------------------------------
KZEL_HARNESS_JOB="stubborn:$work/s.zel" "$harness" & pid=$!; pids+=("$pid")
window=$(window_of "$pid")
wait_for_file "$work/s.zel.partial"
start=$(date +%s%N)
close_and_wait "$pid" "$window"
elapsed_ms=$(( ($(date +%s%N) - start) / 1000000 ))
[ "$closed" = 1 ] || fail "a job that ignores cancel: status $closed"
[ ! -e "$work/s.zel.partial" ] || fail "the partial file was left"
# It waited its 3 s, and not for the job: the job ignores cancel for an
# hour, so the window closing at all shows it.
[ "$elapsed_ms" -ge 2500 ] || fail "left after $elapsed_ms ms"
pass "stubborn job: status 1 after $elapsed_ms ms, partial file removed"

# --- closing while a job that heeds cancel runs ---------------------------
# (A real compression's cancel is the jobs test's business: how soon the
# engine stops depends on the stage it is in and on the machine's load.)
KZEL_HARNESS_JOB="polite:$work/p.zel" KZEL_HARNESS_LOG="$work/polite.log" KZEL_HARNESS_DROP="$work/drop" \
  "$harness" & pid=$!; pids+=("$pid")
window=$(window_of "$pid")
wait_for_file "$work/p.zel.partial"
# A drop while a job runs is said, not lost.
drop 700 "$work/a.zel"
wait_for_line "$work/polite.log" "a.zel was not taken: a job is running"
start=$(date +%s%N)
close_and_wait "$pid" "$window"
elapsed_ms=$(( ($(date +%s%N) - start) / 1000000 ))
[ "$closed" = 0 ] || fail "a cancelled job did not exit 0 (status $closed after $elapsed_ms ms)"
[ ! -e "$work/p.zel.partial" ] || fail "a cancelled job left its partial file"
pass "cooperative job: status 0 after $elapsed_ms ms, nothing left"
