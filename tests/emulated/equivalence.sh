#!/usr/bin/env bash
# One board scenario, run twice from the same image: once by the host
# programs, once by the .COM programs on the emulated board. Each program's
# report must be the same text (CR LF from DOS), its bus trace the same
# access for access, and the boards the same afterwards.
#   equivalence.sh SCENARIO HOST_BIN COM_DIR
set -u
. "$(dirname "$0")/../args.sh" "equivalence.sh SCENARIO HOST_BIN COM_DIR" "$@"
SCENARIO=$1
BIN=$(cd "$2" && pwd)
COM=$(cd "$3" && pwd)
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
cd "$WORK"
failures=0
fail() { echo "FAIL [$SCENARIO]: $*"; failures=$((failures + 1)); }

boardsim() { "$BIN/boardsim" "$@" > /dev/null || fail "boardsim $*"; }

# The faults of the scenario, and what the power cycle between nvfill and
# nvcheck does, from the table of board scenarios.
TABLE=$(dirname "$0")/../scenarios/boards.txt
row=$(grep -v '^#' "$TABLE" | awk -F'|' -v name="$SCENARIO" '{ n = $1; gsub(/ /, "", n) } n == name')
[ -n "$row" ] || { echo "unknown scenario $SCENARIO"; exit 2; }
export BOARD_IMAGE=$WORK/start.img
boardsim new --seed 21
IFS=';' read -ra faults <<< "$(cut -d'|' -f2 <<< "$row")"
for fault in "${faults[@]}"; do
    read -ra words <<< "$fault"
    [ "${#words[@]}" -gt 0 ] && boardsim fault add "${words[@]}"
done
read -ra cycle <<< "$(cut -d'|' -f3 <<< "$row")"
cp start.img host.img
cp start.img dos.img
cp start.img strict.img

# step NAME HOST_PROGRAM COM_PROGRAM: the .COM twice, a block at a time
# (dos.img) and with --strict, an instruction at a time with every access
# held against the end of its segment as a 386 does (strict.img).
step() {
    # 0 passed, 1 found a fault: the same from both; anything else did not run.
    BOARD_IMAGE=$WORK/host.img BOARD_TRACE=$WORK/$1.host.trace "$2" > "$1.host.out"
    local host_status=$?
    # 0 passed, 1 a fault found, 2 (bustest) a fault that leaves the flash untested
    [ "$host_status" -le 2 ] || fail "$1 on the host: exit $host_status"
    # A report that ends without a line feed ends without its CR too.
    if [ -n "$(tail -c 1 "$1.host.out")" ]; then
        sed 's/$/\r/' "$1.host.out" | head -c -1 > "$1.host.crlf"
    else
        sed 's/$/\r/' "$1.host.out" > "$1.host.crlf"
    fi
    [ -s "$1.host.out" ] || : > "$1.host.crlf"
    local mode
    for mode in dos strict; do
        local run=$1.$mode
        local args=(--stats)
        [ "$mode" = strict ] && args+=(--strict)
        "$BIN/boardsim" run "${args[@]}" --image "$WORK/$mode.img" --trace "$WORK/$run.trace" "$3" \
            > "$run.out" 2> "$run.err"
        local dos_status=$?
        # The programs hold interrupts off across every command and its
        # wait, whatever the part does (one that never finishes is given a
        # reset).
        grep -q "^flash accesses with interrupts enabled inside a command sequence: 0$" "$run.err" \
            || fail "$run: flash accesses with interrupts enabled in a command: $(grep -h '^flash' "$run.err")"
        sed -i '/^instructions executed: /,/^ended with interrupts /d' "$run.err"
        [ "$dos_status" = "$host_status" ] \
            || fail "$run emulated: exit $dos_status, on the host $host_status ($(cat "$run.err"))"
        cmp -s "$1.host.crlf" "$run.out" || fail "$run: reports differ: $(cmp "$1.host.crlf" "$run.out" 2>&1)"
        cmp -s "$1.host.trace" "$run.trace" || fail "$run: traces differ: $(cmp "$1.host.trace" "$run.trace" 2>&1 | head -1)"
        cmp -s host.img "$mode.img" || fail "$run: the boards differ afterwards"
    done
}

step secttest "$BIN/secttest_test_limits" "$COM/SECTTEST.COM"
step nvfill "$BIN/nvfill" "$COM/NVFILL.COM"
for image in host.img dos.img strict.img; do
    "$BIN/boardsim" --image "$image" power-cycle "${cycle[@]}" > /dev/null || fail "power-cycle"
done
step nvcheck "$BIN/nvcheck" "$COM/NVCHECK.COM"
# Last, so that the three programs' steps stay as they were.
step bustest "$BIN/bustest_test_limits" "$COM/BUSTEST.COM"

if [ "$failures" -gt 0 ]; then
    exit 1
fi
echo "[$SCENARIO] secttest $(wc -l < secttest.host.trace) accesses, nvfill $(wc -l < nvfill.host.trace), nvcheck $(wc -l < nvcheck.host.trace), bustest $(wc -l < bustest.host.trace): the same on both"
