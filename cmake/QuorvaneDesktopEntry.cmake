# Runs at install time: writes the desktop entry with the full path of the program as installed
# (so "cmake --install --prefix" gets it right) and installs it. Expects QUORVANE_DESKTOP_TEMPLATE,
# QUORVANE_DESKTOP_OUTPUT, QUORVANE_BINDIR and QUORVANE_DATADIR.
set(program "${CMAKE_INSTALL_PREFIX}/${QUORVANE_BINDIR}/quorvane")
if(IS_ABSOLUTE "${QUORVANE_BINDIR}")
    set(program "${QUORVANE_BINDIR}/quorvane")
endif()
# TryExec is a plain string value. In Exec a path with a reserved character is quoted, and inside
# the quotes \, ", ` and $ take a backslash, which the value's own escaping doubles; a plain path
# stays unquoted, which simple launchers (xdg-open without a desktop) also understand.
set(QUORVANE_DESKTOP_TRYEXEC "${program}")
string(REPLACE "\\" "\\\\" QUORVANE_DESKTOP_TRYEXEC "${QUORVANE_DESKTOP_TRYEXEC}")
set(exec "${program}")
string(REPLACE "%" "%%" exec "${exec}")
if(exec MATCHES "[] \t\n\"'\\><~|&;$*?#()`[]")
    string(REPLACE "\\" "\\\\\\\\" exec "${exec}")
    string(REPLACE "\"" "\\\\\"" exec "${exec}")
    string(REPLACE "`" "\\\\`" exec "${exec}")
    string(REPLACE "$" "\\\\$" exec "${exec}")
    set(exec "\"${exec}\"")
endif()
set(QUORVANE_DESKTOP_EXEC "${exec}")
configure_file("${QUORVANE_DESKTOP_TEMPLATE}" "${QUORVANE_DESKTOP_OUTPUT}" @ONLY)
file(INSTALL "${QUORVANE_DESKTOP_OUTPUT}" DESTINATION "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${QUORVANE_DATADIR}/applications")
