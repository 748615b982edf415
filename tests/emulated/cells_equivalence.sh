#!/usr/bin/env bash
# Every battery cell fault of one kind of the catalogue
# (tests/scenarios/cells.txt), each on a new board, run by the host
# nvmarch and by NVMARCH.COM on the emulated board from the same image:
# the same report (CR LF from DOS), the same exit status, the same bus
# trace access for access, and the same board afterwards.
#   cells_equivalence.sh KIND HOST_BIN COM_DIR
set -u
. "$(dirname "$0")/../args.sh" "cells_equivalence.sh KIND HOST_BIN COM_DIR" "$@"
KIND=$1
BIN=$(cd "$2" && pwd)
COM=$(cd "$3" && pwd)
CATALOGUE=$(cd "$(dirname "$0")/../scenarios" && pwd)/cells.txt
# Two traces of some 50 MB a fault: in memory where there is a tmpfs.
WORK=$(mktemp -d -p "$( [ -d /dev/shm ] && [ -w /dev/shm ] && echo /dev/shm || echo "${TMPDIR:-/tmp}")")
trap 'rm -rf "$WORK"' EXIT
cd "$WORK"
failures=0
count=0
fail() { echo "FAIL [$words]: $*"; failures=$((failures + 1)); }
while IFS='|' read -r kind words _; do
    [ "$kind" = "$KIND" ] || continue
    count=$((count + 1))
    export BOARD_IMAGE=$WORK/host.img
    "$BIN/boardsim" new --force --seed 21 > /dev/null
    # shellcheck disable=SC2086
    "$BIN/boardsim" fault add $words > /dev/null || { fail "fault not taken"; continue; }
    cp host.img dos.img
    BOARD_TRACE=$WORK/host.trace "$BIN/nvmarch" < /dev/null > host.out
    host_status=$?
    "$BIN/boardsim" run --image "$WORK/dos.img" --trace "$WORK/dos.trace" "$COM/NVMARCH.COM" \
        < /dev/null > dos.out 2> dos.err
    dos_status=$?
    [ "$host_status" = "$dos_status" ] || fail "exit $host_status on the host, $dos_status on the board ($(head -c 300 dos.err))"
    sed 's/$/\r/' host.out | cmp -s - dos.out || fail "the reports differ: $(diff <(sed 's/$/\r/' host.out) dos.out | head -4 | tr '\n\r' ' ')"
    cmp -s host.trace dos.trace || fail "the traces differ: $(cmp host.trace dos.trace 2>&1 | head -1)"
    cmp -s host.img dos.img || fail "the boards differ afterwards"
    rm -f host.trace dos.trace
done < <(grep -v '^#' "$CATALOGUE")
[ "$count" -gt 0 ] || { echo "FAIL: no fault of kind $KIND in the catalogue"; exit 1; }
[ "$failures" = 0 ] && echo "$count $KIND faults: the same report, accesses and board from NVMARCH.COM and nvmarch"
[ "$failures" = 0 ]
