#!/usr/bin/env bash
# Builds the libFuzzer targets (tests/fuzz) with clang, AddressSanitizer and UndefinedBehaviorSanitizer
# in build-fuzz, then fuzzes each target for SECONDS (default 60) starting from its corpus.
#   tools/fuzz.sh [SECONDS]     fuzz; new inputs go to build-fuzz/corpus/<target>, findings to
#                               build-fuzz/findings/<target>
#   tools/fuzz.sh --corpus-only run each target once over its corpus (the regression check)
# A crash, a leak, a timeout or any sanitizer report makes it exit non-zero.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=60
corpus_only=0
case "${1:-}" in
  --corpus-only) corpus_only=1 ;;
  "") ;;
  *[!0-9]*) echo "usage: tools/fuzz.sh [SECONDS | --corpus-only]" >&2; exit 2 ;;
  *) seconds=$1 ;;
esac

build=${TAVORI_FUZZ_BUILD_DIR:-$PWD/build-fuzz}
jobs=${TAVORI_FUZZ_JOBS:-$(nproc)}
targets=(manifest semver signature window_state commands url bridge_call app_links)

cmake -S . -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DTAVORI_FUZZ=ON -DTAVORI_BUILD_TESTS=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target fuzz_targets -j"$jobs" >/dev/null

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:allocator_may_return_null=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

status=0
for t in "${targets[@]}"; do
  seeds=tests/fuzz/corpus/$t
  binary=$build/tests/fuzz/${t}_fuzz
  log=$build/fuzz-$t.log
  if [ "$corpus_only" = 1 ]; then
    if ! "$binary" -runs=0 -detect_leaks=1 -timeout=10 "$seeds" >"$log" 2>&1; then
      echo "FAIL $t (corpus): see $log" >&2
      tail -30 "$log" >&2
      status=1
    fi
    continue
  fi
  # The fuzzer writes what it learns into a working corpus of its own; the seeds stay as checked in.
  mkdir -p "$build/corpus/$t" "$build/findings/$t"
  if "$binary" -max_total_time="$seconds" -detect_leaks=1 -timeout=10 -print_final_stats=1 \
       -artifact_prefix="$build/findings/$t/" "$build/corpus/$t" "$seeds" >"$log" 2>&1; then
    summary=$(grep -E '^#[0-9]+.*(DONE|pulse|NEW|REDUCE)' "$log" | tail -1)
    execs=$(grep -E '^stat::average_exec_per_sec' "$log" | awk '{print $2}')
    echo "ok   $t: ${execs:-?} exec/s; $summary"
  else
    echo "FAIL $t: findings in $build/findings/$t, log $log" >&2
    grep -E 'ERROR|SUMMARY|runtime error|==[0-9]+==' "$log" | head -10 >&2
    status=1
  fi
done
exit $status
