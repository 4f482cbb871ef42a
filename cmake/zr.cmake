# Shared build helpers: warnings, sanitizers, one library per folder, tests with labels.

function(zr_set_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
  if(ZR_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

if(ZR_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(ZR_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

# Thread-local variables in shared modules (the last error, the registry's failure text, the
# provider's record arenas, the string caches) are reached through TLS descriptors: once a module is
# loaded that is a load, not a call into the dynamic loader at every access. The sanitizers track
# thread-local storage through those calls, so their builds keep the usual form.
if(NOT WIN32 AND NOT ZR_SANITIZE AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU"
   AND CMAKE_SYSTEM_PROCESSOR MATCHES "x86_64|AMD64")
  add_compile_options(-mtls-dialect=gnu2)
endif()

# zr_lean_module(<target>...): what the loader does for the modules that every zrwmi command
# loads (the tool, the platform and COM stand-ins, the provider), made small.
# - Each module carries its own copy of the C++ runtime, hidden inside it, as each module does in
#   the Windows build: the loader has no C++ runtime library to map and none of its few thousand
#   symbol references to look up and bind at every start. The modules hand each other standard
#   strings, containers and exceptions: the copies are one runtime of one build, with one layout
#   for every type, all allocating through the C library, and the one shared unwinder (libgcc_s)
#   carries exceptions between them (tests/platform/exceptions_test.cpp). The unwinder stays
#   shared although its start-up is dear: a copy of it keeps state of its own that only its own
#   first unwinding sets up, and it aborts on an exception that another copy started. No stream
#   crosses from one module to another. The sanitizers replace the runtime's allocation, so their
#   builds keep the shared runtime.
# - Only the parts of the runtime that a module reaches are kept, its relative relocations are
#   packed into a bitmap, and it needs only the libraries it calls: fewer objects to map and fewer
#   pages to read and write before main. The runtime's long double text conversions are never
#   reached, but the linker decides what is needed before it drops them, and they would bring in
#   the whole maths library for its rounding mode calls: those calls are renamed to names nothing
#   defines, so that a module reaching them one day fails to link rather than lose its rounding.
#   The runtime's own tables name its pure-virtual handler only weakly, which takes nothing from
#   the archive: a module whose own code has no abstract class would leave each such slot to a
#   failed symbol lookup through every loaded object at every start. The handler is linked in.
include(CheckLinkerFlag)
check_linker_flag(CXX "-Wl,-z,pack-relative-relocs" ZR_LINKER_PACKS_RELOCS)
function(zr_lean_module)
  if(WIN32)
    return()
  endif()
  foreach(target ${ARGN})
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND NOT ZR_SANITIZE)
      target_link_options(${target} PRIVATE -static-libstdc++ -Wl,--exclude-libs,libstdc++.a
                          -Wl,--wrap=fegetround -Wl,--wrap=fesetround -Wl,--undefined=__cxa_pure_virtual)
    endif()
    target_link_options(${target} PRIVATE -Wl,--as-needed -Wl,--gc-sections)
    if(ZR_LINKER_PACKS_RELOCS)
      target_link_options(${target} PRIVATE -Wl,-z,pack-relative-relocs)
    endif()
  endforeach()
endfunction()

# zr_library(NAME <target> [SHARED] SOURCES <files...> DEPS <targets...> [PRIVATE_DEPS <targets...>])
# The sources are named one by one (relative to the calling folder): a file that is missing fails
# the configure rather than leaving a library without it.
function(zr_library)
  cmake_parse_arguments(ZL "SHARED" "NAME" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  if(NOT ZL_SOURCES)
    message(FATAL_ERROR "zr_library(${ZL_NAME}): no SOURCES")
  endif()
  if(ZL_SHARED)
    add_library(${ZL_NAME} SHARED ${ZL_SOURCES})
  else()
    add_library(${ZL_NAME} STATIC ${ZL_SOURCES})
  endif()
  target_include_directories(${ZL_NAME} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${ZL_NAME} PUBLIC ${ZL_DEPS} PRIVATE ${ZL_PRIVATE_DEPS})
  zr_set_warnings(${ZL_NAME})
endfunction()

# add_zr_test(NAME <binary> LABEL unit|integration|slow SOURCES ... LIBS ...)
include(GoogleTest)
function(add_zr_test)
  cmake_parse_arguments(ZT "" "NAME;LABEL;TIMEOUT" "SOURCES;LIBS" ${ARGN})
  if(NOT ZT_LABEL)
    set(ZT_LABEL unit)
  endif()
  if(NOT ZT_TIMEOUT)
    set(ZT_TIMEOUT 120)
  endif()
  add_executable(${ZT_NAME} ${ZT_SOURCES})
  target_link_libraries(${ZT_NAME} PRIVATE ${ZT_LIBS} GTest::gmock GTest::gtest_main)
  target_include_directories(${ZT_NAME} PRIVATE ${PROJECT_SOURCE_DIR})
  zr_set_warnings(${ZT_NAME})
  gtest_discover_tests(${ZT_NAME}
    DISCOVERY_MODE PRE_TEST
    PROPERTIES LABELS ${ZT_LABEL} TIMEOUT ${ZT_TIMEOUT} ENVIRONMENT "ZR_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
endfunction()

# zr_folder_tests(<folder> [UNIT <files...>] [INTEGRATION <files...>] [CONCURRENCY <files...>]
#                  [SLOW <files...>] LIBS <targets...>)
# The test binaries of one source folder, each from the files it names: UNIT -> <folder>_tests
# (label unit), INTEGRATION -> <folder>_itests (real processes, the command line end to end),
# CONCURRENCY -> <folder>_ctests (also run under ThreadSanitizer), SLOW -> <folder>_stests.
function(zr_folder_tests folder)
  cmake_parse_arguments(ZF "" "" "UNIT;INTEGRATION;CONCURRENCY;SLOW;LIBS" ${ARGN})
  if(ZF_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "zr_folder_tests(${folder}): unexpected ${ZF_UNPARSED_ARGUMENTS}")
  endif()
  foreach(kind UNIT:test:unit INTEGRATION:itest:integration CONCURRENCY:ctest:concurrency SLOW:stest:slow)
    string(REPLACE ":" ";" triple ${kind})
    list(GET triple 0 keyword)
    list(GET triple 1 suffix)
    list(GET triple 2 label)
    if(ZF_${keyword})
      set(timeout 120)
      if(label STREQUAL "slow")
        set(timeout 1800)
      elseif(label STREQUAL "integration")
        # Whole processes, many of them per test: under the sanitizers on a 2-core machine a test
        # that walks every real table takes minutes.
        set(timeout 600)
      endif()
      add_zr_test(NAME ${folder}_${suffix}s LABEL ${label} TIMEOUT ${timeout} SOURCES ${ZF_${keyword}}
                  LIBS ${ZF_LIBS} zr_test_support)
    endif()
  endforeach()
endfunction()
