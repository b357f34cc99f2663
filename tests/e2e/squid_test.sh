#!/usr/bin/env bash
# End to end through a real Squid: a private proxy on 127.0.0.1 with `urlskip squid-helper` as
# its external ACL helper, a local origin behind it, and curl as the client.
#
# Usage: tests/e2e/squid_test.sh URLSKIP_TOOL ORIGIN_SERVER
#   URLSKIP_TOOL   the built `urlskip` (the module and libvorn beside it)
#   ORIGIN_SERVER  the built tests/e2e/origin_server
# Exit status: 0 passed, 1 failed, 77 skipped (squid or curl missing).
#
# Everything lives in one temporary folder; teardown (always, by trap) shuts Squid down with a
# kill as fallback, stops the origin and the helpers, and removes Squid's shared memory files.
set -euo pipefail

tool=$(readlink -f "$1")
origin_bin=$(readlink -f "$2")
here=$(cd "$(dirname "$0")" && pwd)
categories="$here/../../data/categories.txt"

squid_bin=$(command -v squid || true)
[ -n "$squid_bin" ] || squid_bin=/usr/sbin/squid
if [ ! -x "$squid_bin" ] || ! command -v curl >/dev/null; then
  echo "squid_test: squid or curl is not installed (scripts/setup.sh installs them); skipped"
  exit 77
fi
templates=/usr/share/squid/errors/templates
[ -d "$templates" ] || { echo "squid_test: no Squid error templates in $templates"; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/urlskip-squid-XXXXXX")
name="urlskipe2e$$"
squid_pid=
origin_pid=
helper_pids=()
failures=0

log() { echo "squid_test: $*"; }
fail() { log "FAIL: $*"; failures=$((failures + 1)); }

teardown() {
  local status=$?
  set +e
  trap '' INT TERM  # a second signal must not cut the teardown short
  if [ -n "$squid_pid" ] && kill -0 "$squid_pid" 2>/dev/null; then
    # The helpers are Squid's children; remember them in case Squid has to be killed.
    mapfile -t helper_pids < <(ps -o pid= --ppid "$squid_pid" 2>/dev/null)
    timeout 5 "$squid_bin" -n "$name" -f "$work/squid.conf" -k shutdown >/dev/null 2>&1
    for _ in $(seq 50); do kill -0 "$squid_pid" 2>/dev/null || break; sleep 0.1; done
    kill -TERM "$squid_pid" 2>/dev/null && sleep 0.5
    kill -KILL "$squid_pid" 2>/dev/null
    wait "$squid_pid" 2>/dev/null
  fi
  for pid in "${helper_pids[@]}"; do
    for _ in $(seq 20); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -TERM "$pid" 2>/dev/null
  done
  # Sanitizer reports of helpers that ran under a sanitizer build, also those written at exit.
  if [ "$status" -eq 0 ] && [ -f "$work/cache.log" ] &&
    grep -qE "ERROR: (Address|Thread|Leak)Sanitizer|WARNING: ThreadSanitizer|runtime error:" "$work/cache.log"; then
    log "FAIL: a sanitizer reported in cache.log"
    status=1
  fi
  if [ -n "$origin_pid" ]; then
    kill -TERM "$origin_pid" 2>/dev/null
    wait "$origin_pid" 2>/dev/null
  fi
  rm -f /dev/shm/"$name"-* 2>/dev/null
  if [ "$status" -ne 0 ] && [ -f "$work/cache.log" ]; then
    log "cache.log (last 40 lines):"
    tail -n 40 "$work/cache.log"
  fi
  rm -rf "$work"
  exit "$status"
}
trap teardown EXIT
trap 'exit 1' INT TERM

# The helper runs as Squid's user (proxy, when Squid starts as root), who may not be able to
# enter the build folder (a checkout under a home folder): everything it reads is staged here,
# in folders it can enter. The tool, module and host library are copied together; the tool
# finds the other two beside itself.
mkdir -p "$work/bin" "$work/db" "$work/errors"
chmod 755 "$work"
cp "$tool" "$(dirname "$tool")"/liburlskip.so "$(dirname "$tool")"/libvorn.so "$work/bin/"
helper="$work/bin/urlskip"
unstaged=$(ldd "$helper" | awk '/libvorn|liburlskip/ && $3 !~ "^'"$work"'/bin/" {print}')
if [ -n "$unstaged" ]; then
  log "FAIL: the staged tool loads a library from outside its own folder: $unstaged"
  exit 1
fi
cp "$categories" "$work/categories.txt"
cp "$templates"/* "$work/errors/"
cp "$here/ERR_URLSKIP_DENIED" "$work/errors/"
"$helper" db build "$here/domains.txt" -o "$work/db/prsm.db" >/dev/null
chmod 644 "$work/db/prsm.db"
hosts="example.com www.example.com news.example.com a.news.example.com casino.example.com"
hosts+=" tunnel.example.com swap.example.com example.net held.example.net"
echo "127.0.0.1 $hosts" >"$work/hosts"

# The origin picks its own free port.
"$origin_bin" "$work/origin.port" 60 &
origin_pid=$!
for _ in $(seq 50); do [ -s "$work/origin.port" ] && break; sleep 0.1; done
origin_port=$(cat "$work/origin.port")

if [ "$(id -u)" -eq 0 ]; then
  chown -R proxy:proxy "$work"
  # What Squid's user must reach: the tool and its libraries, the data folder and the file in
  # it, the category names; each folder on the way must be open to it.
  if ! out=$(runuser -u proxy -- "$helper" db info "$work/db/prsm.db" 2>&1) ||
     ! runuser -u proxy -- test -r "$work/categories.txt"; then
    log "FAIL: Squid's user (proxy) cannot run the staged tool on the staged files in $work: $out"
    exit 1
  fi
fi

start_squid() {
  local port=$1
  sed -e "s|@DIR@|$work|g" -e "s|@PORT@|$port|g" -e "s|@TOOL@|$helper|g" \
    "$here/squid.conf.in" >"$work/squid.conf"
  if [ "$(id -u)" -eq 0 ]; then chown proxy:proxy "$work/squid.conf"; fi
  "$squid_bin" -n "$name" -N -f "$work/squid.conf" >"$work/squid.out" 2>&1 &
  squid_pid=$!
  for _ in $(seq 100); do
    kill -0 "$squid_pid" 2>/dev/null || return 1
    if curl -s -o /dev/null --max-time 1 "http://127.0.0.1:$port/" 2>/dev/null; then return 0; fi
    sleep 0.1
  done
  return 1
}

proxy_port=
for attempt in 1 2 3; do
  port=$("$origin_bin" --free-port)
  if start_squid "$port"; then proxy_port=$port; break; fi
  log "Squid did not start on port $port (attempt $attempt)"
  if kill -0 "$squid_pid" 2>/dev/null; then kill -KILL "$squid_pid"; fi
  wait "$squid_pid" 2>/dev/null || true
  squid_pid=
  cat "$work/squid.out" 2>/dev/null || true
done
[ -n "$proxy_port" ] || { log "cannot start Squid"; exit 1; }
log "Squid on 127.0.0.1:$proxy_port, origin on 127.0.0.1:$origin_port"

proxy="http://127.0.0.1:$proxy_port"
# get URL: prints the status code and leaves the body in $work/body.
get() {
  curl -s --noproxy '' -x "$proxy" --max-time 5 -o "$work/body" -w '%{http_code}' "$1" || true
}
expect() {  # expect URL STATUS [TEXT-IN-BODY]
  local url=$1 want=$2 text=${3:-} got
  got=$(get "$url")
  if [ "$got" != "$want" ]; then fail "$url: status $got, expected $want"; return; fi
  if [ -n "$text" ] && ! grep -qF -- "$text" "$work/body"; then
    fail "$url: the page does not say '$text'"; sed -n 1,20p "$work/body"; return
  fi
  log "ok: $url -> $got${text:+ ($text)}"
}
origin() { echo "http://$1:$origin_port/${2:-}"; }

# Allowed, blocked by a note ACL (403), blocked by the helper's policy with deny_info 451; the
# page names the reason once, in its body (the policy's message begins with "blocked:"). A host
# with a trailing dot reaches the same origin and gets the same answer (this Squid drops the
# dot itself; the helper does not rely on that).
expect "$(origin www.example.com hello)" 200 "origin: GET /hello"
for dot in "" .; do
  expect "$(origin "news.example.com$dot")" 403 "Reason: <strong>category 2 (news)</strong>"
  expect "$(origin "casino.example.com$dot")" 451 \
    "Reason: <strong>blocked: category 19 (gambling)</strong>"
  if grep -qi "blocked: blocked" "$work/body"; then fail "the deny page repeats 'blocked'"; fi
  expect "$(origin "www.example.com$dot" "dot$dot")" 200 "origin: GET /dot$dot"
done

# CONNECT to a host of a blocked category: the client sees 403 for the tunnel.
for dot in "" .; do
  connect=$(curl -s --noproxy '' -x "$proxy" -p --max-time 5 -o /dev/null \
    -w '%{http_connect}' "https://tunnel.example.com$dot/" || true)
  if [ "$connect" = 403 ]; then log "ok: CONNECT tunnel.example.com$dot:443 -> 403"; else
    fail "CONNECT tunnel.example.com$dot:443: status $connect, expected 403"; fi
done
# `urlskip check` is the module's reference host: it hands the dotted name on as it stands.
if "$helper" check --data "$work/db" --json "http://news.example.com./" |
  grep -q '"event":"check".*"ok":false'; then log "ok: urlskip check keeps the trailing dot"; else
  fail "urlskip check changed a dotted host"; fi

# A host name the client sent percent-encoded reaches the module decoded (curl would convert
# the name itself, so the request goes out raw).
raw_status() {
  exec 3<>"/dev/tcp/127.0.0.1/$proxy_port"
  printf 'GET %s HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n' "$1" >&3
  local line
  IFS= read -r -t 5 line <&3 || true
  exec 3<&-
  echo "$line" | awk '{print $2}'
}
got=$(raw_status "http://b%C3%BCcher.example.com:$origin_port/")
if [ "$got" = 403 ]; then log "ok: b%C3%BCcher.example.com -> 403 (filesharing)"; else
  fail "b%C3%BCcher.example.com: status $got, expected 403"; fi
# Bytes that are no request at all (a TLS hello on the plain port): Squid answers 400 and its
# native log gets an error line with no URL.
exec 3<>"/dev/tcp/127.0.0.1/$proxy_port"
printf '\x16\x03\x01\x00\x05hello\r\n\r\n' >&3
IFS= read -r -t 5 line <&3 || true
exec 3<&-
got=$(echo "$line" | awk '{print $2}')
if [ "$got" = 400 ]; then log "ok: bytes that are no request -> 400"; else
  fail "bytes that are no request: status $got, expected 400"; fi

# A subdomain entry and a hold entry: the proxy follows what `urlskip check` says.
blocked_by_conf=",2,17,19,22,"
for host in a.news.example.com held.example.net example.net; do
  cats=$("$helper" check --data "$work/db" --json "http://$host/" |
    sed -n 's/.*"event":"check".*"categories":\[\([0-9,]*\)\].*/\1/p')
  want=200
  for cat in ${cats//,/ }; do
    case "$blocked_by_conf" in *",$cat,"*) want=403 ;; esac
  done
  expect "$(origin "$host")" "$want"
done

# access.log carries the category note, the tag and the log key.
sleep 0.5
if grep -q "news.example.com.* 403 .*cats=2 tag=urlskip_categorised log=categorised:2" \
  "$work/access.log"; then log "ok: access.log carries the category note"; else
  fail "access.log has no category note for news.example.com"; cat "$work/access.log"; fi

# `check --format squid` reads Squid's native log: its error lines are lines without a URL.
native_lines=$(wc -l <"$work/native.log")
native_errors=$(grep -c ' error:' "$work/native.log" || true)
summary=$("$helper" check --data "$work/db" --format squid --summary -q --input "$work/native.log")
if [ "$native_errors" -ge 1 ] &&
  grep -q "^summary: $((native_lines - native_errors)) checks, .*; $native_errors lines without a URL$" <<<"$summary"; then
  log "ok: check --format squid: $native_errors error lines of $native_lines counted as without a URL"
else
  fail "check --format squid on the native log ($native_errors error lines of $native_lines): $summary"
  cat "$work/native.log"
fi

# Reload: swap.example.com moves to news; a burst of requests runs across the reloads.
helpers() { ps -o pid=,args= --ppid "$squid_pid" | awk '/squid-helper/ {print $1}'; }
signal_helpers() { for pid in $(helpers); do kill -HUP "$pid"; done; }
reloads() { grep -c "reloaded the database" "$work/cache.log" || true; }
expect "$(origin swap.example.com)" 200
sed 's/^swap.example.com\t13/swap.example.com\t2/' "$here/domains.txt" >"$work/new.txt"
"$helper" db build "$work/new.txt" -o "$work/db/prsm.new" >/dev/null
chmod 644 "$work/db/prsm.new"

burst_urls=()
burst_args=()
for i in $(seq 100); do
  for host in www.example.com news.example.com; do
    burst_urls+=("$(origin "$host" "b$i")")
    burst_args+=(-o /dev/null "$(origin "$host" "b$i")")
  done
done
curl -s --noproxy '' -x "$proxy" --max-time 10 --parallel --parallel-max 16 \
  -w '%{http_code}\n' "${burst_args[@]}" >"$work/burst.codes" 2>/dev/null &
burst_pid=$!
before=$(reloads)
sleep 0.2
mv "$work/db/prsm.new" "$work/db/prsm.db"
signal_helpers
sleep 0.2
signal_helpers
wait "$burst_pid" || true
answered=$(grep -cE '^(200|403)$' "$work/burst.codes" || true)
if [ "$answered" -eq "${#burst_urls[@]}" ]; then
  log "ok: all ${#burst_urls[@]} requests of the burst answered across the reloads"
else
  fail "burst: $answered of ${#burst_urls[@]} answered; codes: $(sort "$work/burst.codes" | uniq -c | tr '\n' ' ')"
fi
wanted=$((before + 2 * $(helpers | wc -l)))
for _ in $(seq 50); do [ "$(reloads)" -ge "$wanted" ] && break; sleep 0.1; done
expect "$(origin swap.example.com)" 403 "category 2 (news)"

# squid -k rotate restarts the helpers; the new ones load the current file.
helpers_replaced() {  # every helper now running is new
  local now
  now=$(helpers)
  [ -n "$now" ] && [ -z "$(comm -12 <(sort <<<"$now") <(sort <<<"$old_helpers"))" ]
}
old_helpers=$(helpers)
"$squid_bin" -n "$name" -f "$work/squid.conf" -k rotate
for _ in $(seq 50); do helpers_replaced && break; sleep 0.1; done
if helpers_replaced; then log "ok: squid -k rotate restarted the helpers"; else
  fail "squid -k rotate did not restart the helpers"; fi
expect "$(origin swap.example.com rotated)" 403 "category 2 (news)"

# A corrupt database: the helpers keep serving from the one they have.
head -c 300 /dev/urandom >"$work/db/prsm.bad"
chmod 644 "$work/db/prsm.bad"
mv "$work/db/prsm.bad" "$work/db/prsm.db"
signal_helpers
for _ in $(seq 50); do grep -q "failed, keeping the current one" "$work/cache.log" && break; sleep 0.1; done
if grep -q "failed, keeping the current one" "$work/cache.log"; then
  log "ok: the failed reload is reported in cache.log"; else fail "no failed reload in cache.log"; fi
expect "$(origin swap.example.com)" 403 "category 2 (news)"
expect "$(origin www.example.com after)" 200 "origin: GET /after"

# Optional measurement: URLSKIP_SQUID_BENCH_REQUESTS=N sends N requests (half allowed, half
# denied by the helper; ttl=0, so every one asks the helper) through Squid with 32 at a time.
bench_requests=${URLSKIP_SQUID_BENCH_REQUESTS:-0}
if [ "$bench_requests" -gt 0 ]; then
  bench_args=()
  for i in $(seq $((bench_requests / 2))); do
    bench_args+=(-o /dev/null "$(origin www.example.com "r$i")" -o /dev/null "$(origin news.example.com "r$i")")
  done
  # CPU time of the helpers and of Squid, in clock ticks, from /proc.
  cpu_ticks() { for pid in "$@"; do awk '{print $14 + $15}' "/proc/$pid/stat"; done | awk '{s += $1} END {print s + 0}'; }
  helpers_before=$(cpu_ticks $(helpers))
  squid_before=$(cpu_ticks "$squid_pid")
  start=$(date +%s%N)
  curl -s --noproxy '' -x "$proxy" --max-time 120 --parallel --parallel-max 32 \
    -w '%{http_code}\n' "${bench_args[@]}" >"$work/bench.codes" 2>/dev/null || true
  end=$(date +%s%N)
  done_count=$(grep -cE '^(200|403)$' "$work/bench.codes" || true)
  ticks=$(getconf CLK_TCK)
  log "through Squid: $done_count of $bench_requests answered in" \
    "$(awk -v ns=$((end - start)) 'BEGIN {printf "%.2f", ns / 1e9}') s," \
    "$(awk -v n="$done_count" -v ns=$((end - start)) 'BEGIN {printf "%.0f", n / (ns / 1e9)}') requests per second;" \
    "CPU: helpers $(awk -v t=$(($(cpu_ticks $(helpers)) - helpers_before)) -v hz="$ticks" 'BEGIN {printf "%.2f", t / hz}') s," \
    "Squid $(awk -v t=$(($(cpu_ticks "$squid_pid") - squid_before)) -v hz="$ticks" 'BEGIN {printf "%.2f", t / hz}') s"
fi


if [ "$failures" -ne 0 ]; then log "$failures check(s) failed"; exit 1; fi
log "all checks passed"
