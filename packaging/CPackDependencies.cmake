# Read by cpack: the Depends fields of the library and of the librarian from dpkg-shlibdeps
# on the built files, in the folder that holds the shlibs of this build's framework.

function(zvk_shlibdeps output_variable)
  execute_process(COMMAND dpkg-shlibdeps -O -l${ZVK_LIBRARY_DIR} ${ARGN}
    WORKING_DIRECTORY ${ZVK_SHLIBDEPS_DIR}
    OUTPUT_VARIABLE substvars ERROR_VARIABLE errors RESULT_VARIABLE failed)
  if(failed OR NOT substvars MATCHES "shlibs:Depends=([^\n]*)")
    message(FATAL_ERROR "dpkg-shlibdeps ${ARGN}: ${errors}")
  endif()
  set(${output_variable} "${CMAKE_MATCH_1}" PARENT_SCOPE)
endfunction()

zvk_shlibdeps(CPACK_DEBIAN_LIBRARY_PACKAGE_DEPENDS ${ZVK_LIBRARY_FILE})
if(ZVK_PROGRAM_FILES)
  zvk_shlibdeps(depends ${ZVK_PROGRAM_FILES})
  set(CPACK_DEBIAN_LIBRARIAN_PACKAGE_DEPENDS "${depends}, ${ZVK_LIBRARIAN_RUN_TIME_DEPENDS}")
endif()
