#!/usr/bin/env bash
# The disk for the board: a 1.44 MB FAT floppy image holding the .COM
# programs and TESTS.BAT, which DOSBox mounts as drive A: (imgmount) and
# runs as a production line would: TESTS, then TESTS CHECK. Under DOSBox
# there is no flash part, so SECTTEST reports a fault (exit status 1); the
# battery RAM window is ordinary RAM that one session keeps, so NVFILL and
# then NVCHECK pass (0).
# The logs go to drive C: (a folder here), the programs run from A:: under
# DOSBox 0x80000-0x9ffff is DOS's own RAM, and SECTTEST's command writes
# there leave DOSBox unable to write a file on an image drive (it crashes
# and spoils the image), which on the board, where the flash is, cannot be.
#   floppy_check.sh FLOPPY_IMG GOLDEN REPORT_CHECK
. "$(dirname "$0")/../args.sh" "floppy_check.sh FLOPPY_IMG GOLDEN REPORT_CHECK" "$@"
. "$(dirname "$0")/dosbox_conf.sh"
[ -f "$1" ] || { echo "floppy_check.sh: $1: no floppy image (build the floppy target)" >&2; exit 2; }
FLOPPY=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
REPORT_CHECK=$3
. "$(dirname "$0")/../e2e/lib.sh" "$(dirname "$FLOPPY")" "$2"

[ "$(stat -c %s "$FLOPPY")" = 1474560 ] || fail "the image is $(stat -c %s "$FLOPPY") bytes, not 1.44 MB"
mdir -i "$FLOPPY" -b :: > dir.txt 2>&1 || fail "mdir cannot read the image: $(head -2 dir.txt)"
for file in SECTTEST.COM NVFILL.COM NVCHECK.COM BUSTEST.COM NVMARCH.COM TESTS.BAT; do
    grep -qx "::/$file" dir.txt || fail "$file is not on the disk: $(tr '\n' ' ' < dir.txt)"
done
mtype -i "$FLOPPY" ::TESTS.BAT > tests.bat
grep -q $'\r$' tests.bat && ! grep -q $'[^\r]$' tests.bat || fail "TESTS.BAT does not end its lines with CR LF"

cp "$FLOPPY" disk.img
mkdir c
{
    dosbox_conf
    cat <<CONF
imgmount a "$WORK/disk.img" -t floppy
mount c "$WORK/c"
c:
SET PATH=A:\\
CALL A:TESTS
CALL A:TESTS CHECK
exit
CONF
} > dosbox.conf
SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy timeout 600 dosbox -conf dosbox.conf -noconsole > dosbox.log 2>&1
status=$?
[ "$status" = 0 ] || fail "dosbox exit $status (124: it ran out of time): $(tail -3 dosbox.log)"
cmp -s disk.img "$FLOPPY" || fail "the run changed the disk"

printf '%s\r\n' "SECTTEST: FAULT (exit status 1), see SECTTEST.TXT" "NVFILL: done (exit status 0)" \
    "NVCHECK: pass (exit status 0)" > expected.log
same_file c/TESTS.LOG expected.log "TESTS.LOG, the verdicts of TESTS and TESTS CHECK"
sed 's/$/\r/' "$GOLDEN/nvcheck_kept.txt" | head -c -1 > nvcheck_expected.txt
same_file c/NVCHECK.TXT nvcheck_expected.txt "NVCHECK.TXT"
summary=$("$REPORT_CHECK" c/SECTTEST.TXT --crlf) || fail "SECTTEST.TXT is not a well-formed report"
case "$summary" in
    "erase ok 0 fail 4, program ok 0 fail 8,"*) ;;
    *) fail "SECTTEST.TXT does not report every step as failed: $summary" ;;
esac
finish
