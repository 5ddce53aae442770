#!/usr/bin/env bash
# The launcher's benchmark (run through scripts/bench): downloads on loopback
# next to curl and next to mbedTLS's own AES-256-GCM speed, zip and 7z
# unpacking next to unzip and 7zz, the memory each adds to the idle process,
# the cold start to the first window on the demo road, and the shipped
# executable's size. Each case runs N times (the launcher's and the native
# tool's runs alternate, ratios are taken run by run); the table shows the
# median and the range of each row.
#
#   bench/net_bench.sh <build-dir> [N] [size-MiB]      (defaults 5 and 256)
#
# The build folder must be a configured cross build (its wine-run is used; the
# throw-away CA of the run is trusted in that folder's Wine prefix only).
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
B=$(cd "${1:-$repo/build}" && pwd)
N=${2:-5}
MIB=${3:-256}
PY=/usr/bin/python3
for tool in curl unzip 7zz zip /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "missing tool: $tool" >&2; exit 1; }
done

cmake --build "$B" --target ruzevod net_bench aes_gcm_bench trust_ca winprobe rcpatch >/dev/null
bench="$B/bin/net_bench.exe"
run="$B/wine-run"

work=$(mktemp -d)
server_pid=
cleanup() {
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

say() { printf '%s\n' "$*" >&2; }

say "preparing ${MIB} MiB of data in $work ..."
$PY "$repo/bench/make_payload.py" "$work/files/big.bin" "$MIB"
small=$(( MIB / 8 > 0 ? MIB / 8 : 1 ))
$PY "$repo/bench/make_payload.py" "$work/files/small.bin" "$small"
$PY "$repo/tests/unit/net/make_certs.py" "$work/certs"
"$run" "$bench" >/dev/null 2>&1 || true  # start the prefix and its server
"$run" "$B/bin/trust_ca.exe" "Z:$work/certs/ca.pem"

$PY "$repo/bench/bench_server.py" "$work/files" "$work/certs/good.pem" "$work/certs/good.key" >"$work/ports" &
server_pid=$!
for _ in $(seq 100); do [ -s "$work/ports" ] && break; sleep 0.1; done
read -r http_port https_port <"$work/ports"

say "packing archives ..."
(cd "$work/files" && zip -q -r "$work/big.zip" big.bin small.bin)
(cd "$work/files" && 7zz a -bd -bso0 -bsp0 -m0=LZMA2 -mx=5 "$work/big.7z" big.bin small.bin)
total=$(( MIB + small ))

# ---- measurements ------------------------------------------------------------
declare -A vals  # row key -> space-separated values, one per run
add() { vals[$1]="${vals[$1]:-} $2"; }

# Wall seconds of a native command (/usr/bin/time).
native_s() { /usr/bin/time -f '%e' -o "$work/time" "$@" >/dev/null 2>&1; cat "$work/time"; }

# "<seconds> <peak RSS KiB>" of net_bench: its own timer (the transfer or the
# unpacking only), the peak resident size of the process as Linux sees it.
launcher() {
  local out s
  out=$(/usr/bin/time -f '%M' -o "$work/time" "$run" "$bench" "$@" 2>/dev/null) || {
    say "net_bench $* failed: $out"; exit 1; }
  s=$(sed -n 's/.* seconds=\([0-9.]*\).*/\1/p' <<<"$out")
  echo "$s $(tail -n 1 "$work/time")"
}

# Peak RSS KiB of the same process when it does nothing: a request that fails
# at once (https: after loading the root certificates), an archive that is not there.
idle_kib() {
  /usr/bin/time -f '%M' -o "$work/time" "$run" "$bench" "$@" >/dev/null 2>&1 || true
  tail -n 1 "$work/time"
}

same() { cmp -s "$1" "$2" || { say "output differs from the original: $2"; exit 1; }; }
calc() { awk "BEGIN { printf \"%.${2:-2}f\", $1 }"; }

# First, while the machine has no transfers' writes to flush.
say "cold starts on the demo road ..."
for ms in $(LAUNCHER_BUILD_DIR=$B $PY "$repo/bench/start_time.py" "$N"); do
  add start "$(calc "$ms" 0)"
done

for i in $(seq "$N"); do
  say "run $i of $N ..."
  for scheme in http https; do
    if [ "$scheme" = http ]; then base="http://127.0.0.1:$http_port"; else base="https://localhost:$https_port"; fi
    cs=$(native_s curl -s --cacert "$work/certs/ca.pem" -o "$work/curl.bin" "$base/big.bin")
    same "$work/files/big.bin" "$work/curl.bin"; rm -f "$work/curl.bin"
    read -r ls lk < <(launcher download "$base/big.bin" "Z:$work/launcher.bin")
    same "$work/files/big.bin" "$work/launcher.bin"; rm -f "$work/launcher.bin"
    ik=$(idle_kib download "${base%:*}:1/" "Z:$work/none.bin")
    add "$scheme.curl" "$(calc "$MIB / $cs" 0)"
    add "$scheme.ours" "$(calc "$MIB / $ls" 0)"
    add "$scheme.vs_curl" "$(calc "$cs / $ls")"
    add "$scheme.mem" "$(calc "($lk - $ik) / 1024" 1)"
    if [ "$scheme" = https ]; then
      # The limit of the same moment: mbedTLS's own decryption of as many bytes.
      aes=$("$run" "$B/bin/aes_gcm_bench.exe" "$MIB" | sed -n 's/.* mib_per_s=\([0-9.]*\).*/\1/p')
      add aes "$(calc "$aes" 0)"
      add https.vs_aes "$(calc "($MIB / $ls) / $aes")"
    fi
  done

  rm -rf "$work/u"
  us=$(native_s unzip -q -o "$work/big.zip" -d "$work/u"); rm -rf "$work/u"
  read -r zs zk < <(launcher unpack "Z:$work/big.zip" "Z:$work/u")
  same "$work/files/big.bin" "$work/u/big.bin"; rm -rf "$work/u"
  ss=$(native_s 7zz x -mmt1 -y -bd -o"$work/u" "$work/big.7z"); rm -rf "$work/u"
  read -r s7 k7 < <(launcher unpack "Z:$work/big.7z" "Z:$work/u")
  same "$work/files/big.bin" "$work/u/big.bin"; rm -rf "$work/u"
  ik=$(idle_kib unpack "Z:$work/none.7z" "Z:$work/u")
  add zip.vs_unzip "$(calc "$us / $zs")"
  add 7z.vs_7zz "$(calc "$ss / $s7")"
  add 7z.mem "$(calc "($k7 - $ik) / 1024" 1)"
  add zip.ours "$(calc "$total / $zs" 0)"
  add 7z.ours "$(calc "$total / $s7" 0)"
done

exe="$B/bin/ruzevod.exe"
exe_mib=$(calc "$(stat -c %s "$exe") / 1048576")
symbols="no"
[ -s "$B/bin/ruzevod.debug" ] && symbols="yes, ruzevod.debug ($(calc "$(stat -c %s "$B/bin/ruzevod.debug") / 1048576" 1) MiB)"

# ---- the table -----------------------------------------------------------------
# "<median> (<min>–<max>)" of a row's values.
stat_of() {
  tr ' ' '\n' <<<"${vals[$1]}" | sed '/^$/d' | sort -g | awk '
    { v[NR] = $1 }
    END {
      m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
      if (v[1] == v[NR]) printf "%s", v[1]
      else printf "%s (%s–%s)", m + 0, v[1], v[NR]
    }'
}
median_of() {
  tr ' ' '\n' <<<"${vals[$1]}" | sed '/^$/d' | sort -g | awk '
    { v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
verdict() { awk -v m="$(median_of "$1")" -v g="$3" "BEGIN { print (m $2 g) ? \"met\" : \"not met\" }"; }

cpu=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)
mem=$(awk '/MemTotal/ { printf "%.0f GiB", $2 / 1048576 }' /proc/meminfo)
wine_v=$(wine --version 2>/dev/null || echo "wine ?")
cat <<EOF

Benchmark of $(date -u +%Y-%m-%d) on $cpu, $(nproc) cores, $mem, $(uname -sr), $wine_v.
$N runs of each case, $MIB MiB on loopback (zip and 7z: $total MiB in 2 files); the launcher's
code runs under Wine, curl, unzip and 7zz natively. Median (range); ratios are taken run by run.

| what | measured | goal | |
|---|---|---|---|
| HTTP download, ours MiB/s (curl MiB/s) | $(stat_of http.ours) ($(stat_of http.curl)) | | |
| HTTP download, ours ÷ curl | $(stat_of http.vs_curl) | ≥ 0.9 | $(verdict http.vs_curl '>=' 0.9) |
| HTTPS download (TLS 1.3, AES-256-GCM), ours MiB/s | $(stat_of https.ours) | | |
| mbedTLS's own AES-256-GCM decryption, MiB/s (same runs) | $(stat_of aes) | | |
| HTTPS download, ours ÷ mbedTLS AES-256-GCM | $(stat_of https.vs_aes) | ≥ 0.8 | $(verdict https.vs_aes '>=' 0.8) |
| HTTPS download, ours ÷ curl (curl MiB/s) | $(stat_of https.vs_curl) ($(stat_of https.curl)) | reported | |
| memory added over the idle process, HTTP download, MiB | $(stat_of http.mem) | < 4 | $(verdict http.mem '<' 4) |
| memory added over the idle process, HTTPS download, MiB | $(stat_of https.mem) | < 4 | $(verdict https.mem '<' 4) |
| memory added over the idle process, 7z unpack, MiB | $(stat_of 7z.mem) | ≤ 64 | $(verdict 7z.mem '<=' 64) |
| zip unpack, ours ÷ unzip (ours MiB/s) | $(stat_of zip.vs_unzip) ($(stat_of zip.ours)) | ≥ 1.0 | $(verdict zip.vs_unzip '>=' 1.0) |
| 7z unpack, ours ÷ 7zz -mmt1 (ours MiB/s) | $(stat_of 7z.vs_7zz) ($(stat_of 7z.ours)) | ≥ 1.0 | $(verdict 7z.vs_7zz '>=' 1.0) |
| start to first visible window, demo road, ms | $(stat_of start) | kept from growing | |
| shipped ruzevod.exe, MiB (symbols beside it) | $exe_mib ($symbols) | ≤ 2.5 | $(awk -v s="$exe_mib" 'BEGIN { print (s <= 2.5) ? "met" : "not met" }') |
EOF
