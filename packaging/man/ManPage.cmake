# Writes one program's manual page from its --help, gzipped as Debian wants
# it (cmake -P, run by the build):
#   -DHELP2MAN=... -DPROGRAM=<the program> -DVERSION=... -DINCLUDE=<.h2m>
#   -DDATE_EPOCH=<seconds> -DOUTPUT=<page.1.gz>
# --version is not asked: it names the driver this machine would use, which
# has no place in a page that must come out the same on every machine. The
# page's date is the release's (DATE_EPOCH), not the build's.
foreach(variable IN ITEMS HELP2MAN PROGRAM VERSION INCLUDE DATE_EPOCH OUTPUT)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "ManPage.cmake: ${variable} is not set")
  endif()
endforeach()

get_filename_component(name ${PROGRAM} NAME_WE)
string(REGEX REPLACE "\\.gz$" "" page ${OUTPUT})
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${DATE_EPOCH} QT_QPA_PLATFORM=offscreen
          ${HELP2MAN} --no-info --section=1 --version-string=${VERSION}
          --include=${INCLUDE} --output=${page} ${PROGRAM}
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "help2man failed on ${name}: ${status}")
endif()
# -n: no name or time in the gzip header; -9: lintian wants the best.
execute_process(COMMAND gzip -9nf ${page} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "gzip failed on ${page}: ${status}")
endif()
