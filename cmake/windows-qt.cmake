# The whole program for 64-bit Windows: mingw-w64 (posix threads) and the Qt that
# packaging/windows/build-qt.sh built from Debian's source, with Debian's own Qt of the same
# version as the host tools (moc, rcc, uic). VANTREL_WINDOWS_QT names that Qt's folder; by default
# it is the one build-qt.sh reports for the current options.
include(${CMAKE_CURRENT_LIST_DIR}/../packaging/windows/mingw-qt.cmake)

if(NOT VANTREL_WINDOWS_QT)
  set(VANTREL_WINDOWS_QT "$ENV{VANTREL_WINDOWS_QT}")
endif()
if(NOT VANTREL_WINDOWS_QT)
  execute_process(COMMAND ${CMAKE_CURRENT_LIST_DIR}/../packaging/windows/build-qt.sh --prefix
                  OUTPUT_VARIABLE VANTREL_WINDOWS_QT OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "packaging/windows/build-qt.sh --prefix failed: cannot tell where Qt for Windows is")
  endif()
endif()
if(NOT EXISTS "${VANTREL_WINDOWS_QT}/.complete")
  message(FATAL_ERROR "No Qt for Windows in ${VANTREL_WINDOWS_QT}: build it first with "
                      "./run windows-qt (about half an hour of two idle cores)")
endif()
# Kept in the cache, and handed to the compiler checks, which read this file again.
set(VANTREL_WINDOWS_QT "${VANTREL_WINDOWS_QT}" CACHE PATH "Qt for Windows (build-qt.sh)")
set(ENV{VANTREL_WINDOWS_QT} "${VANTREL_WINDOWS_QT}")

list(APPEND CMAKE_FIND_ROOT_PATH ${VANTREL_WINDOWS_QT})
list(APPEND CMAKE_PREFIX_PATH ${VANTREL_WINDOWS_QT})
set(QT_HOST_PATH /usr CACHE PATH "" FORCE)
set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake CACHE PATH "" FORCE)

# -O2, as the Linux builds: GCC 12 at -O3 warns falsely of overlapping copies inside std::string
# (-Wrestrict), and the program gains nothing from -O3.
set(CMAKE_CXX_FLAGS_RELEASE "-O2 -DNDEBUG" CACHE STRING "" FORCE)
set(CMAKE_C_FLAGS_RELEASE "-O2 -DNDEBUG" CACHE STRING "" FORCE)
