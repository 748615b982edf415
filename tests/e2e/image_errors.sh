#!/usr/bin/env bash
# A board image that is not good is an error for every program and leaves
# the file as it was; a run killed at any moment leaves a good image.
. "$(dirname "$0")/../args.sh" "image_errors.sh HOST_BIN GOLDEN" "$@"
. "$(dirname "$0")/lib.sh"

"$BIN/boardsim" new > /dev/null
cp board.img good.img
head -c 1000 good.img > truncated.img
cp good.img flipped.img
printf '\x5a' | dd of=flipped.img bs=1 seek=50000 conv=notrunc status=none
mkdir folder.img
echo "not a board" > unrelated.img

for image in truncated.img flipped.img folder.img unrelated.img; do
    [ -d "$image" ] || cp "$image" "$image.before"
    for program in secttest nvfill nvcheck "boardsim show" "boardsim power-cycle"; do
        BOARD_IMAGE=$WORK/$image $BIN/$program > out.txt 2> err.txt
        code=$?
        [ "$code" = 0 ] && fail "$program on $image: exit 0"
        [ -s out.txt ] && fail "$program on $image: printed a report"
        grep -q "$image" err.txt || fail "$program on $image: error does not name the file: $(cat err.txt)"
        [ -d "$image" ] || cmp -s "$image" "$image.before" || fail "$program changed $image"
    done
done

# Killed at random moments, a run leaves the old image or the new one.
# secttest takes a moment on the host; the delays spread over its run and
# its save.
for delay in $(seq 0.002 0.002 0.06); do
    timeout --foreground -s KILL "$delay" "$BIN/secttest" > /dev/null 2>&1
    "$BIN/boardsim" show > /dev/null 2> err.txt || fail "image unreadable after a kill at ${delay}s: $(cat err.txt)"
done

expect_exit 2 "an unknown fault kind" "$BIN/boardsim" fault add wobbly
expect_exit 2 "an address outside the window" "$BIN/boardsim" power-cycle --lose 3f000
expect_exit 2 "a bad hex address" "$BIN/boardsim" fault add bad-read 0xzz
expect_exit 1 "new over an image" "$BIN/boardsim" new
expect_exit 0 "help" "$BIN/boardsim" fault add --help
grep -q "stuck-cell" out.txt || fail "fault add --help lists no kinds"

finish
