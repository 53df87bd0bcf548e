# Warnings for every target of the project, on an interface target they link privately.
add_library(meshfill_warnings INTERFACE)
target_compile_options(meshfill_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wold-style-cast -Wcast-align
  -Woverloaded-virtual -Wconversion -Wsign-conversion -Wnull-dereference -Wdouble-promotion
  -Wformat=2 -Wimplicit-fallthrough -Wno-return-type-c-linkage)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  target_compile_options(meshfill_warnings INTERFACE -Wno-unknown-pragmas -Wno-attributes)
endif()
if(MESHFILL_WERROR)
  target_compile_options(meshfill_warnings INTERFACE -Werror)
endif()
