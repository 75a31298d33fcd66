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
