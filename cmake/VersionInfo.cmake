# tvx_add_version_resource(TARGET DESCRIPTION): gives a DLL or program of the
# Windows side a version resource with the project's version, the company, the
# product and DESCRIPTION, as the file's properties show them.
function(tvx_add_version_resource target description)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "SHARED_LIBRARY")
        set(version_file_type VFT_DLL)
    else()
        set(version_file_type VFT_APP)
    endif()
    set(version_description "${description}")
    set(version_internal_name ${target})
    # The targets keep their names: no prefix, the platform's suffix.
    if(type STREQUAL "SHARED_LIBRARY")
        set(version_file_name ${target}${CMAKE_SHARED_LIBRARY_SUFFIX})
    else()
        set(version_file_name ${target}${CMAKE_EXECUTABLE_SUFFIX})
    endif()
    set(resource ${CMAKE_CURRENT_BINARY_DIR}/${target}_version.rc)
    configure_file(${PROJECT_SOURCE_DIR}/cmake/VersionInfo.rc.in ${resource} @ONLY)
    target_sources(${target} PRIVATE ${resource})
endfunction()
