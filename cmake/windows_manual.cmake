# cmake -DLINUX_PAGE=... -DWINDOWS_PART=... -DOUT=... -P windows_manual.cmake
# The manual for the Windows zip: the sections that are the same on every
# system, from the start of mapfix.1 to its exit statuses, and its
# diagnostics for the options; then the Windows part, and the diagnostics
# and examples of Windows' own.
file(READ ${LINUX_PAGE} page)
file(READ ${WINDOWS_PART} windows)
string(FIND "${page}" ".SH ENVIRONMENT" environment)
string(FIND "${page}" ".SH DIAGNOSTICS" diagnostics)
string(FIND "${page}" "File errors:" file_errors)
if(environment LESS 0 OR diagnostics LESS 0 OR file_errors LESS diagnostics)
  message(FATAL_ERROR "${LINUX_PAGE} has not the sections the Windows manual is made of")
endif()
string(SUBSTRING "${page}" 0 ${environment} common)
math(EXPR length "${file_errors} - ${diagnostics}")
string(SUBSTRING "${page}" ${diagnostics} ${length} option_errors)
string(REPLACE "addr2line \\-e mapfix 0x" "i686-w64-mingw32-addr2line \\-e mapfix.exe 0x"
       option_errors "${option_errors}")
file(WRITE ${OUT} "${common}${windows}${option_errors}"
     "File errors, each with the file left as it was and the exit status 1:\n"
     ".TP\n.BI \"Unable to open file \\(dq\" FILE \"\\(dq.\"\n"
     "Class\n.BR EFOpenError .\n"
     "The file does not exist, cannot be read, is not a file,\n"
     "or another program holds it open for writing.\n"
     ".TP\n.BI \"Unable to create file \\(dq\" FILE \"\\(dq.\"\n"
     "Class\n.BR EFCreateError .\n"
     "The file has the read-only attribute (attrib \\-r FILE), may not be\n"
     "written, or another program has it open (Resource Monitor shows which);\n"
     "or it was changed while mapfix worked on it; or an in-place rewrite cut\n"
     "short left a journal and the file was changed since.\n"
     ".TP\n.B Stream write error.\n"
     "Class\n.BR EWriteError .\n"
     "Writing failed part-way: the drive is full, or the device reported an error.\n"
     ".TP\n.B Out of memory.\n"
     "Class\n.BR EOutOfMemory .\n"
     "The file does not fit in the address space (see The 32-bit program).\n"
     ".SH EXAMPLES\n"
     ".RS\n.EX\nmapfix \\-m tiles.map\nfor /r C:\\emaps %f in (*.map) do mapfix \\-m \"%f\"\n.EE\n.RE\n"
     ".PP\nIn a .bat file, %f is written %%f.\n"
     ".SH SEE ALSO\nREADME.md, beside mapfix.exe.\n")
