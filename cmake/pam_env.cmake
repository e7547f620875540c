# kovalumo_pam_env(OUT_PRELOAD OUT_PAM [SYSTEM_UNIX])
# Makes the tests' PAM service (pam_wrapper with pam_matrix and the demo passwords of
# tests/data/passwords; with SYSTEM_UNIX, the system's pam_unix) in this build's tests/pam (or
# tests/pam-unix), and sets OUT_PRELOAD to the LD_PRELOAD value that runs a program of this
# build's architecture under both wrappers, OUT_PAM to pam_wrapper's settings (a list of
# NAME=VALUE; the user database's are the test's own). The facts live in scripts/pam-env, which the scripts use too.
set(KOVALUMO_PAM_ENV_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/../scripts/pam-env)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${KOVALUMO_PAM_ENV_SCRIPT}
             ${CMAKE_CURRENT_LIST_DIR}/../tests/data/passwords)

function(kovalumo_pam_env out_preload out_pam)
  cmake_parse_arguments(P "SYSTEM_UNIX" "" "" ${ARGN})
  if(P_SYSTEM_UNIX)
    set(command ${KOVALUMO_PAM_ENV_SCRIPT} --service-dir ${PROJECT_BINARY_DIR}/tests/pam-unix
        --system-unix)
  else()
    set(command ${KOVALUMO_PAM_ENV_SCRIPT} --service-dir ${PROJECT_BINARY_DIR}/tests/pam)
  endif()
  if(CMAKE_LIBRARY_ARCHITECTURE)
    list(APPEND command --multiarch ${CMAKE_LIBRARY_ARCHITECTURE})
  endif()
  execute_process(COMMAND ${command} OUTPUT_VARIABLE text ERROR_VARIABLE error
                  RESULT_VARIABLE failed OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(failed)
    message(FATAL_ERROR "scripts/pam-env failed: ${error}")
  endif()
  string(REPLACE "\n" ";" lines "${text}")
  set(pam)
  foreach(line ${lines})
    if(line MATCHES "^LD_PRELOAD=(.*)$")
      set(${out_preload} ${CMAKE_MATCH_1} PARENT_SCOPE)
    elseif(NOT line MATCHES "^NSS_WRAPPER_")
      list(APPEND pam ${line})
    endif()
  endforeach()
  set(${out_pam} ${pam} PARENT_SCOPE)
endfunction()
