# Cross-build for 64-bit Windows with mingw-w64. The posix-threads compilers are
# needed: the win32-threads ones have no std::mutex or std::thread.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Test programs run under Wine (the caller exports WINEPREFIX).
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
# std::stop_callback's destructor waits on a binary semaphore when its callback
# ran on another thread (a Stop). GCC 12's atomic-wait semaphore, on targets
# without a futex, can miss that wake-up and hang the thread (seen under Wine as
# a listener that never ends); the platform's POSIX semaphore (winpthreads) is
# used instead, for every file alike.
set(CMAKE_CXX_FLAGS_INIT "-D_GLIBCXX_USE_POSIX_SEMAPHORE=1")
