# Cross-compiles for 64-bit Windows with Debian's mingw-w64, in its posix threads flavour: that
# one gives std::thread, std::mutex and std::condition_variable through winpthreads.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${MINGW_PREFIX}-windres)
set(CMAKE_AR ${MINGW_PREFIX}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${MINGW_PREFIX}-gcc-ranlib-posix CACHE FILEPATH "")

set(CMAKE_FIND_ROOT_PATH /usr/${MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The C++ runtime, libgcc and winpthreads go into every executable, so that the program needs
# nothing but Windows' own DLLs wherever it is copied.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Test executables run under Wine here; ctest starts them through it.
find_program(LINGYIN_WINE NAMES wine64 wine)
if(LINGYIN_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${LINGYIN_WINE})
endif()
