# Writes OUTPUT with Version (short revision) and Build (local time stamp, +hhmm zone) for the entry point.
# Outside a git checkout the revision is 0000000; the file is only rewritten when its text changes.
execute_process(COMMAND git -C ${SOURCE_DIR} rev-parse --short=7 HEAD
  OUTPUT_VARIABLE rev OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rc ERROR_QUIET)
if(NOT rc EQUAL 0 OR NOT rev MATCHES "^[0-9a-f]+$")
  set(rev "0000000")
endif()
string(SUBSTRING "${rev}" 0 7 rev)
execute_process(COMMAND date +%Y-%m-%dT%H:%M:%S%z
  OUTPUT_VARIABLE stamp OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rc ERROR_QUIET)
if(NOT rc EQUAL 0 OR NOT stamp MATCHES "^[0-9-]+T[0-9:]+[+-][0-9][0-9][0-9][0-9]$")
  string(TIMESTAMP stamp "%Y-%m-%dT%H:%M:%S+0000" UTC)
endif()
set(text "// Generated at build time.\n#include <string>\nextern const std::string Version = \"${rev}\";\nextern const std::string Build = \"${stamp}\";\n")
set(old "")
if(EXISTS ${OUTPUT})
  file(READ ${OUTPUT} old)
endif()
if(NOT old STREQUAL text)
  file(WRITE ${OUTPUT} "${text}")
endif()
