#!/usr/bin/env bash
# Rewrites testing/test_costs.cmake from the test times ctest measured in a build's last
# full run (BUILD/Testing/Temporary/CTestCostData.txt): every test that took at least
# MIN seconds gets its seconds as its cost, so that a fresh clone's parallel run starts
# the longest tests first.
#
#   testing/update_test_costs.sh BUILD [MIN]      MIN defaults to 4
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
data="${1:?usage: update_test_costs.sh BUILD [MIN]}/Testing/Temporary/CTestCostData.txt"
min="${2:-4}"
[[ -f "$data" ]] || { echo "no test times in $data: run the whole suite there first" >&2; exit 1; }
out="$root/testing/test_costs.cmake"
{
  grep '^#' "$out"
  # Lines "name runs seconds" until the list of failed tests after "---".
  awk -v min="$min" '$0 == "---" { exit } NF == 3 && $3 + 0 >= min { printf "%d %s\n", $3 + 0.5, $1 }' "$data" |
    sort -k1,1nr -k2 |
    awk '{ printf "set_tests_properties(%s PROPERTIES COST %d)\n", $2, $1 }'
} > "$out.new"
mv "$out.new" "$out"
echo "$(grep -c '^set_tests_properties' "$out") tests in $out"
