#!/usr/bin/env bash
# deploy/nginx/render's command line: help on standard output, a clear reason for every
# refusal, and a site that nginx accepts.
set -uo pipefail
render=$(cd "$(dirname "$(realpath "$0")")/../.." && pwd)/deploy/nginx/render
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAILED: $*" >&2; failures=$((failures + 1)); }

# ARGS | exit status | what standard error must say ("" for nothing)
cases=(
  "--help|0|"
  "site --help|0|"
  "|2|say what to make"
  "bogus|2|unknown mode bogus"
  "site --listen|2|--listen needs a value"
  "site --listen 127.0.0.1:1 --socket|2|--socket needs a value"
  "site --socket /s --page /p|2|--listen is missing"
  "site --listen 127.0.0.1:1 --page /p|2|--socket is missing"
  "site --listen 127.0.0.1:1 --socket /s|2|--page is missing"
  "site --listen 127.0.0.1:1 --socket s --page /p|2|--socket takes an absolute path"
  "site --listen 127.0.0.1:1 --socket /s --page /p --run /r|2|--run and --user are for a standalone"
  "site --listen 127.0.0.1:1;x --socket /s --page /p|2|refused value"
  "standalone --listen 127.0.0.1:1 --socket /s --page /p|2|--run is missing"
  "site --listen 127.0.0.1:1 --socket /s --page /p --bogus|2|unknown argument --bogus"
)
for entry in "${cases[@]}"; do
  IFS='|' read -r args want_status want_err <<<"$entry"
  # shellcheck disable=SC2086  # the arguments are split on purpose
  "$render" $args >"$work/out" 2>"$work/err"
  status=$?
  [ "$status" -eq "$want_status" ] || fail "render $args: exit status $status, not $want_status"
  if [ -z "$want_err" ]; then
    [ ! -s "$work/err" ] || fail "render $args wrote to standard error: $(cat "$work/err")"
    grep -q 'render site' "$work/out" || fail "render $args: no help on standard output"
  else
    grep -qF -- "$want_err" "$work/err" || fail "render $args: \"$want_err\" not said: $(cat "$work/err")"
    if grep -q 'unbound variable' "$work/err"; then fail "render $args: $(cat "$work/err")"; fi
  fi
done

# The site as the package renders it, in nginx's own http context.
"$render" site --listen 127.0.0.1:1 --socket /run/lumo-host/host.sock \
  --page /usr/share/kovalumo-bookmark/web --access-log "$work/access.log" >"$work/site" ||
  fail "render site failed"
cat >"$work/nginx.conf" <<CONF
pid $work/nginx.pid;
error_log $work/error.log;
events {}
http {
  include /etc/nginx/mime.types;
  client_body_temp_path $work/body;
  proxy_temp_path $work/proxy;
  fastcgi_temp_path $work/fastcgi;
  uwsgi_temp_path $work/uwsgi;
  scgi_temp_path $work/scgi;
  include $work/site;
}
CONF
PATH=$PATH:/usr/sbin nginx -t -q -p "$work" -c "$work/nginx.conf" -e "$work/error.log" 2>"$work/err" ||
  fail "nginx refuses the site: $(cat "$work/err")"

[ "$failures" -eq 0 ] || exit 1
echo "render: ${#cases[@]} command lines as expected; nginx takes the site"
