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

# Every executable script of the tree, run from a copy of it (where no
# build is), with BUILD, and the PATH, leading to stand-ins for every
# program a script could start: --help prints its usage on standard output
# and exits 0, an unknown argument is a usage error (exit
# 2, the usage on standard error); neither starts anything.
mkdir -p tree fake/bin fake/dos/bin fake/path cwd
(cd "$TOP" && tar --exclude=./build --exclude=./.git --exclude='./*.img*' -cf - .) | (cd tree && tar -xf -)
for program in boardsim secttest nvfill nvcheck bustest secttest_test_limits bustest_test_limits report_check \
               image_fuzz; do
    printf '#!/bin/sh\necho "%s $*" >> "%s/started"\n' "$program" "$WORK" > "fake/bin/$program"
done
for program in dosbox nasm cmake ctest apt-get gtkwave sigrok-cli mformat mcopy mtype mdir vcd2fst fst2vcd git; do
    printf '#!/bin/sh\necho "%s $*" >> "%s/started"\n' "$program" "$WORK" > "fake/path/$program"
done
chmod +x fake/bin/* fake/path/*
for name in SECTTEST NVFILL NVCHECK BUSTEST; do : > "fake/dos/bin/$name.COM"; done
touch fake/CMakeCache.txt
scripts=0
while IFS= read -r script; do
    head -c 2 "tree/$script" | grep -q '#!' || continue
    scripts=$((scripts + 1))
    for args in --help --no-such-argument; do
        : > started
        (cd cwd && BUILD=$WORK/fake PATH=$WORK/fake/path:$PATH timeout 120 "$WORK/tree/$script" $args) > out.txt 2> err.txt
        status=$?
        if [ $args = --help ]; then
            [ $status = 0 ] || fail "$script --help: exit $status: $(head -2 err.txt)"
            head -1 out.txt | grep -q '^usage: ' || fail "$script --help: no usage: $(head -2 out.txt)"
            [ -s err.txt ] && fail "$script --help wrote on standard error: $(head -2 err.txt)"
        else
            [ $status = 2 ] || fail "$script $args: exit $status, not 2: $(head -2 out.txt err.txt)"
            grep -q 'usage\|--help' err.txt || fail "$script $args: $(head -2 err.txt)"
        fi
        [ -s started ] && fail "$script $args started: $(head -3 started)"
        [ -z "$(ls -A cwd)" ] || { fail "$script $args left files: $(ls -A cwd | head -3)"; rm -rf cwd/* cwd/.[!.]*; }
    done
done < <(cd tree && find . -type f -perm -u+x | sed 's|^\./||' | sort)
[ $scripts -ge 20 ] || fail "only $scripts executable scripts found in the tree"

# The test scripts: a call without its arguments, or with a missing folder.
for script in e2e/exit_status.sh e2e/board_faults.sh e2e/hostile_input.sh e2e/image_errors.sh e2e/retention_story.sh \
              e2e/secttest_image.sh e2e/script_args.sh emulated/board_time.sh emulated/equivalence.sh \
              emulated/fixture_checks.sh emulated/masked_stretch.sh emulated/run_checks.sh \
              dos/buffering_check.sh dos/dosbox_check.sh dos/floppy_check.sh dos/instruction_check.sh \
              dos/tests_bat_check.sh dos/full_disk_check.sh dos/readme_dosbox.sh tools/regen_check.sh tools/install_line.sh ../fuzz/run.sh; do
    name=$(basename "$script")
    expect_exit 0 "$script --help" bash "$TOP/tests/$script" --help
    grep -q "^usage: $name " out.txt || fail "$script --help: $(head -2 out.txt)"
    expect_exit 2 "$script with no arguments" bash "$TOP/tests/$script"
    grep -q "^$name: .*usage: $name " err.txt || fail "$script with no arguments: $(head -2 err.txt)"
    expect_exit 2 "$script with a missing folder" bash "$TOP/tests/$script" /nonexistent-folder a b c d
    [ -s out.txt ] && fail "$script with a missing folder started: $(head -2 out.txt)"
done
expect_exit 2 "tests/planted/run with an unknown bug" "$TOP/tests/planted/run" no-such-bug
grep -q "no planted bug 'no-such-bug'" err.txt || fail "tests/planted/run no-such-bug: $(head -2 err.txt)"

# The story itself, a table of its endings: each program's status after
# its report, the verdicts at the end, and the status a batch file sees.
while IFS='|' read -r args want statuses verdict; do
    rm -f story.img
    expect_exit "$want" "run-story $args" $story $args
    [ "$(grep '^(exit status' out.txt | tr '\n' ' ')" = "$statuses" ] \
        || fail "run-story $args: the exit statuses: $(grep '^(exit status' out.txt | tr '\n' ' ')"
    [ "$(sed -n '/^== verdicts$/,$p' out.txt | tr '\n' '/')" = "== verdicts/$verdict/" ] \
        || fail "run-story $args: the verdicts: $(sed -n '/^== verdicts$/,$p' out.txt | tr '\n' '/')"
done <<'CASES'
|0|(exit status 0) (exit status 0) (exit status 0) |SECTTEST: pass (exit status 0)/NVFILL: done (exit status 0)/NVCHECK: pass (exit status 0)
--lose 303e8|1|(exit status 0) (exit status 0) (exit status 1) |SECTTEST: pass (exit status 0)/NVFILL: done (exit status 0)/NVCHECK: FAULT (exit status 1), see its report above
--battery dead|1|(exit status 0) (exit status 0) (exit status 1) |SECTTEST: pass (exit status 0)/NVFILL: done (exit status 0)/NVCHECK: FAULT (exit status 1), see its report above
CASES
rm -f story.img
$story --lose 303e8 > out.txt
grep -q '^error count=1$' out.txt || fail "run-story --lose 303e8: nvcheck finds no lost byte"
grep -q '^battery RAM 30000-3efff: aa in 61439 of 61440 bytes; first other byte at 303e8$' out.txt \
    || fail "run-story's board at the end: $(tail -3 out.txt)"
finish
