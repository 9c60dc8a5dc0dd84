#!/usr/bin/env bash
# Installs the build into a fresh prefix and builds a third program against it twice,
# with find_package(ZVKDevice) and with pkg-config, then runs both builds.
#   consumer.sh <build dir> <consumer source dir> <work dir>
#   ZVK_CONSUMER_CXXFLAGS=...   extra compiler flags for the consumer (the build's sanitizer)
set -euo pipefail
build_dir=$1 consumer_dir=$2 work=$3
flags=${ZVK_CONSUMER_CXXFLAGS:-}

rm -rf "$work"
prefix=$work/prefix
cmake --install "$build_dir" --prefix "$prefix" >/dev/null
libdir=$(dirname "$(find "$prefix" -name 'libZVKDevice.so.1' -print -quit)")

# The library carries a versioned SONAME and the usual link chain.
soname=$(objdump -p "$libdir/libZVKDevice.so.1" | awk '$1 == "SONAME" { print $2 }')
[ "$soname" = libZVKDevice.so.1 ] || { echo "consumer: SONAME is '$soname'" >&2; exit 1; }
[ "$(readlink "$libdir/libZVKDevice.so")" = libZVKDevice.so.1 ] || { echo "consumer: no development link" >&2; exit 1; }

echo "== find_package(ZVKDevice)"
# No CMAKE_CXX_STANDARD here: the package itself must ask for C++20.
cmake -S "$consumer_dir" -B "$work/with-cmake" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_CXX_FLAGS="$flags" >/dev/null
cmake --build "$work/with-cmake" >/dev/null
"$work/with-cmake/list-loops"

echo "== pkg-config zvkdevice"
export PKG_CONFIG_PATH=$libdir/pkgconfig
mkdir -p "$work/with-pkg-config"
# The package names the standard its headers need and leaves the flag to the consumer.
standard=$(pkg-config --variable=cxx_standard zvkdevice)
# shellcheck disable=SC2046,SC2086
c++ -std=c++"$standard" $flags -o "$work/with-pkg-config/list-loops" "$consumer_dir/list-loops.cpp" \
  $(pkg-config --cflags --libs zvkdevice)
LD_LIBRARY_PATH=$libdir "$work/with-pkg-config/list-loops"
