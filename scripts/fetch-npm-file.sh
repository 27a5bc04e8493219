#!/usr/bin/env bash
# Fetches one file of a package of the npm registry for the tests, once,
# into a cache outside the work tree, and prints its path on its last line:
#   fetch-npm-file.sh PACKAGE VERSION INTEGRITY FILE-IN-PACKAGE
# INTEGRITY is the registry's own value for that version (sha512, base64);
# the archive must match it before anything in it is used. Fails (status
# 3) when the registry cannot be reached.
set -euo pipefail
package="$1" version="$2" integrity="$3" inside="$4"
name="${package##*/}"
url="https://registry.npmjs.org/$package/-/$name-$version.tgz"

cache="${XDG_CACHE_HOME:-$HOME/.cache}/osvenka/npm/$name-$version"
file="$cache/$(basename "$inside")"
if [ -f "$file" ]; then
  echo "$file"
  exit 0
fi
mkdir -p "$cache"
work="$(mktemp -d "$cache/fetch.XXXXXX")"
trap 'rm -rf "$work"' EXIT
if ! curl -fsSL --retry 2 --connect-timeout 15 --max-time 300 -o "$work/package.tgz" "$url"; then
  echo "fetch-npm-file: could not download $url" >&2
  exit 3
fi
expected="$(printf '%s' "$integrity" | base64 -d | od -An -tx1 -v | tr -d ' \n')"
actual="$(sha512sum "$work/package.tgz" | cut -d' ' -f1)"
if [ "$expected" != "$actual" ]; then
  echo "fetch-npm-file: $url does not match its recorded checksum; not used" >&2
  exit 1
fi
tar -xzf "$work/package.tgz" -C "$work" "package/$inside"
mv "$work/package/$inside" "$file.part"
mv "$file.part" "$file"
echo "$file"
