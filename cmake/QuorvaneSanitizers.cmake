# Sanitizer and fuzzing builds. Each needs clang and a build folder of its own:
#   QUORVANE_SANITIZE_ADDRESS  AddressSanitizer + UndefinedBehaviorSanitizer; any finding fails.
#   QUORVANE_SANITIZE_THREAD   ThreadSanitizer.
#   QUORVANE_BUILD_FUZZ        the libFuzzer programs of fuzz/ (with the address option): every
#                              library is compiled with fuzzing coverage, so one tree builds both
#                              the test suites and the fuzz programs.
option(QUORVANE_SANITIZE_ADDRESS "Build with AddressSanitizer and UndefinedBehaviorSanitizer (clang)" OFF)
option(QUORVANE_SANITIZE_THREAD "Build with ThreadSanitizer (clang)" OFF)
option(QUORVANE_BUILD_FUZZ "Build the libFuzzer programs in fuzz/ (clang, with QUORVANE_SANITIZE_ADDRESS)" OFF)

if(NOT (QUORVANE_SANITIZE_ADDRESS OR QUORVANE_SANITIZE_THREAD OR QUORVANE_BUILD_FUZZ))
    return()
endif()
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "Sanitizer and fuzzing builds need clang: configure with -DCMAKE_CXX_COMPILER=clang++")
endif()
if(QUORVANE_SANITIZE_ADDRESS AND QUORVANE_SANITIZE_THREAD)
    message(FATAL_ERROR "AddressSanitizer and ThreadSanitizer do not combine: use one build folder for each")
endif()
if(QUORVANE_BUILD_FUZZ AND NOT QUORVANE_SANITIZE_ADDRESS)
    message(FATAL_ERROR "The fuzz programs are built with the sanitizers: also set QUORVANE_SANITIZE_ADDRESS")
endif()

set(sanitizer_flags -fno-omit-frame-pointer)
if(QUORVANE_SANITIZE_ADDRESS)
    # No recovery: the first report ends the program with a failure. Qt's inline list comparison
    # hands memcmp the null data pointers of two empty lists (with a length of zero), which the
    # nonnull check reports from Qt's own header; without recovery it cannot be suppressed by name.
    list(APPEND sanitizer_flags -fsanitize=address,undefined -fno-sanitize-recover=all
        -fno-sanitize=nonnull-attribute)
endif()
if(QUORVANE_SANITIZE_THREAD)
    list(APPEND sanitizer_flags -fsanitize=thread)
endif()
add_compile_options(${sanitizer_flags})
if(QUORVANE_SANITIZE_ADDRESS AND CMAKE_BUILD_TYPE STREQUAL "RelWithDebInfo")
    # A report needs function, file and line, which line tables give; full debug information costs
    # about a fifth of this tree's compile time.
    add_compile_options(-gline-tables-only)
endif()
add_link_options(${sanitizer_flags})
if(QUORVANE_BUILD_FUZZ)
    # Coverage for the fuzzer in every library; the fuzz programs alone link libFuzzer itself.
    # clang 14 cannot emit the function-type check's prologue next to coverage counters in coroutine
    # code ("Cannot represent a difference across sections"), so that one check is left out here.
    add_compile_options(-fsanitize=fuzzer-no-link -fno-sanitize=function)
    add_link_options(-fno-sanitize=function)
endif()

# The runtime options and suppressions every sanitized program starts with (test discovery at build
# time included). Linked as objects into each executable, where the runtime looks for them.
add_library(sanitizer_defaults OBJECT "${PROJECT_SOURCE_DIR}/tests/sanitizers/SanitizerDefaults.cpp")
