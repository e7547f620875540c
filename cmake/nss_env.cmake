# kovalumo_nss_env(OUT [PASSWD file GROUP file])
# Sets OUT to the environment (NAME=VALUE list, for env(1)) that runs a program of this build's
# architecture under nss_wrapper with the given user database, by default the tests' own, and
# NSS_WRAPPER_LIB to the wrapper's library. The facts live in scripts/nss-env, which the scripts
# use too.
set(KOVALUMO_NSS_ENV_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/../scripts/nss-env)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${KOVALUMO_NSS_ENV_SCRIPT})

function(kovalumo_nss_env out)
  cmake_parse_arguments(N "" "PASSWD;GROUP" "" ${ARGN})
  set(command ${KOVALUMO_NSS_ENV_SCRIPT})
  if(CMAKE_LIBRARY_ARCHITECTURE)
    list(APPEND command --multiarch ${CMAKE_LIBRARY_ARCHITECTURE})
  endif()
  if(N_PASSWD OR N_GROUP)
    list(APPEND command ${N_PASSWD} ${N_GROUP})
  endif()
  execute_process(COMMAND ${command} OUTPUT_VARIABLE text ERROR_VARIABLE error
                  RESULT_VARIABLE failed OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(failed)
    message(FATAL_ERROR "scripts/nss-env failed: ${error}")
  endif()
  string(REPLACE "\n" ";" lines "${text}")
  foreach(line ${lines})
    if(line MATCHES "^LD_PRELOAD=(.*)$")
      set(NSS_WRAPPER_LIB ${CMAKE_MATCH_1} PARENT_SCOPE)
    endif()
  endforeach()
  set(${out} ${lines} PARENT_SCOPE)
endfunction()
