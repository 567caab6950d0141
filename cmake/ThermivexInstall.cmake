# thermivex_install_library(<target> SOVERSION <n> [VERSION <x.y.z>]
#                           [PRIVATE_HEADERS <file>...])
# Installs one of the driver libraries for other programs to build against:
# the shared library with its version, every header of its folder under
# include/thermivex but the private ones (which no installed header
# includes), and the target in the thermivex CMake package. Call it from the
# library's own folder.
function(thermivex_install_library target)
    cmake_parse_arguments(ARG "" "SOVERSION;VERSION" "PRIVATE_HEADERS" ${ARGN})
    set_target_properties(${target} PROPERTIES SOVERSION ${ARG_SOVERSION})
    if(ARG_VERSION)
        set_target_properties(${target} PROPERTIES VERSION ${ARG_VERSION})
    endif()
    target_include_directories(${target} PUBLIC
        $<BUILD_INTERFACE:${CMAKE_CURRENT_SOURCE_DIR}>
        $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}/thermivex>)
    get_target_property(sources ${target} SOURCES)
    list(FILTER sources INCLUDE REGEX "\\.h$")
    if(ARG_PRIVATE_HEADERS)
        list(REMOVE_ITEM sources ${ARG_PRIVATE_HEADERS})
    endif()
    install(TARGETS ${target} EXPORT thermivexTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        NAMELINK_COMPONENT Development)
    install(FILES ${sources} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/thermivex)
endfunction()
