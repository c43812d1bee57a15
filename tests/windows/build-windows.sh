#!/bin/sh
# Cross-builds the core's tests for 64-bit Windows with mingw-w64, GoogleTest from Debian's sources,
# and compiles the program's resource script, which proves the icon and version record valid.
# The core optimised (-O1, as a shipped build is; its tests and GoogleTest unoptimised) and without
# debug information: nobody debugs this build, and leaving it out halves the time the cross
# compiler takes.
# Usage: build-windows.sh SOURCE_DIR BUILD_DIR WINDRES
set -eu
usage='usage: build-windows.sh SOURCE_DIR BUILD_DIR WINDRES'
src=${1:?$usage}
work=${2:?$usage}
windres=${3:?$usage}

set --
command -v ninja >/dev/null 2>&1 && set -- "$@" -G Ninja
command -v ccache >/dev/null 2>&1 &&
  set -- "$@" -DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache
cmake -S "$src" -B "$work" "$@" -DCMAKE_TOOLCHAIN_FILE="$src/cmake/mingw-w64.cmake" \
  -DCMAKE_BUILD_TYPE= -DCMAKE_CXX_FLAGS=-O1 -DCMAKE_C_FLAGS=-O1 \
  -DVANTREL_GUI=OFF -DBUILD_TESTING=ON -DVANTREL_WERROR=ON >/dev/null
cmake --build "$work" --target vantrel_core core_tests reg_dump readiness_responder vantrel-report gnuplot_standin -j2

res=$src/src/vantrel/resources
"$windres" -I "$res" -O coff "$res/vantrel.rc" -o "$work/vantrel.res.o"
echo "Windows core, tests, vantrel-report and resources built in $work"
