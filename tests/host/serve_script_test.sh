#!/usr/bin/env bash
# scripts/serve as a newcomer runs it: a port that another server holds is refused before any
# file is written; the page loads from nginx while the host does not answer; a run stopped by a
# signal leaves no process and no folder behind; a printed user signs in with the printed password.
#   serve_script_test.sh BUILD_DIR
set -euo pipefail
built=$1
source_dir=$(cd "$(dirname "$(realpath "$0")")/../.." && pwd)
serve=$source_dir/scripts/serve

work=$(mktemp -d)
holder=''
serving=''
finish() {
  [ -z "$holder" ] || kill "$holder" 2>/dev/null || true
  [ -z "$serving" ] || kill -TERM "$serving" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap finish EXIT
trap 'exit 1' INT TERM
# Folders that scripts/serve makes for itself go here; nginx's workers must pass through.
chmod 0755 "$work"
mkdir -m 0755 "$work/tmp"
export TMPDIR=$work/tmp
state=$work/state
mkdir -p "$state"
failures=0
fail() { echo "FAILED: $*" >&2; failures=$((failures + 1)); }

free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }

# A server that takes connections and never answers holds the port.
port=$(free_port)
python3 -c 'import socket, sys, time
s = socket.socket(); s.bind(("127.0.0.1", int(sys.argv[1]))); s.listen(64); time.sleep(60)' "$port" &
holder=$!
for _ in $(seq 50); do
  python3 -c 'import socket, sys; socket.create_connection(("127.0.0.1", int(sys.argv[1])))' "$port" \
    2>/dev/null && break
  sleep 0.1
done
echo 'a sessions file of the run that holds the port' >"$state/sessions"
status=0
timeout 30 "$serve" --built "$built" --port "$port" --state "$state" >"$work/out" 2>"$work/err" ||
  status=$?
[ "$status" -eq 1 ] || fail "a taken port: exit status $status, not 1"
grep -q "port $port on 127.0.0.1 is taken" "$work/err" || fail "a taken port is not named: $(cat "$work/err")"
[ ! -s "$work/out" ] || fail "a taken port: a banner was printed: $(cat "$work/out")"
[ "$(cat "$state/sessions")" = 'a sessions file of the run that holds the port' ] ||
  fail "a taken port: the other run's sessions file was rewritten"
kill "$holder" 2>/dev/null || true
wait "$holder" 2>/dev/null || true
holder=''

# A run on a free port, until it has printed its banner.
"$serve" --built "$built" --port 0 --state "$state" >"$work/out" 2>"$work/err" &
serving=$!
for _ in $(seq 300); do
  grep -q '^Ctrl-C stops it' "$work/out" && break
  kill -0 "$serving" 2>/dev/null || break
  sleep 0.1
done
grep -q '^Ctrl-C stops it' "$work/out" || { cat "$work/out" "$work/err" >&2; fail "scripts/serve did not start"; exit 1; }
address=$(grep -o 'http://127\.0\.0\.1:[0-9]*/' "$work/out" | head -n 1)
run=$(grep -o "nginx's files in [^ ]*[^ .]" "$work/out" | sed "s/nginx's files in //")

# The host's processes stopped: the page still loads, served by nginx; a call says in the wire
# form that the host does not answer in time (it waits for the host: bounded here).
host_pids=$(pgrep -f -- "--listen unix:$run/host.sock" || true)
[ -n "$host_pids" ] || fail "no host serves $run/host.sock"
kill -STOP $host_pids
page=$(curl -s --max-time 5 -o /dev/null -w '%{http_code} %{content_type}' "$address")
[ "$page" = '200 text/html; charset=utf-8' ] || fail "the page with the host stopped: $page"
kill -CONT $host_pids
call=$(curl -s --max-time 5 "${address}webapi/entry?api=KOVA.Lumo.Bookmark&version=1&method=get")
case "$call" in
  '{"success":false,"error":{"code":4,'*) ;;
  *) fail "a call without a session through scripts/serve: $call" ;;
esac

# A newcomer signs in on the page's address with a user and a password as printed.
read -r _ _ password _ < <(grep -E '^  alice +[0-9]+ ' "$work/out")
signed=$(curl -s --max-time 10 -D "$work/head" -H "Origin: ${address%/}" -d username=alice \
  -d "password=$password" "${address}webapi/login")
[ "$signed" = '{"success":true,"data":{"user":"alice"}}' ] ||
  fail "alice with her printed password: $signed"
grep -qi '^Set-Cookie: id=[^;]*; Path=/; HttpOnly; SameSite=Strict' "$work/head" ||
  fail "the sign-in set no session cookie: $(cat "$work/head")"

# Stopped by a signal: nothing of it is left running or lying in the temporary folder.
kill -TERM "$serving"
for _ in $(seq 300); do
  kill -0 "$serving" 2>/dev/null || break
  sleep 0.1
done
if kill -0 "$serving" 2>/dev/null; then fail "scripts/serve did not stop on SIGTERM"; fi
wait "$serving" 2>/dev/null || true
serving=''
left=$(pgrep -f -- "$run" || true)
[ -z "$left" ] || fail "processes left running: $(ps -o pid,cmd -p $left)"
[ -z "$(ls -A "$TMPDIR")" ] || fail "folders left behind: $(ls -A "$TMPDIR")"

[ "$failures" -eq 0 ] || exit 1
echo "scripts/serve: a taken port refused, the page served with the host stopped, a sign-in, nothing left"
