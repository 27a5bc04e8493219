# Sourced by the test scripts: configures and builds the Linux test tree
# in build-test, with the fake site's origin and the browser arguments the
# tests need. Extra arguments go to CMake.
# Chromium refuses to run as root without --no-sandbox; the tests pass it
# through the build setting, never the product's default.
browser_args="--disable-background-networking --disable-component-update --disable-sync --no-first-run --disable-dev-shm-usage"
[ "$(id -u)" -ne 0 ] || browser_args="--no-sandbox $browser_args"
site_origin="http://127.0.0.1:8765"

configure_test_build() {
  # Ninja builds the tree faster than make; a tree made before with make
  # keeps its generator, which CMake cannot change in place.
  local generator=(-G Ninja)
  if [ -f "$root/build-test/CMakeCache.txt" ] && ! grep -q '^CMAKE_GENERATOR:INTERNAL=Ninja$' "$root/build-test/CMakeCache.txt"; then
    generator=()
  fi
  cmake -S "$root" -B "$root/build-test" "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOSVENKA_BUILD_TESTS=ON -DOSVENKA_DEMO=OFF \
    -DOSVENKA_SITE_ORIGIN="$site_origin" -DOSVENKA_BROWSER_ARGS="$browser_args" "$@"
}
