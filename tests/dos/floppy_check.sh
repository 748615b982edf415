#!/usr/bin/env bash
# The disk for the board: a 1.44 MB FAT floppy image holding the .COM
# programs, ROOM.COM and TESTS.BAT, which DOSBox mounts as drive A:
# (imgmount) and runs as a production line would: TESTS, then TESTS CHECK.
# Under DOSBox there is no flash part: BUSTEST finds a fault. The battery
# RAM window is ordinary RAM that one session keeps, so NVFILL and then
# NVCHECK pass (0). Then TESTS once more, started from C: without the disk
# on the PATH: nothing can be started, and nothing is logged as a pass.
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
for file in SECTTEST.COM NVFILL.COM NVCHECK.COM BUSTEST.COM NVMARCH.COM ROOM.COM TESTS.BAT; do
    grep -qx "::/$file" dir.txt || fail "$file is not on the disk: $(tr '\n' ' ' < dir.txt)"
done
mtype -i "$FLOPPY" ::TESTS.BAT > tests.bat
grep -q $'\r$' tests.bat && ! grep -q $'[^\r]$' tests.bat || fail "TESTS.BAT does not end its lines with CR LF"

cp "$FLOPPY" disk.img
mkdir -p c/nopath
{
    dosbox_conf
    cat <<CONF
imgmount a "$WORK/disk.img" -t floppy
mount c "$WORK/c"
c:
SET PATH=A:\\
CALL A:TESTS
CALL A:TESTS CHECK
SET PATH=Z:\\
CD \\NOPATH
CALL A:TESTS
exit
CONF
} > dosbox.conf
run_dosbox_or_fail dosbox.conf dosbox.log
cmp -s disk.img "$FLOPPY" || fail "the run changed the disk"

# BUSTEST finds no flash part (plain RAM in its window): its status 2 has
# TESTS.BAT leave SECTTEST out, so that no report is larger than 64 KB.
bustest=$(grep -c . c/BUSTEST.TXT 2> /dev/null)
printf '%s\r\n' "BUSTEST: FAULT (exit status 2), the flash cannot be tested, see BUSTEST.TXT" \
    "SECTTEST: not run (BUSTEST exit status 2)" "NVFILL: done (exit status 0)" \
    "NVCHECK: pass (exit status 0)" > expected.log
[ -e c/SECTTEST.TXT ] && fail "SECTTEST ran although BUSTEST found the flash untestable"
for report in c/*.TXT; do
    [ "$(stat -c %s "$report")" -le 65536 ] || fail "$report is larger than 64 KB: $(stat -c %s "$report") bytes"
done
same_file c/TESTS.LOG expected.log "TESTS.LOG, the verdicts of TESTS and TESTS CHECK"
[ "$bustest" -ge 3 ] && grep -q '^flash part: ' c/BUSTEST.TXT || fail "BUSTEST.TXT is no bustest report: $(head -3 c/BUSTEST.TXT)"
printf '%s\r\n' "TESTS: ROOM could not be started: put this disk on the PATH" "TESTS: stopped" > expected.log
same_file c/nopath/TESTS.LOG expected.log "TESTS.LOG of a run without the disk on the PATH"
sed 's/$/\r/' "$GOLDEN/nvcheck_kept.txt" | head -c -1 > nvcheck_expected.txt
same_file c/NVCHECK.TXT nvcheck_expected.txt "NVCHECK.TXT"
finish
