/*
 * Turns a finished run or the state of a file into a gtest result whose failure text carries the
 * actual values, and supplies map text for rewrite tests. ShowsFileError and Succeeded judge a
 * captured run, HoldsBytes reads the file itself, and IsUntouched compares two marks that the
 * caller took earlier. Rewritten computes the expected output from the old content alone, in
 * memory.
 */
#include "file_error_display.h"

#include <algorithm>

namespace mapfix_test {

::testing::AssertionResult ShowsFileError(const TRunResult& result, std::string_view class_name,
                                          const std::string& message) {
  const std::string prefix = "Exception at ";
  const std::string rest = ": " + std::string(class_name) + ":\n" + message + ".\r\n";
  const std::string& out = result.out;
  // The size test comes first and keeps both iterators inside the output; a shorter output counts
  // as having no address.
  const bool hex_address =
      out.size() >= prefix.size() + 8 &&
      std::all_of(out.begin() + static_cast<long>(prefix.size()),
                  out.begin() + static_cast<long>(prefix.size() + 8),
                  [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); });
  // The exact size keeps prefix, digits and rest from overlapping or leaving extra text between
  // them.
  if (!out.starts_with(prefix) || !hex_address || out.size() != prefix.size() + 8 + rest.size() ||
      !out.ends_with(rest)) {
    return ::testing::AssertionFailure()
           << "standard output was \"" << out << "\", expected " << prefix << "HHHHHHHH" << rest;
  }
  if (!result.err.empty()) {
    return ::testing::AssertionFailure() << "standard error was \"" << result.err << "\"";
  }
  if (result.exit_status != 1) {
    return ::testing::AssertionFailure()
           << "exit status " << result.exit_status << ", signal " << result.signal;
  }
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult Succeeded(const TRunResult& result) {
  if (result.out.empty() && result.err.empty() && result.exit_status == 0) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure()
         << "exit status " << result.exit_status << ", signal " << result.signal << ", output \""
         << result.out << "\", error output \"" << result.err << "\"";
}

::testing::AssertionResult HoldsBytes(const std::string& path, const std::string& expected) {
  const std::string actual = ReadFileBytes(path);
  if (actual == expected) return ::testing::AssertionSuccess();
  // The search stops at the end of the shorter one: "abc" against "abcd" reports byte 3.
  const auto mismatch =
      std::mismatch(actual.begin(), actual.end(), expected.begin(), expected.end());
  return ::testing::AssertionFailure()
         << path << " holds " << actual.size() << " bytes, expected " << expected.size()
         << "; they differ from byte " << (mismatch.first - actual.begin());
}

::testing::AssertionResult IsUntouched(const TFileMark& before, const TFileMark& after) {
  if (after.id == before.id && after.modified == before.modified &&
      after.changed == before.changed) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure()
         << "file " << before.id << " -> " << after.id << ", modified " << before.modified << " -> "
         << after.modified << ", changed " << before.changed << " -> " << after.changed;
}

std::string Rewritten(std::string_view old_content) {
  std::string out;
  out.reserve(old_content.size() * 2);
  std::string line;
  for (std::size_t at = 0; at < old_content.size();) {
    const char c = old_content[at];
    if (c == '\r' || c == '\n') {
      out += line;
      out += "\r\n";
      line.clear();
      // CR LF is stepped over as one ending, or its LF would add an empty line: "a\r\n\nb" gives
      // "a\r\n\r\nb\r\n".
      at += (c == '\r' && at + 1 < old_content.size() && old_content[at + 1] == '\n') ? 2 : 1;
    } else {
      line += c == '\x1b' ? ',' : c;
      ++at;
    }
  }
  // A last line without an ending gains one; content that is empty or ends in a line ending adds
  // nothing here.
  if (!line.empty()) out += line + "\r\n";
  return out;
}

std::string LoneLfMapLines(std::size_t size) {
  // The literal is split after each ESC because a hexadecimal escape would take the digits that
  // follow it.
  const std::string line =
      "12.5\x1b"
      "47.25\x1b"
      "survey point with a longer label\n";
  std::string text;
  text.reserve(size);
  while (text.size() + line.size() <= size) text += line;
  return text;
}

}  // namespace mapfix_test
