# The update key as the build trusts it: 44 characters of standard base64, 43 of
# the alphabet and the "=" that pads 32 bytes. CMake's regular expressions have
# no {n} repetition, so the length is checked apart.
function(qv_check_update_key key)
  string(LENGTH "${key}" length)
  # The last character before "=" carries two bits past the 32 bytes: they are zero.
  if(NOT length EQUAL 44 OR NOT key MATCHES "^[A-Za-z0-9+/]+[AEIMQUYcgkosw048]=$")
    message(FATAL_ERROR "QV_UPDATE_PUBLIC_KEY must be 44 characters of standard base64")
  endif()
endfunction()

# Run as a script (cmake -DKEY=… -P UpdateKey.cmake), it checks one key.
if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  qv_check_update_key("${KEY}")
endif()
