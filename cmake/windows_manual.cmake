# cmake -DLINUX_PAGE=... -DWINDOWS_PART=... -DOUT=... -P windows_manual.cmake
# The manual for the Windows zip: the sections that are the same on every
# system, from the start of mapfix.1 to its exit statuses, then the Windows
# part up to its OPTION ERRORS line, then mapfix.1's diagnostics of the
# options, then the rest of the Windows part (its file errors, examples and
# the rest). The texts are all in man/; this only joins them.
file(READ ${LINUX_PAGE} page)
file(READ ${WINDOWS_PART} windows)
string(FIND "${page}" ".SH ENVIRONMENT" environment)
string(FIND "${page}" ".SH DIAGNOSTICS" diagnostics)
string(FIND "${page}" "File errors:" file_errors)
string(FIND "${windows}" ".\\\" OPTION ERRORS" option_errors_at)
if(environment LESS 0 OR diagnostics LESS 0 OR file_errors LESS diagnostics)
  message(FATAL_ERROR "${LINUX_PAGE} has not the sections the Windows manual is made of")
endif()
if(option_errors_at LESS 0)
  message(FATAL_ERROR "${WINDOWS_PART} has no OPTION ERRORS line")
endif()
string(SUBSTRING "${page}" 0 ${environment} common)
math(EXPR length "${file_errors} - ${diagnostics}")
string(SUBSTRING "${page}" ${diagnostics} ${length} option_errors)
# The address is looked up with the tool of the program's own width, which
# the Windows part's Addresses tells.
set(linux_lookup ".BI \"addr2line \\-f \\-C \\-e mapfix 0x\" HHHHHHHH\nnames the function and the source line.\n")
string(FIND "${option_errors}" "${linux_lookup}" lookup_at)
if(lookup_at LESS 0)
  message(FATAL_ERROR "${LINUX_PAGE} does not tell how to look an address up as expected")
endif()
string(REPLACE "${linux_lookup}"
       "The section\n.B Addresses\nunder\n.B NOTES\ntells how to name the function and the source line.\n"
       option_errors "${option_errors}")
string(SUBSTRING "${windows}" 0 ${option_errors_at} windows_head)
string(SUBSTRING "${windows}" ${option_errors_at} -1 windows_tail)
file(WRITE ${OUT} "${common}${windows_head}${option_errors}${windows_tail}")
