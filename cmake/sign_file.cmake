# Signs one Windows program in place with Authenticode and a timestamp:
#   cmake -DCONFIG=sign-config.cmake -DFILE=program.exe -P sign_file.cmake
# (cmake/windows_signing.cmake writes the configuration.)
include(${CONFIG})
set(timestamp)
if(timestamp_url)
  set(timestamp -ts ${timestamp_url})
else()
  set(timestamp -TSA-certs ${tsa_certs} -TSA-key ${tsa_key})
endif()
get_filename_component(name ${FILE} NAME)
execute_process(
  COMMAND ${osslsigncode} sign -pkcs12 ${pkcs12} -readpass ${password_file} -h sha256
          -n Quillbox -i https://harrowlake.com/herramientas/quillbox ${timestamp}
          -in ${FILE} -out ${FILE}.signed
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT status EQUAL 0)
  file(REMOVE ${FILE}.signed)
  message(FATAL_ERROR "signing ${name} failed: ${out}")
endif()
file(RENAME ${FILE}.signed ${FILE})
