# Sourced by the build scripts: checks the listing site's origin that a
# build is made for. site_origin ORIGIN prints it as it is built in — the
# slash a browser's address bar puts after the host dropped — and fails,
# saying why, for anything but "https://host" or "http://host" with an
# optional port, and for the placeholder names that no real site has.
site_origin() {
  local origin="${1%/}" host
  if ! [[ "$origin" =~ ^https?://([A-Za-z0-9._-]+|\[[0-9A-Fa-f:.]+\])(:[0-9]{1,5})?$ ]]; then
    echo "The site origin must be the scheme, host and optional port of the listing site, such as" \
      "https://listing.example.co.jp, without a path: $1" >&2
    return 1
  fi
  host="${BASH_REMATCH[1],,}"
  case "$host" in
    *.example | example | *.invalid | invalid | *.test | *.localhost | listing-site.example | \
    your-* | your_* | your.* | *.your-* | my-listing-site | listing-site)
      echo "The site origin names a placeholder host ($host) that no real site has: $1" >&2
      return 1 ;;
  esac
  printf '%s\n' "$origin"
}
