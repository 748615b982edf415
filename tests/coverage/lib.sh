# The coverage run, shared by check and report: every fault of the
# catalogue (tests/scenarios/wiring.txt) on a new board of its own, run by
# run-one, four at a time. Sourced; defines CATALOGUE and run_catalogue.
CATALOGUE=$(cd "$(dirname "${BASH_SOURCE[0]}")/../scenarios" && pwd)/wiring.txt
RUN_ONE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/run-one

# The faults of the catalogue, one a line, as fault add takes them.
catalogue_faults() {
    grep -v '^#' "$CATALOGUE" | cut -d'|' -f1 | sed 's/ *$//'
}

# run_catalogue BIN WORK: one result line of run-one per fault, in the
# catalogue's order.
run_catalogue() {
    local bin=$1 work=$2
    mkdir -p "$work/good"
    (cd "$work/good" && "$RUN_ONE" "$bin" "$work/good" "$work/good" > /dev/null)
    catalogue_faults | awk '{ print NR "\t" $0 }' |
        xargs -P "$(nproc)" -L 1 bash -c 'r=$1 b=$2 g=$3 w=$4 n=$5; shift 5; "$r" "$b" "$g" "$w/$n" "$@" > "$w/$n.result"' \
            _ "$RUN_ONE" "$bin" "$work/good" "$work" 2>/dev/null
    local n=1
    while IFS= read -r _; do
        cat "$work/$n.result" 2>/dev/null || echo "?|run failed"
        n=$((n + 1))
    done < <(catalogue_faults)
}
