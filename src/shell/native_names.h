// File names on a system whose names are wide text (Windows). The program
// handles every name as a byte string in the ANSI code page, which cannot
// hold every character a name may have; the wide text of each argument is
// kept, so that a name taken from the command line reaches the file system
// as it was given.
#pragma once

#include <string>
#include <vector>

namespace fw {

// The wide arguments, in the order of the byte-string argument vector.
void RememberWideArguments(std::vector<std::wstring> arguments);

// The wide name for a byte-string name: the argument, or the part of it
// after an "=", whose ANSI form it is; otherwise the name read in the ANSI
// code page. Empty, which names no file, when arguments that differ have
// that same ANSI form.
[[nodiscard]] std::wstring WideName(const std::string& name);

// Text in the ANSI code page as wide text, with each name from the command
// line that the code page could not hold put back as it was typed (its
// ANSI form shows "?" for every character it lacks): for a console, which
// shows wide text, so that an error line names the file as it was given.
[[nodiscard]] std::wstring WideText(const std::string& text);

// The ANSI form of wide text; a character the code page lacks becomes "?",
// which no file name may hold, so such a name can only be mapped back.
[[nodiscard]] std::string AnsiText(const std::wstring& text);

}  // namespace fw
