// The line list: an ordered sequence of byte-string lines, converted to and
// from text with CR LF after every line, the last one included.
//
// The list stands for its lines without holding their bytes: it keeps the
// text they come from (a string, or a file's stream) and the conversions
// that make lines of it, and those run whenever the lines are read, a piece
// at a time. A file of any size takes a few chunks of memory.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "maprewrite/line_list/text.h"
#include "shell/component.h"
#include "shell/file_name.h"

namespace fw {

class TFileSystem;

class TStrings : public TPersistent {
 public:
  [[nodiscard]] std::string_view ClassName() const override { return "TStrings"; }
};

class TStringList : public TStrings {
 public:
  [[nodiscard]] std::string_view ClassName() const override { return "TStringList"; }

  // Replaces all lines by those of the file's content. Raises EFOpenError
  // when the file cannot be opened. The file is read when the lines are,
  // and it stays open, locked for reading and recorded as it was, until
  // the list is saved over it, loaded again or released; a read that fails
  // on the way raises EReadError there. The file is read through files,
  // which must outlive the lines.
  void LoadFile(const TFileSystem& files, const TFileName& file_name);

  // Writes the joined lines to the file, replacing its content; the old
  // content survives any failure, and content equal to the file's own is
  // not written at all. Raises EFCreateError when the file may not be
  // written, or, for the file loaded last, when it is no longer the file
  // that was read or changed since; EWriteError when writing it fails;
  // EReadError when the lines cannot be read. Once saved over the file
  // they came from, the lines are read from the file as saved, through
  // files.
  void SaveFile(const TFileSystem& files, const TFileName& file_name);

  // Every line followed by CR LF; empty for an empty list.
  [[nodiscard]] TText GetText() const { return text_; }

  // Replaces all lines by those of the text, split at CR LF, lone CR or
  // lone LF. A break at the very end starts no further line.
  void SetText(TText text);

  // Reads the lines through to count them.
  [[nodiscard]] std::size_t Count() const;
  void Clear() { text_ = TText(); }

 private:
  // Invariant: every line followed by CR LF: empty, or ending with the
  // line break conversion and whatever cannot move a line boundary.
  TText text_;
};

}  // namespace fw
