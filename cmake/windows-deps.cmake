# The Windows libraries from scripts/build-windows-deps (static archives under
# TANDREL_WINDOWS_DEPS), as imported targets with the names the Linux build gets from pkg-config
# and the packages' CMake files.
if(NOT TANDREL_WINDOWS_DEPS OR NOT EXISTS ${TANDREL_WINDOWS_DEPS}/.complete)
  message(FATAL_ERROR "TANDREL_WINDOWS_DEPS must name a prefix built by scripts/build-windows-deps")
endif()
set(_deps ${TANDREL_WINDOWS_DEPS})

function(tandrel_windows_library target)
  cmake_parse_arguments(ARG "" "" "LIBS;SYSTEM;DEFINES" ${ARGN})
  add_library(${target} INTERFACE IMPORTED GLOBAL)
  set(libs)
  foreach(lib ${ARG_LIBS})
    list(APPEND libs ${_deps}/lib/lib${lib}.a)
  endforeach()
  set_target_properties(${target} PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES ${_deps}/include
    INTERFACE_LINK_LIBRARIES "${libs};${ARG_SYSTEM}"
    INTERFACE_COMPILE_DEFINITIONS "${ARG_DEFINES}")
endfunction()

tandrel_windows_library(nlohmann_json::nlohmann_json)
tandrel_windows_library(PkgConfig::SODIUM LIBS sodium DEFINES SODIUM_STATIC)
tandrel_windows_library(PkgConfig::BROTLI LIBS brotlidec brotlienc brotlicommon)
tandrel_windows_library(CURL::libcurl LIBS curl z
  SYSTEM ws2_32 crypt32 secur32 bcrypt advapi32 DEFINES CURL_STATICLIB)
tandrel_windows_library(GTest::gtest LIBS gtest)
tandrel_windows_library(GTest::gtest_main LIBS gtest_main gtest)
tandrel_windows_library(PkgConfig::TANDREL_TEST_HTTPLIB SYSTEM ws2_32 crypt32)
set(TANDREL_WINDOWS_SYSTEM_LIBS ws2_32 advapi32 shell32 ole32 userenv winhttp dbghelp)
