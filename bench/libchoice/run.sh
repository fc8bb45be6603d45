#!/bin/bash
# Runs every mode RUNS times (default 5), each in its own process under
# /usr/bin/time -v. Prints: mode | median s | min s | MB/s of inflated XML (10^6 B) |
# peak RSS MiB (max over runs). One untimed warm-up run primes the page cache.
set -euo pipefail
cd "$(dirname "$0")"
XLSX=${1:-sheet.xlsx}
RUNS=${RUNS:-5}
MODES=${MODES:-"noop libdeflate-whole libdeflate-whole-warm zlib-chunk libzip-whole libzip-chunk minizip-whole minizip-chunk expat-whole pugixml-whole libzip-chunk+expat libzip-chunk+expat-copy minizip-chunk+expat zlib-chunk+expat libzip-whole+expat libzip-whole+pugixml"}
./bench libzip-chunk "$XLSX" >/dev/null
printf '| mode | median s | min s | MB/s (median) | peak RSS MiB | cells | check |\n|---|---:|---:|---:|---:|---:|---|\n'
for m in $MODES; do
  secs=(); rss=0; line=""
  for ((i = 0; i < RUNS; i++)); do
    out=$( { /usr/bin/time -v ./bench "$m" "$XLSX" 2>&1 1>&3; } 3>&1 )
    line=$(grep -m1 "^$m seconds=" <<<"$out")
    s=$(sed -E 's/.*seconds=([0-9.]+).*/\1/' <<<"$line")
    k=$(grep 'Maximum resident set size' <<<"$out" | awk '{print $NF}')
    secs+=("$s"); (( k > rss )) && rss=$k
  done
  med=$(printf '%s\n' "${secs[@]}" | sort -g | sed -n "$(( (RUNS + 1) / 2 ))p")
  min=$(printf '%s\n' "${secs[@]}" | sort -g | head -1)
  bytes=$(sed -E 's/.*bytes=([0-9]+).*/\1/' <<<"$line")
  cells=$(sed -E 's/.*cells=([0-9]+).*/\1/' <<<"$line")
  check=$(sed -E 's/.*check=([0-9a-f]+).*/\1/' <<<"$line")
  mbs=$(awk -v b="$bytes" -v s="$med" 'BEGIN { if (s > 0) printf "%.0f", b / 1e6 / s; else print "-" }')
  printf '| %s | %.3f | %.3f | %s | %.1f | %s | %s |\n' "$m" "$med" "$min" "$mbs" "$(awk -v k=$rss 'BEGIN{print k/1024}')" "$cells" "$check"
done
