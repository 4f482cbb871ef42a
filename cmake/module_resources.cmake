# cmake -DRC=<module_resources.rc> -DOUT=<file.inc> -P module_resources.cmake
#
# Turns the module's resource script into the resource data of the Linux library, so that the
# Windows DLL (windres and widl) and the Linux library are built from the same files:
#   - the STRINGTABLE entries `ID, L"text"` become kStrings;
#   - the file of `101 REGISTRY "file"` becomes kRegistryScript, byte for byte;
#   - `1 TYPELIB "name.tlb"` names the type library compiled from name.idl; its library and
#     coclass attributes become kTypeLibrary, in the text form the COM stand-in loads.
# Anything of the script it does not understand stops the build with the line it could not read.

function(zr_fail message)
  message(FATAL_ERROR "${RC}: ${message}")
endfunction()

# "abc" -> "0x61, 0x62, 0x63, "
function(zr_bytes text out)
  string(HEX "${text}" hex)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1, " bytes "${hex}")
  set(${out} "${bytes}" PARENT_SCOPE)
endfunction()

get_filename_component(rc_dir "${RC}" DIRECTORY)
file(STRINGS "${RC}" lines)
set(strings "")
set(registry_file "")
set(typelib_file "")
set(in_table FALSE)
foreach(line IN LISTS lines)
  string(STRIP "${line}" line)
  if(line STREQUAL "" OR line MATCHES "^//")
    continue()
  endif()
  if(in_table)
    if(line STREQUAL "END")
      set(in_table FALSE)
    elseif(line MATCHES "^([0-9]+), *L\"([^\"]*)\"$")
      set(id "${CMAKE_MATCH_1}")
      set(text "${CMAKE_MATCH_2}")
      if(text MATCHES "\\\\")
        zr_fail("escapes are not supported in string table texts: ${line}")
      endif()
      string(APPEND strings "    {${id}, L\"${text}\"},\n")
    elseif(NOT line STREQUAL "BEGIN")
      zr_fail("cannot read string table line: ${line}")
    endif()
  elseif(line STREQUAL "STRINGTABLE")
    set(in_table TRUE)
  elseif(line MATCHES "^LANGUAGE 9, *1$")
  elseif(line MATCHES "^101 REGISTRY \"([^\"]+)\"$")
    set(registry_file "${rc_dir}/${CMAKE_MATCH_1}")
  elseif(line MATCHES "^1 TYPELIB \"([^\"]+)\\.tlb\"$")
    set(typelib_file "${rc_dir}/${CMAKE_MATCH_1}.idl")
  else()
    zr_fail("cannot read line: ${line}")
  endif()
endforeach()
if(strings STREQUAL "" OR registry_file STREQUAL "" OR typelib_file STREQUAL "")
  zr_fail("needs a STRINGTABLE, a REGISTRY 101 and a TYPELIB 1")
endif()

file(READ "${registry_file}" registry)
zr_bytes("${registry}" registry_bytes)

# The type library: every attribute block followed by `library NAME` or `coclass NAME`.
file(READ "${typelib_file}" idl)
string(REGEX REPLACE "//[^\n]*" "" idl "${idl}")
string(REGEX MATCHALL "\\[[^][]*\\][ \t\r\n]*(library|coclass)[ \t\r\n]+[A-Za-z_0-9]+" items "${idl}")
set(typelib "")
foreach(item IN LISTS items)
  string(REGEX MATCH "(library|coclass)[ \t\r\n]+([A-Za-z_0-9]+)$" _ "${item}")
  set(kind "${CMAKE_MATCH_1}")
  set(name "${CMAKE_MATCH_2}")
  if(NOT item MATCHES "uuid\\(([-0-9A-Fa-f]+)\\)")
    zr_fail("${typelib_file}: ${kind} ${name} has no uuid")
  endif()
  set(uuid "{${CMAKE_MATCH_1}}")
  if(NOT item MATCHES "helpstring\\(\"([^\"]*)\"\\)")
    zr_fail("${typelib_file}: ${kind} ${name} has no helpstring")
  endif()
  set(help "${CMAKE_MATCH_1}")
  if(kind STREQUAL "library")
    if(NOT item MATCHES "version\\(([0-9]+\\.[0-9]+)\\)")
      zr_fail("${typelib_file}: the library has no version")
    endif()
    set(version "${CMAKE_MATCH_1}")
    if(NOT item MATCHES "lcid\\(0x([0-9A-Fa-f]+)\\)")
      zr_fail("${typelib_file}: the library has no lcid")
    endif()
    string(APPEND typelib "library ${uuid} ${version} ${CMAKE_MATCH_1} ${name}|${help}\n")
  else()
    string(APPEND typelib "coclass ${uuid} ${name}|${help}\n")
  endif()
endforeach()
if(NOT typelib MATCHES "^library ")
  zr_fail("${typelib_file}: no library block before the coclasses")
endif()
zr_bytes("${typelib}" typelib_bytes)

get_filename_component(rc_name "${RC}" NAME)
set(content "// Generated at build time from ${rc_name} and the files it names; edit those, not this.
constexpr StringEntry kStrings[] = {
${strings}};
constexpr unsigned char kRegistryScript[] = {${registry_bytes}};
constexpr unsigned char kTypeLibrary[] = {${typelib_bytes}};
")
# Rewritten only when it changes, so that a touched script rebuilds nothing.
if(EXISTS "${OUT}")
  file(READ "${OUT}" old)
  if(old STREQUAL content)
    return()
  endif()
endif()
file(WRITE "${OUT}" "${content}")
