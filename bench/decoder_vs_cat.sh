#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Decoder throughput beside plain reading and writing of the same volume, in one run:
# cat copies a 100 MB dump (the sample pass repeated) to a file in /tmp, then the decoder
# benchmark feeds the same volume through DecodeByte with .RAW and .ASC captures in /tmp.
#   bench/decoder_vs_cat.sh [build dir]      (default build-bench, with orvanex_bench)
set -e
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build-bench}
sample=${ORVANEX_BENCH_DUMP:-$here/../samples/sample_pass_direwolf.RAW}
mb=${ORVANEX_BENCH_MB:-100}
work=$(mktemp -d /tmp/orvanex-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT

# The dump: the sample repeated up to the volume.
/usr/bin/python3 - "$sample" "$work/dump.RAW" "$mb" <<'EOF'
import sys
data = open(sys.argv[1], "rb").read()
size = int(sys.argv[3]) << 20
with open(sys.argv[2], "wb") as out:
    out.write(data * (size // len(data) + 1))
EOF
bytes=$(stat -c %s "$work/dump.RAW")

echo "machine: $(nproc) cpus, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), load $(cut -d' ' -f1-3 /proc/loadavg)"
cat "$work/dump.RAW" >/dev/null # into the page cache, as the decoder's input is in memory
best_cat=
for run in 1 2 3; do
  start=$(date +%s%N)
  cat "$work/dump.RAW" >"$work/copy.RAW"
  end=$(date +%s%N)
  rm -f "$work/copy.RAW"
  ns=$((end - start))
  if [ -z "$best_cat" ] || [ "$ns" -lt "$best_cat" ]; then best_cat=$ns; fi
done
cat_mbs=$(echo "$bytes $best_cat" | awk '{printf "%.1f", $1 / ($2 / 1e9) / 1e6}')
echo "cat to a file:  $cat_mbs MB/s (best of 3, $bytes bytes)"

ORVANEX_BENCH_DUMP=$sample ORVANEX_BENCH_MB=$mb "$build/orvanex_bench" \
  --benchmark_filter=BM_DecodeReplayWithCaptures --benchmark_format=json >"$work/decoder.json"
dec_mbs=$(/usr/bin/python3 -c '
import json, sys
runs = [b for b in json.load(open(sys.argv[1]))["benchmarks"] if b.get("run_type") == "iteration"]
print("%.1f" % (max(b["bytes_per_second"] for b in runs) / 1e6))' "$work/decoder.json")
echo "decoder:        $dec_mbs MB/s (.RAW and .ASC captures on, screen suppressed)"
echo "ratio decoder/cat: $(echo "$dec_mbs $cat_mbs" | awk '{printf "%.2f", $1 / $2}')"
