#!/usr/bin/env bash
# Builds the libraries the tool needs for 64-bit Windows that Debian does
# not package for MinGW-w64, from Debian's own sources, once: libcurl
# (HTTPS through Windows' own Schannel, so the system's certificates),
# libzip (against Debian's MinGW zlib), SQLite and the nlohmann JSON
# headers. The
# result is one prefix cached outside the work tree, keyed by the source
# versions and the options below. Prints the prefix on its last line.
# With --cached-only it builds nothing and fails (status 3) when the
# prefix is not there yet. With --curl-only it builds libcurl alone, in a
# prefix of its own (or names the whole prefix, where that is built): all
# that the tests of the layers below Qt need (the mail's TLS under Wine).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/setup.sh" debian-packages-windows.txt
. "$root/scripts/debian-source.sh"
. "$root/scripts/build-log.sh"

common=(-G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=OFF -DBUILD_TESTING=OFF)
curl_options=(
  -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DCURL_USE_LIBSSH2=OFF -DCURL_USE_LIBPSL=OFF
  -DUSE_LIBIDN2=OFF -DUSE_NGHTTP2=OFF -DCURL_ZLIB=OFF -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF
  -DCURL_DISABLE_FTP=ON -DCURL_DISABLE_FILE=ON -DCURL_DISABLE_TELNET=ON -DCURL_DISABLE_DICT=ON -DCURL_DISABLE_TFTP=ON
  -DCURL_DISABLE_GOPHER=ON -DCURL_DISABLE_IMAP=ON -DCURL_DISABLE_POP3=ON -DCURL_DISABLE_RTSP=ON -DCURL_DISABLE_MQTT=ON
  -DCURL_DISABLE_SMB=ON -DCURL_DISABLE_LDAP=ON -DCURL_DISABLE_LDAPS=ON
  -DENABLE_UNICODE=ON -DENABLE_MANUAL=OFF -DBUILD_CURL_EXE=OFF
  -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none
)
zip_options=(
  -DENABLE_COMMONCRYPTO=OFF -DENABLE_GNUTLS=OFF -DENABLE_MBEDTLS=OFF -DENABLE_OPENSSL=OFF
  -DENABLE_WINDOWS_CRYPTO=OFF -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF
  -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF
  # The static zlib: the import library would leave a zlib1.dll to ship.
  -DZLIB_LIBRARY=/usr/x86_64-w64-mingw32/lib/libz.a -DZLIB_INCLUDE_DIR=/usr/x86_64-w64-mingw32/include
)
json_options=(-DJSON_BuildTests=OFF -DJSON_Install=ON)
# No extensions loaded from files, no double-quoted string literals.
sqlite_flags=(-O2 -DSQLITE_THREADSAFE=1 -DSQLITE_OMIT_LOAD_EXTENSION -DSQLITE_DQS=0 -DSQLITE_ENABLE_FTS5)

curl_version="$(installed_version libcurl4-openssl-dev)"
zip_version="$(installed_version libzip-dev)"
json_version="$(installed_version nlohmann-json3-dev)"
zlib_version="$(installed_version libz-mingw-w64-dev)"
sqlite_version="$(installed_version libsqlite3-dev)"
boost_version="$(installed_version libboost-dev)"
key="$(printf '%s\n' "$curl_version" "$zip_version" "$json_version" "$zlib_version" "$sqlite_version" "$boost_version" \
  "${common[@]}" "${curl_options[@]}" "${zip_options[@]}" "${json_options[@]}" "${sqlite_flags[@]}" \
  "$(sha256sum < "$root/cmake/mingw-w64.cmake")" | sha256sum | cut -c1-12)"
cache="${XDG_CACHE_HOME:-$HOME/.cache}/osvenka/windows-deps"
prefix="$cache/deps-$key"
mode="${1:-}"
if [ "$mode" = "--curl-only" ] && [ ! -f "$prefix/.complete" ]; then
  key="$(printf '%s\n' "$curl_version" "${common[@]}" "${curl_options[@]}" \
    "$(sha256sum < "$root/cmake/mingw-w64.cmake")" | sha256sum | cut -c1-12)"
  prefix="$cache/curl-$key"
fi
if [ -f "$prefix/.complete" ]; then
  echo "$prefix"
  exit 0
fi
# --cached-only: only tell whether it is built (status 3: it is not).
[ "$mode" != "--cached-only" ] || exit 3

take_build_lock "$cache/.lock-$key"
if [ -f "$prefix/.complete" ]; then  # built by the build this one waited for
  echo "$prefix"
  exit 0
fi
work="$cache/work-$key"
log="$cache/logs/deps-$key.log"
mkdir -p "$work"
mkdir -p "$(dirname "$log")"
: >"$log"
fetch() {
  local package="$1" version="$2"
  if [ ! -d "$work/$package" ]; then
    rm -rf "$work/$package.new"
    echo "== Fetching Debian's $package $version source" >&2
    debian_source "$package" "$version" "$work/$package.new"
    mv "$work/$package.new" "$work/$package"
  fi
}
build() {
  local package="$1" version="$2"
  shift 2
  fetch "$package" "$version"
  run_logged "$log" "Configuring $package" cmake -S "$work/$package" -B "$work/$package-build" "${common[@]}" \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" -DOSVENKA_WINDOWS_PREFIXES="$prefix" \
    -DCMAKE_INSTALL_PREFIX="$prefix" "$@"
  run_logged "$log" "Building $package for Windows" cmake --build "$work/$package-build" -j"$(nproc)"
  run_logged "$log" "Installing $package" cmake --install "$work/$package-build"
}
build curl "$curl_version" "${curl_options[@]}"
if [ "$mode" = "--curl-only" ]; then
  touch "$prefix/.complete"
  rm -rf "$work"
  echo "$prefix"
  exit 0
fi
build nlohmann-json3 "$json_version" "${json_options[@]}"
build libzip "$zip_version" "${zip_options[@]}"
# SQLite's source tree makes its one-file form (sqlite3.c) with tools it
# builds and runs here, then that file is compiled for Windows.
build_sqlite() {
  fetch sqlite3 "$sqlite_version"
  local dir="$work/sqlite3-build"
  mkdir -p "$dir"
  run_logged "$log" "Configuring sqlite3" bash -c 'cd "$1" && "$2/configure" --disable-tcl' _ "$dir" "$work/sqlite3"
  run_logged "$log" "Making sqlite3.c" make -C "$dir" sqlite3.c
  run_logged "$log" "Building sqlite3 for Windows" x86_64-w64-mingw32-gcc-posix "${sqlite_flags[@]}" \
    -c "$dir/sqlite3.c" -o "$dir/sqlite3.o"
  mkdir -p "$prefix/lib" "$prefix/include"
  rm -f "$prefix/lib/libsqlite3.a"
  x86_64-w64-mingw32-ar rcs "$prefix/lib/libsqlite3.a" "$dir/sqlite3.o"
  cp "$dir/sqlite3.h" "$work/sqlite3/src/sqlite3ext.h" "$prefix/include/"
}
build_sqlite
# Boost's headers as Debian ships them: Beast and Asio, for the DevTools
# socket, are header-only and build for Windows as they are.
mkdir -p "$prefix/include"
rm -rf "$prefix/include/boost"
cp -r /usr/include/boost "$prefix/include/boost"
touch "$prefix/.complete"
rm -rf "$work"
echo "$prefix"
