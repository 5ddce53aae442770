#!/usr/bin/env bash
# Download and extraction benchmark on loopback: the launcher's HTTP client and
# extractor (net_bench.exe under Wine) next to curl, unzip and 7zz, with ratios.
#
#   bench/net_bench.sh [build-dir] [size-MiB]
#
# The build folder must be a configured cross build (its wine-run is used; the
# CA of the run is trusted in that folder's Wine prefix only). Default 256 MiB.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
B=$(cd "${1:-$repo/build}" && pwd)
MIB=${2:-256}
PY=/usr/bin/python3
for tool in curl unzip 7zz zip /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "missing tool: $tool" >&2; exit 1; }
done

cmake --build "$B" --target net_bench trust_ca >/dev/null
bench="$B/bin/net_bench.exe"
run="$B/wine-run"

work=$(mktemp -d)
server_pid=
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

echo "preparing ${MIB} MiB of data in $work ..." >&2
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

# "<seconds> <peak KiB>" of a native command (wall time from /usr/bin/time).
native() { /usr/bin/time -f '%e %M' -o "$work/time" "$@" >/dev/null 2>&1; cat "$work/time"; }

# "<seconds> <peak KiB> <setup seconds>" of net_bench: its own timer, the peak
# resident size of the process as Linux sees it (Wine's own libraries
# included), and the once-per-process load of the root certificates.
launcher() {
  local out
  out=$(/usr/bin/time -f '%M' -o "$work/time" "$run" "$bench" "$@" 2>/dev/null) || { echo "net_bench failed: $out" >&2; exit 1; }
  local s p
  s=$(sed -n 's/.* seconds=\([0-9.]*\).*/\1/p' <<<"$out")
  p=$(sed -n 's/^setup=\([0-9.]*\).*/\1/p' <<<"$out")
  echo "$s $(cat "$work/time") $p"
}

mbps() { awk -v mib="$1" -v s="$2" 'BEGIN { printf "%.0f", mib / s }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
mib_of() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }

check_same() { cmp -s "$1" "$2" || { echo "downloaded file differs: $2" >&2; exit 1; }; }

printf '\n%-34s %9s %9s %12s %13s\n' "download (loopback)" "seconds" "MiB/s" "peak RSS MiB" "roots load s"
# The same process doing a request that fails at once: Wine's own share of the RSS.
/usr/bin/time -f '%M' -o "$work/time" "$run" "$bench" download "http://127.0.0.1:1/" "Z:$work/none.bin" >/dev/null 2>&1 || true
printf '%-34s %9s %9s %12s %13s\n' "launcher baseline (no transfer)" "-" "-" "$(mib_of "$(tail -n 1 "$work/time")")" "-"
declare -A speed
for scheme in http https; do
  if [ "$scheme" = http ]; then base="http://127.0.0.1:$http_port"; else base="https://localhost:$https_port"; fi
  read -r cs ck < <(native curl -s --cacert "$work/certs/ca.pem" -o "$work/curl.bin" "$base/big.bin")
  check_same "$work/files/big.bin" "$work/curl.bin"; rm -f "$work/curl.bin"
  read -r ls lk lp < <(launcher download "$base/big.bin" "Z:$work/launcher.bin")
  check_same "$work/files/big.bin" "$work/launcher.bin"; rm -f "$work/launcher.bin"
  read -r ss sk sp < <(launcher download "$base/small.bin" "Z:$work/launcher_small.bin")
  rm -f "$work/launcher_small.bin"
  printf '%-34s %9.2f %9s %12s %13s\n' "curl $scheme ${MIB} MiB" "$cs" "$(mbps "$MIB" "$cs")" "$(mib_of "$ck")" "-"
  printf '%-34s %9.2f %9s %12s %13s\n' "launcher $scheme ${MIB} MiB" "$ls" "$(mbps "$MIB" "$ls")" "$(mib_of "$lk")" "$lp"
  printf '%-34s %9.2f %9s %12s %13s\n' "launcher $scheme ${small} MiB" "$ss" "$(mbps "$small" "$ss")" "$(mib_of "$sk")" "$sp"
  speed[$scheme]="$(ratio "$cs" "$ls")"
done

echo "packing archives ..." >&2
(cd "$work/files" && zip -q -r "$work/big.zip" big.bin small.bin)
(cd "$work/files" && 7zz a -bd -bso0 -bsp0 -m0=LZMA2 -mx=5 "$work/big.7z" big.bin small.bin)

printf '\n%-34s %9s %9s %12s %13s\n' "extraction" "seconds" "MiB/s" "peak RSS MiB" ""
total=$(( MIB + small ))
read -r us uk < <(native unzip -q -o "$work/big.zip" -d "$work/u_native")
read -r lzs lzk lzp < <(launcher unpack "Z:$work/big.zip" "Z:$work/u_launcher")
check_same "$work/files/big.bin" "$work/u_launcher/big.bin"; rm -rf "$work/u_native" "$work/u_launcher"
read -r ss sk < <(native 7zz x -mmt1 -y -bd -o"$work/s_native" "$work/big.7z")
read -r l7s l7k l7p < <(launcher unpack "Z:$work/big.7z" "Z:$work/s_launcher")
check_same "$work/files/big.bin" "$work/s_launcher/big.bin"; rm -rf "$work/s_native" "$work/s_launcher"
printf '%-34s %9.2f %9s %12s %13s\n' "unzip" "$us" "$(mbps "$total" "$us")" "$(mib_of "$uk")" "-"
printf '%-34s %9.2f %9s %12s %13s\n' "launcher zip" "$lzs" "$(mbps "$total" "$lzs")" "$(mib_of "$lzk")" ""
printf '%-34s %9.2f %9s %12s %13s\n' "7zz x -mmt1 (LZMA2)" "$ss" "$(mbps "$total" "$ss")" "$(mib_of "$sk")" "-"
printf '%-34s %9.2f %9s %12s %13s\n' "launcher 7z (LZMA2)" "$l7s" "$(mbps "$total" "$l7s")" "$(mib_of "$l7k")" ""

cat <<EOF

ratios (launcher speed / native speed; targets: HTTPS >= 0.50, extraction >= 0.80)
  HTTP  download      ${speed[http]}
  HTTPS download      ${speed[https]}
  zip extraction      $(ratio "$us" "$lzs")
  7z  extraction      $(ratio "$ss" "$l7s")
EOF
