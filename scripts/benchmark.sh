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
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DVEXA_BENCHMARKS=ON >build/bench.configure.log 2>&1 \
  || { cat build/bench.configure.log; exit 1; }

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
