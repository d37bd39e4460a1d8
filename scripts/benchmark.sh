#!/usr/bin/env bash
# Times one search of the command line (its inventory: one enumeration of the
# HID interfaces) against one of the dialog's scan (one enumeration per member
# index), on the simulated bus and on hidraw trees laid out on disk, with one
# recorder among 1, 8, 32 and 127 other interfaces; and one replay of recorded
# device sets of 2048 to 65536 interfaces, the most the reader accepts. Installs what is missing,
# builds the Release tree build/bench, runs the benchmark and prints a table
# of the medians. Extra arguments go to the benchmark (for instance
# --benchmark_filter=hidraw).
#
# `bash scripts/benchmark.sh report` times vexa-update report instead, over
# four stations' logs of a million records in all (build/bench/report-logs/,
# written at its first run), as text, JSON and CSV.
#
# `bash scripts/benchmark.sh bench` times program --each on the simulated bus
# with the real clock: a bench starting on a log of 200,000 records (read, and
# with --ignore-log), and a recorder plugged in 1 s after the start, alone and
# beside one whose write never ends: from its arrival to its record, five runs
# each.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DVEXA_BENCHMARKS=ON >build/bench.configure.log 2>&1 \
  || { cat build/bench.configure.log; exit 1; }

# The milliseconds from `start` (ms since the epoch) plus 1000 to the time of
# the log's record of SERIAL: program --each's record of a recorder that
# arrived 1 s after the start.
record_after_arrival() {
  local log=$1 serial=$2 start=$3 time
  time=$(grep -o "\"serial\":\"$serial\".*" "$log" | grep -o '"time":"[^"]*"' | head -n 1 | cut -d'"' -f4)
  echo $(($(date -d "$time" +%s%3N) - start - 1000))
}

if [ "${1:-}" = bench ]; then
  cmake --build build/bench -j 2 --target vexa-update
  exe=build/bench/cli/vexa-update
  work=build/bench/bench-runs
  mkdir -p "$work"
  awk 'BEGIN { for (i = 0; i < 200000; i++)
    printf "{\"time\":\"2026-12-15T10:%02d:%02d.250Z\",\"serial\":\"VX%06d\",\"port\":\"1-%d\",\"result\":\"programmed\",\"ms\":{\"search\":1,\"connect\":3,\"write\":2},\"package\":\"TORVA020\",\"version\":\"1.7.0.23\",\"tool\":\"vexa-update 1.7.0.23\",\"host\":\"bench-7\"}\n",
      int(i / 60) % 60, i % 60, i, i % 7 + 1 }' >"$work/ledger.log"
  for reading in read ignored; do
    cp "$work/ledger.log" "$work/run.log"
    extra=(); [ $reading = ignored ] && extra=(--ignore-log)
    start=$(date +%s%N)
    "$exe" --simulate=serial=Z9 program --each --count 1 --lines "${extra[@]}" --log "$work/run.log" >/dev/null 2>&1 || true
    echo "a log of 200000 records, $reading: the whole run $(( ($(date +%s%N) - start) / 1000000 )) ms"
  done
  for beside in alone beside-a-stuck-write; do
    set_='serial=G2,arrive=1000'; count=1
    [ $beside = alone ] || { set_="serial=S1,write=stuck;$set_"; count=2; }
    times=()
    for _ in 1 2 3 4 5; do
      rm -f "$work/arrival.log"
      start=$(date +%s%3N)
      "$exe" "--simulate=$set_" program --each --count $count --lines --log "$work/arrival.log" >/dev/null 2>&1 || true
      times+=("$(record_after_arrival "$work/arrival.log" G2 "$start")")
    done
    echo "a recorder plugged in 1 s after the start, $beside: its record ${times[*]} ms after its arrival"
  done
  exit 0
fi

if [ "${1:-}" = report ]; then
  shift
  cmake --build build/bench -j 2 --target vexa_report_benchmark vexa-update
  build/bench/benchmarks/vexa_report_benchmark --benchmark_repetitions=3 --benchmark_report_aggregates_only=true \
    --benchmark_out=build/bench/report.csv --benchmark_out_format=csv "$@"
  echo
  echo "The command itself, over the same logs ($(cat build/bench/report-logs/*.log | wc -l) records):"
  time build/bench/cli/vexa-update report build/bench/report-logs >/dev/null
  exit 0
fi

cmake --build build/bench -j 2 --target vexa_search_benchmark

results=build/bench/search.csv
build/bench/benchmarks/vexa_search_benchmark \
  --benchmark_repetitions=3 --benchmark_report_aggregates_only=true \
  --benchmark_out="$results" --benchmark_out_format=csv "$@"

# name,iterations,real_time,cpu_time,time_unit,...,"interfaces","per_interface"
# with names such as "hidraw/scan/others:127/real_time_median".
echo
echo "One search, median wall-clock time (microseconds); scan/inv cpu: the ratio of CPU times,"
echo "steadier than wall-clock time when other work shares the machine:"
awk -F, '
  /others:.*_median",/ {
    name = $1; gsub(/"/, "", name)
    split(name, part, "/")
    others = part[3]; sub(/others:/, "", others)
    key = part[1] SUBSEP others
    time[key, part[2]] = $3
    cpu[key, part[2]] = $4
    if (!(key in seen)) { seen[key] = 1; order[++rows] = key }
  }
  END {
    printf "%-8s %6s %11s %14s %12s %10s %14s %18s %14s\n", "provider", "others", "interfaces", "inventory_us",
           "scan_us", "scan/inv", "scan/inv cpu", "inventory_us/intf", "scan_us/intf"
    for (i = 1; i <= rows; i++) {
      split(order[i], k, SUBSEP)
      inv = time[order[i], "inventory"]; scan = time[order[i], "scan"]; n = k[2] + 1
      invCpu = cpu[order[i], "inventory"]; scanCpu = cpu[order[i], "scan"]
      printf "%-8s %6d %11d %14.1f %12.1f %10.1f %14.1f %18.2f %14.1f\n", k[1], k[2], n, inv, scan,
             (inv > 0 ? scan / inv : 0), (invCpu > 0 ? scanCpu / invCpu : 0), inv / n, scan / n
    }
  }' "$results"
echo
echo "One replay of a recorded device set (read, simulated bus, one inventory), median wall-clock time:"
awk -F, '
  /replay.*_median",/ {
    name = $1; gsub(/"/, "", name)
    split(name, part, "/")
    count = part[3]; sub(/interfaces:/, "", count)
    if (!header++) printf "%-12s %11s %12s %16s\n", "recording", "interfaces", "replay_ms", "replay_us/intf"
    printf "%-12s %11d %12.1f %16.2f\n", part[2], count, $3, $3 * 1000 / count
  }' "$results"
echo
echo "All figures: $results"
