#!/usr/bin/env bash
# TESTS.BAT, as the floppy image holds it, under DOSBox with stand-ins for
# the programs (stand_in.asm: each ends with the status it is made with),
# so that every status each program can give reaches the batch file: 0, 1
# and 3, 2 for BUSTEST, a status no program gives, and a program that is
# not there. Each case runs in a folder of its own in one DOSBox session;
# its TESTS.LOG is checked line by line, and each report: the stand-in's
# line where the program ran, no file where it was not run. Then the room
# TESTS.BAT asks for before a report holds the largest one, an error line
# for every byte: SECTTEST.COM on a board with no flash part, NVCHECK.COM
# on one whose battery RAM has a data line stuck, on the emulated board.
#   tests_bat_check.sh FLOPPY_IMG BOARDSIM
. "$(dirname "$0")/../args.sh" "tests_bat_check.sh FLOPPY_IMG BOARDSIM" "$@"
BOARDSIM=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
. "$(dirname "$0")/dosbox_conf.sh"
[ -f "$1" ] || { echo "tests_bat_check.sh: $1: no floppy image (build the floppy target)" >&2; exit 2; }
FLOPPY=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
STAND_IN=$(cd "$(dirname "$0")" && pwd)/stand_in.asm
. "$(dirname "$0")/../e2e/lib.sh" "$(dirname "$FLOPPY")" "$(dirname "$0")/../golden"
export HOME=$WORK

# A case: "== NAME | ARGUMENTS | PROGRAMS | DRIVE", then the lines its
# TESTS.LOG must hold. PROGRAMS: NAME=STATUS of each stand-in there (a
# program left out is missing). DRIVE: c, with room for every report, or
# d, a drive with 1 MB free. The first case runs first in the session,
# where ERRORLEVEL is 0 (a missing ROOM.COM leaves it as it was).
cases=$(cat <<'CASES'
== ROOM.COM missing | | BUSTEST=0 SECTTEST=0 NVFILL=0 | c
TESTS: ROOM could not be started: put this disk on the PATH
TESTS: stopped
== every program passes | | BUSTEST=0 SECTTEST=0 NVFILL=0 | c
BUSTEST: pass (exit status 0)
SECTTEST: pass (exit status 0)
NVFILL: done (exit status 0)
== bustest finds a fault | | BUSTEST=1 SECTTEST=0 NVFILL=0 | c
BUSTEST: FAULT (exit status 1), see BUSTEST.TXT
SECTTEST: pass (exit status 0)
NVFILL: done (exit status 0)
== bustest finds the flash unusable | | BUSTEST=2 SECTTEST=0 NVFILL=0 | c
BUSTEST: FAULT (exit status 2), the flash cannot be tested, see BUSTEST.TXT
SECTTEST: not run (BUSTEST exit status 2)
NVFILL: done (exit status 0)
== bustest could not run | | BUSTEST=3 SECTTEST=0 NVFILL=0 | c
BUSTEST: could not run (exit status 3), see BUSTEST.TXT
TESTS: stopped
== bustest ends with no status of its own | | BUSTEST=7 SECTTEST=0 NVFILL=0 | c
BUSTEST: FAULT (exit status 4 or more, no status of its own), see BUSTEST.TXT
TESTS: stopped
== bustest missing | | SECTTEST=0 NVFILL=0 | c
BUSTEST: could not be started (no exit status), see BUSTEST.TXT
TESTS: stopped
== secttest finds a fault | | BUSTEST=0 SECTTEST=1 NVFILL=0 | c
BUSTEST: pass (exit status 0)
SECTTEST: FAULT (exit status 1), see SECTTEST.TXT
NVFILL: done (exit status 0)
== secttest could not run | | BUSTEST=0 SECTTEST=3 NVFILL=0 | c
BUSTEST: pass (exit status 0)
SECTTEST: could not run (exit status 3), see SECTTEST.TXT
TESTS: stopped
== secttest ends with no status of its own | | BUSTEST=0 SECTTEST=4 NVFILL=0 | c
BUSTEST: pass (exit status 0)
SECTTEST: FAULT (exit status 4 or more, no status of its own), see SECTTEST.TXT
TESTS: stopped
== secttest missing after a pass | | BUSTEST=0 NVFILL=0 | c
BUSTEST: pass (exit status 0)
SECTTEST: could not be started (no exit status), see SECTTEST.TXT
TESTS: stopped
== nvfill finds a fault | | BUSTEST=0 SECTTEST=0 NVFILL=1 | c
BUSTEST: pass (exit status 0)
SECTTEST: pass (exit status 0)
NVFILL: FAULT (exit status 1)
== nvfill could not run | | BUSTEST=1 SECTTEST=1 NVFILL=3 | c
BUSTEST: FAULT (exit status 1), see BUSTEST.TXT
SECTTEST: FAULT (exit status 1), see SECTTEST.TXT
NVFILL: could not run (exit status 3)
TESTS: stopped
== nvfill missing | | BUSTEST=0 SECTTEST=0 | c
BUSTEST: pass (exit status 0)
SECTTEST: pass (exit status 0)
NVFILL: could not be started (no exit status)
TESTS: stopped
== nvcheck passes | CHECK | NVCHECK=0 | c
NVCHECK: pass (exit status 0)
== nvcheck asked for in lower case | check | NVCHECK=0 | c
NVCHECK: pass (exit status 0)
== nvcheck finds a fault | CHECK | NVCHECK=1 | c
NVCHECK: FAULT (exit status 1), see NVCHECK.TXT
== nvcheck could not run | CHECK | NVCHECK=3 | c
NVCHECK: could not run (exit status 3), see NVCHECK.TXT
== nvcheck missing | CHECK | | c
NVCHECK: could not be started (no exit status), see NVCHECK.TXT
== a drive with 1 MB free | | BUSTEST=0 SECTTEST=0 NVFILL=0 | d
BUSTEST: pass (exit status 0)
SECTTEST: not run (less than 5120 KB free here for SECTTEST.TXT)
NVFILL: done (exit status 0)
== nvcheck on a drive with 1 MB free | CHECK | NVCHECK=0 | d
NVCHECK: not run (less than 1200 KB free here for NVCHECK.TXT)
CASES
)

mkdir -p c/bin c/noroom d
mcopy -i "$FLOPPY" ::TESTS.BAT ::ROOM.COM c/bin/ || fail "TESTS.BAT or ROOM.COM is not on the image"
cp c/bin/TESTS.BAT c/noroom/
names=() args=() drives=() programs_of=() expected=()
n=0
while IFS= read -r line; do
    if [[ $line == "== "* ]]; then
        n=$((n + 1))
        IFS='|' read -r name arg programs drive <<< "${line#== }"
        read -r name <<< "$name"; read -r arg <<< "$arg"; read -r drive <<< "$drive"
        names[n]=$name args[n]=$arg drives[n]=$drive programs_of[n]=$programs expected[n]=""
        mkdir -p "$drive/k$n"
        for program in $programs; do
            nasm -f bin -DNAME="\"${program%=*}\"" -DSTATUS="${program#*=}" -o "$drive/k$n/${program%=*}.COM" \
                "$STAND_IN" || fail "nasm cannot make the stand-in $program"
        done
    else
        expected[n]+=$line$'\n'
    fi
done <<< "$cases"

{
    dosbox_conf
    echo "mount c \"$WORK/c\""
    echo "mount d \"$WORK/d\" -freesize 1"
    for k in $(seq "$n"); do
        [ "${names[k]}" = "ROOM.COM missing" ] && echo 'SET PATH=C:\NOROOM' || echo 'SET PATH=C:\BIN'
        echo "${drives[k]}:"
        echo "CD \\K$k"
        echo "CALL TESTS ${args[k]}"
    done
    echo exit
} > dosbox.conf
run_dosbox_or_fail dosbox.conf dosbox.log 300

for k in $(seq "$n"); do
    dir=${drives[k]}/k$k
    name=${names[k]}
    printf '%s' "${expected[k]}" | sed 's/$/\r/' > "$dir/expected.log"
    if ! cmp -s "$dir/TESTS.LOG" "$dir/expected.log"; then
        fail "$name: TESTS.LOG is not as expected"
        diff <(tr -d '\r' < "$dir/expected.log") <(tr -d '\r' < "$dir/TESTS.LOG" 2> /dev/null) | sed 's/^/    /'
    fi
    # Above all, no pass for a program that is not there.
    for program in BUSTEST SECTTEST NVFILL NVCHECK; do
        [[ " ${programs_of[k]}" == *" $program="* ]] && continue
        grep -Eq "^$program: (pass|done)" "$dir/TESTS.LOG" 2> /dev/null && fail "$name: a pass is logged for $program, which is not there"
    done
    for program in BUSTEST SECTTEST NVCHECK; do
        verdict=$(grep "^$program: " "$dir/expected.log" | tr -d '\r')
        report=$dir/$program.TXT
        case $verdict in
        "$program: could not be started"*)
            [ -f "$report" ] && ! grep -q 'stand-in' "$report" ||
                fail "$name: $program.TXT: $(head -c 200 "$report" 2> /dev/null)" ;;
        "$program: pass"* | "$program: FAULT"* | "$program: could not run"*)
            status=$(sed -n "s/.*\b$program=\([0-9]*\).*/\1/p" <<< "${programs_of[k]}")
            printf '%s stand-in: exit status %s\r\n' "$program" "$status" > want.txt
            cmp -s "$report" want.txt || fail "$name: $program.TXT: $(head -c 200 "$report" 2> /dev/null)" ;;
        *)
            [ -e "$report" ] && fail "$name: $program was not to run, but $program.TXT is there: $(head -c 200 "$report")" ;;
        esac
    done
done

mkdir shipped
mcopy -i "$FLOPPY" ::SECTTEST.COM ::NVCHECK.COM shipped/ || fail "SECTTEST.COM or NVCHECK.COM is not on the image"
tr -d '\r' < c/bin/TESTS.BAT > tests.bat
for program in "SECTTEST:no-device:262144" "NVCHECK:line battery D1 stuck-0:61440"; do
    IFS=: read -r name fault most <<< "$program"
    kb=$(awk -v p="$name" '$1 == "ROOM" { kb = $2 } $1 == p && $2 == ">" { print kb; exit }' tests.bat)
    "$BOARDSIM" new --force > /dev/null
    "$BOARDSIM" fault add $fault > /dev/null
    "$BOARDSIM" run "shipped/$name.COM" > largest.txt
    bytes=$(stat -c %s largest.txt)
    lines=$(grep -o $'error count=[0-9]*\r' largest.txt | wc -l)  # not the closing counts, which run on
    echo "$name's largest report: $bytes bytes, $lines error lines; TESTS.BAT asks for ${kb:-?} KB"
    [ -n "$kb" ] && [ "$bytes" -le $((kb * 1024)) ] || fail "$name's largest report, $bytes bytes, is more than the ${kb:-?} KB TESTS.BAT asks for"
    [ "$lines" = "$most" ] || fail "$name's report on that board is not its largest: $lines error lines, not $most"
done
finish
