# Sourced by the build scripts: checks the listing site's origin that a
# build is made for. check_site_origin ORIGIN: fails, saying why, for
# anything but "https://host" or "http://host" with an optional port, and
# for the placeholder names that no real site has.
check_site_origin() {
  local origin="$1" host
  if ! [[ "$origin" =~ ^https?://([A-Za-z0-9._-]+|\[[0-9A-Fa-f:.]+\])(:[0-9]{1,5})?$ ]]; then
    echo "The site origin must be the scheme, host and optional port of the listing site, such as" \
      "https://listing.example.co.jp, without a path: $origin" >&2
    return 1
  fi
  host="${BASH_REMATCH[1],,}"
  case "$host" in
    *.example | example | *.invalid | invalid | *.test | *.localhost | listing-site.example)
      echo "The site origin names a placeholder host ($host) that no real site has: $origin" >&2
      return 1 ;;
  esac
}
