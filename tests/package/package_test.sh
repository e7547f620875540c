#!/usr/bin/env bash
# The Debian packages for real: builds them (scripts/package, also a previous version from the
# same tree), checks their fields and an install by hand elsewhere on this machine, then lives
# their life in a booted Debian 12 system container (tests/package/container.sh) with apt and a
# real systemd: install, enable, calls through nginx, reload, upgrade under load, i386 beside
# amd64, removal of either, purge (tests/package/in_container.sh). Installs nothing on this
# machine: the container has a root of its own, cached under build/package-container.
#   tests/package/package_test.sh [--help]
# Runs as root; exits 77 (skipped) where this machine cannot run the container at all (not root,
# not amd64, no nsenter); fails when the container cannot be made or does not boot.
set -euo pipefail
cd "$(dirname "$0")/../.."
top=$PWD

case "${1:-}" in
  -h|--help) sed -n '2,10s/^# \{0,1\}//p' "$0"; exit 0 ;;
  "") ;;
  *) echo "package_test: unknown argument '$1' (see --help)" >&2; exit 2 ;;
esac

native=$(dpkg --print-architecture)
native_triplet=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
version=$(sed -n 's/^project(kovalumo_bookmark VERSION \([^ ]*\) .*/\1/p' CMakeLists.txt)
previous=$version~previous

fail() { echo "package_test: FAIL: $*" >&2; exit 1; }
skip() { echo "package_test: skipped: $*"; exit 77; }
step() { echo "--- $*"; }

[ "$(id -u)" -eq 0 ] || skip "needs root (debootstrap, systemd-nspawn)"
[ "$native" = amd64 ] || skip "the container test is made for an amd64 machine, this is $native"
command -v nsenter >/dev/null || skip "no nsenter on this machine"

work=$top/build/package-test
. tests/package/container.sh
cleanup() {
  set +e
  container_stop
  rm -rf "$work"
}
trap cleanup EXIT

step "build the packages, and the previous version's"
scripts/package >/dev/null
scripts/package --previous >/dev/null
deb_native=$top/build/package/kovalumo-bookmark_${version}_${native}.deb
deb_i386=$top/build/package/kovalumo-bookmark_${version}_i386.deb
deb_common=$top/build/package/kovalumo-bookmark-common_${version}_all.deb
deb_previous=$top/build/package/kovalumo-bookmark_${previous}_${native}.deb
deb_previous_common=$top/build/package/kovalumo-bookmark-common_${previous}_all.deb
for deb in "$deb_native" "$deb_i386" "$deb_common" "$deb_previous" "$deb_previous_common"; do
  [ -f "$deb" ] || fail "scripts/package made no $deb"
done
for deb in "$deb_native" "$deb_i386"; do
  [ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "$deb does not carry version $version"
  [ "$(dpkg-deb -f "$deb" Multi-Arch)" = same ] || fail "$deb is not Multi-Arch: same"
  dpkg-deb -f "$deb" Depends | grep -q 'libjsoncpp' || fail "$deb does not depend on jsoncpp's library"
  dpkg-deb -f "$deb" Depends | grep -qF "kovalumo-bookmark-common (= $version)" ||
    fail "$deb does not depend on the common package of its version"
  # The host serves plain HTTP with a header-only HTTP library and tells the service manager
  # itself: no TLS, compression or systemd library of its own.
  ! dpkg-deb -f "$deb" Depends | grep -Eq 'libcpp-httplib|libssl|libbrotli|libsystemd' ||
    fail "$deb depends on more than it needs: $(dpkg-deb -f "$deb" Depends)"
  [ -z "$(dpkg-deb -f "$deb" Recommends)" ] || fail "$deb recommends for its own architecture"
  ! dpkg-deb -c "$deb" | grep -E '/(systemd|tmpfiles\.d|nginx|default|man)/|/share/kovalumo-bookmark/' >/dev/null ||
    fail "$deb holds files that both architectures share"
done
[ "$(dpkg-deb -f "$deb_common" Architecture) $(dpkg-deb -f "$deb_common" Multi-Arch)" = "all foreign" ] ||
  fail "$deb_common is not Architecture: all, Multi-Arch: foreign"
dpkg-deb -f "$deb_common" Recommends | grep -qw nginx || fail "$deb_common does not recommend nginx"

rm -rf "$work"
mkdir -p "$work"
chmod 0755 "$work"

step "no build path in the packages or in an install by hand elsewhere; the module loads there"
for deb in "$deb_native" "$deb_i386" "$deb_common"; do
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
pkgconfig=$relocated/opt/kovalumo/lib/$native_triplet/pkgconfig
[ "$(PKG_CONFIG_PATH=$pkgconfig pkg-config --modversion kovalumo-webapi kovalumo-db | sort -u)" = "$version" ] ||
  fail "pkg-config does not find kovalumo-webapi and kovalumo-db $version"

step "another module, built against the headers and pkg-config files as installed"
# The pkg-config files' -rpath names where they lie here; the container has the libraries
# where the package puts them.
read -ra flags < <(PKG_CONFIG_PATH=$pkgconfig pkg-config --cflags --libs kovalumo-webapi kovalumo-db)
g++ -std=c++17 -shared -fPIC -Wall -Werror -Wl,-z,defs -o "$work/echo.so" \
  tests/package/echo_module.cc "${flags[@]}" "-Wl,-rpath,/usr/lib/$native_triplet/kovalumo/lib" ||
  fail "cannot build a module against the package"

step "a booted Debian 12 system container (cached under build/package-container)"
# The previous version depends on what the new one does.
container_prepare "$top/build/package-container" "$deb_native" "$deb_i386" "$deb_common" ||
  fail "cannot make the container's root"
container_boot "$container_root" "$work/root" ||
  fail "the container does not boot on this machine (systemd-nspawn -b): see above"
srv=$work/root/srv/kovalumo
mkdir -p "$srv/new" "$srv/previous"
cp "$deb_native" "$deb_i386" "$deb_common" "$srv/new/"
cp "$deb_previous" "$deb_previous_common" "$srv/previous/"
cp "$work/echo.so" "$srv/"
cp tests/package/in_container.sh "$srv/"
container_run bash /srv/kovalumo/in_container.sh "$version" "$previous" ||
  fail "the packages' life in the container (above)"

echo "package_test: passed"
