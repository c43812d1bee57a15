#!/bin/sh
# Cross-builds the core's tests for 64-bit Windows with mingw-w64, GoogleTest from Debian's sources.
# Usage: build-windows.sh SOURCE_DIR BUILD_DIR
set -eu
src=${1:?usage: build-windows.sh SOURCE_DIR BUILD_DIR}
work=${2:?usage: build-windows.sh SOURCE_DIR BUILD_DIR}

set --
command -v ninja >/dev/null 2>&1 && set -- "$@" -G Ninja
command -v ccache >/dev/null 2>&1 &&
  set -- "$@" -DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache
cmake -S "$src" -B "$work" "$@" -DCMAKE_TOOLCHAIN_FILE="$src/cmake/mingw-w64.cmake" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANTREL_GUI=OFF -DBUILD_TESTING=ON -DVANTREL_WERROR=ON >/dev/null
cmake --build "$work" --target core_tests reg_dump -j2
