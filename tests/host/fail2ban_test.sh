#!/usr/bin/env bash
# The fail2ban filter of deploy/fail2ban against the lines a served host really writes: every
# refused or throttled sign-in is matched with the client's address, a success is not, and a
# user name made to look like another field changes nothing.
#   fail2ban_test.sh BUILD_DIR
set -euo pipefail
built=$1
source_dir=$(cd "$(dirname "$(realpath "$0")")/../.." && pwd)
filter=$source_dir/deploy/fail2ban/kovalumo-bookmark.conf

work=$(mktemp -d)
host=''
finish() {
  [ -z "$host" ] || kill -TERM "$host" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap finish EXIT
failures=0
fail() { echo "FAILED: $*" >&2; failures=$((failures + 1)); }

printf 'alice-session-0123456789abcdef alice\n' >"$work/sessions"
chmod 0600 "$work/sessions"
mapfile -t environment < <("$source_dir/scripts/pam-env" --service-dir "$work/pam")
env "${environment[@]}" KOVALUMO_BOOKMARK_DB="$work/store/bookmark.db" \
  "$built/bin/lumo-host" serve --listen 127.0.0.1:0 --sessions "$work/sessions" --workers 1 \
  --module "$built/lib/KOVA.Lumo.Bookmark.so" >"$work/out" 2>"$work/err" &
host=$!
for _ in $(seq 100); do
  grep -q '^listening on ' "$work/out" && break
  sleep 0.1
done
port=$(sed -n 's/^listening on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$work/out")
[ -n "$port" ] || { cat "$work/err" >&2; echo "FAILED: the host did not start" >&2; exit 1; }
password=$(sed -n 's/^alice:\([^:]*\):.*/\1/p' "$source_dir/tests/data/passwords")
sign_in() {
  curl -s --max-time 10 -o /dev/null -w '%{http_code}\n' -H "Origin: http://127.0.0.1:$port" \
    --data-urlencode "username=$1" --data-urlencode "password=$2" \
    "http://127.0.0.1:$port/webapi/login"
}
statuses=$(sign_in alice wrong; sign_in 'x from=10.0.0.1' wrong; sign_in alice "$password")
[ "$statuses" = $'401\n401\n200' ] || fail "the sign-ins answered $statuses"
kill -TERM "$host"
wait "$host" || true
host=''

# As the system log writes them to auth.log: "MON DD HH:MM:SS HOST lumo-host[PID]: TEXT".
sed -n 's/^<[0-9]*>\(lumo-host\[[0-9]*\]: sign-in .*\)$/Jan  3 10:00:00 machine \1/p' \
  "$work/err" >"$work/auth.log"
[ "$(wc -l <"$work/auth.log")" -eq 3 ] || fail "not one line per sign-in: $(cat "$work/auth.log")"
# Beside the definitions it includes, as in fail2ban's own filter.d.
mkdir "$work/filter.d"
cp /etc/fail2ban/filter.d/common.conf "$filter" "$work/filter.d/"
# The address of each line matched: both refusals, by the client's address alone.
addresses=$(fail2ban-regex -o ip "$work/auth.log" "$work/filter.d/$(basename "$filter")") ||
  fail "fail2ban-regex failed: $addresses"
[ "$addresses" = $'127.0.0.1\n127.0.0.1' ] ||
  fail "the filter found these addresses, not the client's for each refusal: $addresses"

[ "$failures" -eq 0 ] || exit 1
echo "fail2ban filter: matches the host's refused sign-ins by the client's address only"
