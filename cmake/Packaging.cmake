# What a user installs. The native build packages tvx_helper as a Debian
# package; the Windows build packages the DLLs, their import libraries, headers,
# the integration guide and the test host as the SDK archive, and the two DLLs
# alone as an installer that a host's setup can chain. scripts/package.sh makes
# all three from release builds.
set(CPACK_PACKAGE_VENDOR "${TVX_COMPANY}")
set(CPACK_PACKAGE_CONTACT "${TVX_COMPANY}")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DIRECTORY "${CMAKE_BINARY_DIR}/packages")

if(TVX_BUILD_TOOL)
    set(CPACK_GENERATOR DEB)
    set(CPACK_PACKAGE_NAME tvx-helper)
    set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Looks after a fleet of TVX2 devices over SSH")
    set(CPACK_PACKAGE_DESCRIPTION
        "TVX2 - Helper Tool connects to the TVX2 devices of a fleet as root through PuTTY's\n"
        "plink and pscp: one console per device, updates from the Internet or from Debian\n"
        "packages, logs, settings and the device clock.")
    string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
    set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
    set(CPACK_STRIP_FILES ON)
    set(CPACK_DEBIAN_PACKAGE_SECTION utils)
    # Qt 5 and QtKeychain come from the program's own libraries; the tools it
    # starts and the font of its forms are named here.
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "putty-tools, fonts-dejavu-extra")
elseif(TVX_BUILD_LIBRARIES)
    set(CPACK_GENERATOR ZIP)
    set(CPACK_PACKAGE_NAME tvx-fleet-sdk)
    if(CMAKE_SIZEOF_VOID_P EQUAL 4)
        set(CPACK_SYSTEM_NAME win32)
    else()
        set(CPACK_SYSTEM_NAME win64)
    endif()
    set(CPACK_PACKAGE_FILE_NAME "${CPACK_PACKAGE_NAME}-${PROJECT_VERSION}-${CPACK_SYSTEM_NAME}")

    # The installer of the two DLLs, for a 32-bit build that may be shipped.
    if(CMAKE_SIZEOF_VOID_P EQUAL 4 AND NOT ZEL_TEST_PKI)
        find_program(TVX_WIXL wixl REQUIRED)
        set(msi_file "${CPACK_PACKAGE_DIRECTORY}/tvx-fleet-libraries-${PROJECT_VERSION}-win32.msi")
        configure_file(${CMAKE_CURRENT_LIST_DIR}/FleetSdk.wxs.in ${CMAKE_BINARY_DIR}/FleetSdk.wxs.in @ONLY)
        file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/FleetSdk.wxs INPUT ${CMAKE_BINARY_DIR}/FleetSdk.wxs.in)
        # wixl finds its sources by relative paths only.
        add_custom_command(
            OUTPUT ${msi_file}
            COMMAND ${TVX_WIXL} -a x86 -o ${msi_file} FleetSdk.wxs
            DEPENDS ${CMAKE_BINARY_DIR}/FleetSdk.wxs Downloader ZelUpdater
            WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
            COMMENT "Making the installer of the DLLs"
            VERBATIM)
        add_custom_target(sdk_msi DEPENDS ${msi_file})
    endif()
endif()

include(CPack)
