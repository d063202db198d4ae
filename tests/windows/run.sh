#!/usr/bin/env bash
# Builds the Windows platform layer and its tests with MinGW-w64 and runs them under Wine, in a fresh
# Wine prefix made for this run.
#   run.sh BUILD_DIR VERSION [gtest arguments...]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="$(realpath -m "$1")"
version="$2"
shift 2

for tool in x86_64-w64-mingw32-g++-posix x86_64-w64-mingw32-windres wine wineboot wineserver; do
  if ! command -v "$tool" >/dev/null; then
    echo "windows tests: $tool is missing (scripts/install-deps installs it)" >&2
    exit 1
  fi
done

cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" -DQUILLON_VERSION="$version" >/dev/null
cmake --build "$build" --parallel 2

# Headless, quiet, and without the Mono and Gecko installers that a new prefix would offer.
unset DISPLAY WAYLAND_DISPLAY
export WINEPREFIX="$build/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=win64
rm -rf "$WINEPREFIX"
stop_wine() { wineserver -k 2>/dev/null || true; wineserver -w 2>/dev/null || true; }
trap stop_wine EXIT
wineboot -i >/dev/null 2>&1
wineserver -w

# What the file system under the prefix offers, for the free-space test to compare with.
export QUILLON_TEST_FREE_BYTES=$(( $(stat -f -c '%a * %S' "$WINEPREFIX") ))
wine "$build/windows_platform_tests.exe" "$@"
