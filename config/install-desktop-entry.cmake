# Run by `cmake --install` (and by cpack): installs the desktop entry with
# Exec= naming the installed program by its full path, so that the desktop
# starts it whether or not the prefix's bin folder is on its PATH. The path is
# the final one, under CMAKE_INSTALL_PREFIX as this install sees it; DESTDIR
# only stages the files and never shows in the entry.
# Set by the install rule: zv_entry_source, zv_entry_staged, zv_bindir, zv_appdir.

if(IS_ABSOLUTE "${zv_bindir}")
  set(program "${zv_bindir}/zentrovask")
else()
  set(program "${CMAKE_INSTALL_PREFIX}/${zv_bindir}/zentrovask")
endif()
cmake_path(NORMAL_PATH program)
if(program MATCHES "\n")
  message(FATAL_ERROR "a desktop entry cannot name a program whose path holds a line break: ${program}")
endif()

# Exec= is split at spaces and reads some characters specially: a path with
# any of them goes in double quotes, with ", `, $ and \ escaped inside, and
# then, as every value of the file, with each \ written twice. % is always
# doubled.
set(exec "${program}")
if(exec MATCHES "[ \t\"'\\\\><~|&;$*?#()`]")
  string(REGEX REPLACE "([\"`$\\\\])" "\\\\\\1" exec "${exec}")
  set(exec "\"${exec}\"")
  string(REPLACE "\\" "\\\\" exec "${exec}")
endif()
string(REPLACE "%" "%%" exec "${exec}")

file(READ "${zv_entry_source}" source)
string(REPLACE "\nExec=zentrovask\n" "\nExec=${exec}\n" entry "${source}")
if(entry STREQUAL source)
  message(FATAL_ERROR "${zv_entry_source} has no line Exec=zentrovask to name the installed program in")
endif()
file(WRITE "${zv_entry_staged}" "${entry}")
if(IS_ABSOLUTE "${zv_appdir}")
  set(destination "${zv_appdir}")
else()
  set(destination "${CMAKE_INSTALL_PREFIX}/${zv_appdir}")
endif()
file(INSTALL DESTINATION "${destination}" TYPE FILE FILES "${zv_entry_staged}")
