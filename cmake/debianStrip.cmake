# CPack pre-build script: strips the staged programs as dh_strip does, symbols and the .comment and
# .note sections, which a packaged program has no use for.
file(GLOB_RECURSE programs LIST_DIRECTORIES false "${CPACK_TEMPORARY_DIRECTORY}/*")
list(FILTER programs INCLUDE REGEX "/bin/[^/]+$")
if(NOT programs)
  message(FATAL_ERROR "no program staged under ${CPACK_TEMPORARY_DIRECTORY}")
endif()
find_program(stripProgram NAMES strip REQUIRED)
foreach(program IN LISTS programs)
  execute_process(COMMAND ${stripProgram} --strip-all --remove-section=.comment --remove-section=.note ${program}
    COMMAND_ERROR_IS_FATAL ANY)
endforeach()
