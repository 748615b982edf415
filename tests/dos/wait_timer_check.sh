#!/usr/bin/env bash
# The flash layer's erase bound on a PC whose 8254 and BIOS we did not
# write: WAITTIME.COM (wait_timer.cpp, the layer's own wait code with the
# board's figures) under DOSBox, headless. The bound must last within 10%
# of its nominal time by the BIOS tick count, and port 0x61 (the
# speaker's gate and data) must be left as it was found.
#   wait_timer_check.sh WAITTIME.COM
set -u
. "$(dirname "$0")/../args.sh" "wait_timer_check.sh WAITTIME.COM" "$@"
. "$(dirname "$0")/dosbox_conf.sh"
COM=$1

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
cp "$COM" "$WORK/WAITTIME.COM"
{
    dosbox_conf
    cat <<CONF
mount c "$WORK"
c:
WAITTIME.COM > OUT.TXT
exit
CONF
} > "$WORK/dosbox.conf"

run_dosbox "$WORK/dosbox.conf" "$WORK/dosbox.log"
status=$?
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
[ "$status" = 0 ] || fail "dosbox exit $status (124: it ran out of time): $(tail -3 "$WORK/dosbox.log")"
tr -d '\r' < "$WORK/OUT.TXT" > "$WORK/out.txt"
cat "$WORK/out.txt"

# The BIOS clock ticks at 1193182 / 65536 Hz, channel 0's full count; the
# bound is in ticks of the same 1193182 Hz.
bound=$(sed -n 's/^erase bound: \([0-9]*\) timer ticks$/\1/p' "$WORK/out.txt")
lasted=$(sed -n 's/^lasted: \([0-9]*\) BIOS ticks$/\1/p' "$WORK/out.txt")
if [ -z "$bound" ] || [ -z "$lasted" ]; then
    fail "WAITTIME.COM did not say its bound and time"
else
    # within 10%: |lasted * 65536 - bound| <= bound / 10
    off=$((lasted * 65536 - bound))
    [ "${off#-}" -le $((bound / 10)) ] ||
        fail "the erase bound of $bound timer ticks ($((bound * 1000 / 1193182)) ms) lasted $lasted BIOS ticks ($((lasted * 65536 * 1000 / 1193182)) ms)"
    echo "erase bound: nominal $((bound * 1000 / 1193182)) ms, by the BIOS clock $((lasted * 65536 * 1000 / 1193182)) ms"
fi
ports=$(grep -c '^port 61h: ' "$WORK/out.txt")
[ "$ports" = 5 ] || fail "WAITTIME.COM said port 61h $ports times, expected 5"
while read -r _ _ before _ after _; do
    [ "$before" = "$after" ] || fail "port 61h was left $after, found $before"
done < <(grep '^port 61h: ' "$WORK/out.txt" | sed 's/ a byte.s bound//')

[ "$failures" = 0 ] && echo "all checks passed" || exit 1
