# Runs samplephotos into a fresh folder and checks the result; also that bad
# usage is refused with exit code 2. Variables: TOOL, CHECK, WORK.
file(REMOVE_RECURSE "${WORK}")

execute_process(COMMAND "${TOOL}" RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET)
if(NOT rc EQUAL 2)
  message(FATAL_ERROR "samplephotos without arguments: exit code ${rc}, expected 2")
endif()

execute_process(COMMAND "${TOOL}" --manifest "${WORK}/manifest.tsv" "${WORK}/样例 照片" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "samplephotos failed: exit code ${rc}")
endif()
foreach(f notes.txt thumbs/thumb_0001.jpg)
  if(NOT EXISTS "${WORK}/样例 照片/${f}")
    message(FATAL_ERROR "${f} was not written")
  endif()
endforeach()

execute_process(COMMAND "${CHECK}" "${WORK}/manifest.tsv" "${WORK}/样例 照片" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the written photos do not match the manifest")
endif()
