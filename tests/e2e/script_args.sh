#!/usr/bin/env bash
# The scripts check their arguments before they act: --help prints the
# usage and exits 0, a bad argument exits 2 with a message; neither touches
# a board image or starts any work. Then run-story runs its story.
#   script_args.sh TOP_DIR HOST_BUILD_DIR
. "$(dirname "$0")/../args.sh" "script_args.sh TOP_DIR HOST_BUILD_DIR" "$@"
TOP=$(cd "$1" && pwd)
BUILD=$(cd "$2" && pwd)
. "$(dirname "$0")/lib.sh" "$BUILD/bin" "$TOP/tests/golden"

# An image that is no board: any run on it would fail or replace it.
echo "not a board" > story.img
cp story.img before.img
export BOARD_IMAGE=$WORK/story.img
story="$TOP/run-story --build $BUILD"

expect_exit 0 "run-story --help" $story --help
grep -q '^usage: run-story ' out.txt || fail "run-story --help: $(head -2 out.txt)"
[ -s err.txt ] && fail "run-story --help wrote on standard error: $(head -2 err.txt)"
while IFS='|' read -r args message; do
    expect_exit 2 "run-story $args" $story $args
    grep -qF "run-story: $message" err.txt || fail "run-story $args: $(head -2 err.txt)"
    [ -s out.txt ] && fail "run-story $args started: $(head -2 out.txt)"
done <<'CASES'
--lose|--lose needs a value
--lose --seed 3|--lose needs a value
--battery|--battery needs a value
--lose 12345|--lose: 12345 is outside the battery RAM, 30000-3efff
--battery flat|--battery
--bogus|unknown argument '--bogus'
--build /nonexistent-folder|/nonexistent-folder: no such build folder
CASES
same_file story.img before.img "the image after run-story's refusals"

# The test scripts: --help, and a call without its arguments.
for script in e2e/exit_status.sh e2e/hostile_input.sh e2e/image_errors.sh e2e/retention_story.sh \
              e2e/secttest_image.sh e2e/script_args.sh emulated/board_time.sh emulated/equivalence.sh \
              emulated/fixture_checks.sh emulated/masked_stretch.sh emulated/run_checks.sh \
              dos/buffering_check.sh dos/dosbox_check.sh dos/floppy_check.sh dos/instruction_check.sh tools/regen_check.sh tools/install_line.sh ../fuzz/run.sh; do
    name=$(basename "$script")
    expect_exit 0 "$script --help" bash "$TOP/tests/$script" --help
    grep -q "^usage: $name " out.txt || fail "$script --help: $(head -2 out.txt)"
    expect_exit 2 "$script with no arguments" bash "$TOP/tests/$script"
    grep -q "^$name: .*usage: $name " err.txt || fail "$script with no arguments: $(head -2 err.txt)"
    expect_exit 2 "$script with a missing folder" bash "$TOP/tests/$script" /nonexistent-folder a b c d
    [ -s out.txt ] && fail "$script with a missing folder started: $(head -2 out.txt)"
done
for tool in regen fault-table session; do
    expect_exit 0 "tools/$tool --help" "$TOP/tools/$tool" --help
    grep -qi "usage\|tools/$tool" out.txt || fail "tools/$tool --help: $(head -2 out.txt)"
    expect_exit 2 "tools/$tool --bogus" "$TOP/tools/$tool" --bogus
done
expect_exit 0 "tests/planted/run --help" "$TOP/tests/planted/run" --help
expect_exit 2 "tests/planted/run with an unknown bug" "$TOP/tests/planted/run" no-such-bug
grep -q "no planted bug 'no-such-bug'" err.txt || fail "tests/planted/run no-such-bug: $(head -2 err.txt)"

# The story itself, with a weak battery: each program's status after its report.
rm story.img
expect_exit 0 "run-story --lose 303e8" $story --lose 303e8
grep -q '^error count=1$' out.txt || fail "run-story --lose 303e8: nvcheck finds no lost byte"
[ "$(grep '^(exit status' out.txt | tr '\n' ' ')" = "(exit status 0) (exit status 1) " ] \
    || fail "run-story's exit statuses: $(grep '^(exit status' out.txt | tr '\n' ' ')"
grep -q '^battery RAM 30000-3efff: aa in 61439 of 61440 bytes; first other byte at 303e8$' out.txt \
    || fail "run-story's board at the end: $(tail -3 out.txt)"
finish
