# Run after a test executable is built: lists its GoogleTest suites into a
# CMake file that its CTest registration includes.
# In: EXE (the executable), OUT (the file to write).
execute_process(COMMAND "${EXE}" --gtest_list_tests
                OUTPUT_VARIABLE _out ERROR_VARIABLE _err RESULT_VARIABLE _rc TIMEOUT 60)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "${EXE} --gtest_list_tests failed (${_rc}):\n${_out}\n${_err}")
endif()
string(REPLACE "\n" ";" _lines "${_out}")
set(_suites "")
foreach(_line IN LISTS _lines)
  # A suite line starts in the first column and its name ends with a dot; a
  # typed or parameterised suite's line carries a comment after it.
  if(_line MATCHES "^([^ #][^ ]*)\\.( .*)?$")
    list(APPEND _suites "${CMAKE_MATCH_1}")
  endif()
endforeach()
file(WRITE "${OUT}" "set(ZAN_SUITES \"${_suites}\")\n")
