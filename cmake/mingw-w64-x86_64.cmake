# Cross-compiling the host for 64-bit Windows with Debian's mingw-w64 (posix threads, so that
# std::thread and std::condition_variable work), programs linked statically: a clean Windows 10/11
# needs no libstdc++, libgcc or winpthread DLL beside them.
#
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
#         -DTANDREL_WINDOWS_DEPS=<prefix from scripts/build-windows-deps>
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TANDREL_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TANDREL_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TANDREL_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${TANDREL_MINGW_TRIPLE}-windres)
set(CMAKE_AR ${TANDREL_MINGW_TRIPLE}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${TANDREL_MINGW_TRIPLE}-gcc-ranlib-posix CACHE FILEPATH "")

# The libraries built for Windows (scripts/build-windows-deps) and the compiler's own sysroot;
# nothing of the build machine's /usr is searched.
set(TANDREL_WINDOWS_DEPS "" CACHE PATH "Prefix of the Windows libraries (scripts/build-windows-deps)")
set(CMAKE_FIND_ROOT_PATH /usr/${TANDREL_MINGW_TRIPLE} ${TANDREL_WINDOWS_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Windows 10 and later; Unicode Win32 calls.
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 UNICODE _UNICODE NOMINMAX)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Test programs run through Wine (see scripts/wine-run).
get_filename_component(_tandrel_source_root ${CMAKE_CURRENT_LIST_DIR} DIRECTORY)
set(CMAKE_CROSSCOMPILING_EMULATOR ${_tandrel_source_root}/scripts/wine-run)
