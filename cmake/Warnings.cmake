# Warnings are set per target through this interface library.
add_library(vantrel_warnings INTERFACE)
if(MSVC)
  target_compile_options(vantrel_warnings INTERFACE /W4)
else()
  target_compile_options(vantrel_warnings INTERFACE
    -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wold-style-cast
    -Wcast-align -Woverloaded-virtual -Wimplicit-fallthrough)
  if(VANTREL_WERROR)
    target_compile_options(vantrel_warnings INTERFACE -Werror)
  endif()
endif()
