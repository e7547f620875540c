#!/usr/bin/env bash
# The Debian packages on this machine, for real: builds both (scripts/package), installs the
# native one with dpkg, checks the account, the store folder, the installed files, the unit and
# calls as a real user made here, then the i386 one beside it; removes and purges both and
# checks what is left is what the maintainer scripts said. Leaves the machine as it found it.
#   tests/package/package_test.sh [--help]
# Runs as root; exits 77 (skipped) where the machine already has the package, its account or
# its folders, which it would not touch.
set -euo pipefail
cd "$(dirname "$0")/../.."
top=$PWD

case "${1:-}" in
  -h|--help) sed -n '2,8s/^# \{0,1\}//p' "$0"; exit 0 ;;
  "") ;;
  *) echo "package_test: unknown argument '$1' (see --help)" >&2; exit 2 ;;
esac

account=KovaLumo
store=/var/lib/kovalumo
sessions=/etc/kovalumo/sessions
defaults=/etc/default/kovalumo-bookmark
socket_dir=/run/lumo-host
site=/etc/nginx/sites-available/kovalumo-bookmark
unit=/usr/lib/systemd/system/kovalumo-bookmark.service
command=/usr/bin/lumo-host
native=$(dpkg --print-architecture)
native_triplet=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
version=$(sed -n 's/^project(kovalumo_bookmark VERSION \([^ ]*\) .*/\1/p' CMakeLists.txt)

fail() { echo "package_test: FAIL: $*" >&2; exit 1; }
skip() { echo "package_test: skipped: $*"; exit 77; }
step() { echo "--- $*"; }

[ "$(id -u)" -eq 0 ] || skip "needs root (dpkg, useradd, real set*id calls)"
for arch in amd64 i386; do
  ! dpkg-query -W -f '${db:Status-Abbrev}' "kovalumo-bookmark:$arch" 2>/dev/null | grep -q '^.[^n]' ||
    skip "kovalumo-bookmark:$arch is on this machine already"
done
! getent passwd "$account" >/dev/null || skip "the account $account exists already"
! getent group "$account" >/dev/null || skip "the group $account exists already"
for path in "$store" "$(dirname "$sessions")" "$defaults" "$command" "$socket_dir" "$site"; do
  [ ! -e "$path" ] && [ ! -L "$path" ] || skip "$path exists already"
done

user=kvpkg$$
work=$top/build/package-test
host_pid=
cleanup() {
  set +e
  [ -z "$host_pid" ] || { kill -TERM "$host_pid"; wait "$host_pid"; } 2>/dev/null
  for arch in i386 amd64; do
    dpkg-query -W -f '${db:Status-Abbrev}' "kovalumo-bookmark:$arch" 2>/dev/null | grep -q '^.[^n]' &&
      with_dpkg --purge "kovalumo-bookmark:$arch" >/dev/null
  done
  getent passwd "$user" >/dev/null && userdel "$user"
  getent passwd "$account" >/dev/null && userdel "$account"
  getent group "$account" >/dev/null && groupdel "$account"
  rm -rf "$store" "$(dirname "$sessions")" "$socket_dir" "$work"
}
trap cleanup EXIT

# dpkg waits for no one: another engineer's apt-get may hold the lock for a while.
with_dpkg() {
  local try out status
  for try in $(seq 60); do
    status=0
    out=$(dpkg "$@" 2>&1) || status=$?
    if [ "$status" -ne 0 ] && grep -q 'lock' <<<"$out"; then
      sleep 2
      continue
    fi
    printf '%s\n' "$out"
    return "$status"
  done
  printf '%s\n' "$out"
  return 1
}

step "build both packages"
scripts/package >/dev/null
deb_native=$top/build/package/kovalumo-bookmark_${version}_${native}.deb
deb_i386=$top/build/package/kovalumo-bookmark_${version}_i386.deb
[ -f "$deb_native" ] && [ -f "$deb_i386" ] || fail "scripts/package made no $deb_native and $deb_i386"
for deb in "$deb_native" "$deb_i386"; do
  [ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "$deb does not carry version $version"
  [ "$(dpkg-deb -f "$deb" Multi-Arch)" = same ] || fail "$deb is not Multi-Arch: same"
  dpkg-deb -f "$deb" Depends | grep -q 'libjsoncpp' || fail "$deb does not depend on jsoncpp's library"
  # The host serves plain HTTP with a header-only HTTP library and tells the service manager
  # itself: no TLS, compression or systemd library of its own.
  ! dpkg-deb -f "$deb" Depends | grep -Eq 'libcpp-httplib|libssl|libbrotli|libsystemd' ||
    fail "$deb depends on more than it needs: $(dpkg-deb -f "$deb" Depends)"
done

rm -rf "$work"
mkdir -p "$work"
chmod 0755 "$work"

step "no build path in the packages or in an install by hand elsewhere; the module loads there"
for deb in "$deb_native" "$deb_i386"; do
  dpkg-deb -x "$deb" "$work/$(basename "$deb" .deb)"
done
relocated=$work/relocated
# Under DESTDIR: the configuration's destination is absolute.
DESTDIR=$relocated cmake --install "build/package-$native" --prefix /opt/kovalumo >/dev/null
if grep -rlF "$top" "$work"; then fail "the installed files above hold the build path $top"; fi
private=$relocated/opt/kovalumo/lib/$native_triplet/kovalumo
for elf in "$private"/bin/lumo-host "$private"/lib/*.so*; do
  runpath=$(readelf -d "$elf" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p')
  case "$runpath" in
    '$ORIGIN'|'$ORIGIN/../lib') ;;
    *) fail "$elf has RUNPATH '$runpath', not one relative to \$ORIGIN" ;;
  esac
done
tables=$(env -u LD_LIBRARY_PATH "$private/bin/lumo-host" tables "$private/lib/KOVA.Lumo.Bookmark.so") ||
  fail "the relocated lumo-host cannot load its module from $private/lib"
grep -q '^method KOVA.Lumo.Bookmark 1 add$' <<<"$tables" || fail "the relocated module's tables: $tables"

step "install $native"
out=$(with_dpkg -i "$deb_native") || fail "dpkg -i: $out"
IFS=: read -r _ _ uid gid _ home shell < <(getent passwd "$account") || fail "no account $account"
[ "$uid" -lt 1000 ] || fail "$account has uid $uid, not a system account's"
[ "$shell" = /usr/sbin/nologin ] || fail "$account has the shell $shell"
[ ! -e "$home" ] || fail "$account has a home $home"
[ "$(getent group "$gid" | cut -d: -f1)" = "$account" ] || fail "$account's group is not $account"
[ "$(stat -c '%U %G %a %F' "$store")" = "$account $account 700 directory" ] ||
  fail "$store is $(stat -c '%U %G %a %F' "$store")"
[ "$(stat -c '%U %a' "$sessions")" = "root 600" ] || fail "$sessions is $(stat -c '%U %a' "$sessions")"
[ "$(stat -c '%U %G %a' "$socket_dir")" = "root www-data 2750" ] ||
  fail "$socket_dir is $(stat -c '%U %G %a' "$socket_dir")"
[ "$(readlink -f "$command")" = "/usr/lib/$native_triplet/kovalumo/bin/lumo-host" ] ||
  fail "$command leads to $(readlink -f "$command")"
zcat /usr/share/man/man1/lumo-host.1.gz | grep -q '^\.TH LUMO-HOST 1 ' || fail "no lumo-host man page"
[ "$(pkg-config --modversion kovalumo-webapi kovalumo-db | sort -u)" = "$version" ] ||
  fail "pkg-config does not find kovalumo-webapi and kovalumo-db $version"

version_out=$(timeout 10 "$command" --version 2>&1) && status=0 || status=$?
if [ "$status" -eq 0 ]; then
  grep -qF "$version" <<<"$version_out" || fail "lumo-host --version says '$version_out'"
elif grep -q 'unknown command' <<<"$version_out"; then
  echo "NOTE: this lumo-host has no --version yet; checked that it runs (--help) instead"
  timeout 10 "$command" --help | grep -q '^usage: lumo-host' || fail "lumo-host --help"
else
  fail "lumo-host --version: $version_out"
fi

# The store's tool comes with the host, from the same architecture's package, when built.
if dpkg -L "kovalumo-bookmark:$native" | grep -q '/kovalumo-store$'; then
  [ "$(readlink -f /usr/bin/kovalumo-store)" = "/usr/lib/$native_triplet/kovalumo/bin/kovalumo-store" ] ||
    fail "/usr/bin/kovalumo-store leads to $(readlink -f /usr/bin/kovalumo-store)"
  timeout 10 /usr/bin/kovalumo-store --help >/dev/null || fail "kovalumo-store --help"
fi

verify=$(cd / && timeout 60 systemd-analyze verify "$unit" 2>&1) || fail "systemd-analyze verify: $verify"
[ -z "$verify" ] || fail "systemd-analyze verify has remarks: $verify"
# nginx takes the site file as it is installed (a check of its syntax: nothing listens).
mkdir -p "$work/nginx"
printf 'error_log %s/error.log;\npid %s/nginx.pid;\nevents {}\nhttp { include %s; }\n' \
  "$work/nginx" "$work/nginx" "$site" >"$work/nginx/nginx.conf"
out=$(nginx -t -p "$work/nginx" -c "$work/nginx/nginx.conf" -e "$work/nginx/error.log" 2>&1) ||
  fail "nginx refuses the installed site $site: $out"
grep -qF "unix:$socket_dir/host.sock" "$site" || fail "the site does not pass to the host's socket"

step "calls as a real user through the installed host and module, under the unit's limits"
useradd --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin "$user"
user_uid=$(id -u "$user")
read -ra unit_caps < <(sed -n 's/^CapabilityBoundingSet=//p' "$unit")
[ "${#unit_caps[@]}" -gt 0 ] || fail "the unit sets no CapabilityBoundingSet"
# setpriv's form of a set of capabilities: "-all,+setuid,+setgid".
bounding() {
  local cap set=-all
  for cap in "$@"; do
    cap=${cap#CAP_}
    set+=",+${cap,,}"
  done
  printf '%s' "$set"
}
mounts=1
if ! unshare --mount true 2>/dev/null; then
  mounts=
  echo "NOTE: no mount namespace here; calls run with the unit's capabilities, on a writable system"
fi
# The unit's sandbox as far as a test can make it: everything read-only but the store, a /tmp
# of its own, only the unit's capabilities, no new privileges.
as_unit() {
  local caps=$1
  shift
  if [ -z "$mounts" ]; then
    setpriv --no-new-privs --inh-caps=-all --bounding-set="$caps" "$@"
    return
  fi
  unshare --mount --propagation private /bin/sh -ec '
    mount --bind "$0" "$0"
    mount -t tmpfs -o mode=1777 tmpfs /tmp
    mount -t tmpfs -o mode=1777 tmpfs /var/tmp
    mount -o remount,bind,ro /
    exec "$@"' "$store" \
    setpriv --no-new-privs --inh-caps=-all --bounding-set="$caps" "$@"
}
# call_as CAPS PROGRAM ARGS...: one call as the test's user.
call_as() {
  local caps=$1 program=$2
  shift 2
  as_unit "$caps" timeout 30 "$program" call --user "$user" "$@"
}

caps=$(bounding "${unit_caps[@]}")
out=$(call_as "$caps" "$command" add \
  '{"name":"big isos","keyword":"iso","criteria":[{"title":"size"}]}') || fail "add as $user: $out"
[ "$(stat -c '%U %a' "$store/bookmark.db")" = "$account 600" ] ||
  fail "the store file is $(stat -c '%U %a' "$store/bookmark.db")"
out=$(call_as "$caps" "$command" get) || fail "get as $user: $out"
grep -qF '"name":"big isos"' <<<"$out" || fail "get as $user: $out"
for dropped in "${unit_caps[@]}"; do
  rest=()
  for cap in "${unit_caps[@]}"; do [ "$cap" = "$dropped" ] || rest+=("$cap"); done
  if out=$(call_as "$(bounding "${rest[@]}")" "$command" get 2>/dev/null); then
    fail "get succeeded without $dropped: the unit's set is not the least ($out)"
  fi
  # The host (fixing its own groups) or the module (taking on the user) refuses, not a crash.
  grep -q '^{"success":false,"error":{"code":' <<<"$out" || fail "get without $dropped: $out"
done

step "lumo-host serve as the unit starts it, on its socket: readiness, then calls over HTTP"
session=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
printf '%s %s\n' "$session" "$user" >>"$sessions"
notify=$work/notify
/usr/bin/python3 - "$notify" >"$work/notify.out" <<'PY' &
import socket, sys
s = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
s.bind(sys.argv[1])
s.settimeout(60)
print(s.recv(4096).decode(), flush=True)
PY
receiver=$!
for _ in $(seq 100); do [ -S "$notify" ] && break; sleep 0.1; done
[ -S "$notify" ] || fail "the notification receiver did not start"
(
  set -a
  . "$defaults"
  set +a
  exec env NOTIFY_SOCKET="$notify" setpriv --no-new-privs --inh-caps=-all \
    --bounding-set="$caps" "$command" serve --sessions "$KOVALUMO_SESSIONS" \
    --listen "$KOVALUMO_LISTEN" --workers 1 --static "$KOVALUMO_PAGE"
) >"$work/serve.out" 2>"$work/serve.err" &
host_pid=$!
timeout 60 tail --pid "$receiver" -f /dev/null || fail "no notification from lumo-host serve"
wait "$receiver" || fail "the notification receiver failed"
socket=$socket_dir/host.sock
grep -qx "listening on unix:$socket" "$work/serve.out" ||
  fail "serve does not listen on $socket: $(cat "$work/serve.out" "$work/serve.err")"
grep -qx 'READY=1' "$work/notify.out" || fail "serve sent $(cat "$work/notify.out")"
grep -qx "STATUS=listening on unix:$socket" "$work/notify.out" ||
  fail "serve's status: $(cat "$work/notify.out")"
[ "$(stat -c '%U %G %a %F' "$socket")" = "root www-data 660 socket" ] ||
  fail "$socket is $(stat -c '%U %G %a %F' "$socket")"
out=$(curl -s --max-time 10 --unix-socket "$socket" -H "X-Session-Id: $session" \
  "http://localhost/webapi/entry?api=KOVA.Lumo.Bookmark&version=1&method=get") ||
  fail "no answer from serve right after it said it was ready"
grep -qF '"name":"big isos"' <<<"$out" || fail "get over HTTP: $out"
page=$(curl -s --max-time 10 --unix-socket "$socket" "http://localhost/") || fail "no page at /"
grep -qi '<html' <<<"$page" || fail "the page at / is not the installed page: $page"
kill -TERM "$host_pid"
status=0
wait "$host_pid" || status=$?
host_pid=
[ "$status" -eq 0 ] || fail "serve ended with $status on SIGTERM: $(cat "$work/serve.err")"

step "install again over itself, as an upgrade does: the store and the sessions stay"
out=$(with_dpkg -i "$deb_native") || fail "dpkg -i over the installed package: $out"
grep -qF "$session $user" "$sessions" || fail "reinstalling lost the sessions file's lines"
out=$(call_as "$caps" "$command" get) || fail "get after reinstalling: $out"
grep -qF '"name":"big isos"' <<<"$out" || fail "get after reinstalling: $out"

step "another module, built against the installed headers and pkg-config files"
read -ra flags < <(pkg-config --cflags --libs kovalumo-webapi kovalumo-db)
g++ -std=c++17 -shared -fPIC -Wall -Werror -Wl,-z,defs -o "$work/echo.so" \
  tests/package/echo_module.cc "${flags[@]}" || fail "cannot build a module against the package"
# The module lies in the test's folder, which may be under /tmp: this call keeps the unit's
# capabilities but not its private /tmp.
out=$(mounts='' call_as "$caps" "$command" --module "$work/echo.so" --api KOVA.Test.Echo echo) ||
  fail "echo: $out"
[ "$out" = "{\"success\":true,\"data\":{\"uid\":$user_uid,\"user\":\"$user\"}}" ] || fail "echo: $out"

step "install i386 beside $native"
if [ "$native" = i386 ]; then
  echo "NOTE: this machine is i386; the package above was the i386 one"
elif ! dpkg --print-foreign-architectures | grep -qx i386; then
  echo "NOTE: i386 is not enabled on this machine; its package is built, not installed"
else
  out=$(with_dpkg -i "$deb_i386") || fail "dpkg -i of the i386 package beside $native: $out"
  i386_host=/usr/lib/i386-linux-gnu/kovalumo/bin/lumo-host
  [ "$(readlink -f "$command")" = "/usr/lib/$native_triplet/kovalumo/bin/lumo-host" ] ||
    fail "$command changed to $(readlink -f "$command") with i386 beside it"
  update-alternatives --list lumo-host | grep -qx "$i386_host" || fail "no i386 alternative"
  readelf -h "$i386_host" | grep -q 'ELF32' || fail "$i386_host is not a 32-bit program"
  # The same store, written by the native module, read by the 32-bit one.
  out=$(call_as "$caps" "$i386_host" get) || fail "get through i386: $out"
  grep -qF '"name":"big isos"' <<<"$out" || fail "get through i386: $out"
  out=$(call_as "$caps" "$i386_host" del '{"name":"big isos"}') || fail "del through i386: $out"
  out=$(with_dpkg --purge kovalumo-bookmark:i386) || fail "purge of i386: $out"
  [ -f "$sessions" ] && [ -d "$socket_dir" ] ||
    fail "the purge of i386 deleted $sessions or $socket_dir, which $native still uses"
  [ -x "$command" ] || fail "the purge of i386 took $command away from $native"
  ! update-alternatives --list lumo-host | grep -qx "$i386_host" || fail "i386 alternative left"
fi

step "remove, then purge"
out=$(with_dpkg -r "kovalumo-bookmark:$native") || fail "dpkg -r: $out"
grep -qF "kept the store $store, the account $account and $sessions" <<<"$out" ||
  fail "remove did not say what it kept: $out"
[ ! -e "$command" ] && [ ! -e "/usr/lib/$native_triplet/kovalumo" ] || fail "remove left programs"
[ ! -e "$socket_dir" ] || fail "remove left the socket's folder $socket_dir"
[ -f "$store/bookmark.db" ] && [ -f "$sessions" ] && [ -f "$defaults" ] ||
  fail "remove deleted the store, the sessions or the configuration"
getent passwd "$account" >/dev/null || fail "remove deleted the account"
out=$(with_dpkg --purge "kovalumo-bookmark:$native") || fail "dpkg --purge: $out"
grep -qF "left in place: the store $store (the users' bookmarks) and the account $account" \
  <<<"$out" || fail "purge did not say what it left: $out"
grep -qF "deleted the sessions file $sessions" <<<"$out" || fail "purge did not name $sessions: $out"
[ "$(stat -c '%U %a' "$store")" = "$account 700" ] && [ -f "$store/bookmark.db" ] ||
  fail "purge did not leave the store as it said"
getent passwd "$account" >/dev/null || fail "purge deleted the account it said it left"
[ ! -e "$sessions" ] && [ ! -e "$(dirname "$sessions")" ] && [ ! -e "$defaults" ] ||
  fail "purge left configuration behind"
leftovers=$(find /usr /etc -name '*kovalumo*' -o -name 'lumo-host*' 2>/dev/null | grep -v "^$top" || true)
[ -z "$leftovers" ] || fail "purge left files: $leftovers"

echo "package_test: passed"
