# GoogleTest for the Windows libraries, and a private Wine environment in which
# their test programs run.

set(TVX_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources (Debian package googletest)")
set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(${TVX_GTEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)

include(GoogleTest)

if(CMAKE_CROSSCOMPILING)
    # Every Windows program of the build (test discovery included) starts through
    # this wrapper: it pins Wine to a prefix inside the build tree, never ~/.wine.
    set(TVX_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
    set(TVX_SERVICES_LOG ${CMAKE_BINARY_DIR}/wine-services.log)
    configure_file(${CMAKE_CURRENT_LIST_DIR}/wine-run.sh.in ${CMAKE_BINARY_DIR}/wine-run @ONLY
                   FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                    WORLD_READ WORLD_EXECUTE)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_BINARY_DIR}/wine-run)

    # One persistent wineserver for the whole test run: without it every test
    # process starts Wine cold and services such as BITS forget their state
    # between processes. CTest runs the cleanup also when tests fail, and pulls
    # both in when a single test is selected with -R.
    add_test(NAME wine_environment_start COMMAND ${CMAKE_BINARY_DIR}/wine-run --start-server)
    add_test(NAME wine_environment_stop COMMAND ${CMAKE_BINARY_DIR}/wine-run --stop-server)
    set_tests_properties(wine_environment_start PROPERTIES FIXTURES_SETUP WineEnvironment)
    set_tests_properties(wine_environment_stop PROPERTIES FIXTURES_CLEANUP WineEnvironment)
endif()

# Adds a GoogleTest program whose tests run under the Wine environment. With
# FIXTURE its tests require that fixture instead, whose setup and cleanup must
# themselves require WineEnvironment (one property value cannot carry a list
# through test discovery). PROPERTIES name value... sets further test
# properties on every test of the program.
function(tvx_add_gtest target)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "FIXTURE" "PROPERTIES")
    if(NOT arg_FIXTURE)
        set(arg_FIXTURE WineEnvironment)
    endif()
    add_executable(${target} ${arg_UNPARSED_ARGUMENTS})
    target_link_libraries(${target} PRIVATE GTest::gtest_main GTest::gmock)
    gtest_discover_tests(${target}
        DISCOVERY_MODE PRE_TEST
        DISCOVERY_TIMEOUT 120
        PROPERTIES FIXTURES_REQUIRED ${arg_FIXTURE} TIMEOUT 300 ${arg_PROPERTIES})
endfunction()

# Copies FILES into DIR on every build, after the targets named by DEPENDS (the
# targets of $<TARGET_FILE:...> arguments come on their own). Test programs load
# these files at run time: a library rebuilt without the test program relinking
# must still be refreshed beside it, which a POST_BUILD step would miss.
function(tvx_copy_beside target dir)
    cmake_parse_arguments(PARSE_ARGV 2 arg "" "" "DEPENDS")
    add_custom_target(${target}_files
        COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
        COMMAND ${CMAKE_COMMAND} -E copy_if_different ${arg_UNPARSED_ARGUMENTS} ${dir}
        VERBATIM)
    if(arg_DEPENDS)
        add_dependencies(${target}_files ${arg_DEPENDS})
    endif()
    add_dependencies(${target} ${target}_files)
endfunction()
