# What makes the two programs Windows programs: the Windows subsystem (no
# console window), the icon, made at build time from our SVG, and the
# version information that Explorer shows under Properties, Details.
find_program(UMT_RSVG_CONVERT rsvg-convert REQUIRED)
find_program(UMT_ICOTOOL icotool REQUIRED)

set(UMT_WINDOWS_ICON ${PROJECT_BINARY_DIR}/usb-module-tester.ico)
set(umt_icon_pngs "")
foreach(size IN ITEMS 16 24 32 48 64 256)
  set(png ${PROJECT_BINARY_DIR}/icon/usb-module-tester-${size}.png)
  add_custom_command(OUTPUT ${png}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/icon
    COMMAND ${UMT_RSVG_CONVERT} -w ${size} -h ${size} -o ${png}
            ${PROJECT_SOURCE_DIR}/packaging/usb-module-tester.svg
    DEPENDS ${PROJECT_SOURCE_DIR}/packaging/usb-module-tester.svg
    VERBATIM)
  list(APPEND umt_icon_pngs ${png})
endforeach()
# The largest size stored as PNG inside the .ico, as Windows expects it.
list(POP_BACK umt_icon_pngs umt_icon_large)
add_custom_command(OUTPUT ${UMT_WINDOWS_ICON}
  COMMAND ${UMT_ICOTOOL} --create --output=${UMT_WINDOWS_ICON} ${umt_icon_pngs}
          --raw=${umt_icon_large}
  DEPENDS ${umt_icon_pngs} ${umt_icon_large}
  VERBATIM)
add_custom_target(umt_windows_icon DEPENDS ${UMT_WINDOWS_ICON})

set(UMT_RESOURCE_TEMPLATE ${CMAKE_CURRENT_LIST_DIR}/program.rc.in)

function(umt_windows_program target description)
  set(UMT_RC_DESCRIPTION ${description})
  set(UMT_RC_NAME ${target})
  configure_file(${UMT_RESOURCE_TEMPLATE} ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc @ONLY)
  target_sources(${target} PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc)
  set_source_files_properties(${CMAKE_CURRENT_BINARY_DIR}/${target}.rc
    PROPERTIES OBJECT_DEPENDS ${UMT_WINDOWS_ICON})
  add_dependencies(${target} umt_windows_icon)
  set_target_properties(${target} PROPERTIES WIN32_EXECUTABLE TRUE)
endfunction()
