# Authenticode signing of what the Windows build ships, when a certificate is given:
#   -DQUILLBOX_SIGN_PKCS12=quillbox.p12 -DQUILLBOX_SIGN_PASSWORD_FILE=password.txt
# and a timestamp, from an RFC 3161 service (-DQUILLBOX_SIGN_TIMESTAMP_URL=…, for a release) or
# from a local timestamping certificate and key (-DQUILLBOX_SIGN_TSA_CERTS=… -DQUILLBOX_SIGN_TSA_KEY=…,
# as the tests do). quillbox.exe is signed after each link, the installer and its uninstaller by
# makensis (!finalize, !uninstfinalize). Signing is done by Debian's osslsigncode.
include_guard(GLOBAL)
set(QUILLBOX_SIGN_PKCS12 "" CACHE FILEPATH "PKCS#12 file holding the code-signing certificate and its key")
set(QUILLBOX_SIGN_PASSWORD_FILE "" CACHE FILEPATH "File holding the PKCS#12 file's password")
set(QUILLBOX_SIGN_TIMESTAMP_URL "" CACHE STRING "RFC 3161 timestamping service")
set(QUILLBOX_SIGN_TSA_CERTS "" CACHE FILEPATH "Local timestamping certificate chain (instead of a service)")
set(QUILLBOX_SIGN_TSA_KEY "" CACHE FILEPATH "Key of the local timestamping certificate")

set(QUILLBOX_SIGNING OFF)
if(QUILLBOX_SIGN_PKCS12)
  find_program(QUILLBOX_OSSLSIGNCODE osslsigncode)
  if(NOT QUILLBOX_OSSLSIGNCODE)
    message(FATAL_ERROR "QUILLBOX_SIGN_PKCS12 is set but osslsigncode is missing: run scripts/bootstrap.sh")
  endif()
  if(NOT QUILLBOX_SIGN_PASSWORD_FILE)
    message(FATAL_ERROR "QUILLBOX_SIGN_PKCS12 needs QUILLBOX_SIGN_PASSWORD_FILE")
  endif()
  if(NOT QUILLBOX_SIGN_TIMESTAMP_URL AND NOT (QUILLBOX_SIGN_TSA_CERTS AND QUILLBOX_SIGN_TSA_KEY))
    message(FATAL_ERROR "a signature needs a timestamp: set QUILLBOX_SIGN_TIMESTAMP_URL, or QUILLBOX_SIGN_TSA_CERTS and QUILLBOX_SIGN_TSA_KEY")
  endif()
  set(QUILLBOX_SIGNING ON)
  set(QUILLBOX_SIGN_CONFIG ${CMAKE_BINARY_DIR}/sign-config.cmake)
  file(WRITE ${QUILLBOX_SIGN_CONFIG}
    "set(osslsigncode [[${QUILLBOX_OSSLSIGNCODE}]])\n"
    "set(pkcs12 [[${QUILLBOX_SIGN_PKCS12}]])\n"
    "set(password_file [[${QUILLBOX_SIGN_PASSWORD_FILE}]])\n"
    "set(timestamp_url [[${QUILLBOX_SIGN_TIMESTAMP_URL}]])\n"
    "set(tsa_certs [[${QUILLBOX_SIGN_TSA_CERTS}]])\n"
    "set(tsa_key [[${QUILLBOX_SIGN_TSA_KEY}]])\n")
  # The script that signs one file in place, for CMake and for makensis (-D before -P).
  set(QUILLBOX_SIGN_SCRIPT ${PROJECT_SOURCE_DIR}/cmake/sign_file.cmake)
endif()

# Signs the target's file after each link.
function(quillbox_sign_after_link target)
  if(QUILLBOX_SIGNING)
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND ${CMAKE_COMMAND} -DCONFIG=${QUILLBOX_SIGN_CONFIG} -DFILE=$<TARGET_FILE:${target}> -P ${QUILLBOX_SIGN_SCRIPT}
      COMMENT "Signing ${target}")
  endif()
endfunction()
