# A booted Debian 12 system container for the package test, sourced by package_test.sh.
#
#   container_prepare DIR DEB...   makes (or brings up to date) the cached root under DIR:
#                                  debootstrap from the machine's own Debian mirror, the
#                                  machine's Debian sources, i386 enabled, lintian and curl,
#                                  and in apt's cache every package that installing DEB...
#                                  with apt brings (the container has no network)
#   container_boot DIR RUN         copies the cached root to RUN and boots it with
#                                  systemd-nspawn -b --keep-unit --register=no --private-network
#   container_run CMD...           runs CMD as root in the booted container (nsenter)
#   container_stop                 powers it off (bounded), then deletes RUN
#
# systemd-nspawn comes unpacked from the systemd-container package of the machine's own
# systemd version (or the archive's newest, with its library), debootstrap from its package:
# nothing is installed on the machine.
# Functions return non-zero with a line on standard error when something cannot be done.

container_release=bookworm
container_pid=
container_nspawn=
container_run_root=

container_say() { echo "container: $*" >&2; }

# The machine's Debian archive for a suite, as apt sees the machine's sources.
container_mirrors() {
  apt-get indextargets --format '$(REPO_URI) $(RELEASE)' 'Target-Of: deb' 'Created-By: Packages' |
    awk -v release="$container_release" '$2 == release || index($2, release "-") == 1' | sort -u
}

container_tools() {
  local dir=$1/tools version work
  version=$(dpkg-query -W -f '${Version}' systemd 2>/dev/null) || version=none
  if [ -x "$dir/usr/bin/systemd-nspawn" ] && [ "$(cat "$dir/VERSION" 2>/dev/null)" = "$version" ]; then
    return 0
  fi
  work=$(mktemp -d "${TMPDIR:-/tmp}/container-tools.XXXXXX")
  # apt downloads as its own user where it can: the folder is that user's.
  ! getent passwd _apt >/dev/null || chown _apt "$work"
  # The machine's own systemd version, which uses the machine's systemd library; where the
  # machine has none, or the archive no longer has its version: the newest, with its own
  # library beside it, found through LD_LIBRARY_PATH.
  if ! (cd "$work" && apt-get -q download "systemd-container=$version" debootstrap) \
       >"$work/log" 2>&1 &&
     ! (cd "$work" && rm -f ./*.deb &&
        apt-get -q download systemd-container libsystemd-shared debootstrap) >>"$work/log" 2>&1; then
    cat "$work/log" >&2
    container_say "cannot download systemd-container and debootstrap"
    rm -rf "$work"
    return 1
  fi
  rm -rf "$dir"
  mkdir -p "$dir"
  for deb in "$work"/*.deb; do dpkg-deb -x "$deb" "$dir"; done
  printf '%s\n' "$version" >"$dir/VERSION"
  rm -rf "$work"
}

# Runs CMD in the cached root, not booted, with the machine's network (to fetch packages).
container_chroot() {
  local root=$1
  shift
  LD_LIBRARY_PATH=$container_tools_dir/usr/lib/x86_64-linux-gnu/systemd \
    "$container_tools_dir/usr/bin/systemd-nspawn" -q --register=no --keep-unit -D "$root" \
    --setenv=DEBIAN_FRONTEND=noninteractive "$@" </dev/null
}

container_prepare() {
  local dir=$1 root mirror stamp wanted
  shift
  container_tools_dir=$dir/tools
  container_tools "$dir" || return 1
  root=$dir/root-$container_release
  mirror=$(container_mirrors | awk -v release="$container_release" '$2 == release { print $1; exit }')
  [ -n "$mirror" ] || {
    container_say "the machine's apt sources have no Debian $container_release to debootstrap from"
    return 1
  }
  if [ ! -f "$root/.complete" ]; then
    rm -rf "$root"
    mkdir -p "$dir"
    container_say "debootstrap $container_release from $mirror into $root (once; cached)"
    if ! DEBOOTSTRAP_DIR=$container_tools_dir/usr/share/debootstrap \
         "$container_tools_dir/usr/sbin/debootstrap" --variant=minbase \
         --include=systemd,systemd-sysv,dbus,curl,ca-certificates,procps \
         "$container_release" "$root" "$mirror" >"$dir/debootstrap.log" 2>&1; then
      tail -n 20 "$dir/debootstrap.log" >&2
      container_say "debootstrap failed (log: $dir/debootstrap.log)"
      return 1
    fi
    # The machine's own Debian sources, in place of debootstrap's one line.
    rm -f "$root/etc/apt/sources.list"
    container_mirrors | while read -r uri suite; do
      printf 'Types: deb\nURIs: %s\nSuites: %s\nComponents: main\n' "$uri" "$suite"
      printf 'Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg\n\n'
    done >"$root/etc/apt/sources.list.d/debian.sources"
    printf 'kvpkg\n' >"$root/etc/hostname"
    # Offline, the daily apt jobs could only hold the lock the test needs.
    for timer in apt-daily.timer apt-daily-upgrade.timer; do
      ln -sf /dev/null "$root/etc/systemd/system/$timer"
    done
    rm -f "$root"/var/cache/apt/archives/*.deb
    if ! container_chroot "$root" sh -ec 'dpkg --add-architecture i386; apt-get -q update
          apt-get -q install -y --no-install-recommends lintian; apt-get clean' >"$dir/tools.log" 2>&1; then
      tail -n 20 "$dir/tools.log" >&2
      container_say "cannot install lintian in the container (log: $dir/tools.log)"
      return 1
    fi
    touch "$root/.complete"
  fi
  # What the packages bring, in apt's cache; again whenever their dependencies change.
  wanted=$(for deb in "$@"; do
             printf '%s %s %s\n' "$(dpkg-deb -f "$deb" Architecture)" \
               "$(dpkg-deb -f "$deb" Depends)" "$(dpkg-deb -f "$deb" Recommends)"
           done | sort -u)
  stamp=$root/.downloaded
  if [ "$(cat "$stamp" 2>/dev/null)" != "$wanted" ]; then
    container_say "downloading what the packages bring into the container's apt cache"
    rm -rf "$root/srv/download"
    mkdir -p "$root/srv/download"
    cp "$@" "$root/srv/download/"
    if ! container_chroot "$root" sh -ec 'apt-get -q update
          apt-get -q install -y --download-only /srv/download/*.deb' >"$dir/download.log" 2>&1; then
      tail -n 20 "$dir/download.log" >&2
      container_say "cannot download the packages' dependencies (log: $dir/download.log)"
      return 1
    fi
    rm -rf "$root/srv/download"
    printf '%s\n' "$wanted" >"$stamp"
  fi
  container_root=$root
}

container_boot() {
  local root=$1 run=$2 try state
  container_run_root=$run
  rm -rf "$run"
  cp -a "$root" "$run"
  LD_LIBRARY_PATH=$container_tools_dir/usr/lib/x86_64-linux-gnu/systemd \
    "$container_tools_dir/usr/bin/systemd-nspawn" -q -b --keep-unit --register=no \
    --private-network -D "$run" -M "kvpkg$$" </dev/null >"$run.console" 2>&1 &
  container_nspawn=$!
  # The container's systemd: nspawn's child that is PID 1 of a namespace of its own (nspawn
  # forks a short-lived helper first).
  container_pid=
  for try in $(seq 200); do
    for child in $(cat "/proc/$container_nspawn/task/$container_nspawn/children" 2>/dev/null); do
      if awk '$1 == "NSpid:" && NF > 2 && $NF == 1 { found = 1 } END { exit !found }' \
           "/proc/$child/status" 2>/dev/null; then
        container_pid=$child
      fi
    done
    [ -z "$container_pid" ] || break
    kill -0 "$container_nspawn" 2>/dev/null || break
    sleep 0.1
  done
  if [ -z "$container_pid" ]; then
    tail -n 20 "$run.console" >&2
    container_say "systemd-nspawn did not start the container's systemd"
    return 1
  fi
  # Until its systemd answers at all, then until it has finished booting (bounded). PID 1 is
  # nspawn's own child until it executes systemd: asked before, systemctl says "offline".
  for try in $(seq 240); do
    state=$(timeout 120 nsenter -t "$container_pid" -a systemctl is-system-running --wait 2>&1) || true
    case "$state" in
      running|degraded) return 0 ;;
      *"Failed to connect to bus"* | offline)
        kill -0 "$container_nspawn" 2>/dev/null && sleep 0.5 && continue ;;
    esac
    break
  done
  tail -n 30 "$run.console" >&2
  container_say "the container did not boot: its systemd says '$state'"
  return 1
}

container_run() {
  nsenter -t "$container_pid" -a env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    HOME=/root LANG=C.UTF-8 TERM=dumb DEBIAN_FRONTEND=noninteractive "$@"
}

container_stop() {
  [ -n "$container_nspawn" ] || return 0
  # SIGTERM: nspawn asks the container's systemd to power off.
  kill -TERM "$container_nspawn" 2>/dev/null
  timeout 60 tail --pid "$container_nspawn" -f /dev/null || kill -KILL "$container_nspawn" 2>/dev/null
  wait "$container_nspawn" 2>/dev/null
  container_nspawn=
  container_pid=
  [ -z "$container_run_root" ] || rm -rf "$container_run_root" "$container_run_root.console"
}
