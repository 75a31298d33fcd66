# Collects the sources of a layer folder. Each folder is globbed so that adding a
# class is adding its two files; CONFIGURE_DEPENDS re-runs the glob on build.
function(quorvane_collect_sources out_var)
    set(options)
    set(multi DIRS EXCLUDE)
    cmake_parse_arguments(ARG "${options}" "" "${multi}" ${ARGN})
    set(result)
    foreach(dir IN LISTS ARG_DIRS)
        file(GLOB_RECURSE found CONFIGURE_DEPENDS
            "${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.cpp"
            "${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.h")
        list(APPEND result ${found})
    endforeach()
    foreach(pattern IN LISTS ARG_EXCLUDE)
        list(FILTER result EXCLUDE REGEX "${pattern}")
    endforeach()
    set(${out_var} ${result} PARENT_SCOPE)
endfunction()

# Globbed headers added after the first build were not handed to moc: the autogen step re-runs
# only when its depfile's inputs change, and a new header is not among them. When a target's
# source list changes, drop its autogen time stamp so the next build scans the sources again.
function(quorvane_autogen_tracks_sources target)
    get_target_property(sources ${target} SOURCES)
    list(JOIN sources "\n" listing)
    set(stamp "${CMAKE_CURRENT_BINARY_DIR}/${target}_sources.txt")
    set(previous "")
    if(EXISTS "${stamp}")
        file(READ "${stamp}" previous)
    endif()
    if(NOT previous STREQUAL listing)
        file(WRITE "${stamp}" "${listing}")
        file(REMOVE "${CMAKE_CURRENT_BINARY_DIR}/${target}_autogen/timestamp")
    endif()
endfunction()
