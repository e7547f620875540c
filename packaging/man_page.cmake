# Writes the lumo-host man page: TEMPLATE with @HELP@ (the program's help texts, each set as
# it prints) and the other @VARIABLES@ filled in.
#   cmake -DHOST=lumo-host -DTEMPLATE=lumo-host.1.in -DOUTPUT=lumo-host.1 -DVERSION=... \
#         -DSESSIONS_FILE=... -DENVIRONMENT_FILE=... -DSTORE_DIR=... -DUNIT=... -P man_page.cmake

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
foreach(command tables call serve check-sessions)
  help_block(block ${command})
  string(APPEND HELP ".SS ${command}\n${block}")
endforeach()
configure_file(${TEMPLATE} ${OUTPUT} @ONLY)
