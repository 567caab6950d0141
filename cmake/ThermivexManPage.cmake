# thermivex_add_man_page(<target> <summary>)
# Writes the program's manual page from its own --help and --version with
# help2man whenever the program is built, so that the page says what the
# program does, and installs it compressed in section 1. Not in a sanitized
# or fuzzer build, whose programs are not shipped; without help2man
# (scripts/install-deps.sh installs it) there is no page, and a message says
# so.
find_program(THERMIVEX_HELP2MAN help2man)
find_program(THERMIVEX_GZIP gzip)

function(thermivex_add_man_page target summary)
    if(THERMIVEX_SANITIZE OR THERMIVEX_BUILD_FUZZERS)
        return()
    endif()
    if(NOT THERMIVEX_HELP2MAN OR NOT THERMIVEX_GZIP)
        message(STATUS "No manual page for ${target}: help2man or gzip not found")
        return()
    endif()
    set(page ${CMAKE_CURRENT_BINARY_DIR}/${target}.1)
    # The window's help needs no display; -n leaves the time out of the
    # compressed file, so that a build of the same tree gives the same bytes.
    add_custom_command(OUTPUT ${page}.gz
        COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen
                ${THERMIVEX_HELP2MAN} --no-info --name=${summary} --output=${page}
                $<TARGET_FILE:${target}>
        COMMAND ${THERMIVEX_GZIP} -n -9 -f ${page}
        DEPENDS ${target}
        COMMENT "Writing the manual page of ${target}"
        VERBATIM)
    add_custom_target(${target}-manpage ALL DEPENDS ${page}.gz)
    install(FILES ${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endfunction()
