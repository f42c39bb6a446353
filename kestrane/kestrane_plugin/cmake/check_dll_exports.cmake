# Checks a built DLL: it exports exactly the names in EXPORTS and imports only
# from Windows system DLLs, so it loads on a bare system and shows hosts
# nothing but its entry.
# cmake -DOBJDUMP=<objdump> -DDLL=<file> -DEXPORTS=<name;...> -P check_dll_exports.cmake
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND ${OBJDUMP} -p ${DLL} OUTPUT_VARIABLE dump RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "${OBJDUMP} -p ${DLL} failed")
endif()

set(system_dlls advapi32 bcrypt comctl32 comdlg32 crypt32 dwmapi gdi32 imm32 kernel32 msvcrt
    ole32 oleaut32 shell32 shlwapi user32 uxtheme version winhttp winmm ws2_32)
string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${dump}")
foreach(line IN LISTS imports)
  string(REGEX REPLACE "DLL Name: ([^\n]+)\\.[dD][lL][lL]" "\\1" name "${line}")
  string(TOLOWER "${name}" name)
  if(NOT name IN_LIST system_dlls)
    message(FATAL_ERROR "${DLL} imports from ${name}.dll, which is not a Windows system DLL")
  endif()
endforeach()

# The name table follows "[Ordinal/Name Pointer] Table" up to the blank line.
string(REGEX MATCH "\\[Ordinal/Name Pointer\\] Table\n([^\n]+\n)*" table "${dump}")
string(REGEX MATCHALL "\\[ *[0-9]+\\] [^\n]+" names "${table}")
list(TRANSFORM names REPLACE "^\\[ *[0-9]+\\] " "")
if(NOT names STREQUAL EXPORTS)
  message(FATAL_ERROR "${DLL} exports [${names}], expected [${EXPORTS}]")
endif()
message(STATUS "${DLL}: exports ${names}; imports ${imports}")
