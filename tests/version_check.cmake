# Checks that the Debian changelog's newest entry and the AppStream metadata's newest release carry the
# project's version. -DVERSION=<project version> -DSOURCE=<source tree>

# `text` must match `pattern`, whose first group is the version `what` carries.
function(expect_version what text pattern)
    if(NOT text MATCHES "${pattern}")
        message(FATAL_ERROR "${what} names no version")
    endif()
    if(NOT CMAKE_MATCH_1 STREQUAL VERSION)
        message(FATAL_ERROR "${what} says ${CMAKE_MATCH_1}, the project ${VERSION}")
    endif()
endfunction()

file(STRINGS ${SOURCE}/debian/changelog entry LIMIT_COUNT 1)
expect_version("debian/changelog's newest entry" "${entry}" "^brenvix \\(([^)]+)\\) ")
file(READ ${SOURCE}/app/brenvix.metainfo.xml metainfo)
expect_version("the AppStream metadata's newest release" "${metainfo}" "<release version=\"([^\"]+)\"")
message(STATUS "version ${VERSION} everywhere")
