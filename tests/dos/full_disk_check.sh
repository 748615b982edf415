#!/usr/bin/env bash
# A report sent to a full disk, under DOSBox: a FAT floppy with no byte
# free. DOS writes fewer bytes than asked, the program says so on standard
# error and ends with status 3 (could not run), its own status as the batch
# file that ran it sees it in ERRORLEVEL. (On the emulated board boardsim
# gives 3 itself when the host's file refuses the report, whatever the
# program's status, so only a DOS of its own shows the program's.)
#   full_disk_check.sh COM_DIR
. "$(dirname "$0")/../args.sh" "full_disk_check.sh COM_DIR" "$@"
. "$(dirname "$0")/dosbox_conf.sh"
COM_DIR=$(cd "$1" && pwd)
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
cd "$WORK"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# BUSTEST is left out: its report, a few lines, goes in one write at its
# end, which DOSBox's FAT driver takes in full on a full disk (the file
# then claims 225 bytes and holds none), so it never hears of the disk.
programs=(SECTTEST NVCHECK)
for program in "${programs[@]}"; do
    cp "$COM_DIR/$program.COM" . || fail "no $program.COM in $COM_DIR"
done
mformat -C -f 360 -i full.img :: || fail "mformat cannot make the floppy image"
free=$(mdir -i full.img :: | sed -n 's/^ *\([0-9 ]*\) bytes free$/\1/p' | tr -d ' ')
head -c "${free:-0}" /dev/zero > fill.bin
mcopy -i full.img fill.bin ::FILL.BIN || fail "mcopy cannot fill the floppy image"
mdir -i full.img :: | grep -q '^ *0 bytes free$' || fail "the floppy is not full: $(mdir -i full.img :: | tail -1)"

# RUN.BAT PROGRAM: its report to the full floppy, its status to STATUS.TXT.
cat <<'BAT' | sed 's/$/\r/' > RUN.BAT
C:\%1.COM > A:\%1.TXT
IF ERRORLEVEL 4 GOTO ODD
IF ERRORLEVEL 3 GOTO NORUN
IF ERRORLEVEL 1 GOTO FAULT
ECHO %1: 0>> C:\STATUS.TXT
GOTO END
:ODD
ECHO %1: 4 or more>> C:\STATUS.TXT
GOTO END
:NORUN
ECHO %1: 3>> C:\STATUS.TXT
GOTO END
:FAULT
ECHO %1: 1>> C:\STATUS.TXT
:END
BAT
{
    dosbox_conf
    echo "mount c \"$WORK\""
    echo "imgmount a \"$WORK/full.img\" -t floppy"
    echo "a:"
    for program in "${programs[@]}"; do
        echo "CALL C:\\RUN.BAT $program"
    done
    echo exit
} > dosbox.conf
run_dosbox_or_fail dosbox.conf dosbox.log 300
printf '%s: 3\r\n' "${programs[@]}" > expected.txt
cmp -s STATUS.TXT expected.txt ||
    fail "the statuses on a full disk: $(tr -d '\r' < STATUS.TXT 2> /dev/null | tr '\n' ' '), expected $(tr -d '\r' < expected.txt | tr '\n' ' ')"
if [ "$failures" -gt 0 ]; then
    echo "$failures check(s) failed"
    exit 1
fi
echo "all checks passed"
