#!/usr/bin/env bash
# BUSTEST.COM on the emulated board against the host bustest, on a good
# board and on every fault of the wiring-fault catalogue whose words match
# FILTER (a grep pattern): the same report (CR LF from DOS), the same exit
# status, the same bus trace access for access, the same board afterwards.
#   bustest_equivalence.sh FILTER HOST_BIN COM_DIR
set -u
FILTER=$1
BIN=$(cd "$2" && pwd)
COM=$(cd "$3" && pwd)
CATALOGUE=$(cd "$(dirname "$0")/../scenarios" && pwd)/wiring.txt
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
cd "$WORK"
failures=0
count=0
fail() { echo "FAIL [$1]: $2"; failures=$((failures + 1)); }

while IFS= read -r fault; do
    count=$((count + 1))
    export BOARD_IMAGE=$WORK/start.img
    "$BIN/boardsim" new --force --seed 21 > /dev/null
    [ -z "$fault" ] || "$BIN/boardsim" fault add $fault > /dev/null || { fail "$fault" "fault add"; continue; }
    cp start.img host.img
    cp start.img dos.img
    BOARD_IMAGE=$WORK/host.img BOARD_TRACE=$WORK/host.trace "$BIN/bustest_test_limits" > host.out
    host_status=$?
    "$BIN/boardsim" run --image "$WORK/dos.img" --trace "$WORK/dos.trace" "$COM/BUSTEST.COM" > dos.out 2> dos.err
    dos_status=$?
    name=${fault:-good board}
    [ "$host_status" -le 2 ] || fail "$name" "on the host: exit $host_status"
    [ "$dos_status" = "$host_status" ] || fail "$name" "emulated: exit $dos_status, on the host $host_status ($(cat dos.err))"
    sed 's/$/\r/' host.out > host.crlf
    cmp -s host.crlf dos.out || fail "$name" "reports differ: $(diff host.crlf dos.out | head -3 | tr '\r\n' '  ')"
    cmp -s host.trace dos.trace || fail "$name" "traces differ: $(cmp host.trace dos.trace 2>&1 | head -1)"
    cmp -s host.img dos.img || fail "$name" "the boards differ afterwards"
done < <( { echo; grep -v '^#' "$CATALOGUE" | cut -d'|' -f1 | sed 's/ *$//' | grep -e "$FILTER"; } )

echo "bustest on $count boards ($FILTER): $failures differ between the host and the emulated board"
[ "$failures" -eq 0 ]
