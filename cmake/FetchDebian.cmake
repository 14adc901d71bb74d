# Debian packages the build needs but does not install: fetched once into
# the build tree by fetch-debian.sh, which verifies them against Debian's
# signed index.
function(brindle_fetch_debian kind component package dest check)
  execute_process(COMMAND ${PROJECT_SOURCE_DIR}/cmake/fetch-debian.sh ${kind} ${component} ${package}
                          ${dest} ${check}
                  RESULT_VARIABLE fetched)
  if(NOT fetched EQUAL 0)
    message(FATAL_ERROR "Could not obtain Debian's ${package} ${kind} package")
  endif()
endfunction()
