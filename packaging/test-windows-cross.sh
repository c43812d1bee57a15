#!/bin/sh
# Cross-compiles the pure core for 64-bit Windows with mingw-w64 (so the *_win.cpp sources are
# built) and compiles the Windows resource script, which proves the icon and version record valid.
# Usage: test-windows-cross.sh SOURCE_DIR WORK_DIR WINDRES
set -eu
src=${1:?usage: test-windows-cross.sh SOURCE_DIR WORK_DIR WINDRES}
work=${2:?usage: test-windows-cross.sh SOURCE_DIR WORK_DIR WINDRES}
windres=${3:?usage: test-windows-cross.sh SOURCE_DIR WORK_DIR WINDRES}

generator=
if command -v ninja >/dev/null 2>&1; then
  generator="-G Ninja"
fi
# shellcheck disable=SC2086  # the generator is one or no argument pair
cmake -S "$src" -B "$work" $generator -DCMAKE_TOOLCHAIN_FILE="$src/cmake/mingw-w64.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DVANTREL_GUI=OFF -DBUILD_TESTING=OFF -DVANTREL_WERROR=ON
cmake --build "$work" --target vantrel_core -j2

res=$src/src/vantrel/resources
"$windres" -I "$res" -O coff "$res/vantrel.rc" -o "$work/vantrel.res.o"
echo "Windows core and resources built in $work"
