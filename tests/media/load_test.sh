#!/usr/bin/env bash
# Load on the media server through the headless driver: wrk with 64 connections for 10 s against a
# 64 KiB range (plain and TLS) and against a whole 100 MiB file. Fails on any failed request or when
# the driver's open descriptors don't come back to their count from before the load.
# Usage: load_test.sh PATH_TO_VARNELLO_HEADLESS
set -euo pipefail
headless=$1
work=$(mktemp -d)
driver_pid=
cleanup() {
  [[ -n $driver_pid ]] && kill "$driver_pid" 2>/dev/null || true
  exec 3>&- 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

head -c $((1024 * 1024)) /dev/urandom >"$work/small.mp4"
head -c $((100 * 1024 * 1024)) /dev/urandom >"$work/big.mov"

mkfifo "$work/in"
XDG_DATA_HOME=$work/data XDG_CACHE_HOME=$work/cache "$headless" <"$work/in" >"$work/out" &
driver_pid=$!
exec 3>"$work/in"
echo '{"id":"small","cmd":"vn_media_url","args":{"path":"'"$work"'/small.mp4"}}' >&3
echo '{"id":"big","cmd":"vn_media_url","args":{"path":"'"$work"'/big.mov"}}' >&3
url_of() {
  for _ in $(seq 100); do
    if line=$(grep -F "\"id\":\"$1\"" "$work/out"); then
      sed -E 's/.*"ok":"([^"]*)".*/\1/' <<<"$line"
      return
    fi
    sleep 0.05
  done
  echo "no answer for $1" >&2
  exit 1
}
small=$(url_of small)
big=$(url_of big)
fds() { ls "/proc/$driver_pid/fd" | wc -l; }
# One plain GET of a URL, its answer dropped.
fetch() {
  local rest=${1#https://127.0.0.1:}
  exec 4<>"/dev/tcp/127.0.0.1/${rest%%/*}"
  printf 'GET /%s HTTP/1.1\r\n\r\n' "${rest#*/}" >&4
  cat <&4 >/dev/null
  exec 4<&-
}
# Counted after two answers: what the driver opens once and keeps (the descriptor folder its second
# answer opens through) is no leak.
fetch "$small"
fetch "$small"
before=$(fds)

failed=0
run() {
  local name=$1
  shift
  local report
  report=$(wrk -t 2 -c 64 -d 10s --timeout 30s "$@")
  echo "== $name"
  echo "$report"
  if grep -qE "Non-2xx|Socket errors" <<<"$report"; then
    echo "FAILED: $name had failed requests"
    failed=1
  fi
}
run "64 KiB range, plain" -H "Range: bytes=0-65535" "${small/https:/http:}"
run "64 KiB range, TLS" -H "Range: bytes=0-65535" "$small"
run "100 MiB file, plain" "${big/https:/http:}"

after=$(fds)
for _ in $(seq 50); do
  ((after <= before)) && break
  sleep 0.1
  after=$(fds)
done
echo "open descriptors: $before before the load, $after after"
if ((after > before)); then
  echo "FAILED: descriptors leaked"
  failed=1
fi
exit $failed
