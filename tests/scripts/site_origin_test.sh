#!/usr/bin/env bash
# The site origin a build is made for, as the build scripts take it.
set -u
. "$(dirname "$0")/../../scripts/site-origin.sh"
failures=0
expect() {
  local given="$1" wanted="$2" got
  got="$(site_origin "$given" 2>/dev/null)" || got="refused"
  if [ "$got" != "$wanted" ]; then
    echo "site_origin '$given': wanted '$wanted', got '$got'"
    failures=$((failures + 1))
  fi
}
expect "https://listing.example.co.jp" "https://listing.example.co.jp"
expect "https://listing.example.co.jp/" "https://listing.example.co.jp"
expect "http://127.0.0.1:8765/" "http://127.0.0.1:8765"
expect "https://[::1]:443" "https://[::1]:443"
expect "https://listing.example.co.jp//" "refused"
expect "https://listing.example.co.jp/mypage" "refused"
expect "ftp://listing.example.co.jp" "refused"
expect "https://your-listing-site" "refused"
expect "https://Your-Listing-Site/" "refused"
expect "https://listing-site.example" "refused"
expect "https://shop.example" "refused"
expect "https://your.site.jp" "refused"
exit "$failures"
