# Reads the manual page PAGE with groff's man macros and every warning on; fails on any output.
#   cmake -DGROFF=groff -DPAGE=meshfill.1 -P RoffCheck.cmake
execute_process(COMMAND ${GROFF} -man -ww -z ${PAGE}
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT status EQUAL 0 OR NOT out STREQUAL "")
  message(FATAL_ERROR "groff -man -ww on ${PAGE} (status ${status}):\n${out}")
endif()
