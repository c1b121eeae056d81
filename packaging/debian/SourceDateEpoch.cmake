# Read by cpack before it packs: every time in the .deb (its files, its
# control files, the archive's members) becomes SOURCE_DATE_EPOCH, which
# cpack honours. Unless the caller set one, that is the time of the commit
# the tree is at, or, outside a git checkout, the date of the changelog's
# top entry. So two builds of one commit give the same .deb.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  execute_process(COMMAND git -C "${CPACK_UMT_SOURCE_DIR}" log -1 --format=%ct
    OUTPUT_VARIABLE umt_epoch OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE umt_status ERROR_QUIET)
  if(NOT umt_status EQUAL 0 OR NOT umt_epoch MATCHES "^[0-9]+$")
    set(umt_epoch ${CPACK_UMT_RELEASE_EPOCH})
  endif()
  set(ENV{SOURCE_DATE_EPOCH} ${umt_epoch})
endif()
