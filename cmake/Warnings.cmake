# Warnings for every target of the project, on an interface target they link privately.
add_library(meshfill_warnings INTERFACE)
target_compile_options(meshfill_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wold-style-cast -Wcast-align
  -Woverloaded-virtual -Wconversion -Wsign-conversion -Wdouble-promotion
  -Wformat=2 -Wimplicit-fallthrough)
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  # The module's entry points return the host's status class with C linkage, as the host
  # expects.
  target_compile_options(meshfill_warnings INTERFACE -Wno-return-type-c-linkage)
endif()
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  target_compile_options(meshfill_warnings INTERFACE -Wno-unknown-pragmas -Wno-attributes)
  # GCC 12 at -O3 reports overlapping copies inside libstdc++'s own string concatenation
  # (`"text" + std::to_string(n)`), which cannot overlap: a false positive of its -Wrestrict,
  # mended in GCC 13. Off for that compiler only, so that the default Release build stays clean
  # with warnings as errors.
  if(CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(meshfill_warnings INTERFACE -Wno-restrict)
  endif()
endif()
if(MESHFILL_WERROR)
  target_compile_options(meshfill_warnings INTERFACE -Werror)
endif()
