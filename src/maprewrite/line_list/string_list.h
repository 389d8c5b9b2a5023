// The line list: an ordered sequence of byte-string lines, converted to and
// from text with CR LF after every line, the last one included.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "shell/component.h"
#include "shell/error_classes.h"

namespace fw {

FW_DECLARE_ERROR_CLASS(EStringListError, Exception);

class TFileClaim;
struct TSlicedCensus;

class TStrings : public TPersistent {
 public:
  [[nodiscard]] std::string_view ClassName() const override { return "TStrings"; }
};

class TStringList : public TStrings {
 public:
  TStringList() = default;
  // Gives a large buffer back faster than freeing it would.
  ~TStringList() override;
  TStringList(const TStringList&) = delete;
  TStringList& operator=(const TStringList&) = delete;
  TStringList(TStringList&&) = delete;
  TStringList& operator=(TStringList&&) = delete;

  [[nodiscard]] std::string_view ClassName() const override { return "TStringList"; }

  // Replaces all lines by those of the file's content. Raises EFOpenError
  // when the file cannot be opened, EReadError when reading it fails. The
  // file stays open with a shared lock, and what it was is recorded, until
  // it is saved under the same name, loaded again, or the list goes.
  void LoadFile(const std::string& file_name);

  // Writes the joined lines to the file, replacing its content; the old
  // content survives any failure, and content equal to the file's own is
  // not written at all. Raises EFCreateError when the file may not be
  // written, or, for the file loaded last, when it is no longer the file
  // that was read or changed since; EWriteError when writing it fails.
  void SaveFile(const std::string& file_name) const;

  // Every line followed by CR LF; empty for an empty list.
  [[nodiscard]] std::string GetText() const&;
  // The same text, moved out of a list that is about to be refilled or
  // dropped, which leaves the list empty instead of copying the text.
  [[nodiscard]] std::string GetText() &&;

  // Replaces all lines by those of the text, split at CR LF, lone CR or
  // lone LF. A break at the very end starts no further line.
  void SetText(std::string text);

  [[nodiscard]] std::size_t Count() const { return count_; }
  // Raises EStringListError for an index at or past Count().
  [[nodiscard]] std::string Strings(std::size_t index) const;
  void Clear();

 private:
  // SetText for an empty list, with the text's census already taken (a
  // loader counts while it reads).
  void Adopt(std::string text, const TSlicedCensus& sliced);

  // Invariant: joined_ holds every line followed by CR LF and nothing else,
  // so it is exactly GetText(), and count_ is the number of lines in it.
  // One buffer instead of one string per line keeps memory at the size of
  // the text whatever the number of lines.
  std::string joined_;
  std::size_t count_ = 0;
  // The start of line cursor_line_ in joined_, kept from the last Strings()
  // call so that walking the lines in order, either way, costs one line per
  // call instead of a walk from the first line. Both are reset with the
  // lines; this makes a const TStringList unsafe to read from two threads.
  mutable std::size_t cursor_line_ = 0;
  mutable std::size_t cursor_offset_ = 0;
  // The file loaded last, held until it is saved; a successful save lets
  // it go, since its name then leads to the new file.
  mutable std::shared_ptr<TFileClaim> claim_;
};

}  // namespace fw
