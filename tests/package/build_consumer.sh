#!/bin/sh
# Installs the build tree into a scratch prefix, then configures, builds and
# runs the consumer project against the installed CMake packages.
# Usage: build_consumer.sh <build dir> <scratch dir>
set -eu
build=$1
scratch=$2
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$scratch"
cmake --install "$build" --prefix "$scratch/prefix" >/dev/null
cmake -S "$here/consumer" -B "$scratch/consumer" -DCMAKE_PREFIX_PATH="$scratch/prefix" >/dev/null
cmake --build "$scratch/consumer" >/dev/null
"$scratch/consumer/consumer"
# The pkg-config files lead to the same libraries.
PKG_CONFIG_PATH=$(dirname "$(find "$scratch/prefix" -name selvit.pc)") \
  pkg-config --exists --print-errors "selvit = 7.5.0" "korvan = 7.3.0"
