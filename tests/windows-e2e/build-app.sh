#!/bin/sh
# Builds the Windows program against the Qt that packaging/windows/build-qt.sh made, and packs the
# zip a user downloads.
# Usage: build-app.sh SOURCE_DIR BUILD_DIR OUT_DIR QT_DIR
set -eu
usage='usage: build-app.sh SOURCE_DIR BUILD_DIR OUT_DIR QT_DIR'
src=${1:?$usage}
work=${2:?$usage}
out=${3:?$usage}
qt=${4:?$usage}

set --
command -v ccache >/dev/null 2>&1 &&
  set -- -DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache
cmake -S "$src" -B "$work" -G Ninja "$@" -DCMAKE_TOOLCHAIN_FILE="$src/cmake/windows-qt.cmake" \
  -DVANTREL_WINDOWS_QT="$qt" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DVANTREL_WERROR=ON >/dev/null
cmake --build "$work" -j2
"$src/packaging/windows/package-windows.sh" "$work" "$qt" "$out"
