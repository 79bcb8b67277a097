# Fails the build when the .exe imports anything but system DLLs (lib*.dll means
# a runtime was linked dynamically).
execute_process(COMMAND ${OBJDUMP} -p ${EXE} OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cannot read ${EXE}")
endif()
string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${dump}")
foreach(line ${imports})
  string(REPLACE "DLL Name: " "" dll "${line}")
  string(TOLOWER "${dll}" lower)
  if(lower MATCHES "^lib")
    message(FATAL_ERROR "${EXE} imports ${dll}: link it statically")
  endif()
endforeach()
