# Shared by the end-to-end scripts: a scratch folder with its own board
# image, and checks that say what differed.
set -u
BIN=$(cd "$1" && pwd)
GOLDEN=$(cd "$2" && pwd)
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
cd "$WORK"
export BOARD_IMAGE=$WORK/board.img
failures=0

fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# same_file ACTUAL EXPECTED WHAT
same_file() {
    if ! cmp -s "$1" "$2"; then
        fail "$3: differs from $(basename "$2")"
        cmp "$1" "$2" | head -3
        diff <(head -c 2000 "$1") <(head -c 2000 "$2") | head -10
    fi
}

# expect_exit CODE WHAT COMMAND...
expect_exit() {
    local want=$1 what=$2
    shift 2
    "$@" > out.txt 2> err.txt
    local got=$?
    [ "$got" = "$want" ] || fail "$what: exit $got, expected $want ($(head -c 300 err.txt))"
}

finish() {
    if [ "$failures" -gt 0 ]; then
        echo "$failures check(s) failed"
        exit 1
    fi
    echo "all checks passed"
}
