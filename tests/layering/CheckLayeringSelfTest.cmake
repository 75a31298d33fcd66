# Runs CheckLayering.cmake over a small made-up tree: every include against the order must be named,
# and none of the allowed ones. Run by ctest: cmake -DWORK_DIR=<scratch folder> -P CheckLayeringSelfTest.cmake
cmake_minimum_required(VERSION 3.25)

set(root "${WORK_DIR}/layering-self-test")
file(REMOVE_RECURSE "${root}")
# A stand-in for Qt's QtWidgets headers.
file(WRITE "${root}/QtWidgets/QLabel" "")
file(WRITE "${root}/QtWidgets/QWidget" "")

# <file>|<included>|<fault named, or "ok">
set(cases
    "Quorvane/account/A.h|Quorvane/history/B.h|account/ comes before history/"
    "Quorvane/history/A.cpp|Quorvane/history/views/B.h|a store, client or service includes a view or the look"
    "Quorvane/settings/A.cpp|Quorvane/ui/Theme.h|a store, client or service includes a view or the look"
    "Quorvane/dictation/A.cpp|QLabel|a store, client or service includes Qt Widgets"
    "Quorvane/dictation/B.h|QtWidgets/QWidget|a store, client or service includes Qt Widgets"
    "Quorvane/onboarding/views/A.cpp|Quorvane/shell/AppDelegate.h|only the shell and main.cpp include shell/"
    "Quorvane/ui/A.cpp|Quorvane/diagnostics/Log.h|ui/ includes no feature folder"
    "Quorvane/settings/views/A.cpp|Quorvane/onboarding/views/B.h|settings/ comes before onboarding/"
    "Quorvane/main.cpp|Quorvane/ui/Theme.h|main.cpp includes the shell only"
    "Quorvane/history/views/C.cpp|QLabel|ok"
    "Quorvane/history/views/D.cpp|Quorvane/dictation/views/E.h|ok"
    "Quorvane/onboarding/views/F.cpp|Quorvane/settings/views/G.h|ok"
    "Quorvane/shell/A.cpp|Quorvane/onboarding/views/B.h|ok"
    "Quorvane/account/C.cpp|Quorvane/diagnostics/Log.h|ok"
    "Quorvane/ui/B.cpp|QWidget|ok")
foreach(case IN LISTS cases)
    string(REPLACE "|" ";" fields "${case}")
    list(GET fields 0 file)
    list(GET fields 1 included)
    if(included MATCHES "^Quorvane/")
        file(APPEND "${root}/${file}" "#include \"${included}\"\n")
    else()
        file(APPEND "${root}/${file}" "#include <${included}>\n")
    endif()
endforeach()

execute_process(COMMAND "${CMAKE_COMMAND}" "-DSOURCE_DIR=${root}" "-DWIDGETS_DIR=${root}/QtWidgets"
    -P "${CMAKE_CURRENT_LIST_DIR}/CheckLayering.cmake" RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
# The report wraps long lines; compare it as one line of single spaces.
string(REGEX REPLACE "[ \t\r\n]+" " " out "${out}")
set(failures "")
if(result EQUAL 0)
    list(APPEND failures "the check passed a tree with faults")
endif()
foreach(case IN LISTS cases)
    string(REPLACE "|" ";" fields "${case}")
    list(GET fields 0 file)
    list(GET fields 1 included)
    list(GET fields 2 fault)
    string(FIND "${out}" "${file}: #include ${included}" at)
    if(fault STREQUAL "ok" AND at GREATER_EQUAL 0)
        list(APPEND failures "${file} including ${included} was reported")
    elseif(NOT fault STREQUAL "ok")
        string(FIND "${out}" "${file}: #include ${included}: ${fault}" named)
        if(named LESS 0)
            list(APPEND failures "${file} including ${included} was not reported as: ${fault}")
        endif()
    endif()
endforeach()
file(REMOVE_RECURSE "${root}")
if(failures)
    list(JOIN failures "\n" listing)
    message(FATAL_ERROR "${listing}\nThe check said: ${out}")
endif()
