// Names on a system whose names are wide text (Windows). The program shows
// every text as bytes in the ANSI code page, which cannot hold every
// character a name may have; each argument's wide text is kept beside it
// in the argument vector (process.h).
#pragma once

#include <string>

namespace fw {

// Text in the ANSI code page as wide text, with each name from the command
// line that the code page could not hold put back as it was typed (its
// ANSI form shows "?" for every character it lacks): for a console, which
// shows wide text, so that an error line names the file as it was given.
[[nodiscard]] std::wstring WideText(const std::string& text);

// The ANSI form of wide text; a character the code page lacks becomes "?",
// which no file name may hold, so such a name can only be mapped back.
[[nodiscard]] std::string AnsiText(const std::wstring& text);

}  // namespace fw
