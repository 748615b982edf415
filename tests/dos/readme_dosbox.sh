#!/usr/bin/env bash
# The README's command that tries the floppy image under DOSBox, run as
# written (from a scratch top folder holding the image where a host build
# puts it): it must end by itself, with status 0, and show TESTS.LOG, whose
# lines are TESTS's verdicts, BUSTEST's first. The wall time is printed,
# not judged.
#   readme_dosbox.sh TOP_DIR FLOPPY_IMG
. "$(dirname "$0")/../args.sh" "readme_dosbox.sh TOP_DIR FLOPPY_IMG" "$@"
TOP=$(cd "$1" && pwd)
[ -f "$2" ] || { echo "readme_dosbox.sh: $2: no floppy image (build the floppy target)" >&2; exit 2; }
FLOPPY=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
. "$(dirname "$0")/../e2e/lib.sh" "$(dirname "$FLOPPY")" "$TOP/tests/golden"
export HOME=$WORK

marker='<!-- the DOSBox command: tests/dos/readme_dosbox.sh runs it as written -->'
command=$(awk -v m="$marker" 'found && /^    [^ ]/ { sub(/^    /, ""); print; exit } $0 == m { found = 1 }' "$TOP/README.md")
[ -n "$command" ] || { fail "README.md has no DOSBox command after its marker"; finish; }
echo "the README's command: $command"
mkdir -p build/host/dos
cp "$FLOPPY" build/host/dos/floppy.img
start=$(date +%s.%N)
SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy timeout 300 bash -c "$command" > out.txt 2> err.txt
status=$?
echo "it ended in $(awk -v a="$start" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }') s"
[ "$status" = 0 ] || fail "exit $status (124: it did not end): $(tail -3 err.txt)"
log=$(find build -name TESTS.LOG | head -1)
[ -n "$log" ] || { fail "no TESTS.LOG was written"; finish; }
[ "$(tail -c "$(stat -c %s "$log")" out.txt)" = "$(cat "$log")" ] || fail "the command does not end by showing $log: $(tail -3 out.txt)"
tr -d '\r' < "$log" > log.txt
head -1 log.txt | grep -q '^BUSTEST: ' || fail "TESTS.LOG does not start with BUSTEST's verdict: $(head -1 log.txt)"
grep -q '^SECTTEST: ' log.txt && grep -qx 'NVFILL: done (exit status 0)' log.txt || fail "TESTS.LOG: $(cat log.txt)"
grep -Ev '^(BUSTEST|SECTTEST|NVFILL): ' log.txt && fail "TESTS.LOG has other lines"
finish
