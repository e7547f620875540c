#!/bin/sh
# Finishes the packages that CPack wrote as Debian's own tools finish theirs (dh_strip,
# dh_md5sums, dpkg-gencontrol), in place:
#   finish_debs.sh DIR DEB...
# - Multi-Arch (CPack has no field for it): "same" for an architecture's own package, so that
#   those of several architectures install together; "foreign" for the one of all architectures.
# - Every ELF file is stripped as dh_strip strips it (the sections .comment and .note, and for a
#   shared object the symbols it does not export); what was stripped goes, by build-id, into
#   PACKAGE-dbgsym_VERSION_ARCH.deb in DIR (/usr/lib/debug/.build-id/XX/YYYY.debug).
# - md5sums and Installed-Size of what is left.
# - Rebuilt with dpkg-deb, which dates every member at SOURCE_DATE_EPOCH (or clamps it there):
#   builds of the same commit give the same bytes.
set -eu

field() { sed -n "s/^$1: //p" "$2"; }

# Installed-Size as dpkg-gencontrol counts it: KiB rounded up per file, one per other entry.
installed_size() {
  find "$1" -path "$1/DEBIAN" -prune -o ! -path "$1" -printf '%y %s\n' |
    awk '$1 == "f" { n += int(($2 + 1023) / 1024) } $1 != "f" { n += 1 } END { print n + 0 }'
}

md5sums() {
  (cd "$1" && find . -path ./DEBIAN -prune -o -type f -printf '%P\n' | LC_ALL=C sort |
    while IFS= read -r file; do md5sum "$file"; done) >"$1/DEBIAN/md5sums"
  chmod 0644 "$1/DEBIAN/md5sums"
}

set_field() {  # NAME VALUE CONTROL: replaces the field, or adds it after Architecture.
  if grep -q "^$1: " "$3"; then
    sed -i "s|^$1: .*|$1: $2|" "$3"
  else
    sed -i "s|^\(Architecture: .*\)|\1\n$1: $2|" "$3"
  fi
}

build() {  # TREE DEB
  dpkg-deb --root-owner-group -Zxz -b "$1" "$2" >/dev/null
  rm -rf "$1"
}

: "${SOURCE_DATE_EPOCH:?finish_debs.sh: SOURCE_DATE_EPOCH is not set (scripts/package sets it)}"
export SOURCE_DATE_EPOCH
out=$1
shift

for deb in "$@"; do
  tree=$deb.tree
  rm -rf "$tree"
  dpkg-deb -R "$deb" "$tree"
  control=$tree/DEBIAN/control
  package=$(field Package "$control")
  version=$(field Version "$control")
  arch=$(field Architecture "$control")
  maintainer=$(field Maintainer "$control")
  if [ "$arch" = all ]; then set_field Multi-Arch foreign "$control"; else set_field Multi-Arch same "$control"; fi

  debug=$deb.dbgsym.tree
  rm -rf "$debug"
  ids=
  for file in $(find "$tree" -path "$tree/DEBIAN" -prune -o -type f -print | LC_ALL=C sort); do
    [ "$(head -c 4 "$file" | od -An -tx1 | tr -d ' ')" = 7f454c46 ] || continue
    id=$(readelf -n "$file" | sed -n 's/^ *Build ID: *//p')
    [ -n "$id" ] || { echo "finish_debs.sh: $file has no build-id" >&2; exit 1; }
    dir=$debug/usr/lib/debug/.build-id/$(echo "$id" | cut -c1-2)
    mkdir -p "$dir"
    objcopy --only-keep-debug --compress-debug-sections "$file" "$dir/$(echo "$id" | cut -c3-).debug"
    chmod 0644 "$dir/$(echo "$id" | cut -c3-).debug"
    case "$file" in
      *.so | *.so.*) strip --remove-section=.comment --remove-section=.note --strip-unneeded "$file" ;;
      *) strip --remove-section=.comment --remove-section=.note "$file" ;;
    esac
    ids="$ids $id"
  done
  set_field Installed-Size "$(installed_size "$tree")" "$control"
  md5sums "$tree"
  build "$tree" "$deb"

  [ -n "$ids" ] || continue
  mkdir -p "$debug/DEBIAN" "$debug/usr/share/doc"
  ln -s "$package" "$debug/usr/share/doc/$package-dbgsym"
  cat >"$debug/DEBIAN/control" <<EOF
Package: $package-dbgsym
Source: $package
Version: $version
Auto-Built-Package: debug-symbols
Architecture: $arch
Multi-Arch: same
Maintainer: $maintainer
Installed-Size: $(installed_size "$debug")
Depends: $package (= $version)
Section: debug
Priority: optional
Description: debug symbols for $package
Build-Ids:$(echo "$ids" | tr ' ' '\n' | LC_ALL=C sort | tr '\n' ' ' | sed 's/ $//')
EOF
  md5sums "$debug"
  build "$debug" "$out/${package}-dbgsym_${version}_${arch}.deb"
done
