# What an install puts where, in Debian's layout (the package installs under /usr): the tools in
# bin, the provider and the runtime stand-ins in a private library folder, the schema in share,
# the samples as documentation; the man page and the bash completion are made at build time from
# `zrwmi --help` and the schema, so that every command and option appears in both.
if(WIN32)
  # The Windows build installs with its own steps.
  return()
endif()
include(GNUInstallDirs)

set(ZR_PKGLIBDIR ${CMAKE_INSTALL_LIBDIR}/zrwmi)
set(ZR_PKGDATADIR ${CMAKE_INSTALL_DATADIR}/zrwmi)
set(ZR_PKGDOCDIR ${CMAKE_INSTALL_DATADIR}/doc/zrwmi)
set(ZR_SYSTEMD_UNITDIR ${CMAKE_INSTALL_PREFIX}/lib/systemd/system CACHE PATH "Where the service unit goes")

# zrwmi finds the provider library and the schema relative to its own folder, so that a staged
# install (DESTDIR) works as the installed one does.
file(RELATIVE_PATH zr_rel_libdir /${CMAKE_INSTALL_BINDIR} /${ZR_PKGLIBDIR})
file(RELATIVE_PATH zr_rel_schemadir /${CMAKE_INSTALL_BINDIR} /${ZR_PKGDATADIR}/schema)
target_compile_definitions(zr_host PRIVATE ZR_INSTALLED_LIBRARY_DIR="${zr_rel_libdir}"
                                           ZR_INSTALLED_SCHEMA_DIR="${zr_rel_schemadir}")
# What is installed is linked with its installed search path already, so that an install copies
# it as it is: a path rewritten at install is padded with empty entries in the build tree, and the
# loader reads an empty entry as the working folder, where it would then look for every library.
# The build tree gets the installed library folder as a link to its own bin folder.
set_target_properties(zrwmi zrwmi-serve PROPERTIES INSTALL_RPATH "$ORIGIN/${zr_rel_libdir}")
set_target_properties(zr_platform zr_com ZRWmiProc PROPERTIES INSTALL_RPATH "$ORIGIN")
set_target_properties(zrwmi zrwmi-serve zr-mksmbios zr_platform zr_com ZRWmiProc PROPERTIES
                      BUILD_WITH_INSTALL_RPATH ON)
cmake_path(SET zr_build_libdir NORMALIZE "${CMAKE_BINARY_DIR}/bin/${zr_rel_libdir}")
cmake_path(GET zr_build_libdir PARENT_PATH zr_build_libdir_parent)
file(MAKE_DIRECTORY "${zr_build_libdir_parent}")
file(RELATIVE_PATH zr_build_libdir_target "${zr_build_libdir_parent}" "${CMAKE_BINARY_DIR}/bin")
if(NOT IS_SYMLINK "${zr_build_libdir}")
  file(CREATE_LINK "${zr_build_libdir_target}" "${zr_build_libdir}" SYMBOLIC)
endif()
# zrwmi serve execs zrwmi-serve, the tool with the CIM-XML endpoint, from the helper folder. It
# finds the provider and the schema by the same relative paths as zrwmi, so the two folders must
# sit at the same depth (/usr/bin and /usr/libexec).
file(RELATIVE_PATH zr_rel_helperdir /${CMAKE_INSTALL_BINDIR} /${CMAKE_INSTALL_LIBEXECDIR})
file(RELATIVE_PATH zr_helper_rel_libdir /${CMAKE_INSTALL_LIBEXECDIR} /${ZR_PKGLIBDIR})
file(RELATIVE_PATH zr_helper_rel_schemadir /${CMAKE_INSTALL_LIBEXECDIR} /${ZR_PKGDATADIR}/schema)
if(NOT zr_helper_rel_libdir STREQUAL zr_rel_libdir OR NOT zr_helper_rel_schemadir STREQUAL zr_rel_schemadir)
  message(FATAL_ERROR "CMAKE_INSTALL_LIBEXECDIR (${CMAKE_INSTALL_LIBEXECDIR}) must sit at the depth of "
                      "CMAKE_INSTALL_BINDIR (${CMAKE_INSTALL_BINDIR}): zrwmi-serve finds the provider "
                      "and the schema by the same relative paths as zrwmi")
endif()
target_compile_definitions(zr_cli PRIVATE ZR_INSTALLED_HELPER_DIR="${zr_rel_helperdir}")

install(TARGETS zrwmi zr-mksmbios RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS zrwmi-serve RUNTIME DESTINATION ${CMAKE_INSTALL_LIBEXECDIR})
install(TARGETS zr_platform zr_com ZRWmiProc LIBRARY DESTINATION ${ZR_PKGLIBDIR} NAMELINK_SKIP)
install(FILES schema/wmi.mof schema/zrx.mof DESTINATION ${ZR_PKGDATADIR}/schema)
install(FILES examples/README.md examples/one-socket-workstation.raw examples/one-socket-workstation.txt
              examples/two-socket-server.raw examples/two-socket-server.txt
        DESTINATION ${ZR_PKGDOCDIR}/examples)
install(FILES dist/zrwmi.service DESTINATION ${ZR_SYSTEMD_UNITDIR})
install(FILES dist/zrwmi.default DESTINATION ${CMAKE_INSTALL_FULL_SYSCONFDIR}/default RENAME zrwmi)

find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(zr_doc ${PROJECT_SOURCE_DIR}/tools/zrwmi-doc.py)
set(zr_schema_files ${PROJECT_SOURCE_DIR}/schema/wmi.mof ${PROJECT_SOURCE_DIR}/schema/zrx.mof)
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/doc/zrwmi.1
  COMMAND ${Python3_EXECUTABLE} ${zr_doc} man --zrwmi $<TARGET_FILE:zrwmi>
          --template ${PROJECT_SOURCE_DIR}/dist/zrwmi.1.in --out ${CMAKE_BINARY_DIR}/doc/zrwmi.1
  DEPENDS zrwmi ${zr_doc} ${PROJECT_SOURCE_DIR}/dist/zrwmi.1.in VERBATIM)
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/doc/zrwmi.bash
  COMMAND ${Python3_EXECUTABLE} ${zr_doc} completion --zrwmi $<TARGET_FILE:zrwmi>
          --schema ${PROJECT_SOURCE_DIR}/schema --out ${CMAKE_BINARY_DIR}/doc/zrwmi.bash
  DEPENDS zrwmi ${zr_doc} ${zr_schema_files} VERBATIM)
add_custom_target(zr_docs ALL DEPENDS ${CMAKE_BINARY_DIR}/doc/zrwmi.1 ${CMAKE_BINARY_DIR}/doc/zrwmi.bash)
install(FILES ${CMAKE_BINARY_DIR}/doc/zrwmi.1 dist/zr-mksmbios.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CMAKE_BINARY_DIR}/doc/zrwmi.bash DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
        RENAME zrwmi)

# The man page must show every command and option of --help, and --help every command of the
# dispatch table; the completion must offer commands, classes, options and their choices.
add_test(NAME docs_match_help
  COMMAND ${Python3_EXECUTABLE} ${zr_doc} check --zrwmi $<TARGET_FILE:zrwmi> --man ${CMAKE_BINARY_DIR}/doc/zrwmi.1
          --table ${PROJECT_SOURCE_DIR}/host/cli/command_table.cpp)
add_test(NAME docs_completion_completes
  COMMAND bash ${PROJECT_SOURCE_DIR}/tests/tools/completion_test.sh ${CMAKE_BINARY_DIR}/doc/zrwmi.bash)
add_test(NAME docs_mksmbios_match_usage
  COMMAND ${Python3_EXECUTABLE} ${zr_doc} check-usage --binary $<TARGET_FILE:zr-mksmbios>
          --man ${PROJECT_SOURCE_DIR}/dist/zr-mksmbios.1)
add_test(NAME installed_binaries_search_no_empty_folder
  COMMAND bash ${PROJECT_SOURCE_DIR}/tests/tools/runpath_test.sh $<TARGET_FILE:zrwmi> $<TARGET_FILE:zrwmi-serve>
          $<TARGET_FILE:zr-mksmbios> $<TARGET_FILE:zr_platform> $<TARGET_FILE:zr_com> $<TARGET_FILE:ZRWmiProc>)
set_tests_properties(docs_match_help docs_completion_completes docs_mksmbios_match_usage
                     installed_binaries_search_no_empty_folder PROPERTIES LABELS unit)
