#!/usr/bin/env bash
# Careless and hostile input to boardsim and the host programs: odd file
# kinds, links, modes, a trace aimed at the image, full fault lists, images
# with a good checksum that no run could leave, out-of-range numbers. Each
# case ends within seconds with its exit status (boardsim: 1 a failure, 2
# bad usage; a host program: 3, it could not run) and a message that says
# why, and every image involved still loads with its old state or its new
# one.
. "$(dirname "$0")/../args.sh" "hostile_input.sh HOST_BIN GOLDEN" "$@"
. "$(dirname "$0")/lib.sh"

boardsim() { "$BIN/boardsim" "$@"; }
NOT_RUN=3  # a host program's status for a board image it cannot use
RANGE="0 to 18446744073709551615"

# check WHAT EXIT WORDS COMMAND...: ends within 10 s with EXIT, and
# standard error holds WORDS.
check() {
    local what=$1 want=$2 words=$3
    shift 3
    timeout -k 1 10 "$@" > out.txt 2> err.txt < /dev/null
    local got=$?
    [ "$got" = "$want" ] || fail "$what: exit $got, expected $want ($(head -c 300 err.txt))"
    [ -z "$words" ] || grep -qF -- "$words" err.txt || fail "$what: no '$words' in: $(head -c 300 err.txt)"
}

# loads IMAGE...: each still a good board image.
loads() {
    local image
    for image; do
        boardsim --image "$image" show > /dev/null 2> load.txt || fail "$image no longer loads: $(cat load.txt)"
    done
}

same() { cmp -s "$1" "$2" || fail "$3: $1 changed"; }

# fix_crc FILE: its last four bytes become the CRC-32 of the rest (gzip
# ends with the same CRC, little-endian as the image).
fix_crc() {
    local size
    size=$(($(stat -c %s "$1") - 4))
    head -c "$size" "$1" > body.bin
    { cat body.bin; gzip -c body.bin | tail -c 8 | head -c 4; } > "$1"
}

boardsim new --seed 5 > /dev/null
cp board.img good.img
printf '\xb4\x4c\xcd\x21' > exit.com  # mov ah,4ch; int 21h

# Bad usage: exit 2, the image untouched.
while IFS='|' read -r want words args; do
    eval "set -- $args"
    check "boardsim $args" "$want" "$words" "$BIN/boardsim" "$@"
    same board.img good.img "boardsim $args"
done <<EOF
2|$RANGE|new --force --seed -1
2|$RANGE|new --force --seed 18446744073709551616
2|$RANGE|new --force --seed ''
2|$RANGE|power-cycle --seed -5
2|$RANGE|run --max-instructions -1 exit.com
2|'frobnicate' is not a subcommand of boardsim|frobnicate
2|'wobbly' is not a subcommand of boardsim fault add|fault add wobbly
2|A subcommand of boardsim is required|
2|an empty path names no board image|--image '' show
2|an empty value|run exit.com --vcd w.vcd --vcd-to ''
2|an empty value|run exit.com --vcd w.vcd --vcd-from '' --vcd-to 5
2|an empty value|run exit.com --vcd-from ''
2|an empty value|run exit.com --vcd w.vcd --vcd-step ''
2|an empty value|run exit.com --cpu-clock 8 --wait-states ''
EOF

# Odd file kinds: refused without waiting on them.
mkfifo fifo
check "show on a FIFO image" 1 "not a regular file" env BOARD_IMAGE="$WORK/fifo" "$BIN/boardsim" show
check "nvcheck on a FIFO image" $NOT_RUN "not a regular file" env BOARD_IMAGE="$WORK/fifo" "$BIN/nvcheck"
check "run of a FIFO program" 1 "not a regular file" "$BIN/boardsim" run fifo
check "run with a FIFO trace" 1 "not a regular file" "$BIN/boardsim" run --trace fifo exit.com
check "nvfill with a FIFO trace" $NOT_RUN "not a regular file" env BOARD_TRACE="$WORK/fifo" "$BIN/nvfill"
check "run of a folder" 1 "not a regular file" "$BIN/boardsim" run "$WORK"
same board.img good.img "refused file kinds"
# new --force replaces a file only: a FIFO (or a link to one) stays.
ln -s fifo fifo-link
for image in fifo fifo-link; do
    check "new --force over $image" 1 "new --force replaces only a file" env BOARD_IMAGE="$WORK/$image" "$BIN/boardsim" new --force
done
[ -p fifo ] && [ -L fifo-link ] || fail "new --force replaced the FIFO or its link"
rm fifo-link
# ... and a board image or an empty file only: a text file stays.
echo "the notes of the day" > notes.txt
ln -s notes.txt notes-link
for image in notes.txt notes-link; do
    check "new --force over $image" 1 "not a board image (it does not start with MEMBOARD), left as it was" \
        env BOARD_IMAGE="$WORK/$image" "$BIN/boardsim" new --force
done
[ "$(cat notes.txt)" = "the notes of the day" ] && [ -L notes-link ] || fail "new --force replaced a text file"
rm notes.txt notes-link

# A trace aimed at the image, its new file or its lock is refused before
# the run, by any name.
ln -s board.img board-link.img
ln board.img board-hard.img
for trace in board.img board-link.img board-hard.img board.img.new board.img.lock; do
    check "run --trace $trace" 1 "would overwrite the board image" "$BIN/boardsim" run --trace "$trace" exit.com
    check "nvfill with BOARD_TRACE=$trace" $NOT_RUN "would overwrite the board image" env BOARD_TRACE="$WORK/$trace" "$BIN/nvfill"
    [ -s out.txt ] && fail "nvfill with BOARD_TRACE=$trace ran"
done
check "run --trace on the program" 1 "would overwrite the program" "$BIN/boardsim" run --trace exit.com exit.com
[ "$(od -An -tx1 exit.com)" = " b4 4c cd 21" ] || fail "the trace overwrote the program"
same board.img good.img "a trace aimed at the image"
rm -f board-link.img board-hard.img board.img.new

# A link is followed: the image it points to changes, the link stays, and
# the lock is beside the image, so two links to it exclude each other.
mkdir real
cp good.img real/board.img
ln -s real/board.img one.img
ln -s "$WORK/real/board.img" two.img
check "fault add through a link" 0 "" "$BIN/boardsim" --image one.img fault add no-device
[ -L one.img ] || fail "the link was replaced"
boardsim --image two.img fault list | grep -q no-device || fail "the linked image did not change"
[ -e one.img.lock ] && fail "a lock beside the link"
check "two links to one image" 1 "in use by another run" \
    flock -n real/board.img.lock "$BIN/boardsim" --image two.img fault clear
loads real/board.img

# Links planted at the image's new file and lock are never followed: the
# file they point at is left as it was.
echo victim > victim.txt
cp good.img planted.img
ln -sf victim.txt planted.img.new
check "fault add over a planted new-file link" 0 "" "$BIN/boardsim" --image planted.img fault add no-device
ln -sf victim.txt planted.img.new
check "nvfill over a planted new-file link" 0 "" env BOARD_IMAGE="$WORK/planted.img" "$BIN/nvfill"
[ -f planted.img ] && [ ! -L planted.img ] || fail "the image became a link"
ln -sf victim.txt planted.img.lock
check "fault add over a planted lock link" 1 "symbolic link" "$BIN/boardsim" --image planted.img fault clear
check "nvfill over a planted lock link" $NOT_RUN "symbolic link" env BOARD_IMAGE="$WORK/planted.img" "$BIN/nvfill"
rm -f planted.img.lock
[ "$(cat victim.txt)" = victim ] || fail "a save wrote through a planted link"
loads planted.img

# The waveform has the trace's guards: onto the program, a FIFO, or a run
# refused for another reason, it is left as it was and the run ends at once.
cp exit.com keep.com
echo waveform > kept.vcd
check "run --vcd onto the program" 1 "would overwrite the program" "$BIN/boardsim" run keep.com --vcd keep.com
cmp -s keep.com exit.com || fail "the waveform overwrote the program"
check "run --vcd onto a FIFO" 1 "FIFO" "$BIN/boardsim" run exit.com --vcd fifo
check "nvfill with a FIFO waveform" $NOT_RUN "FIFO" env BOARD_VCD="$WORK/fifo" "$BIN/nvfill"
for trace in board.img fifo exit.com kept.vcd; do
    check "run --trace $trace --vcd kept.vcd" 1 "" "$BIN/boardsim" run exit.com --trace "$trace" --vcd kept.vcd
    [ "$(cat kept.vcd)" = waveform ] || fail "a run refused for its trace $trace touched the waveform"
done
# Every output and its folder is checked before any is opened: a run
# refused for one leaves the others byte for byte (the waveform and its
# save file too). An output onto the run's own standard output or error
# (by any name: the same file) is refused.
echo save > kept.gtkw
while IFS='|' read -r words trace; do
    check "run --vcd kept.vcd --trace $trace" 1 "$words" "$BIN/boardsim" run exit.com --vcd kept.vcd --trace "$trace"
    check "nvfill with BOARD_VCD and BOARD_TRACE=$trace" $NOT_RUN "$words" \
        env BOARD_VCD="$WORK/kept.vcd" BOARD_TRACE="$trace" "$BIN/nvfill"
    [ "$(cat kept.vcd)" = waveform ] && [ "$(cat kept.gtkw)" = save ] ||
        fail "a run refused for its trace $trace cut the waveform"
done <<OUTPUTS
the folder nodir is not there|nodir/t.txt
exit.com/t.txt: cannot create the trace: exit.com is not a folder|exit.com/t.txt
OUTPUTS
rm kept.gtkw
printf 'report' > report.txt
for to in /dev/stdout /proc/self/fd/1 report.txt; do
    timeout 10 "$BIN/boardsim" run exit.com --trace "$to" >> report.txt 2> err.txt
    got=$?
    [ "$got" = 1 ] && [ "$(cat err.txt)" = "boardsim: $to: the trace would overwrite the run's standard output; give the trace another file" ] ||
        fail "run --trace $to onto its standard output: exit $got, said: $(cat err.txt)"
    BOARD_VCD=$to timeout 10 "$BIN/nvfill" >> report.txt 2> err.txt
    got=$?
    [ "$got" = $NOT_RUN ] && [ "$(cat err.txt)" = "$to: the waveform would overwrite the run's standard output; give the waveform another file" ] ||
        fail "nvfill with BOARD_VCD=$to onto its standard output: exit $got, said: $(cat err.txt)"
done
for to in /dev/stderr /proc/self/fd/2; do
    timeout 10 "$BIN/boardsim" run exit.com --trace "$to" 2>> report.txt
    [ "$?" = 1 ] || fail "run --trace $to onto its standard error was not refused"
done
[ "$(head -c 6 report.txt)" = report ] || fail "an output onto standard output or error overwrote it"
huge="1$(printf '%0400d' 0)us"
check "run --vcd-to 1e400us" 2 "--vcd-to" "$BIN/boardsim" run exit.com --vcd kept.vcd --vcd-to "$huge"
[ "$(wc -l < err.txt)" = 1 ] || fail "--vcd-to 1e400us: not one line: $(cat err.txt)"
check "nvfill with BOARD_VCD_TO=1e400us" $NOT_RUN "BOARD_VCD_TO" \
    env BOARD_VCD="$WORK/kept.vcd" BOARD_VCD_TO="$huge" "$BIN/nvfill"
[ "$(cat kept.vcd)" = waveform ] || fail "a refused waveform window touched the waveform"
# The save file's name is made from the waveform's, not given: a link
# planted there is refused, never followed, and nothing is written.
ln -sf victim.txt kept.gtkw
check "run --vcd kept.vcd over a planted save-file link" 1 "symbolic link" \
    "$BIN/boardsim" run exit.com --vcd kept.vcd
check "nvfill over a planted save-file link" $NOT_RUN "symbolic link" env BOARD_VCD="$WORK/kept.vcd" "$BIN/nvfill"
[ "$(cat victim.txt)" = victim ] && [ "$(cat kept.vcd)" = waveform ] || fail "a planted save-file link was followed"
rm kept.gtkw
same board.img good.img "refused waveforms"

# new --force replaces a file only, never a device node.
if [ "$(id -u)" = 0 ] && mknod null-device c 1 3 2> /dev/null; then
    check "new --force over a device node" 1 "a device" "$BIN/boardsim" --image null-device new --force
    [ -c null-device ] || fail "new --force replaced a device node"
fi

# The host programs take no arguments: --help says how they are used, any
# other word is bad usage; the board is not touched either way.
for program in secttest nvfill nvcheck; do
    check "$program --help" 0 "" "$BIN/$program" --help
    grep -q "^usage: $program" out.txt || fail "$program --help: $(head -3 out.txt)"
    check "$program --bogus" 2 "usage: $program" "$BIN/$program" --bogus
    check "$program -h x" 2 "usage: $program" "$BIN/$program" -h x
    check "$program --help > /dev/full" 3 "$program: standard output: cannot write the usage: No space left on device" \
        sh -c '"$0" --help > /dev/full' "$BIN/$program"
done
same board.img good.img "the host programs' arguments"

# Messages that say what to do.
while IFS='|' read -r want words args; do
    eval "set -- $args"
    check "boardsim $args" "$want" "$words" "$BIN/boardsim" "$@"
done <<WORDS
1|the folder nowhere is not there|--image nowhere/board.img new
2|the words go the other way round: boardsim fault add|add fault stuck-cell 80010
2|did you mean boardsim show?|shwo
2|the kinds of fault: stuck-cell, bad-read, ignore-commands, never-finishes, no-device|fault add wobbly
2|ADDR: 524304 is outside the flash, 80000-bffff (addresses are hex)|fault add stuck-cell 524304
2|ADDR: 100000000000 is outside the address space, 00000-fffff (addresses are hex)|fault add bad-read 100000000000
2|--flip: 00 flips no bit|fault add bad-read 30000 --flip 00
WORDS
same board.img good.img "refused words"
cp good.img said.img
check "fault add" 0 "" "$BIN/boardsim" --image said.img fault add stuck-cell 80010 --value ff
[ "$(cat out.txt)" = "said.img: fault added: stuck-cell 80010 --value ff" ] || fail "fault add said: $(cat out.txt)"
check "fault clear" 0 "" "$BIN/boardsim" --image said.img fault clear
[ "$(cat out.txt)" = "said.img: faults cleared (1 taken off)" ] || fail "fault clear said: $(cat out.txt)"
check "show > /dev/full" 3 "No space left on device" sh -c '"$0" --image said.img show > /dev/full' "$BIN/boardsim"

# Mode and owner of the image survive a save.
cp good.img kept.img
chmod 640 kept.img
if [ "$(id -u)" = 0 ]; then chown nobody:nogroup kept.img; fi
before=$(stat -c '%a %U %G' kept.img)
check "fault add on a 640 image" 0 "" "$BIN/boardsim" --image kept.img fault add never-finishes
[ "$(stat -c '%a %U %G' kept.img)" = "$before" ] || fail "saved as $(stat -c '%a %U %G' kept.img), was $before"

# A read-only image is refused before any run; show still reads it.
cp good.img ro.img
chmod 444 ro.img
check "fault add on a 444 image" 1 "read-only" "$BIN/boardsim" --image ro.img fault add no-device
check "secttest on a 444 image" $NOT_RUN "read-only" env BOARD_IMAGE="$WORK/ro.img" "$BIN/secttest"
[ -s out.txt ] && fail "secttest ran on a read-only image"
check "run on a 444 image" 1 "read-only" "$BIN/boardsim" --image ro.img run exit.com
check "show on a 444 image" 0 "" "$BIN/boardsim" --image ro.img show
same ro.img good.img "a read-only image"
check "new --force over a 444 image" 0 "" "$BIN/boardsim" --image ro.img new --force --seed 9
[ "$(stat -c %a ro.img)" = 444 ] || fail "new --force over a 444 image: mode $(stat -c %a ro.img)"
loads ro.img

# new --force replaces whatever is at the path; new alone does not.
head -c 1000 good.img > cut.img
check "new over a damaged image" 1 "truncated" "$BIN/boardsim" --image cut.img new
check "new --force over a damaged image" 0 "" "$BIN/boardsim" --image cut.img new --force
ln -s nowhere/board.img dangling.img
check "new --force over a dangling link" 0 "" "$BIN/boardsim" --image dangling.img new --force
[ -f dangling.img ] && [ ! -L dangling.img ] || fail "the dangling link is still there"
loads cut.img dangling.img

# Images with a good checksum that no run could have left.
cp good.img erase.img
perl -e 'local $/; my $b = <STDIN>; substr($b, 54, 5) = pack("CV", 8, 0x38000);
         substr($b, 61, 4) = pack("V", 1); print $b' < good.img > erase.img
fix_crc erase.img
cp erase.img erase.before
for program in "1 boardsim show" "$NOT_RUN secttest" "1 boardsim run exit.com"; do
    set -- $program
    want=$1
    shift
    check "$* on an erase off a sector start" "$want" "damaged board image: flash command target 38000" \
        env BOARD_IMAGE="$WORK/erase.img" "$BIN/$1" "${@:2}"
done
same erase.img erase.before "an image with a bad field"

# Fault lists at their limit: one more is refused, the image unchanged;
# a fault already there may still be replaced.
perl -e 'local $/; my $b = <STDIN>; my $cells = join "", map { pack("VC", $_, 0) } 0 .. 65535;
         print substr($b, 0, 68), pack("V", 65536), $cells, substr($b, 72)' < good.img > full.img
fix_crc full.img
cp full.img full.before
check "fault add on a full list" 1 "the most it can carry" "$BIN/boardsim" --image full.img fault add stuck-cell b0000
same full.img full.before "a full list"
check "fault add replacing on a full list" 0 "" "$BIN/boardsim" --image full.img fault add stuck-cell 80000 --value 12
loads full.img
# The largest image is a timed part's (its layout has the part's fields)
"$BIN/boardsim" --image timed.img new --part fast-5v > /dev/null || fail "new --part"
perl -e 'local $/; my $b = <STDIN>; my $cells = join "", map { pack("VC", $_, 0) } 0 .. 65535;
         my $bad = join "", map { pack("VC", $_, 1) } 0 .. 65535;
         print substr($b, 0, 86), pack("V", 65536), $cells, pack("V", 65536), $bad, substr($b, 94)' \
    < timed.img > largest.img
fix_crc largest.img
# ... and the largest of all a wired board's: a wiring fault on every line,
# the control lines too.
for line in flash:A{0..17} flash:D{0..7} flash:{CE,OE,WE}# battery:A{0..15} battery:D{0..7} battery:{CE,OE,WE}#; do
    "$BIN/boardsim" --image largest.img fault add line "${line%%:*}" "${line#*:}" stuck-1 > /dev/null \
        || fail "fault add line $line"
done
# ... with a full section of battery cell faults (a bit that cannot rise
# in each of the first 4096 cells), flagged in the version word.
perl -e 'local $/; my $b = <STDIN>;
         my $cells = join "", map { pack("CVCVCVVQ<", 2, $_, 1, 0, 0, 0, 0, 0) } 0 .. 4095;
         substr($b, 8, 4) = pack("V", unpack("V", substr($b, 8, 4)) | 0x100);
         print substr($b, 0, length($b) - 4), pack("V", 4096), $cells, substr($b, -4)' \
    < largest.img > cells.img && mv cells.img largest.img
fix_crc largest.img
check "the largest image" 0 "" "$BIN/boardsim" --image largest.img show
{ cat largest.img; printf x; } > large.img
check "an image a byte larger than the largest" 1 "too large" "$BIN/boardsim" --image large.img show

# Saves that cannot work, found before the run: a folder this user may not
# write (also read-only media: show goes without the lock there), and a
# sticky folder where the image is another user's.
if [ "$(id -u)" = 0 ]; then
    as_nobody=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
    mkdir locked sticky
    cp good.img locked/board.img
    cp good.img sticky/board.img
    chmod 666 locked/board.img sticky/board.img
    chmod 755 locked
    chmod 1777 sticky "$WORK"
    check "fault add in a folder it cannot write" 1 "Permission denied" \
        "${as_nobody[@]}" "$BIN/boardsim" --image locked/board.img fault add no-device
    check "secttest in a folder it cannot write" $NOT_RUN "Permission denied" \
        "${as_nobody[@]}" env BOARD_IMAGE="$WORK/locked/board.img" "$BIN/secttest"
    [ -s out.txt ] && fail "secttest ran where it cannot save"
    check "show in a folder it cannot write" 0 "" "${as_nobody[@]}" "$BIN/boardsim" --image locked/board.img show
    check "secttest on another user's image in a sticky folder" $NOT_RUN "sticky folder" \
        "${as_nobody[@]}" env BOARD_IMAGE="$WORK/sticky/board.img" "$BIN/secttest"
    [ -s out.txt ] && fail "secttest ran where it cannot save"
    same locked/board.img good.img "a folder it cannot write"
    same sticky/board.img good.img "a sticky folder"
    chmod 700 "$WORK"
fi

finish
