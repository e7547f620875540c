#!/usr/bin/env bash
# The packages' life as an operator lives it, with apt and a real systemd: run by
# package_test.sh as root inside the booted container, never on a machine of its own.
#   in_container.sh VERSION PREVIOUS_VERSION
# Finds the packages in /srv/kovalumo/new/ (this release's) and /srv/kovalumo/previous/ (the
# release before, as it was built), and the test's module in /srv/kovalumo/echo.so. Prints one
# line per step; exits non-zero on the first failure.
# No pipefail: a "| grep -q" that has found its line may end the writer before it is done.
set -eu

version=$1
previous=$2
srv=/srv/kovalumo
account=KovaLumo
store=/var/lib/kovalumo
sessions=/etc/kovalumo/sessions
defaults=/etc/default/kovalumo-bookmark
socket_dir=/run/lumo-host
site=/etc/nginx/sites-available/kovalumo-bookmark
site_link=/etc/nginx/sites-enabled/kovalumo-bookmark
unit=kovalumo-bookmark.service
wants_link=/etc/systemd/system/multi-user.target.wants/$unit
command=/usr/bin/lumo-host
amd64_host=/usr/lib/x86_64-linux-gnu/kovalumo/bin/lumo-host
i386_host=/usr/lib/i386-linux-gnu/kovalumo/bin/lumo-host
front=http://127.0.0.1:8088
user=kvuser
other_user=kvother
socket_group=kovalumo-front
dropins=/etc/systemd/system/$unit.d
entry=$front/webapi/entry

fail() { echo "in_container: FAIL: $*" >&2; exit 1; }
step() { echo "--- $*"; }
apt_install() { apt-get -q -y -o Dpkg::Use-Pty=0 install "$@" 2>&1; }
main_pid() { systemctl show -p MainPID --value "$unit"; }
serving_program() { readlink "/proc/$(main_pid)/exe"; }
# call METHOD PARAMS [SESSION]: one call through nginx; prints the answer.
call() {
  curl -s --max-time 10 -H "X-Session-Id: ${3:-$session}" -H 'Content-Type: application/json' \
    --data-binary "{\"api\":\"KOVA.Lumo.Bookmark\",\"version\":1,\"method\":\"$1\",\"params\":$2}" "$entry"
}
names_in_store() {
  call get '{}' | grep -o '"name":"[^"]*"' | sed 's/^"name":"//; s/"$//' | sort
}
# The service runs the host at PROGRAM (not a deleted one), and that host is VERSION.
expect_serving() {
  local program=$1 expected=$2 pid running
  systemctl is-active --quiet "$unit" || fail "$unit is not active: $(systemctl status "$unit" | tail -n 5)"
  pid=$(main_pid)
  running=$(readlink "/proc/$pid/exe")
  [ "$running" = "$program" ] || fail "the service's main process $pid runs '$running', not $program"
  out=$("/proc/$pid/exe" --version) || fail "$program --version"
  [ "$out" = "lumo-host $expected" ] || fail "the service runs lumo-host '$out', not $expected"
}

step "lintian --pedantic: no tag in any package but those overridden with their reasons"
status=0
lintian --pedantic --display-info --fail-on error,warning,info,pedantic --tag-display-limit 0 \
  "$srv"/new/*.deb >/root/lintian.out 2>&1 || status=$?
# Only tags count: not lintian's notices (N:) nor its word on running as root.
out=$(grep -v -e '^running with root privileges is not recommended!$' -e '^N: ' /root/lintian.out || true)
[ "$status" -eq 0 ] && [ -z "$out" ] || fail "lintian ($status): $out"

step "install the previous release ($previous) with apt: nginx comes as a recommendation"
out=$(apt_install "$srv"/previous/*.deb) || fail "apt install: $out"
[ "$(dpkg-query -W -f '${Version}' kovalumo-bookmark:amd64)" = "$previous" ] || fail "not $previous"
[ "$(dpkg-query -W -f '${db:Status-Abbrev} ${Architecture}' nginx)" = "ii  amd64" ] ||
  fail "apt did not bring the machine's nginx: $(dpkg-query -W nginx 2>&1)"
! systemctl is-enabled --quiet "$unit" || fail "the package enabled $unit by itself"

step "enable the previous release as its README says; two users fill the store through nginx"
useradd --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin "$user"
useradd --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin "$other_user"
session=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
other_session=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
printf '%s %s\n%s %s\n' "$session" "$user" "$other_session" "$other_user" >>"$sessions"
systemctl enable --now "$unit" 2>/dev/null || fail "systemctl enable --now: $(journalctl -u "$unit" | tail)"
ln -s ../sites-available/kovalumo-bookmark "$site_link"
systemctl reload nginx || fail "nginx does not reload with the site"
expect_serving "$amd64_host" "$previous"
for i in 1 2 3; do
  call add "{\"name\":\"mine $i\",\"keyword\":\"k\",\"criteria\":[]}" | grep -q '"success":true' ||
    fail "add through the previous release"
  call add "{\"name\":\"theirs $i\",\"keyword\":\"k\",\"criteria\":[]}" "$other_session" |
    grep -q '"success":true' || fail "add through the previous release"
done
others_before=$(call get '{}' "$other_session" | grep -o '"name":"[^"]*"' | sort)

step "upgrade to $version with apt under load: one step, every acknowledged bookmark kept"
old_pid=$(main_pid)
acked=/root/acked
: >"$acked"
# Adds through nginx until told to stop (bounded at 3000): the names of the acknowledged ones.
(
  for i in $(seq 3000); do
    [ ! -e /root/stop-load ] || break
    out=$(call add "{\"name\":\"load $i\",\"keyword\":\"k\",\"criteria\":[]}" 2>/dev/null) || continue
    [ "$out" != '{"success":true,"data":null}' ] || echo "load $i" >>"$acked"
  done
) &
load=$!
sleep 1
out=$(apt_install "$srv"/new/kovalumo-bookmark_"${version}"_amd64.deb \
  "$srv"/new/kovalumo-bookmark-common_"${version}"_all.deb) || fail "apt upgrade: $out"
sleep 1
touch /root/stop-load
wait "$load"
rm -f /root/stop-load
[ -z "$(dpkg --audit)" ] || fail "dpkg --audit after the upgrade: $(dpkg --audit)"
[ "$(dpkg-query -W -f '${Version} ${db:Status-Abbrev}' kovalumo-bookmark:amd64)" = "$version ii " ] &&
  [ "$(dpkg-query -W -f '${Version} ${db:Status-Abbrev}' kovalumo-bookmark-common)" = "$version ii " ] ||
  fail "not upgraded: $(dpkg -l 'kovalumo-bookmark*' | tail -n 3)"
[ "$(dpkg -S "/usr/lib/systemd/system/$unit" 2>/dev/null)" = "kovalumo-bookmark-common: /usr/lib/systemd/system/$unit" ] ||
  fail "the unit is not the common package's: $(dpkg -S "/usr/lib/systemd/system/$unit" 2>&1)"
expect_serving "$amd64_host" "$version"
[ "$(main_pid)" != "$old_pid" ] || fail "the upgrade did not restart the service"
[ "$(wc -l <"$acked")" -gt 0 ] || fail "no add was acknowledged around the upgrade"
missing=$(comm -23 <(sort "$acked") <(names_in_store))
[ -z "$missing" ] || fail "acknowledged bookmarks lost in the upgrade: $missing"
echo "acknowledged around the upgrade: $(wc -l <"$acked"), all kept"
[ "$(call get '{}' "$other_session" | grep -o '"name":"[^"]*"' | sort)" = "$others_before" ] ||
  fail "the other user's bookmarks changed in the upgrade"
grep -qF "$session $user" "$sessions" || fail "the upgrade lost the sessions file's lines"
systemctl is-enabled --quiet "$unit" || fail "the upgrade disabled $unit"

step "the account, the store folder, the sessions file, the socket's folder, the programs"
IFS=: read -r _ _ uid gid _ home shell < <(getent passwd "$account") || fail "no account $account"
[ "$uid" -lt 1000 ] || fail "$account has uid $uid, not a system account's"
[ "$shell" = /usr/sbin/nologin ] || fail "$account has the shell $shell"
[ ! -e "$home" ] || fail "$account has a home $home"
[ "$(getent group "$gid" | cut -d: -f1)" = "$account" ] || fail "$account's group is not $account"
[ "$(stat -c '%U %G %a %F' "$store")" = "$account $account 700 directory" ] ||
  fail "$store is $(stat -c '%U %G %a %F' "$store")"
[ "$(stat -c '%U %a' "$sessions")" = "root 600" ] || fail "$sessions is $(stat -c '%U %a' "$sessions")"
[ "$(stat -c '%U %G %a' "$socket_dir")" = "root $socket_group 2750" ] ||
  fail "$socket_dir is $(stat -c '%U %G %a' "$socket_dir")"
[ "$(getent group "$socket_group" | cut -d: -f4)" = www-data ] ||
  fail "the socket's group is not www-data's alone: $(getent group "$socket_group")"
[ "$(readlink -f "$command")" = "$amd64_host" ] || fail "$command leads to $(readlink -f "$command")"
[ "$("$command" --version)" = "lumo-host $version" ] || fail "lumo-host --version: $("$command" --version)"
zcat /usr/share/man/man1/lumo-host.1.gz | grep -q '^\.TH LUMO-HOST 1 ' || fail "no lumo-host man page"
if dpkg -L kovalumo-bookmark:amd64 | grep -q '/kovalumo-store$'; then
  [ "$(readlink -f /usr/bin/kovalumo-store)" = "${amd64_host%/*}/kovalumo-store" ] ||
    fail "/usr/bin/kovalumo-store leads to $(readlink -f /usr/bin/kovalumo-store)"
  /usr/bin/kovalumo-store --help >/dev/null || fail "kovalumo-store --help"
fi
# Documentation=man: is looked up with man, which a minimal system lacks.
out=$(systemd-analyze verify --man=no "/usr/lib/systemd/system/$unit" 2>&1) ||
  fail "systemd-analyze verify: $out"
[ -z "$out" ] || fail "systemd-analyze verify has remarks: $out"

step "the calls' capabilities: the unit's set works, each one less fails"
user_uid=$(id -u "$user")
out=$(setpriv --no-new-privs --inh-caps=-all --bounding-set=-all,+setuid,+setgid \
  "$command" call --user "$user" add '{"name":"big isos","keyword":"iso","criteria":[{"title":"size"}]}') ||
  fail "add as $user with the unit's capabilities: $out"
[ "$(stat -c '%U %a' "$store/bookmark.db")" = "$account 600" ] ||
  fail "the store file is $(stat -c '%U %a' "$store/bookmark.db")"
for kept in setuid setgid; do
  if out=$(setpriv --no-new-privs --inh-caps=-all --bounding-set=-all,+$kept \
           "$command" call --user "$user" get 2>/dev/null); then
    fail "get succeeded with only $kept: the unit's set is not the least ($out)"
  fi
  grep -q '^{"success":false,"error":{"code":' <<<"$out" || fail "get with only $kept: $out"
done
out=$("$command" call --user "$user" --module "$srv/echo.so" --api KOVA.Test.Echo echo) ||
  fail "a module built against the installed headers: $out"
[ "$out" = "{\"success\":true,\"data\":{\"uid\":$user_uid,\"user\":\"$user\"}}" ] ||
  fail "a module built against the installed headers: $out"

step "the socket: its own group, which nginx's workers reach and no other process of www-data's group"
[ "$(stat -c '%U %G %a %F' "$socket_dir/host.sock")" = "root $socket_group 660 socket" ] ||
  fail "the socket is $(stat -c '%U %G %a %F' "$socket_dir/host.sock")"
out=$(call get '{}') || fail "no answer through nginx"
grep -qF '"name":"mine 1"' <<<"$out" || fail "get through nginx: $out"
page=$(curl -s --max-time 10 "$front/") || fail "no page at /"
grep -qi '<html' <<<"$page" || fail "the page at / is not the installed page: $page"
if out=$(setpriv --reuid nobody --regid www-data --clear-groups \
         curl -s --max-time 10 --unix-socket "$socket_dir/host.sock" http://localhost/stats 2>&1); then
  fail "a process of the group www-data reached the host's socket: $out"
fi

step "a real user signs in through nginx with their own password (pam_unix), then calls with the cookie"
# Ready for the sign-in: it runs once the packages install its PAM service.
if [ -f /etc/pam.d/kovalumo-bookmark ]; then
  password=$(od -An -N12 -tx1 /dev/urandom | tr -d ' \n')
  printf '%s:%s\n' "$user" "$password" | chpasswd
  jar=/root/cookies
  status=$(curl -s --max-time 30 -o /root/login.out -w '%{http_code}' -c "$jar" -H "Origin: $front" \
    --data-urlencode "username=$user" --data-urlencode "password=$password" "$front/webapi/login") ||
    fail "no answer to the sign-in"
  [ "$status" = 200 ] || fail "sign-in answered $status: $(cat /root/login.out)"
  grep -q "$user" /root/login.out || fail "the sign-in's answer does not name $user: $(cat /root/login.out)"
  out=$(curl -s --max-time 10 -b "$jar" -H "Origin: $front" -H 'Sec-Fetch-Site: same-origin' \
    -H 'Content-Type: application/json' \
    --data-binary '{"api":"KOVA.Lumo.Bookmark","version":1,"method":"get","params":{}}' "$entry") ||
    fail "no answer to a call with the cookie"
  grep -qF '"name":"mine 1"' <<<"$out" || fail "a call with the sign-in's cookie: $out"
  status=$(curl -s --max-time 30 -o /dev/null -w '%{http_code}' -H "Origin: $front" \
    --data-urlencode "username=$user" --data-urlencode "password=wrong$password" "$front/webapi/login")
  [ "$status" = 401 ] || fail "a wrong password answered $status, not 401"
  rm -f "$jar"
else
  echo "not run: the packages install no /etc/pam.d/kovalumo-bookmark (no sign-in in this tree)"
fi

step "the sandbox: systemd-analyze security, and what the service may write"
figure=$(systemd-analyze security --no-pager "$unit" | sed -n 's/.*Overall exposure level for [^:]*: \([0-9.]*\).*/\1/p')
echo "exposure: $figure; what remains exposed:"
systemd-analyze security --no-pager "$unit" | grep '✗' | sed 's/^/  /' || true
awk -v f="$figure" 'BEGIN { exit !(f != "" && f <= 2.5) }' ||
  fail "systemd-analyze security rates $unit $figure, above 2.5: $(systemd-analyze security --no-pager "$unit")"
pid=$(main_pid)
# As root in the service's own mount namespace: only the mounts' read-only flags stop a write.
# Every folder three deep (the kernel's own file systems aside), then the one below each that
# is writable.
writable=$(nsenter -t "$pid" -m sh -c '
  find / -maxdepth 3 \( -path /proc -o -path /sys -o -path /dev/pts -o -path /dev/mqueue \) -prune \
    -o -type d -print 2>/dev/null | while read -r dir; do
    probe=$dir/.kovalumo-probe-$$
    if (: >"$probe") 2>/dev/null; then rm -f "$probe"; echo "$dir"; fi
  done' | awk '{ for (i = 1; i <= n; i++) if (index($0, seen[i] "/") == 1) next; seen[++n] = $0; print }' |
  sort | tr '\n' ' ')
expected="/run/lumo-host /tmp /var/lib/kovalumo /var/tmp "
# The sign-ins' sessions folder, where the packages have one.
[ ! -d /run/kovalumo-bookmark ] || expected="/run/kovalumo-bookmark $expected"
[ "$writable" = "$expected" ] ||
  fail "the service may write in $writable not only in its store, socket and sessions folders"
# /tmp and /var/tmp are the service's own (PrivateTmp), gone when it stops.
nsenter -t "$pid" -m sh -c ': >/tmp/kovalumo-private-probe; : >/var/tmp/kovalumo-private-probe'
[ ! -e /tmp/kovalumo-private-probe ] && [ ! -e /var/tmp/kovalumo-private-probe ] ||
  fail "the service's /tmp or /var/tmp is the system's"

step "systemctl reload: a good sessions file is taken, a refused one fails the reload"
second=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
printf '%s %s\n' "$second" "$user" >>"$sessions"
systemctl reload "$unit" || fail "reload of a good file failed"
for _ in $(seq 50); do call get '{}' "$second" | grep -q '"success":true' && break; sleep 0.1; done
call get '{}' "$second" | grep -q '"success":true' || fail "the reloaded session is refused"
chmod 0644 "$sessions"
if systemctl reload "$unit" 2>/dev/null; then fail "reload of a file others may read succeeded"; fi
journalctl -u "$unit" --since -1min | grep -q 'group or others may read or write it' ||
  fail "the refusal is not in the journal"
chmod 0600 "$sessions"
systemctl is-active --quiet "$unit" || fail "a refused reload stopped the service"
call get '{}' | grep -q '"success":true' || fail "the table in force was lost on a refused reload"

step "kill -9 of a worker and of the main process: the service comes back, the bookmarks stay"
kept=$(names_in_store)
main=$(main_pid)
worker=$(for child in $(cat "/proc/$main/task/$main/children"); do
           [ "$(cat "/proc/$child/comm")" = lumo-signin ] || { echo "$child"; break; }
         done)
[ -n "$worker" ] || fail "the main process $main has no worker"
kill -KILL "$worker"
for _ in $(seq 100); do [ "$(names_in_store)" = "$kept" ] && break; sleep 0.1; done
[ "$(main_pid)" = "$main" ] || fail "a worker's death restarted the whole service"
kill -KILL "$main"
for _ in $(seq 100); do
  [ "$(main_pid)" != "$main" ] && [ "$(main_pid)" != 0 ] && systemctl is-active --quiet "$unit" && break
  sleep 0.1
done
systemctl is-active --quiet "$unit" && [ "$(main_pid)" != "$main" ] ||
  fail "the service did not come back after kill -9 of its main process"
for _ in $(seq 100); do [ "$(names_in_store)" = "$kept" ] && break; sleep 0.1; done
[ "$(names_in_store)" = "$kept" ] || fail "the bookmarks changed across kill -9"
# The session ids are secrets: no line of the journal holds one.
! journalctl --no-pager | grep -qF -e "$session" -e "$second" || fail "the journal holds a session id"

step "settings: the unit's defaults, the settings file and drop-ins, as systemd reads them"
# restart_with: the service restarted after a daemon-reload (what systemctl edit does).
restart_with() { systemctl daemon-reload && systemctl restart "$unit"; }
# The main process's API workers (its sign-in processes are children too).
workers() {
  for child in $(cat "/proc/$(main_pid)/task/$(main_pid)/children"); do
    [ "$(cat "/proc/$child/comm")" = lumo-signin ] || echo "$child"
  done | wc -l
}
[ "$(workers)" -eq 4 ] || fail "the unit's default of 4 workers: $(workers)"
mkdir -p "$dropins"
printf '[Service]\nEnvironment=KOVALUMO_WORKERS=2\n' >"$dropins/workers.conf"
restart_with || fail "restart with a drop-in"
[ "$(workers)" -eq 2 ] || fail "a drop-in's KOVALUMO_WORKERS=2 is not what the service runs: $(workers)"
# Another store, named twice in the settings file (the last wins) and in a drop-in (the file's
# line wins over it): the service and kovalumo-store use the same one.
other_store=/srv/other-store
install -d -o "$account" -g "$account" -m 0700 "$other_store"
printf '[Service]\nEnvironment=KOVALUMO_BOOKMARK_DB=/nonexistent/drop-in.db\nReadWritePaths=%s\n' \
  "$other_store" >"$dropins/store.conf"
cp "$defaults" /root/defaults.saved
printf 'KOVALUMO_BOOKMARK_DB=/nonexistent/first.db\nKOVALUMO_BOOKMARK_DB="%s/bookmark.db"\n' \
  "$other_store" >>"$defaults"
restart_with || fail "restart with another store"
call add '{"name":"elsewhere","keyword":"k","criteria":[]}' | grep -q '"success":true' ||
  fail "add into the other store: $(journalctl -u "$unit" -n 5 --no-pager)"
[ -f "$other_store/bookmark.db" ] || fail "the service does not use the settings file's last store"
out=$(kovalumo-store owners) || fail "kovalumo-store owners: $out"
[ "$out" = "$(printf 'uid bookmarks bytes\n%s 1 %s' "$user_uid" "$(printf 'elsewherek[]' | wc -c)")" ] ||
  fail "kovalumo-store reads another store than the service's: $out"
# Without the file's lines the drop-in's store wins over the unit's default, for both.
cp /root/defaults.saved "$defaults"
printf '[Service]\nEnvironment=KOVALUMO_BOOKMARK_DB=%s/bookmark.db\nReadWritePaths=%s\n' \
  "$other_store" "$other_store" >"$dropins/store.conf"
restart_with || fail "restart with the drop-in's store"
names=$(call get '{}' | grep -o '"name":"[^"]*"')
[ "$names" = '"name":"elsewhere"' ] || fail "the drop-in's store is not served: $names"
[ "$(kovalumo-store owners | wc -l)" -eq 2 ] || fail "kovalumo-store: $(kovalumo-store owners)"
rm -f "$dropins/store.conf"

step "a configuration error ends in failed with its line in the journal, not restarted"
printf '[Service]\nEnvironment=KOVALUMO_WORKERS=none\n' >"$dropins/workers.conf"
if restart_with 2>/dev/null; then fail "the service started with KOVALUMO_WORKERS=none"; fi
sleep 3
[ "$(systemctl is-active "$unit")" = failed ] || fail "the unit is $(systemctl is-active "$unit"), not failed"
[ "$(systemctl show -p NRestarts --value "$unit")" = 0 ] ||
  fail "restarted $(systemctl show -p NRestarts --value "$unit") times"
journalctl -u "$unit" -n 20 --no-pager | grep -q -- '--workers takes a number' ||
  fail "the journal does not name the setting: $(journalctl -u "$unit" -n 5 --no-pager)"
rm -f "$dropins/workers.conf"
systemctl reset-failed "$unit"
restart_with || fail "restart after the mend"

step "a TCP listener in one drop-in, as docs/operator.md has it"
cat >"$dropins/tcp.conf" <<'EOF2'
[Service]
Environment=KOVALUMO_LISTEN=127.0.0.1:8089
PrivateNetwork=no
RestrictAddressFamilies=AF_INET AF_INET6
IPAddressAllow=localhost
EOF2
restart_with || fail "restart with the TCP drop-in: $(journalctl -u "$unit" -n 5 --no-pager)"
out=$(curl -s --max-time 10 -H "X-Session-Id: $session" -H 'Content-Type: application/json' \
  --data-binary '{"api":"KOVA.Lumo.Bookmark","version":1,"method":"get","params":{}}' \
  http://127.0.0.1:8089/webapi/entry) || fail "no answer on the TCP listener"
grep -qF '"name":"mine 1"' <<<"$out" || fail "get on the TCP listener: $out"
rm -f "$dropins/tcp.conf"
rmdir "$dropins"
restart_with || fail "restart without drop-ins"
expect_serving "$amd64_host" "$version"
# The restarts above count against the unit's start limit (5 in 10 s), which is not under test.
systemctl reset-failed "$unit"

step "remove, then install again: the enabled service runs again, the bookmarks stay"
before=$(names_in_store)
out=$(apt-get -q -y remove kovalumo-bookmark:amd64 kovalumo-bookmark-common 2>&1) || fail "apt remove: $out"
! systemctl is-active --quiet "$unit" || fail "the service runs without its packages"
out=$(apt_install "$srv"/new/kovalumo-bookmark_"${version}"_amd64.deb \
  "$srv"/new/kovalumo-bookmark-common_"${version}"_all.deb) || fail "apt install again: $out"
for _ in $(seq 100); do systemctl is-active --quiet "$unit" && break; sleep 0.1; done
systemctl is-active --quiet "$unit" ||
  fail "installed again, $unit is $(systemctl is-enabled "$unit" 2>&1) and not running:" \
    "$(journalctl -u "$unit" -n 5 --no-pager)"
expect_serving "$amd64_host" "$version"
systemctl is-enabled --quiet "$unit" || fail "installing again left $unit disabled"
for _ in $(seq 100); do [ "$(names_in_store)" = "$before" ] && break; sleep 0.1; done
[ "$(names_in_store)" = "$before" ] || fail "the bookmarks changed across remove and install"

step "a downgrade to $previous is refused, nothing changed"
pid=$(main_pid)
if out=$(apt_install "$srv"/previous/*.deb); then fail "apt downgraded to $previous: $out"; fi
grep -q 'downgrade' <<<"$out" || fail "the refusal does not say it is a downgrade: $out"
[ "$(dpkg-query -W -f '${Version}' kovalumo-bookmark:amd64 kovalumo-bookmark-common)" = "$version$version" ] ||
  fail "the refused downgrade changed the packages: $(dpkg -l 'kovalumo-bookmark*' | tail -n 2)"
expect_serving "$amd64_host" "$version"
[ "$(main_pid)" = "$pid" ] || fail "the refused downgrade restarted the service"
[ "$(names_in_store)" = "$before" ] || fail "the refused downgrade changed the bookmarks"

step "i386 beside amd64 with apt: the machine's nginx stays, the amd64 host serves on"
out=$(apt_install "$srv"/new/kovalumo-bookmark_"${version}"_i386.deb) || fail "apt install i386: $out"
! dpkg-query -W -f '${db:Status-Abbrev}\n' nginx:i386 2>/dev/null | grep -q '^ii' ||
  fail "installing the i386 package brought nginx:i386"
[ "$(dpkg-query -W -f '${db:Status-Abbrev}' nginx:amd64)" = "ii " ] || fail "nginx:amd64 is gone"
[ "$(readlink -f "$command")" = "$amd64_host" ] || fail "$command changed to $(readlink -f "$command")"
update-alternatives --list lumo-host | grep -qx "$i386_host" || fail "no i386 alternative"
head -c 5 "$i386_host" | od -An -tx1 | grep -q '7f 45 4c 46 01' || fail "$i386_host is not a 32-bit program"
expect_serving "$amd64_host" "$version"
out=$(setpriv --no-new-privs --inh-caps=-all --bounding-set=-all,+setuid,+setgid \
  "$i386_host" call --user "$user" get) || fail "get through the i386 host: $out"
grep -qF '"name":"big isos"' <<<"$out" || fail "get through the i386 host: $out"

step "remove amd64 while it serves: the service goes on with the i386 host"
before=$(names_in_store)
out=$(apt-get -q -y remove kovalumo-bookmark:amd64 2>&1) || fail "apt remove amd64: $out"
[ "$(readlink -f "$command")" = "$i386_host" ] || fail "$command is not the i386 host"
expect_serving "$i386_host" "$version"
[ "$(names_in_store)" = "$before" ] || fail "the bookmarks changed when the i386 host took over"
apt-get -s autoremove | grep -q '^Remv nginx ' && fail "nginx would be autoremoved"
[ -d "$socket_dir" ] && [ -f "$sessions" ] || fail "removing amd64 deleted what i386 uses"

step "amd64 back, i386 purged while not serving; a clean stop leaves no journal files"
out=$(apt_install "$srv"/new/kovalumo-bookmark_"${version}"_amd64.deb) || fail "apt install amd64: $out"
# The alternative is amd64's again, and the service serves with it at once.
[ "$(readlink -f "$command")" = "$amd64_host" ] || fail "$command is not amd64's again"
expect_serving "$amd64_host" "$version"
out=$(apt-get -q -y purge kovalumo-bookmark:i386 2>&1) || fail "apt purge i386: $out"
[ -f "$sessions" ] && [ -d "$socket_dir" ] || fail "the purge of i386 deleted what amd64 uses"
expect_serving "$amd64_host" "$version"
[ "$(names_in_store)" = "$before" ] || fail "the bookmarks changed"
systemctl stop "$unit"
# Judged at the end, so that the steps after it still run.
journal_left=$(find "$store" -name '*-wal' -o -name '*-shm')

step "remove, then purge: the store and the account stay, nothing points at what is gone"
out=$(apt-get -q -y remove kovalumo-bookmark:amd64 kovalumo-bookmark-common 2>&1) || fail "apt remove: $out"
grep -qF "kept the store $store, the account $account and $sessions" <<<"$out" ||
  fail "remove did not say what it kept: $out"
[ ! -e "$command" ] && [ ! -e "${amd64_host%/bin/*}" ] || fail "remove left programs"
[ ! -e "$socket_dir" ] || fail "remove left the socket's folder $socket_dir"
[ -f "$store/bookmark.db" ] && [ -f "$sessions" ] && [ -f "$defaults" ] ||
  fail "remove deleted the store, the sessions or the configuration"
out=$(apt-get -q -y purge kovalumo-bookmark:amd64 kovalumo-bookmark-common 2>&1) || fail "apt purge: $out"
grep -qF "left in place: the store $store (the users' bookmarks) and the account $account" \
  <<<"$out" || fail "purge did not say what it left: $out"
grep -qF "deleted the sessions file $sessions" <<<"$out" || fail "purge did not name $sessions: $out"
[ "$(stat -c '%U %a' "$store")" = "$account 700" ] && [ -f "$store/bookmark.db" ] ||
  fail "purge did not leave the store as it said"
getent passwd "$account" >/dev/null || fail "purge deleted the account it said it left"
[ ! -e "$sessions" ] && [ ! -e "${sessions%/*}" ] && [ ! -e "$defaults" ] && [ ! -e "$site" ] ||
  fail "purge left configuration behind"
[ ! -L "$site_link" ] || fail "purge left the link $site_link"
! getent group "$socket_group" >/dev/null || fail "purge left the group $socket_group"
[ ! -L "$wants_link" ] || fail "purge left the link $wants_link"
out=$(nginx -t 2>&1) || fail "nginx -t after the purge: $out"
systemctl restart nginx || fail "nginx does not restart after the purge"
leftovers=$(find /usr /etc \( -name '*kovalumo*' -o -name 'lumo-host*' \) -print 2>/dev/null || true)
[ -z "$leftovers" ] || fail "purge left files: $leftovers"

[ -z "$journal_left" ] || fail "a clean stop left the store's journal files: $(echo $journal_left)"
echo "in_container: passed"
