#!/bin/sh
# Installs the build tree into a scratch prefix that holds a space, checks
# the run paths of what it installed, then builds and runs the consumer
# program twice: through the installed CMake packages, and with the README's
# pkg-config line, whose run path must lead to the libraries at run time.
# Usage: build_consumer.sh <build dir> <scratch dir>
set -eu
build=$1
scratch=$2
here=$(cd "$(dirname "$0")" && pwd)
prefix="$scratch/sdk prefix"
rm -rf "$scratch"
cmake --install "$build" --prefix "$prefix" >/dev/null
# Installed programs and libraries find the libraries beside their own
# folder, and nowhere else.
find "$prefix" -type f \( -path '*/bin/*' -o -name 'lib*.so.*' \) | while read -r file; do
  readelf -d "$file" | grep -qF 'Library runpath: [$ORIGIN/../lib]' || {
    echo "$file: run path is not \$ORIGIN/../lib" >&2
    exit 1
  }
done
cmake -S "$here/consumer" -B "$scratch/consumer" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$scratch/consumer" >/dev/null
"$scratch/consumer/consumer"
# The pkg-config files lead to the same libraries.
PKG_CONFIG_PATH=$(dirname "$(find "$prefix" -name selvit.pc)")
export PKG_CONFIG_PATH
pkg-config --exists --print-errors "selvit = 7.5.0" "korvan = 7.3.0"
cd "$scratch"
cp "$here/consumer/main.c" app.c
eval "cc app.c -o app $(pkg-config --cflags --libs selvit korvan) -Wl,-rpath,$(pkg-config --variable=libdir selvit)"
./app
