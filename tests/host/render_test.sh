#!/usr/bin/env bash
# deploy/nginx/render's command line: help on standard output, a clear reason for every
# refusal, and a site that nginx accepts.
set -uo pipefail
top=$(cd "$(dirname "$(realpath "$0")")/../.." && pwd)
render=$top/deploy/nginx/render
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
  "site --listen 127.0.0.1 --socket /s --page /p|2|--listen takes ADDR:PORT"
  "site --listen 127.0.0.1:1 --socket /s --page /p --server-name a,-b|2|not \"-b\""
  "site --listen 127.0.0.1:1 --socket /s --page /p --server-name a;b|2|not \"a;b\""
  "standalone --listen 127.0.0.1:1 --socket /s --page /p --run /r --access-log /a|2|are for a site"
  "limits|2|limits takes one template file"
  "limits /nonexistent|2|limits takes one template file"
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

# The operator's names, in any case and with any port, and no other.
grep -qF '"~*^(localhost|127\.0\.0\.1)(:[0-9]+)?$" 1;' "$work/site" ||
  fail "the site's default names are not localhost and 127.0.0.1: $(grep -A3 kovalumo_known_host "$work/site")"
"$render" site --listen 127.0.0.1:1 --socket /s --page /p --server-name bookmarks.example.org,localhost \
  >"$work/named"
grep -qF '"~*^(bookmarks\.example\.org|localhost)(:[0-9]+)?$" 1;' "$work/named" ||
  fail "--server-name is not what the site answers"
grep -qF 'server_name bookmarks.example.org localhost;' "$work/named" ||
  fail "nginx does not pick the site by the names it answers"

# Every figure of the host's limits in the site, its refusals and the benchmark's nginx comes
# from the limits header: with the body limit raised there, none of the old figure is left.
tree=$work/tree
mkdir -p "$tree/host/limits" "$tree/bench/peer"
cp -R "$top/deploy" "$tree/"
cp "$top/bench/peer/nginx.conf.in" "$tree/bench/peer/"
sed 's/^inline constexpr size_t kMaxBodyBytes = .*;$/inline constexpr size_t kMaxBodyBytes = 2 << 20;/' \
  "$top/host/limits/host_limits.h" >"$tree/host/limits/host_limits.h"
cmp -s "$top/host/limits/host_limits.h" "$tree/host/limits/host_limits.h" &&
  fail "the body limit's line in host_limits.h is not where this test looks"
"$tree/deploy/nginx/render" site --listen 127.0.0.1:1 --socket /s --page /p >"$work/raised" ||
  fail "render site failed with the raised limit"
"$tree/deploy/nginx/render" limits "$tree/bench/peer/nginx.conf.in" >"$work/bench" ||
  fail "render limits failed on the benchmark's nginx file"
for want in 'client_max_body_size 2097152;' '# Bodies: at most 2 MiB' 'the request is larger than 2 MiB'; do
  grep -qF -- "$want" "$work/raised" || fail "the site with the body limit raised lacks \"$want\""
done
grep -qF 'client_max_body_size 2097152;' "$work/bench" || fail "the benchmark's nginx keeps its own body limit"
for file in raised bench; do  # the benchmark's other fields are scripts/bench's
  if grep -nE '1048576|1 MiB|[^0-9]1m;' "$work/$file"; then fail "$file keeps the old body limit"; fi
done
if grep -n '@[A-Z_]*@' "$work/raised"; then fail "the site has a field left unfilled"; fi
# A limit it cannot read stops it, with nothing printed: no site with a hole where a figure was.
sed -i 's/^inline constexpr int kRequestSeconds = .*;$/inline constexpr int kRequestSeconds = kFive;/' \
  "$tree/host/limits/host_limits.h"
"$tree/deploy/nginx/render" site --listen 127.0.0.1:1 --socket /s --page /p >"$work/out" 2>"$work/err"
status=$?
[ "$status" -eq 2 ] || fail "render with an unreadable limit: exit status $status, not 2"
grep -qF 'cannot read kRequestSeconds' "$work/err" || fail "render does not name the limit it cannot read"
[ ! -s "$work/out" ] || fail "render printed a site with a limit it could not read"

[ "$failures" -eq 0 ] || exit 1
echo "render: ${#cases[@]} command lines as expected; nginx takes the site; its figures follow the host's limits"
