# Formats the manual page PAGE with GROFF and fails on any warning.
# Run as: cmake -DGROFF=... -DPAGE=... -P LintManualPage.cmake
execute_process(
  COMMAND ${GROFF} -ww -z -man ${PAGE}
  RESULT_VARIABLE status
  OUTPUT_VARIABLE out
  ERROR_VARIABLE err)
if(NOT status EQUAL 0 OR NOT out STREQUAL "" OR NOT err STREQUAL "")
  message(FATAL_ERROR "groff -ww -z -man ${PAGE} (status ${status}):\n${out}${err}")
endif()
