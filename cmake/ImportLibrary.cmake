# tvx_add_import_library(TARGET DEF): makes the import library and its export
# definitions that the SDK ships for the DLL TARGET, whose exports DEF names.
#
# The linker's own import library of a DLL built from DEF names each symbol by
# its exported name, so on i686 a caller's reference to a __stdcall function
# (DlStart@20) finds nothing. Here every "exported = internal" line of DEF
# becomes "internal == exported": the caller links the function by its
# declared (decorated) name and imports it by the name the DLL exports.
function(tvx_add_import_library target def)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${def})
    file(STRINGS ${def} lines)
    set(content "; Exports of ${target}.dll: the name a caller links == the name the DLL exports.\n")
    foreach(line IN LISTS lines)
        if(line MATCHES "^[ \t]*;")
            continue()
        elseif(line MATCHES "^[ \t]*([^ \t;=]+)[ \t]*=[ \t]*([^ \t;=]+)[ \t]*$")
            string(APPEND content "    ${CMAKE_MATCH_2} == ${CMAKE_MATCH_1}\n")
        elseif(line MATCHES "^[ \t]*LIBRARY[ \t]")
            string(APPEND content "LIBRARY ${target}.dll\n")
        else()
            string(APPEND content "${line}\n")
        endif()
    endforeach()
    set(dir ${CMAKE_CURRENT_BINARY_DIR}/import)
    file(WRITE ${dir}/${target}.def "${content}")
    add_custom_command(
        OUTPUT ${dir}/lib${target}.dll.a
        COMMAND ${CMAKE_DLLTOOL} --input-def ${dir}/${target}.def --dllname ${target}.dll
                --output-lib ${dir}/lib${target}.dll.a
        DEPENDS ${dir}/${target}.def
        COMMENT "Making the import library of ${target}.dll"
        VERBATIM)
    add_custom_target(${target}_import_library ALL DEPENDS ${dir}/lib${target}.dll.a)
    install(FILES ${dir}/lib${target}.dll.a ${dir}/${target}.def DESTINATION ${CMAKE_INSTALL_LIBDIR})
endfunction()
