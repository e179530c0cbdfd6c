# 32-bit Windows: the host client's ABI and the libraries' shipping form.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(TVX_MINGW_TRIPLE i686-w64-mingw32)
# Debian's wine script starts the 32-bit loader when wine32 is installed.
set(TVX_WINE_LOADER wine)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
