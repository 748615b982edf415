#!/usr/bin/env bash
# Standard output of the real-mode runtime: unbuffered on a character
# device, fully buffered on a file. RUNTIME.COM given a command tail prints
# two lines and halts for good, so what reached the output before the halt
# shows which policy ran.
#   buffering_check.sh BOARDSIM RUNTIME.COM
set -u
. "$(dirname "$0")/../args.sh" "buffering_check.sh BOARDSIM RUNTIME.COM" "$@"
BOARDSIM=$1
PROGRAM=$2
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
export BOARD_IMAGE=$WORK/board.img
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

"$BOARDSIM" new > /dev/null
"$BOARDSIM" run --stdout-device "$PROGRAM" halt > "$WORK/device.txt" 2> "$WORK/device.err"
printf 'printed before the halt\r\nand this too\r\nand this as it stands\r\n' > "$WORK/expected.txt"
cmp -s "$WORK/device.txt" "$WORK/expected.txt" ||
    fail "on a character device each printf and write_text is out before it returns: got $(od -c "$WORK/device.txt" | head -3)"
grep -q "hlt" "$WORK/device.err" || fail "RUNTIME.COM did not halt: $(cat "$WORK/device.err")"

"$BOARDSIM" run "$PROGRAM" halt > "$WORK/file.txt" 2> /dev/null
[ -s "$WORK/file.txt" ] && fail "on a file the text waits in the buffer: got $(od -c "$WORK/file.txt" | head -3)"

# Without the tail it runs to its end: all of it out, flushed at exit.
"$BOARDSIM" run "$PROGRAM" > "$WORK/whole.txt" || fail "RUNTIME.COM exit $?"
sed 's/$/\r/' "$(dirname "$0")/runtime_expected.txt" | head -c -1 > "$WORK/whole_expected.txt"
cmp -s "$WORK/whole.txt" "$WORK/whole_expected.txt" || fail "RUNTIME.COM to a file: $(cmp "$WORK/whole.txt" "$WORK/whole_expected.txt" 2>&1)"

[ "$failures" = 0 ] && echo "all checks passed" || exit 1
