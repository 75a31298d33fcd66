# Build speed. None of this changes what is built or checked; each part can be switched off to
# compare (scripts/build passes further arguments to cmake, e.g. -DQUORVANE_PRECOMPILE_HEADERS=OFF).
#   QUORVANE_CCACHE              compile through ccache when it is installed (CCACHE_DISABLE=1 in the
#                                environment still turns it off for one build)
#   QUORVANE_LINKER              auto (mold, else lld, else the compiler's default), mold, lld, default
#   QUORVANE_PRECOMPILE_HEADERS  precompile the standard, Qt, QCoro and GoogleTest headers
#   QUORVANE_UNITY_TESTS         compile the test programs in batches of QUORVANE_UNITY_BATCH_SIZE
#                                files (see tests/CMakeLists.txt for how a file keeps to itself)
option(QUORVANE_CCACHE "Compile through ccache when it is installed" ON)
set(QUORVANE_LINKER "auto" CACHE STRING "Linker: auto, mold, lld or default")
set_property(CACHE QUORVANE_LINKER PROPERTY STRINGS auto mold lld default)
option(QUORVANE_PRECOMPILE_HEADERS "Precompile the standard, Qt, QCoro and GoogleTest headers" ON)
option(QUORVANE_UNITY_TESTS "Compile the test programs in unity batches" ON)
set(QUORVANE_UNITY_BATCH_SIZE 8 CACHE STRING "Test sources per unity batch")

# --- Compiler cache --------------------------------------------------------------------------------
# Precompiled headers are cacheable only with this sloppiness (the compiler cannot tell ccache which
# macros and time stamps the precompiled header used). A launcher set by the caller is kept; one that
# is plain ccache gets the same settings.
if(QUORVANE_CCACHE)
    if(NOT CMAKE_CXX_COMPILER_LAUNCHER)
        find_program(QUORVANE_CCACHE_PROGRAM ccache)
        if(QUORVANE_CCACHE_PROGRAM)
            set(CMAKE_CXX_COMPILER_LAUNCHER "${QUORVANE_CCACHE_PROGRAM}")
        endif()
    endif()
    if(CMAKE_CXX_COMPILER_LAUNCHER MATCHES "(^|/)ccache$")
        set(CMAKE_CXX_COMPILER_LAUNCHER
            /usr/bin/env "CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime"
            "${CMAKE_CXX_COMPILER_LAUNCHER}")
    endif()
endif()

# --- Linker ----------------------------------------------------------------------------------------
# The test, fuzz and benchmark programs each link the whole app with its debug information; the
# default linker spends most of a rebuild on that.
include(CheckLinkerFlag)
set(quorvane_linkers)
if(QUORVANE_LINKER STREQUAL "auto")
    set(quorvane_linkers mold lld)
elseif(NOT QUORVANE_LINKER STREQUAL "default")
    set(quorvane_linkers "${QUORVANE_LINKER}")
endif()
foreach(linker IN LISTS quorvane_linkers)
    string(TOUPPER "${linker}" upper)
    check_linker_flag(CXX "-fuse-ld=${linker}" QUORVANE_HAVE_LINKER_${upper})
    if(QUORVANE_HAVE_LINKER_${upper})
        add_link_options("-fuse-ld=${linker}")
        message(STATUS "Linking with ${linker}")
        break()
    elseif(NOT QUORVANE_LINKER STREQUAL "auto")
        message(FATAL_ERROR "QUORVANE_LINKER=${linker}, but the compiler cannot link with it")
    endif()
endforeach()

# --- Precompiled headers ---------------------------------------------------------------------------
# Three sets, attached as usage requirements to the first library that may use them: every target
# linking that library precompiles them too, so a new library or test program gets them without a
# CMake edit. Only headers outside the project: a change to one of ours must not rebuild every file.
# A program of one source file precompiles for nothing: quorvane_single_source() shares a sibling's
# header or leaves it out.
set(QUORVANE_PCH_CORE
    <algorithm> <array> <atomic> <chrono> <cmath> <coroutine> <cstdint> <cstring> <exception>
    <functional> <map> <memory> <mutex> <optional> <string> <utility> <variant> <vector>
    <QByteArray> <QCoreApplication> <QDateTime> <QDir> <QFile> <QHash> <QJsonArray> <QJsonDocument>
    <QJsonObject> <QJsonValue> <QList> <QLoggingCategory> <QMap> <QMetaObject> <QObject> <QPointer>
    <QRegularExpression> <QSet> <QString> <QStringList> <QTimer> <QUrl> <QUuid> <QVariant>
    <QVariantMap> <QCoro/QCoroTask>)
set(QUORVANE_PCH_WIDGETS
    <QAbstractButton> <QApplication> <QCheckBox> <QColor> <QHBoxLayout> <QIcon> <QLabel> <QPainter>
    <QPixmap> <QPushButton> <QScrollArea> <QVBoxLayout> <QWidget>)
set(QUORVANE_PCH_TESTS
    <gtest/gtest.h> <gmock/gmock.h> <thread> <QSignalSpy> <QTcpServer> <QTcpSocket> <QTemporaryDir>
    <QTest>)

# quorvane_precompile(<target> <CORE|WIDGETS|TESTS>): <target> and everything that links it
# precompile that set (on top of the sets its own links bring).
function(quorvane_precompile target set)
    if(QUORVANE_PRECOMPILE_HEADERS)
        target_precompile_headers(${target} PUBLIC ${QUORVANE_PCH_${set}})
    endif()
endfunction()

# quorvane_single_source(<target> [REUSE <sibling>]): a program of one source file. With REUSE it
# takes the precompiled header of <sibling>, an executable with the same compile flags and
# definitions (a static library will not do: it is compiled position-independent, a program is not);
# without, it compiles its file plainly.
function(quorvane_single_source target)
    cmake_parse_arguments(ARG "" "REUSE" "" ${ARGN})
    if(ARG_REUSE AND QUORVANE_PRECOMPILE_HEADERS AND NOT ARG_REUSE STREQUAL target)
        target_precompile_headers(${target} REUSE_FROM ${ARG_REUSE})
    elseif(NOT ARG_REUSE STREQUAL target)
        set_target_properties(${target} PROPERTIES DISABLE_PRECOMPILE_HEADERS ON)
    endif()
endfunction()

# --- Unity batches ---------------------------------------------------------------------------------
# quorvane_unity_batches(<target> [ALONE <file>...]): compiles the target's .cpp files a few at a time
# as one translation unit each. Files in one batch share a scope, so two files that both define a
# helper of the same name at file level (in an anonymous namespace, static, a test-local class,
# alias, constant, matcher or logging category) must not meet: each file's file-level names are
# read here and such files go into different batches. A file that defines a macro, and each file
# named after ALONE (paths relative to the target's folder), compiles on its own. New files need no
# CMake edit; a clash the reading misses shows as a compile error naming both files: add one of them
# to ALONE.
function(quorvane_unity_batches target)
    cmake_parse_arguments(ARG "" "" "ALONE" ${ARGN})
    if(NOT QUORVANE_UNITY_TESTS)
        return()
    endif()
    get_target_property(sources ${target} SOURCES)
    list(FILTER sources INCLUDE REGEX "\\.cpp$")
    set(alone)
    foreach(file IN LISTS ARG_ALONE)
        get_filename_component(file "${file}" ABSOLUTE)
        list(APPEND alone "${file}")
    endforeach()
    set(id "[A-Za-z_][A-Za-z0-9_]*")
    set(batches 0)
    foreach(source IN LISTS sources)
        get_filename_component(path "${source}" ABSOLUTE)
        file(STRINGS "${path}" defines REGEX "^[ \t]*#[ \t]*define[ \t]")
        if(path IN_LIST alone OR defines)
            set_source_files_properties("${source}" TARGET_DIRECTORY ${target}
                PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
            continue()
        endif()
        # File-level lines start in the first column (namespaces are not indented).
        file(STRINGS "${path}" lines REGEX "^[A-Za-z_]")
        set(names)
        foreach(line IN LISTS lines)
            if(line MATCHES "^(class|struct)[ \t]+${id}[ \t]*;")
                continue()
            elseif(line MATCHES "^(class|struct|union|enum)[ \t]+((class|struct)[ \t]+)?(${id})")
                list(APPEND names "${CMAKE_MATCH_4}")
            elseif(line MATCHES "^(using|namespace)[ \t]+(${id})[ \t]*=")
                list(APPEND names "${CMAKE_MATCH_2}")
            elseif(line MATCHES "^(MATCHER|ACTION|Q_LOGGING_CATEGORY|Q_DECLARE_LOGGING_CATEGORY)[A-Z0-9_]*\\([ \t]*(${id})")
                list(APPEND names "${CMAKE_MATCH_2}")
            elseif(line MATCHES "^(TEST|TYPED_TEST|INSTANTIATE_|REGISTER_|Q_|template|using|namespace|typedef|extern|friend|return)")
                continue()
            elseif(line MATCHES "^[^=(]*[ \t*&](${id})[ \t]*[[({=]")
                # A function or variable; operators all count as one name "operator".
                list(APPEND names "${CMAKE_MATCH_1}")
            endif()
        endforeach()
        list(REMOVE_DUPLICATES names)
        # The first batch with room that holds none of these names.
        set(chosen -1)
        foreach(batch RANGE ${batches})
            if(batch EQUAL batches)
                break()
            endif()
            list(LENGTH batch_${batch}_files count)
            if(count GREATER_EQUAL QUORVANE_UNITY_BATCH_SIZE)
                continue()
            endif()
            set(clash OFF)
            foreach(name IN LISTS names)
                if(name IN_LIST batch_${batch}_names)
                    set(clash ON)
                    break()
                endif()
            endforeach()
            if(NOT clash)
                set(chosen ${batch})
                break()
            endif()
        endforeach()
        if(chosen EQUAL -1)
            set(chosen ${batches})
            math(EXPR batches "${batches} + 1")
            set(batch_${chosen}_files)
            set(batch_${chosen}_names)
        endif()
        list(APPEND batch_${chosen}_files "${source}")
        list(APPEND batch_${chosen}_names ${names})
        set_source_files_properties("${source}" TARGET_DIRECTORY ${target}
            PROPERTIES UNITY_GROUP "${target}_${chosen}")
    endforeach()
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
    # GCC warns about test-local types used in test classes unless they are in the main file, and in
    # a batch no file is.
    target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
endfunction()
