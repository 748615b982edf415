#!/usr/bin/env bash
# Runs the image loader fuzz target from the seeds, with new inputs kept in
# a scratch folder; an input that fails is kept in the current folder
# (crash-...):  run.sh FUZZER SEEDS [libFuzzer options...]
#   e.g. run.sh build/host/bin/image_fuzz fuzz/seeds -runs=1000
#        run.sh build/host/bin/image_fuzz fuzz/seeds -max_total_time=600 -jobs=4
set -u
. "$(dirname "$0")/../tests/args.sh" "run.sh FUZZER SEEDS [OPTION] ..." "$@"
FUZZER=$1
SEEDS=$2
shift 2
CORPUS=$(mktemp -d)
trap 'rm -rf "$CORPUS"' EXIT
"$FUZZER" -seed=1 -max_len=4096 -print_final_stats=1 "$@" "$CORPUS" "$SEEDS"
