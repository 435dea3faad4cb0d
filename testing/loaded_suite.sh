#!/usr/bin/env bash
# Runs the whole suite of a built tree several times on two cores while busy loops keep
# those same cores loaded, as a slow CI machine with other work on it would: a test that
# orders threads or processes by the clock rather than by events fails here sooner or later.
#
#   testing/loaded_suite.sh BUILD [RUNS] [CORES] [HOGS]
#
# BUILD is a configured and built tree (build/, say); RUNS defaults to 5, CORES to 0,1 and
# HOGS (busy loops) to 4. Each run's output goes to BUILD/loaded-suite.N.log; one line per
# run tells its exit code, its seconds and ctest's count. Exits non-zero if any run failed.
set -uo pipefail
build="$(cd "${1:?usage: loaded_suite.sh BUILD [RUNS] [CORES] [HOGS]}" && pwd)"
runs="${2:-5}"
cores="${3:-0,1}"
hogs="${4:-4}"

hog_pids=()
stop_hogs() {
  if ((${#hog_pids[@]})); then
    kill "${hog_pids[@]}" 2>/dev/null
    wait "${hog_pids[@]}" 2>/dev/null
  fi
}
trap stop_hogs EXIT
for ((i = 0; i < hogs; ++i)); do
  taskset -c "$cores" bash -c 'while :; do :; done' &
  hog_pids+=($!)
done

failed=0
cd "$build"
for ((r = 1; r <= runs; ++r)); do
  log="$build/loaded-suite.$r.log"
  start=$(date +%s)
  taskset -c "$cores" ctest -j2 --output-on-failure >"$log" 2>&1
  rc=$?
  ((rc == 0)) || failed=1
  echo "run $r rc=$rc seconds=$(($(date +%s) - start)) $(grep -E 'tests passed' "$log")"
  grep -E '\*\*\*(Failed|Timeout|Exception)' "$log"
done
exit "$failed"
