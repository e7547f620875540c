# The compiler and linker flags that Debian builds its packages with (dpkg-buildflags, all its
# hardening: stack protector, fortify, format checks, relro and bind-now; the compiler makes PIE
# by default), for the package presets. The flags that map the build folder are left out: the
# build maps its own tree (-ffile-prefix-map above), whatever folder it is in.
execute_process(COMMAND dpkg-architecture -t ${CMAKE_LIBRARY_ARCHITECTURE} -qDEB_HOST_ARCH
                OUTPUT_VARIABLE host_arch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET
                COMMAND_ERROR_IS_FATAL ANY)
foreach(kind CPPFLAGS CXXFLAGS CFLAGS LDFLAGS)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env DEB_HOST_ARCH=${host_arch}
                          "DEB_BUILD_MAINT_OPTIONS=hardening=+all reproducible=-fixfilepath,-fixdebugpath"
                          dpkg-buildflags --get ${kind}
                  OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE
                  COMMAND_ERROR_IS_FATAL ANY)
  separate_arguments(flags UNIX_COMMAND "${flags}")
  set(debian_${kind} ${flags})
endforeach()
add_compile_options(${debian_CPPFLAGS} "$<$<COMPILE_LANGUAGE:CXX>:${debian_CXXFLAGS}>"
                    "$<$<COMPILE_LANGUAGE:C>:${debian_CFLAGS}>")
add_link_options(${debian_LDFLAGS})
message(STATUS "Debian's build flags: ${debian_CPPFLAGS} ${debian_CXXFLAGS} ${debian_LDFLAGS}")
