# The Windows build's flags and third-party code. Nothing here is committed from elsewhere: the
# JSON header is the build machine's, copied into the build tree; the Brotli decoder and simdjson
# are compiled from Debian's source packages (scripts/bootstrap.sh unpacks them); GoogleTest from
# Debian's /usr/src/googletest; the WebView2 SDK is restored by name with dotnet.

# The program's resources (icon, version record, manifest) are compiled by windres, in UTF-8.
enable_language(RC)
set(CMAKE_RC_FLAGS "${CMAKE_RC_FLAGS} -c 65001")

# A static C and C++ runtime (and threads library): quillbox.exe needs no DLL of the compiler's.
add_link_options(-static -static-libgcc -static-libstdc++ $<$<CONFIG:Release>:-s>)
# The stack protector needs its library at link time on mingw-w64.
add_compile_options(-fstack-protector-strong $<$<NOT:$<CONFIG:Debug>>:-D_FORTIFY_SOURCE=2>)
add_link_options(-fstack-protector-strong)
# Windows 10 or later, Unicode throughout.
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 UNICODE _UNICODE NOMINMAX WIN32_LEAN_AND_MEAN)

include(${PROJECT_SOURCE_DIR}/cmake/debian_sources.cmake)
set(deps_include ${CMAKE_BINARY_DIR}/deps/include)

# nlohmann/json is header-only; /usr/include must not be on a Windows compiler's search path, so
# the header is copied beside the build.
find_path(QUILLBOX_NLOHMANN_INCLUDE nlohmann/json.hpp PATHS /usr/include NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
if(NOT QUILLBOX_NLOHMANN_INCLUDE)
  message(FATAL_ERROR "nlohmann/json.hpp not found: run scripts/bootstrap.sh (nlohmann-json3-dev)")
endif()
file(COPY ${QUILLBOX_NLOHMANN_INCLUDE}/nlohmann DESTINATION ${deps_include})
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
set_target_properties(nlohmann_json::nlohmann_json PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${deps_include})

# The page assets are Brotli streams; only the decoder is needed.
quillbox_debian_source(brotli_src brotli c/dec/decode.c)
add_library(quillbox_brotlidec STATIC
  ${brotli_src}/c/common/constants.c
  ${brotli_src}/c/common/context.c
  ${brotli_src}/c/common/dictionary.c
  ${brotli_src}/c/common/platform.c
  ${brotli_src}/c/common/transform.c
  ${brotli_src}/c/dec/bit_reader.c
  ${brotli_src}/c/dec/decode.c
  ${brotli_src}/c/dec/huffman.c
  ${brotli_src}/c/dec/state.c
)
# Brotli 1.1 (Debian 13) and later decode with shared dictionaries as well.
if(EXISTS ${brotli_src}/c/common/shared_dictionary.c)
  target_sources(quillbox_brotlidec PRIVATE ${brotli_src}/c/common/shared_dictionary.c)
endif()
target_include_directories(quillbox_brotlidec SYSTEM PUBLIC ${brotli_src}/c/include)
target_compile_options(quillbox_brotlidec PRIVATE -w)
add_library(PkgConfig::BROTLIDEC ALIAS quillbox_brotlidec)

quillbox_simdjson_from_source()

# The WebView2 SDK: a restore-only project copied into the build tree and restored there.
set(QUILLBOX_WEBVIEW2_VERSION 1.0.2903.40 CACHE STRING "Version of the Microsoft.Web.WebView2 package")
set(nuget_dir ${CMAKE_BINARY_DIR}/nuget)
set(QUILLBOX_WEBVIEW2_DIR ${nuget_dir}/packages/microsoft.web.webview2/${QUILLBOX_WEBVIEW2_VERSION}/build/native)
if(NOT EXISTS ${QUILLBOX_WEBVIEW2_DIR}/include/WebView2.h)
  find_program(QUILLBOX_DOTNET dotnet)
  if(NOT QUILLBOX_DOTNET)
    message(FATAL_ERROR "The Windows build restores the WebView2 SDK with dotnet, which is not installed")
  endif()
  configure_file(${PROJECT_SOURCE_DIR}/tools/webview2/webview2.csproj ${nuget_dir}/webview2.csproj COPYONLY)
  execute_process(
    COMMAND ${QUILLBOX_DOTNET} restore ${nuget_dir}/webview2.csproj --packages ${nuget_dir}/packages
            -p:WebView2Version=${QUILLBOX_WEBVIEW2_VERSION} --nologo --verbosity quiet
    RESULT_VARIABLE restored OUTPUT_VARIABLE restore_output ERROR_VARIABLE restore_output)
  if(NOT restored EQUAL 0 OR NOT EXISTS ${QUILLBOX_WEBVIEW2_DIR}/include/WebView2.h)
    message(FATAL_ERROR "Restoring Microsoft.Web.WebView2 ${QUILLBOX_WEBVIEW2_VERSION} failed:\n${restore_output}")
  endif()
endif()
add_library(quillbox_webview2_sdk INTERFACE)
target_include_directories(quillbox_webview2_sdk SYSTEM INTERFACE ${QUILLBOX_WEBVIEW2_DIR}/include)
set(QUILLBOX_WEBVIEW2_LOADER ${QUILLBOX_WEBVIEW2_DIR}/x64/WebView2Loader.dll)

if(QUILLBOX_BUILD_TESTS)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
endif()

# Authenticode signing when a certificate is given.
include(${CMAKE_CURRENT_LIST_DIR}/windows_signing.cmake)
