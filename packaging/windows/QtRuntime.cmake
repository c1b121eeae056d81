# What the programs need on Windows besides Windows itself, installed beside
# them as Qt's own deployment tool (windeployqt) lays it out for MinGW: Qt's
# DLLs and MinGW's runtime DLLs in the programs' folder, each Qt plugin in
# the folder of its kind (platforms\, styles\, sqldrivers\). Qt finds its
# plugins there, in the folder of the program. A user who puts in a changed
# Qt replaces these files. A module or plugin that the programs come to need
# is one entry below (and in the Qt recipe of scripts/windows.sh). Qt SQL and
# its SQLite driver (with SQLite built in) keep the results database.
set(UMT_QT_RUNTIME_LIBRARIES Qt6::Core Qt6::Gui Qt6::Widgets Qt6::Sql)
# Pairs: plugin target, folder.
set(UMT_QT_RUNTIME_PLUGINS
  Qt6::QWindowsIntegrationPlugin platforms
  Qt6::QWindowsVistaStylePlugin styles
  Qt6::QSQLiteDriverPlugin sqldrivers)

# MinGW's C++ runtime and threads, which Qt's DLLs and the programs share;
# taken from where the compiler itself takes them.
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(umt_libgcc libgcc_s_seh-1.dll)
else()
  set(umt_libgcc libgcc_s_dw2-1.dll)
endif()
set(UMT_MINGW_RUNTIME_DLLS "")
foreach(dll IN ITEMS libstdc++-6.dll ${umt_libgcc} libwinpthread-1.dll)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
    OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT IS_ABSOLUTE "${path}" OR NOT EXISTS "${path}")
    message(FATAL_ERROR "${CMAKE_CXX_COMPILER} does not find ${dll}")
  endif()
  file(REAL_PATH "${path}" path)
  list(APPEND UMT_MINGW_RUNTIME_DLLS ${path})
endforeach()

# Installs all of it into the package's folder; UMT_RUNTIME_DLLS_STAGED
# gets their paths below the folder, for stripping.
set(UMT_RUNTIME_DLLS_STAGED "")
foreach(library IN LISTS UMT_QT_RUNTIME_LIBRARIES)
  install(FILES $<TARGET_FILE:${library}> DESTINATION .)
  list(APPEND UMT_RUNTIME_DLLS_STAGED $<TARGET_FILE_NAME:${library}>)
endforeach()
set(umt_plugins ${UMT_QT_RUNTIME_PLUGINS})
while(umt_plugins)
  list(POP_FRONT umt_plugins plugin folder)
  install(FILES $<TARGET_FILE:${plugin}> DESTINATION ${folder})
  list(APPEND UMT_RUNTIME_DLLS_STAGED ${folder}/$<TARGET_FILE_NAME:${plugin}>)
endwhile()
foreach(dll IN LISTS UMT_MINGW_RUNTIME_DLLS)
  install(FILES ${dll} DESTINATION .)
  get_filename_component(name ${dll} NAME)
  list(APPEND UMT_RUNTIME_DLLS_STAGED ${name})
endforeach()
