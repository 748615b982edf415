#!/usr/bin/env bash
# The status polls of the flash waits, both builds' loops against one
# table (tests/scenarios/polls.txt): each row's part made from a new board
# and its faults, the case run by the host's polls_fixture (flash/poll.h's
# C rule) and by POLLS.COM on the emulated board (the board's asm loops),
# each from its own copy of the image. Both must print the row's verdict,
# make the row's number of reads, and the same accesses, in order.
#   polls_check.sh HOST_BIN POLLS_COM TABLE
set -u
. "$(dirname "$0")/../args.sh" "polls_check.sh HOST_BIN POLLS_COM TABLE" "$@"
BIN=$(cd "$1" && pwd)
COM=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
TABLE=$(cd "$(dirname "$3")" && pwd)/$(basename "$3")
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
cd "$WORK"
failures=0
rows=0
fail() { echo "FAIL [$name]: $*"; failures=$((failures + 1)); }
trim() { sed 's/^ *//; s/ *$//' <<< "$1"; }

while IFS='|' read -r name faults tail want reads; do
    name=$(trim "$name")
    case $name in '' | '#'*) continue ;; esac
    rows=$((rows + 1))
    want=$(trim "$want")
    reads=$(trim "$reads")
    read -ra words <<< "$tail"
    "$BIN/boardsim" --image start.img new --force --seed 21 > /dev/null || fail "boardsim new"
    IFS=';' read -ra list <<< "$faults"
    for fault in "${list[@]}"; do
        read -ra f <<< "$fault"
        [ "${#f[@]}" -gt 0 ] && { "$BIN/boardsim" --image start.img fault add "${f[@]}" > /dev/null || fail "fault add ${f[*]}"; }
    done
    cp start.img host.img
    cp start.img dos.img
    BOARD_IMAGE=$WORK/host.img BOARD_TRACE=$WORK/host.trace "$BIN/polls_fixture" "${words[@]}" > host.out
    host_status=$?
    "$BIN/boardsim" run --stats --image dos.img --trace dos.trace "$COM" "${words[@]}" > dos.out 2> dos.err
    dos_status=$?
    [ "$host_status" = 0 ] || fail "on the host: exit $host_status"
    [ "$dos_status" = 0 ] || fail "POLLS.COM: exit $dos_status ($(head -c 300 dos.err))"
    [ "$(cat host.out)" = "$want" ] || fail "on the host: '$(cat host.out)', the table says '$want'"
    [ "$(tr -d '\r' < dos.out)" = "$want" ] || fail "POLLS.COM: '$(tr -d '\r' < dos.out)', the table says '$want'"
    got=$(grep -c ' R ' host.trace)
    [ "$got" = "$reads" ] || fail "on the host: $got reads, the table says $reads"
    got=$(grep -c ' R ' dos.trace)
    [ "$got" = "$reads" ] || fail "POLLS.COM: $got reads, the table says $reads"
    cmp -s host.trace dos.trace || fail "the traces differ: $(diff host.trace dos.trace | head -3 | tr '\n' ' ')"
    grep -q "^flash accesses with interrupts enabled inside a command sequence: 0$" dos.err \
        || fail "POLLS.COM: $(grep -h '^flash' dos.err)"
done < "$TABLE"
[ "$rows" -gt 0 ] || { echo "FAIL: no rows in $TABLE"; exit 1; }
[ "$failures" = 0 ] || exit 1
echo "polls: both builds' loops give every row of the table"
