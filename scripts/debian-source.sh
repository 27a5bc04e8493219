# Sourced by the Windows build scripts: fetches the Debian source of a
# package, patched as Debian ships it, from the machine's own mirror.
# debian_source PACKAGE VERSION DEST: unpacks into DEST (a new folder).
debian_source() {
  local package="$1" version="$2" dest="$3"
  # Source packages come from the same mirror and suites as the binary ones.
  if ! apt-get source --print-uris "$package" >/dev/null 2>&1; then
    local sudo_cmd=()
    [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
    if [ -f /etc/apt/sources.list.d/debian.sources ]; then
      sed -e 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources |
        "${sudo_cmd[@]}" tee /etc/apt/sources.list.d/osvenka-deb-src.sources >/dev/null
    else
      grep -h '^deb ' /etc/apt/sources.list | sed 's/^deb /deb-src /' |
        "${sudo_cmd[@]}" tee /etc/apt/sources.list.d/osvenka-deb-src.list >/dev/null
    fi
    "${sudo_cmd[@]}" apt-get update
  fi
  local fetch="$dest.fetch"
  rm -rf "$fetch" "$dest" && mkdir -p "$fetch"
  (cd "$fetch" && apt-get source "$package=$version")
  mv "$fetch/$package"-*/ "$dest"
  rm -rf "$fetch"
}

# The version of the source package behind an installed binary package.
installed_version() {
  dpkg-query -W -f='${Version}' "$1" | sed 's/+b[0-9]*$//'
}
