# Sourced by the Windows build scripts: fetches the Debian source of a
# package, patched as Debian ships it, from the machine's own mirror.
# debian_source PACKAGE VERSION DEST: unpacks into DEST (a new folder).
debian_source() {
  local package="$1" version="$2" dest="$3"
  # Source packages come from the same mirror and suites as the binary ones.
  if ! apt-get source --print-uris "$package=$version" >/dev/null 2>&1; then
    add_deb_src
  fi
  local fetch="$dest.fetch"
  rm -rf "$fetch" "$dest" && mkdir -p "$fetch"
  (cd "$fetch" && apt-get source "$package=$version")
  mv "$fetch/$package"-*/ "$dest"
  rm -rf "$fetch"
}

# Adds a deb-src entry for every deb entry of the machine's package sources:
# the deb822 files of Debian 12 and Ubuntu 24.04 (debian.sources,
# ubuntu.sources) and the one-line sources.list of older systems.
add_deb_src() {
  local sudo_cmd=() found=0 file
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  for file in /etc/apt/sources.list.d/*.sources; do
    [ -f "$file" ] || continue
    case "$file" in */osvenka-deb-src*) continue ;; esac
    grep -Eq '^Types:(.* )?deb( |$)' "$file" || continue
    # Only the deb entries, written again as deb-src; one file per source.
    sed -e 's/^Types:.*$/Types: deb-src/' "$file" |
      "${sudo_cmd[@]}" tee "/etc/apt/sources.list.d/osvenka-deb-src-$(basename "$file")" >/dev/null
    found=1
  done
  if [ "$found" -eq 0 ] && [ -f /etc/apt/sources.list ] && grep -q '^deb ' /etc/apt/sources.list; then
    grep -h '^deb ' /etc/apt/sources.list | sed 's/^deb /deb-src /' |
      "${sudo_cmd[@]}" tee /etc/apt/sources.list.d/osvenka-deb-src.list >/dev/null
    found=1
  fi
  if [ "$found" -eq 0 ]; then
    echo "Cannot fetch Debian source packages: this machine's package sources list no deb entry" \
      "(looked in /etc/apt/sources.list.d/*.sources and /etc/apt/sources.list) from which a deb-src entry" \
      "could be made. Add a deb-src entry for your mirror and run this again." >&2
    return 1
  fi
  "${sudo_cmd[@]}" apt-get update
}

# The version of the source package behind an installed binary package.
installed_version() {
  dpkg-query -W -f='${Version}' "$1" | sed 's/+b[0-9]*$//'
}
