# Writes the desktop entry from its template with the Exec= line that runs
# the program at <bindir>/vimble. Included at configure time (the copy in the
# build tree that the tests validate) and again by `cmake --install`, where
# CMAKE_INSTALL_PREFIX is the prefix of that run (`--prefix` may change it).

# The Exec= value (as the file stores it) that runs `program`; empty when no
# Exec= line can run it. A launcher looks the program up before it expands
# the field codes, so a '%' (stored as "%%") names a file that does not exist.
function(vimble_desktop_exec out program)
  if(program MATCHES "[%\n\r]")
    set(${out} "" PARENT_SCOPE)
    return()
  endif()
  set(arg "${program}")
  # Characters the Exec= format reserves: the argument goes in double quotes,
  # with '"', '`', '$' and '\' escaped inside them.
  if(arg MATCHES "[ \t\"'\\\\><~|&;$*?#()`]")
    string(REPLACE "\\" "\\\\" arg "${arg}")
    string(REPLACE "\"" "\\\"" arg "${arg}")
    string(REPLACE "`" "\\`" arg "${arg}")
    string(REPLACE "$" "\\$" arg "${arg}")
    set(arg "\"${arg}\"")
  endif()
  # The string escapes of the file come on top.
  string(REPLACE "\\" "\\\\" arg "${arg}")
  set(${out} "${arg}" PARENT_SCOPE)
endfunction()

# Writes `template` to `output` with @VIMBLE_EXEC@ running <bindir>/vimble
# (bindir relative to the prefix, or absolute). Without a working Exec= line
# the entry is not written and `ok` is false.
function(vimble_write_desktop_entry template output prefix bindir ok)
  if(IS_ABSOLUTE "${bindir}")
    set(program "${bindir}/vimble")
  else()
    set(program "${prefix}/${bindir}/vimble")
  endif()
  vimble_desktop_exec(VIMBLE_EXEC "${program}")
  if(VIMBLE_EXEC STREQUAL "")
    set(${ok} FALSE PARENT_SCOPE)
    return()
  endif()
  configure_file("${template}" "${output}" @ONLY)
  set(${ok} TRUE PARENT_SCOPE)
endfunction()
