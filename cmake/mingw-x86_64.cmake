# 64-bit Windows: runs the libraries' tests on machines whose kernel cannot start
# 32-bit programs (so Wine's 32-bit loader cannot run there).
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(TVX_MINGW_TRIPLE x86_64-w64-mingw32)
set(TVX_WINE_LOADER /usr/lib/wine/wine64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
