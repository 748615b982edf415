#!/usr/bin/env bash
# What a batch file sees: 0 when the board passed, 1 when the test found a
# fault, 3 when the program could not run; the host programs and the .COM
# programs on the emulated board alike.
#   exit_status.sh HOST_BIN GOLDEN COM_DIR
. "$(dirname "$0")/../args.sh" "exit_status.sh HOST_BIN GOLDEN COM_DIR" "$@"
COM=$(cd "$3" && pwd)
. "$(dirname "$0")/lib.sh"

boardsim() { "$BIN/boardsim" "$@" > /dev/null || fail "boardsim $*"; }

# Runs a program with its standard output a pipe whose reader has gone: the
# pipe is full and its reading end closed before the program starts, so its
# writes fail (EPIPE) however the machine schedules the two; gives the
# program's own exit status. (A `| head -c1` reader races the program: under
# load the program can finish its writes before head has gone.)
to_a_gone_reader() {
    python3 -c '
import fcntl, os, subprocess, sys
r, w = os.pipe()
fcntl.fcntl(w, 1031, 4096)  # F_SETPIPE_SZ: one page
os.set_blocking(w, False)
try:
    while True:
        os.write(w, b"x" * 4096)
except BlockingIOError:
    pass
os.set_blocking(w, True)
child = subprocess.Popen(sys.argv[1:], stdout=w, restore_signals=True)
os.close(w)
os.close(r)
status = child.wait()
sys.exit(status if status >= 0 else 128 - status)
' "$@"
}

# On each platform: a working board, a stuck cell, a lost battery byte.
for platform in host emulated; do
    if [ "$platform" = host ]; then
        secttest=("$BIN/secttest") nvfill=("$BIN/nvfill") nvcheck=("$BIN/nvcheck")
        bustest=("$BIN/bustest")
    else
        bustest=("$BIN/boardsim" run --strict "$COM/BUSTEST.COM")
        secttest=("$BIN/boardsim" run --strict "$COM/SECTTEST.COM")
        nvfill=("$BIN/boardsim" run --strict "$COM/NVFILL.COM")
        nvcheck=("$BIN/boardsim" run --strict "$COM/NVCHECK.COM")
    fi
    rm -f board.img
    boardsim new --seed 3
    expect_exit 0 "$platform secttest, working board" "${secttest[@]}"
    expect_exit 0 "$platform nvfill" "${nvfill[@]}"
    boardsim power-cycle
    expect_exit 0 "$platform nvcheck, battery kept" "${nvcheck[@]}"
    boardsim power-cycle --lose 303e8
    expect_exit 1 "$platform nvcheck, a lost byte" "${nvcheck[@]}"
    boardsim fault add stuck-cell 90010 --value 00
    expect_exit 1 "$platform secttest, a stuck cell" "${secttest[@]}"
    # A report that could not be written is no pass: a full disk, a closed
    # standard output.
    "${secttest[@]}" > /dev/full 2> err.txt
    got=$?
    [ "$got" = 3 ] || fail "$platform secttest > /dev/full: exit $got, expected 3"
    grep -q "No space left on device" err.txt || fail "$platform secttest > /dev/full says: $(cat err.txt)"
    "${secttest[@]}" >&- 2> err.txt
    got=$?
    [ "$got" = 3 ] || fail "$platform secttest >&-: exit $got, expected 3"
    [ -s err.txt ] || fail "$platform secttest >&- said nothing"
    # A reader that has stopped reading: the same, and the board the run
    # left is saved (the first sector's erase shows).
    boardsim new --force --seed 3
    to_a_gone_reader "${secttest[@]}" 2> err.txt
    got=$?
    [ "$got" = 3 ] || fail "$platform secttest to a gone reader: exit $got, expected 3"
    grep -q "Broken pipe" err.txt || fail "$platform secttest to a gone reader says: $(cat err.txt)"
    "$BIN/boardsim" show | grep -q "sector 80000-8ffff: .*(erase cycles: 1)" ||
        fail "$platform secttest to a gone reader: the board was not saved: $("$BIN/boardsim" show | head -3)"
    [ -e board.img.new ] && fail "$platform secttest to a gone reader left a new file"
    boardsim fault clear
    expect_exit 0 "$platform bustest, working board" "${bustest[@]}"
    boardsim fault add line battery D5 stuck-0
    expect_exit 1 "$platform bustest, a stuck data line" "${bustest[@]}"
done

# A full disk as the .COM program hears of it: DOS writes fewer bytes than
# asked (boardsim gives 0 when the host's file refuses them). The program
# says so itself on handle 2, first of all that reaches standard error, and
# ends there: nothing of the flash is touched after the write that failed.
# Fully buffered, SECTTEST.COM's first write comes when its 512-byte buffer
# fills, inside the first read-back: no byte of 0x88000 and up is ever
# programmed. On a character device its first printf is the first write:
# the first erase's six command writes are all there is.
boardsim fault clear
boardsim new --force --seed 3
for how in file device; do
    flags=(--trace full.trace)
    [ "$how" = device ] && flags+=(--stdout-device)
    "$BIN/boardsim" run "${flags[@]}" "$COM/SECTTEST.COM" > /dev/full 2> err.txt
    got=$?
    [ "$got" = 3 ] || fail "SECTTEST.COM ($how) > /dev/full: exit $got, expected 3"
    [ "$(head -1 err.txt)" = $'standard output: disk full\r' ] ||
        fail "SECTTEST.COM ($how) > /dev/full: its first line on standard error is '$(head -1 err.txt)'"
    late=$(awk '$2 == "W" && $3 >= "88000"' full.trace | head -1)
    [ -z "$late" ] || fail "SECTTEST.COM ($how) went on after the failed write: $late"
    if [ "$how" = device ]; then
        writes=$(awk '$2 == "W" { printf "%s %s,", $3, $4 }' full.trace)
        [ "$writes" = "85555 aa,82aaa 55,85555 80,85555 aa,82aaa 55,80000 30," ] ||
            fail "SECTTEST.COM (device) > /dev/full: writes ${writes:0:200}..., expected the first erase alone"
    fi
done
boardsim new --force --seed 3
boardsim run "$COM/NVFILL.COM"
"$BIN/boardsim" run "$COM/NVCHECK.COM" > /dev/full 2> err.txt
got=$?
[ "$got" = 3 ] || fail "NVCHECK.COM > /dev/full: exit $got, expected 3"
[ "$(head -1 err.txt)" = $'standard output: disk full\r' ] ||
    fail "NVCHECK.COM > /dev/full: its first line on standard error is '$(head -1 err.txt)'"

# BUSTEST.COM on a CPU older than the 386: its refusal line, status 3.
boardsim fault clear
for cpu in 8086 80286; do
    out=$("$BIN/boardsim" run --cpu $cpu "$COM/BUSTEST.COM")
    status=$?
    [ "$status" = 3 ] && [ "$out" = $'BUSTEST needs an 80386 or later CPU\r' ] \
        || fail "BUSTEST.COM on an $cpu: exit $status, said: $out"
done

# A board image that cannot be used: the host programs could not run.
boardsim new --force
head -c 1000 board.img > truncated.img
for program in secttest nvfill nvcheck bustest; do
    BOARD_IMAGE=$WORK/truncated.img expect_exit 3 "$program on a truncated image" "$BIN/$program"
done

finish
