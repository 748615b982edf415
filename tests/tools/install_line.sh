#!/usr/bin/env bash
# The README's install line and the CI's install the same packages.
#   install_line.sh TOP_DIR
. "$(dirname "$0")/../args.sh" "install_line.sh TOP_DIR" "$@"
TOP=$(cd "$1" && pwd)
readme=$(grep -m1 -o 'apt-get install -y [^&]*' "$TOP/README.md" | cut -d' ' -f4- | tr ' ' '\n' | sort)
ci=$(sed -n '/^apt-get install/,/> \/dev\/null/p' "$TOP/.ci/run" | tr ' \\' '\n\n' | grep -v '^-\|^$\|^apt-get$\|^install$\|^>$\|^/dev/null$' | sort)
[ -n "$readme" ] || { echo "FAIL: no install line in README.md"; exit 1; }
if [ "$readme" != "$ci" ]; then
    echo "FAIL: README.md and .ci/run install different packages:"
    diff <(echo "$readme") <(echo "$ci")
    exit 1
fi
echo "the same $(echo "$readme" | wc -l) packages"
