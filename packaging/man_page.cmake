# Writes a program's man page (lumo-host's, kovalumo-store's): TEMPLATE with @HELP@ (the
# program's help texts, each set as it prints) and the other @VARIABLES@ filled in.
#   cmake -DHOST=lumo-host -DTEMPLATE=lumo-host.1.in -DOUTPUT=lumo-host.1 -DVERSION=... \
#         -DSESSIONS_FILE=... -DENVIRONMENT_FILE=... -DSTORE_DIR=... -DUNIT=... -DACCOUNT=...
#         -DMAX_COUNT=... -DMAX_BYTES=... -P man_page.cmake

# One help text as a no-fill block: backslashes escaped, lines that start with a control
# character guarded, hyphens as minus signs so that options can be searched and copied.
function(help_block out)
  execute_process(COMMAND ${HOST} ${ARGN} --help OUTPUT_VARIABLE text RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${HOST} ${ARGN} --help failed (${status})")
  endif()
  string(REPLACE "\\" "\\e" text "${text}")
  string(REPLACE "-" "\\-" text "${text}")
  string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" text "${text}")
  set(${out} ".nf\n${text}.fi\n" PARENT_SCOPE)
endfunction()

help_block(HELP)
# COMMANDS: those whose own help follows the program's (a program whose help holds them all
# passes none). Without it, the commands as the program lists them: the lines after
# "commands:" up to a blank one, each a name two spaces in.
if(DEFINED COMMANDS)
  set(commands ${COMMANDS})
else()
  execute_process(COMMAND ${HOST} --help OUTPUT_VARIABLE usage COMMAND_ERROR_IS_FATAL ANY)
  string(REGEX REPLACE ".*\ncommands:\n" "" listed "${usage}")
  string(REGEX REPLACE "\n\n.*" "" listed "${listed}")
  string(REPLACE "\n" ";" lines "${listed}")
  set(commands)
  foreach(line ${lines})
    if(line MATCHES "^  ([a-z][a-z-]*) ")
      list(APPEND commands ${CMAKE_MATCH_1})
    endif()
  endforeach()
  if(NOT commands)
    message(FATAL_ERROR "${HOST} --help lists no commands")
  endif()
endif()
foreach(command ${commands})
  help_block(block ${command})
  string(APPEND HELP ".SS ${command}\n${block}")
endforeach()
configure_file(${TEMPLATE} ${OUTPUT} @ONLY)
