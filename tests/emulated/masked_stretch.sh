#!/usr/bin/env bash
# How long the shipped SECTTEST.COM holds interrupts off, in device
# accesses, on working and faulty boards. A sector that ignores commands
# must not hold them off longer than a working board does (one 32 KB
# program run), whatever its first byte held, and must say its erase
# failed.
#   masked_stretch.sh HOST_BIN GOLDEN COM_DIR
. "$(dirname "$0")/../args.sh" "masked_stretch.sh HOST_BIN GOLDEN COM_DIR" "$@"
COM=$(cd "$3" && pwd)
. "$(dirname "$0")/../e2e/lib.sh"

# run NAME SEED [FAULT...]: SECTTEST.COM on a new board with one fault, in
# its own folder NAME; leaves report.txt, stats.txt, status and masked (the
# longest masked stretch in device accesses) there.
run() {
    local name=$1 seed=$2
    shift 2
    mkdir -p "$name" && cd "$name" || return
    export BOARD_IMAGE=$PWD/board.img
    "$BIN/boardsim" new --seed "$seed" > /dev/null || echo "boardsim new --seed $seed" >> problems
    if [ $# -gt 0 ]; then
        "$BIN/boardsim" fault add "$@" > /dev/null || echo "fault add $*" >> problems
    fi
    # --strict: the segment limits checked on every access, as a 386 does.
    "$BIN/boardsim" run "$COM/SECTTEST.COM" --strict --stats > report.txt 2> stats.txt
    echo $? > status
    # On a CPU clock the line ends with the stretch's board time.
    sed -n 's/^longest stretch with interrupts masked: .*, \([0-9]*\) device accesses\(, [0-9.]* s\)\{0,1\}$/\1/p' \
        stats.txt > masked
}
export -f run
export BIN COM

# The runs are independent; four at a time.
{
    echo "working 1"
    for seed in $(seq 1 20); do echo "ignore-$seed $seed ignore-commands b0000"; done
    echo "stuck-cell 1 stuck-cell 90010 --value 00"
    echo "no-device 1 no-device"
    echo "bad-read-erase 1 bad-read 80000 --flip 20"
    echo "bad-read-program 1 bad-read 883e8 --flip 81"
} | xargs -P 4 -L 1 bash -c 'run "$@"' run

# masked_of NAME: sets masked to the figure of run NAME, checked for a
# clean end.
masked_of() {
    [ -s "$1/problems" ] && fail "$1: $(cat "$1/problems")"
    local status
    status=$(cat "$1/status")
    # 0 passed, 1 found a fault; anything else means it did not run through.
    [ "$status" -le 1 ] || fail "$1: exit $status ($(tail -1 "$1/stats.txt"))"
    masked=$(cat "$1/masked")
    [ -n "$masked" ] || { fail "$1: no masked stretch in $(cat "$1/stats.txt")"; masked=0; }
}

printf '%-36s %s\n' "scenario" "longest masked (device accesses)"
row() { masked_of "$2"; printf '%-36s %s\n' "$1" "$masked"; }

row "working (seed 1)" working
working=$masked
for seed in $(seq 1 20); do
    masked_of "ignore-$seed"
    [ "$seed" -le 5 ] && row "ignore-commands b0000 (seed $seed)" "ignore-$seed"
    [ "$masked" -le "$working" ] \
        || fail "ignore-commands b0000, seed $seed: $masked masked accesses, working $working"
    grep -q "B0000-Bffff erase fail!!" "ignore-$seed/report.txt" \
        || fail "ignore-commands b0000, seed $seed: no erase fail message"
done
row "stuck-cell 90010 (seed 1)" stuck-cell
row "no-device (seed 1)" no-device
row "bad-read 80000 --flip 20 (seed 1)" bad-read-erase
row "bad-read 883e8 --flip 81 (seed 1)" bad-read-program

[ "$failures" = 0 ] && echo "ignore-commands b0000, seeds 1-20: no stretch longer than the working board's $working"
finish
