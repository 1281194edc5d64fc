# Writes OUTPUT (roff) and OUTPUT.gz from the scdoc source INPUT, with @VERSION@ filled in and the
cmake_policy(VERSION 3.25)
# page dated EPOCH (seconds), so that the same source and commit give the same bytes.
file(READ ${INPUT} source)
string(REPLACE "@VERSION@" "${VERSION}" source "${source}")
file(WRITE ${OUTPUT}.scd "${source}")
set(ENV{SOURCE_DATE_EPOCH} "${EPOCH}")
execute_process(COMMAND ${SCDOC} INPUT_FILE ${OUTPUT}.scd OUTPUT_FILE ${OUTPUT}
  RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "scdoc failed on ${INPUT}: ${err}")
endif()
# scdoc drops the source's comments; the page names its licence in a roff comment of its own.
file(READ ${OUTPUT} page)
file(WRITE ${OUTPUT} ".\\\" SPDX-License-Identifier: Apache-2.0\n${page}")
execute_process(COMMAND gzip -9nc ${OUTPUT} OUTPUT_FILE ${OUTPUT}.gz RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "gzip failed on ${OUTPUT}")
endif()
