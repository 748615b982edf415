# Sourced first by the test scripts: their arguments are taken as every
# script's are, by tools/args.sh (its header gives the grammar).
#   . tests/args.sh "run.sh HOST_BIN GOLDEN [PART]" "$@"
. "$(dirname "${BASH_SOURCE[0]}")/../tools/args.sh" "$@"
