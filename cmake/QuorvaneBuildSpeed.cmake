# Build speed. None of this changes what is built or checked; each part can be switched off to
# compare (scripts/build passes further arguments to cmake, e.g. -DQUORVANE_PRECOMPILE_HEADERS=OFF).
#   QUORVANE_CCACHE              compile through ccache when it is installed (CCACHE_DISABLE=1 in the
#                                environment still turns it off for one build)
#   QUORVANE_LINKER              auto (mold, else lld, else the compiler's default), mold, lld, default
#   QUORVANE_PRECOMPILE_HEADERS  precompile the standard, Qt, QCoro and GoogleTest headers each
#                                target can include (the sets are below); on for clang
#   QUORVANE_UNITY               off, tests or all: compile the test code (tests/), or all code, in
#                                batches of QUORVANE_UNITY_BATCH_SIZE files. Off by default: a batch
#                                is rebuilt whole when one of its files changes, which slows the
#                                edit-build cycle; .ci/run, which builds from clean, turns it on.
option(QUORVANE_CCACHE "Compile through ccache when it is installed" ON)
set(QUORVANE_LINKER "auto" CACHE STRING "Linker: auto, mold, lld or default")
set_property(CACHE QUORVANE_LINKER PROPERTY STRINGS auto mold lld default)
# clang reads a precompiled header lazily: a unity batch compiles a quarter to a third faster with one.
# GCC loads all of it into every file and gains little next to unity batches, so it is on for clang.
set(quorvane_pch_default OFF)
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    set(quorvane_pch_default ON)
endif()
option(QUORVANE_PRECOMPILE_HEADERS "Precompile the standard, Qt, QCoro and GoogleTest headers" ${quorvane_pch_default})
set(QUORVANE_UNITY "off" CACHE STRING "Unity batches: off, tests or all")
set_property(CACHE QUORVANE_UNITY PROPERTY STRINGS off tests all)
set(QUORVANE_UNITY_BATCH_SIZE 8 CACHE STRING "Source files per unity batch")
if(NOT QUORVANE_UNITY MATCHES "^(off|tests|all)$")
    message(FATAL_ERROR "QUORVANE_UNITY is off, tests or all, not '${QUORVANE_UNITY}'")
endif()

# --- Compiler cache --------------------------------------------------------------------------------
# Precompiled headers are cacheable only with this sloppiness (the compiler cannot tell ccache which
# macros and time stamps the precompiled header used). Depend mode reads the compiler's dependency
# file instead of running the preprocessor first, so a build from an empty cache costs little more
# than one without it. A launcher set by the caller is kept; one that is plain ccache gets the same
# settings.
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
            CCACHE_DEPEND=true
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
# Only headers from outside the project: a change to one of ours must not rebuild every file. Each
# target gets the sets of the packages it can include from: those it links itself and those its
# libraries pass on. That is read when every target exists, so a library or program that is added,
# renamed or split gets the right sets without a CMake edit.
set(QUORVANE_PCH_STANDARD
    <algorithm> <array> <atomic> <chrono> <cmath> <coroutine> <cstdint> <cstring> <exception>
    <functional> <map> <memory> <mutex> <optional> <string> <thread> <utility> <variant> <vector>)
set(QUORVANE_PCH_QT_CORE
    <QByteArray> <QCoreApplication> <QDateTime> <QDir> <QFile> <QHash> <QJsonArray> <QJsonDocument>
    <QJsonObject> <QJsonValue> <QList> <QLoggingCategory> <QMap> <QMetaObject> <QObject> <QPointer>
    <QRegularExpression> <QSet> <QString> <QStringList> <QTemporaryDir> <QTimer> <QUrl> <QUuid>
    <QVariant> <QVariantMap>)
set(QUORVANE_PCH_QT_NETWORK <QTcpServer> <QTcpSocket>)
set(QUORVANE_PCH_QCORO <QCoro/QCoroTask>)
set(QUORVANE_PCH_QT_WIDGETS
    <QAbstractButton> <QApplication> <QCheckBox> <QColor> <QHBoxLayout> <QIcon> <QLabel> <QPainter>
    <QPixmap> <QPushButton> <QScrollArea> <QVBoxLayout> <QWidget>)
set(QUORVANE_PCH_QT_TEST <QSignalSpy> <QTest>)
set(QUORVANE_PCH_GTEST <gtest/gtest.h>)
set(QUORVANE_PCH_GMOCK <gmock/gmock.h>)
# Package target, then its set.
set(QUORVANE_PCH_PACKAGES
    Qt6::Core QT_CORE Qt6::Network QT_NETWORK QCoro6::Core QCORO Qt6::Widgets QT_WIDGETS Qt6::Test QT_TEST
    GTest::gtest GTEST GTest::gmock GMOCK)

# <out>: the targets whose headers <target>'s sources may include: what it links, and what those pass
# on to their users (a library's private links stay out: their headers are not on the users' paths).
function(quorvane_usable_targets out target)
    get_target_property(pending ${target} LINK_LIBRARIES)
    set(seen)
    list(LENGTH pending left)
    while(left GREATER 0)
        list(POP_FRONT pending item)
        if(NOT item IN_LIST seen AND NOT item MATCHES "^\\$<|-NOTFOUND$")
            list(APPEND seen "${item}")
            # A package found in a subfolder (GoogleTest in tests/) is not visible from here: its name
            # counts, what it links does not.
            if(TARGET "${item}")
                get_target_property(aliased "${item}" ALIASED_TARGET)
                get_target_property(passed "${item}" INTERFACE_LINK_LIBRARIES)
                list(APPEND pending ${aliased} ${passed})
            endif()
        endif()
        list(LENGTH pending left)
    endwhile()
    set(${out} ${seen} PARENT_SCOPE)
endfunction()

function(quorvane_attach_precompiled_headers target)
    quorvane_usable_targets(usable ${target})
    set(headers ${QUORVANE_PCH_STANDARD})
    set(pairs ${QUORVANE_PCH_PACKAGES})
    while(pairs)
        list(POP_FRONT pairs package set)
        if(package IN_LIST usable)
            list(APPEND headers ${QUORVANE_PCH_${set}})
        endif()
    endwhile()
    target_precompile_headers(${target} PRIVATE ${headers})
endfunction()

# quorvane_share_precompiled_headers(<donor> <target>...): programs of one source file each, with the
# same compile flags and definitions as <donor> (one of them), use <donor>'s precompiled header
# instead of each building its own. The donor must be a program too: a static library is compiled
# position-independent, a program is not, and the compilers refuse a header built the other way.
function(quorvane_share_precompiled_headers donor)
    if(NOT QUORVANE_PRECOMPILE_HEADERS)
        return()
    endif()
    foreach(target IN LISTS ARGN)
        if(NOT target STREQUAL donor)
            target_precompile_headers(${target} REUSE_FROM ${donor})
        endif()
    endforeach()
    set_property(GLOBAL APPEND PROPERTY QUORVANE_PCH_DONORS ${donor})
endfunction()

function(quorvane_collect_targets out dir)
    get_property(targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
    get_property(subdirs DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
    foreach(sub IN LISTS subdirs)
        quorvane_collect_targets(more "${sub}")
        list(APPEND targets ${more})
    endforeach()
    set(${out} ${targets} PARENT_SCOPE)
endfunction()

# Called once at the end of the top-level CMakeLists.txt, when every target exists. Attaches the
# header sets, and leaves them out of targets of one source file (precompiling for one file costs more
# than it saves) unless they share a header or give theirs to others. Puts the files of every target of
# several source files in unity batches, as QUORVANE_UNITY says.
function(quorvane_speed_up_targets)
    get_property(donors GLOBAL PROPERTY QUORVANE_PCH_DONORS)
    quorvane_collect_targets(targets "${PROJECT_SOURCE_DIR}")
    foreach(target IN LISTS targets)
        get_target_property(type ${target} TYPE)
        get_target_property(imported ${target} IMPORTED)
        if(imported OR NOT type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|OBJECT_LIBRARY)$")
            continue()
        endif()
        get_target_property(reuse ${target} PRECOMPILE_HEADERS_REUSE_FROM)
        get_target_property(sources ${target} SOURCES)
        list(FILTER sources INCLUDE REGEX "\\.(cpp|cxx|cc)$")
        list(LENGTH sources count)
        if(QUORVANE_PRECOMPILE_HEADERS AND NOT reuse AND (count GREATER 1 OR target IN_LIST donors))
            quorvane_attach_precompiled_headers(${target})
        endif()
        get_target_property(dir ${target} SOURCE_DIR)
        if(count GREATER 1 AND (QUORVANE_UNITY STREQUAL "all"
                OR (QUORVANE_UNITY STREQUAL "tests" AND dir MATCHES "^${PROJECT_SOURCE_DIR}/tests(/|$)")))
            quorvane_unity_batches(${target})
        endif()
    endforeach()
endfunction()

# --- Unity batches ---------------------------------------------------------------------------------
# A batch is one translation unit that includes a few source files, so the files share one scope: a
# helper that two files both define at file level (in an anonymous namespace, static, a file-local
# class, alias, constant, matcher or logging category) clashes, and so does a file's helper with a
# name another file brings in from a header of ours through its `using namespace`. So each file's
# file-level names are read, with those of the project headers it includes (recursively), and two
# files go into one batch only when no name of theirs comes from two different places. New files need
# no CMake edit. A file that defines a macro or main() compiles on its own, as does each file named with
# quorvane_unity_alone(<file>...) (paths relative to the calling CMakeLists.txt); a clash the reading
# misses shows as a compile error naming both files: name one of them there.
function(quorvane_unity_alone)
    foreach(file IN LISTS ARGN)
        get_filename_component(file "${file}" REALPATH BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
        set_property(GLOBAL APPEND PROPERTY QUORVANE_UNITY_ALONE "${file}")
    endforeach()
endfunction()

# Reads <file>'s file-level names (lines in the first column: namespaces are not indented) and the
# project files it includes; cached per file for the whole configure run.
function(quorvane_unity_read_file file)
    string(MD5 key "${file}")
    get_property(done GLOBAL PROPERTY QUORVANE_UNITY_READ_${key} SET)
    if(done)
        return()
    endif()
    set(id "[A-Za-z_][A-Za-z0-9_]*")
    set(names)
    set(includes)
    get_filename_component(dir "${file}" DIRECTORY)
    file(STRINGS "${file}" lines REGEX "^([A-Za-z_]|#[ \t]*include[ \t]*\")")
    foreach(line IN LISTS lines)
        if(line MATCHES "^#[ \t]*include[ \t]*\"([^\"]+)\"")
            foreach(candidate "${dir}/${CMAKE_MATCH_1}" "${PROJECT_SOURCE_DIR}/${CMAKE_MATCH_1}")
                if(EXISTS "${candidate}")
                    get_filename_component(candidate "${candidate}" REALPATH)
                    list(APPEND includes "${candidate}")
                    break()
                endif()
            endforeach()
        elseif(line MATCHES "^(class|struct)[ \t]+${id}[ \t]*;")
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
    list(REMOVE_DUPLICATES includes)
    set_property(GLOBAL PROPERTY QUORVANE_UNITY_NAMES_${key} "${names}")
    set_property(GLOBAL PROPERTY QUORVANE_UNITY_INCLUDES_${key} "${includes}")
    set_property(GLOBAL PROPERTY QUORVANE_UNITY_READ_${key} ON)
endfunction()

# <out>: "name@file" for every file-level name of <source> and of the project headers it includes.
function(quorvane_unity_names out source)
    set(pending "${source}")
    set(seen)
    set(result)
    while(pending)
        list(POP_FRONT pending file)
        if(file IN_LIST seen)
            continue()
        endif()
        list(APPEND seen "${file}")
        quorvane_unity_read_file("${file}")
        string(MD5 key "${file}")
        get_property(names GLOBAL PROPERTY QUORVANE_UNITY_NAMES_${key})
        get_property(includes GLOBAL PROPERTY QUORVANE_UNITY_INCLUDES_${key})
        string(MD5 origin "${file}")
        foreach(name IN LISTS names)
            list(APPEND result "${name}@${origin}")
        endforeach()
        list(APPEND pending ${includes})
    endwhile()
    set(${out} ${result} PARENT_SCOPE)
endfunction()

# Assigns <target>'s source files to batches: each file goes into the first batch with room where
# none of its names comes from elsewhere.
function(quorvane_unity_batches target)
    get_target_property(sources ${target} SOURCES)
    get_target_property(source_dir ${target} SOURCE_DIR)
    list(FILTER sources INCLUDE REGEX "\\.(cpp|cxx|cc)$")
    get_property(alone GLOBAL PROPERTY QUORVANE_UNITY_ALONE)
    set(batches 0)
    foreach(source IN LISTS sources)
        get_filename_component(path "${source}" REALPATH BASE_DIR "${source_dir}")
        # A macro would reach the files after it; a main() would come along with the batch's other
        # symbols out of a static library into a program that has its own.
        file(STRINGS "${path}" own REGEX "^([ \t]*#[ \t]*define[ \t]|int[ \t]+main[ \t]*\\()")
        if(path IN_LIST alone OR own)
            set_source_files_properties("${source}" TARGET_DIRECTORY ${target}
                PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
            continue()
        endif()
        quorvane_unity_names(entries "${path}")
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
            foreach(entry IN LISTS entries)
                string(REGEX REPLACE "@.*" "" name "${entry}")
                if(name IN_LIST batch_${batch}_names AND NOT entry IN_LIST batch_${batch}_entries)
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
            set(batch_${chosen}_entries)
        endif()
        list(APPEND batch_${chosen}_files "${source}")
        foreach(entry IN LISTS entries)
            string(REGEX REPLACE "@.*" "" name "${entry}")
            list(APPEND batch_${chosen}_names "${name}")
        endforeach()
        list(APPEND batch_${chosen}_entries ${entries})
        list(REMOVE_DUPLICATES batch_${chosen}_names)
        list(REMOVE_DUPLICATES batch_${chosen}_entries)
        set_source_files_properties("${source}" TARGET_DIRECTORY ${target}
            PROPERTIES UNITY_GROUP "${target}_${chosen}")
    endforeach()
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
    # GCC warns about test-local types used in test classes unless they are in the main file, and in
    # a batch no file is.
    target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
endfunction()
