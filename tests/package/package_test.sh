#!/usr/bin/env bash
# The Debian packages for real: builds them (scripts/package), and those of the previous
# release from the repository's own history, as that release builds them; checks that a second
# build in another folder gives the same bytes, the packages' fields and an install by hand
# elsewhere on this machine; then lives their life in a booted Debian 12 system container
# (tests/package/container.sh) with apt and a real systemd: the previous release installed and
# filled, the upgrade under load, a system user's sign-in through nginx with their password
# (once the packages install its PAM service), settings and drop-ins, i386 beside amd64,
# removal, a downgrade, purge (tests/package/in_container.sh). Installs nothing on this machine:
# the container has a root of its own, cached under build/package-container, and the previous
# release's packages are cached under build/release-COMMIT.
#   tests/package/package_test.sh [--help]
# Runs as root; exits 77 (skipped) where this machine cannot run the container at all (not root,
# not amd64, no nsenter); fails when the container cannot be made or does not boot.
set -euo pipefail
cd "$(dirname "$0")/../.."
top=$PWD

case "${1:-}" in
  -h|--help) sed -n '2,14s/^# \{0,1\}//p' "$0"; exit 0 ;;
  "") ;;
  *) echo "package_test: unknown argument '$1' (see --help)" >&2; exit 2 ;;
esac

native=$(dpkg --print-architecture)
native_triplet=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
version=$(sed -n 's/^project(kovalumo_bookmark VERSION \([^ ]*\) .*/\1/p' CMakeLists.txt)
# The release before this one, which the upgrade starts from (a tag once releases are tagged).
previous_release=cef11a0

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

# The packages of COMMIT, built by that commit's own scripts/package from a copy of its tree
# (git archive), once: cached in build/release-COMMIT/. Prints the folder of its packages.
release_packages() {
  local commit dir
  commit=$(git rev-parse --short=12 "$1^{commit}") || return 1
  dir=$top/build/release-$commit
  if ! ls "$dir"/debs/*.deb >/dev/null 2>&1; then
    rm -rf "$dir"
    mkdir -p "$dir/src" "$dir/debs"
    git archive "$commit" | tar -x -C "$dir/src"
    (cd "$dir/src" && scripts/package amd64) >"$dir/build.log" 2>&1 ||
      { tail -n 20 "$dir/build.log" >&2; return 1; }
    cp "$dir"/src/build/package/*.deb "$dir/debs/"
    rm -rf "$dir/src"
  fi
  echo "$dir/debs"
}

step "build the packages, and those of the previous release $previous_release"
scripts/package >/dev/null
deb_native=$top/build/package/kovalumo-bookmark_${version}_${native}.deb
deb_i386=$top/build/package/kovalumo-bookmark_${version}_i386.deb
deb_common=$top/build/package/kovalumo-bookmark-common_${version}_all.deb
deb_dbgsym=$top/build/package/kovalumo-bookmark-dbgsym_${version}_${native}.deb
for deb in "$deb_native" "$deb_i386" "$deb_common" "$deb_dbgsym"; do
  [ -f "$deb" ] || fail "scripts/package made no $deb"
done
previous_debs=$(release_packages "$previous_release") ||
  fail "cannot build the packages of $previous_release"
previous=$(dpkg-deb -f "$(ls "$previous_debs"/kovalumo-bookmark_*_"$native".deb)" Version)
dpkg --compare-versions "$version" gt "$previous" ||
  fail "version $version is not above the previous release's $previous"

step "the same bytes from a build in another folder, later"
# The tree as it is (its files that git does not ignore), in a folder of another name and
# length; dated at the same commit.
again=$top/build/package-again
rm -rf "$again"
mkdir -p "$again/src/build"
git ls-files -z --cached --others --exclude-standard | while IFS= read -r -d '' file; do
  [ ! -e "$file" ] || cp -P --parents -t "$again/src" "$file"
done
cp -a build/cpp-httplib "$again/src/build/"
(cd "$again/src" && SOURCE_DATE_EPOCH=$(git -C "$top" log -1 --format=%ct) scripts/package "$native") \
  >"$again/build.log" 2>&1 || { tail -n 20 "$again/build.log" >&2; fail "the second build"; }
for deb in "$deb_native" "$deb_common" "$deb_dbgsym"; do
  cmp "$deb" "$again/src/build/package/$(basename "$deb")" >&2 ||
    fail "$(basename "$deb") differs between the builds in $top and $again/src"
done
rm -rf "$again"

# The files that moved from each architecture's package into the common one.
for field in Replaces Breaks; do
  moved=$(dpkg-deb -f "$deb_common" "$field" | sed -n 's/^kovalumo-bookmark (<< \([^)]*\))$/\1/p')
  [ -n "$moved" ] && dpkg --compare-versions "$previous" lt "$moved" &&
    dpkg --compare-versions "$moved" le "$version" ||
    fail "$deb_common: $field: '$(dpkg-deb -f "$deb_common" "$field")', not the releases up to $previous"
done
for deb in "$deb_native" "$deb_i386"; do
  [ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "$deb does not carry version $version"
  [ "$(dpkg-deb -f "$deb" Multi-Arch)" = same ] || fail "$deb is not Multi-Arch: same"
  dpkg-deb -f "$deb" Depends | grep -q 'libjsoncpp' || fail "$deb does not depend on jsoncpp's library"
  # The sign-in processes load PAM's library, which the linker therefore does not record.
  dpkg-deb -f "$deb" Depends | grep -Eq '(^|, )libpam0g( |,|$)' ||
    fail "$deb does not depend on PAM's library: $(dpkg-deb -f "$deb" Depends)"
  dpkg-deb -f "$deb" Depends | grep -Eq '(^|, )libmd0( |,|$)' ||
    fail "$deb does not depend on libmd: $(dpkg-deb -f "$deb" Depends)"
  dpkg-deb -f "$deb" Depends | grep -qF "kovalumo-bookmark-common (= $version)" ||
    fail "$deb does not depend on the common package of its version"
  ! dpkg-deb -f "$deb" Depends | grep -Eq 'libcpp-httplib|libbrotli|libsystemd|libssl' ||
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
# The host serves plain HTTP with a header-only HTTP library and tells the service manager
# itself: no TLS, compression or systemd library of its own. Its workers fork for every call:
# neither PAM's library (the sign-in processes load it) nor libcrypto is linked.
for deb in "$deb_native" "$deb_i386"; do
  needed=$(readelf -d "$work/$(basename "$deb" .deb)"/usr/lib/*/kovalumo/bin/lumo-host | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
  ! grep -Eq '^lib(ssl|crypto|pam|brotli|z|systemd)\.' <<<"$needed" ||
    fail "lumo-host of $deb needs more than it should: $(echo $needed)"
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
container_prepare "$top/build/package-container" "$deb_native" "$deb_i386" "$deb_common" \
  "$previous_debs"/*.deb ||
  fail "cannot make the container's root"
container_boot "$container_root" "$work/root" ||
  fail "the container does not boot on this machine (systemd-nspawn -b): see above"
srv=$work/root/srv/kovalumo
mkdir -p "$srv/new" "$srv/previous"
cp "$deb_native" "$deb_i386" "$deb_common" "$deb_dbgsym" "$srv/new/"
cp "$previous_debs"/kovalumo-bookmark_*_"$native".deb "$srv/previous/"
cp "$work/echo.so" "$srv/"
cp tests/package/in_container.sh "$srv/"
container_run bash /srv/kovalumo/in_container.sh "$version" "$previous" ||
  fail "the packages' life in the container (above)"

echo "package_test: passed"
