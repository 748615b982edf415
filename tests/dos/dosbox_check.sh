#!/usr/bin/env bash
# The .COM programs under a real DOS (DOSBox, headless, time-limited).
# There the retention window is ordinary RAM, so NVFILL then NVCHECK in one
# session must give the clean report with CR LF. There is no flash part:
# SECTTEST must end by itself, report every step as failed, and give a
# well-formed report. BUSTEST.COM finds plain RAM in the flash window and
# must say that it is no flash part, naming no flash line. RUNTIME.COM, the runtime's own test (built in the
# test folder beside bin), must print runtime_expected.txt exactly.
# NVMARCH between NVFILL and NVCHECK asks DOS itself for its copy's memory,
# must give a good board's report and leave the window as it found it.
set -u
. "$(dirname "$0")/../args.sh" "dosbox_check.sh COM_DIR GOLDEN REPORT_CHECK" "$@"
. "$(dirname "$0")/dosbox_conf.sh"
COM_DIR=$(cd "$1" && pwd)
GOLDEN=$(cd "$2" && pwd)
REPORT_CHECK=$3

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
cp "$COM_DIR"/NVFILL.COM "$COM_DIR"/NVMARCH.COM "$COM_DIR"/NVCHECK.COM "$COM_DIR"/SECTTEST.COM \
    "$COM_DIR"/BUSTEST.COM "$COM_DIR"/../test/RUNTIME.COM "$WORK"/
{
    dosbox_conf
    cat <<CONF
mount c "$WORK"
c:
NVFILL.COM
NVMARCH.COM > MARCH.TXT
NVCHECK.COM > OUT.TXT
SECTTEST.COM > SECT.TXT
BUSTEST.COM > BUS.TXT
RUNTIME.COM > RUNTIME.TXT
exit
CONF
} > "$WORK/dosbox.conf"

run_dosbox "$WORK/dosbox.conf" "$WORK/dosbox.log"
status=$?
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
[ "$status" = 0 ] || fail "dosbox exit $status (124: it ran out of time): $(tail -3 "$WORK/dosbox.log")"

sed 's/$/\r/' "$GOLDEN/nvcheck_kept.txt" | head -c -1 > "$WORK/expected.txt"
# The golden report has no line feed at its end, so sed added a CR there.
cmp -s "$WORK/OUT.TXT" "$WORK/expected.txt" || fail "NVCHECK.COM report differs: $(cmp "$WORK/OUT.TXT" "$WORK/expected.txt" 2>&1)"

sed 's/$/\r/' "$GOLDEN/bustest_ram_in_flash_window.txt" > "$WORK/bus_expected.txt"
cmp -s "$WORK/BUS.TXT" "$WORK/bus_expected.txt" ||
    fail "BUSTEST.COM report differs: $(diff <(tr -d '\r' < "$WORK/BUS.TXT") "$GOLDEN/bustest_ram_in_flash_window.txt" 2>&1 | head -5)"
printf '%s\r\n' "March C- on the battery RAM 30000-3efff, backgrounds 00 and 55, 1 pass" \
    "pass 1: ok; 0 failures so far" "battery RAM as found: put back and checked" "1 pass, no failure" \
    > "$WORK/march_expected.txt"
cmp -s "$WORK/MARCH.TXT" "$WORK/march_expected.txt" ||
    fail "NVMARCH.COM report differs: $(tr -d '\r' < "$WORK/MARCH.TXT" | head -3)"

here=$(cd "$(dirname "$0")" && pwd)
sed 's/$/\r/' "$here/runtime_expected.txt" | head -c -1 > "$WORK/runtime_expected.txt"
cmp -s "$WORK/RUNTIME.TXT" "$WORK/runtime_expected.txt" ||
    fail "RUNTIME.COM output differs: $(diff <(tr -d '\r' < "$WORK/RUNTIME.TXT") "$here/runtime_expected.txt" 2>&1 | head -5)"

summary=$("$REPORT_CHECK" "$WORK/SECT.TXT" --crlf) || fail "SECTTEST.COM report is not well formed"
echo "SECTTEST.COM under DOSBox: $summary"
case "$summary" in
    "erase ok 0 fail 4, program ok 0 fail 8,"*) ;;
    *) fail "SECTTEST.COM did not report every step as failed" ;;
esac

[ "$failures" = 0 ] && echo "all checks passed" || exit 1
