// Each system's half of TFileReplacement: what it does with the new content
// once it differs from the file's own. The half that both systems share,
// which compares the two, is file_replacement.cpp.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "maprewrite/file_layer/stream/file_stream.h"

namespace fw {

// How the new content reaches the file: chosen at its first difference
// from the file's own, and held from then on.
enum class TRoad {
  kUndecided,  // nothing differs yet
  kNewFile,    // no file had the name: a new one takes it, never replacing
  kSwap,       // a new file beside the file, put in its place
  kInPlace,    // through the file's own inode, with a journal
};

class TSystemReplacement {
 public:
  TSystemReplacement() = default;
  TSystemReplacement(const TSystemReplacement&) = delete;
  TSystemReplacement& operator=(const TSystemReplacement&) = delete;
  TSystemReplacement(TSystemReplacement&&) = delete;
  TSystemReplacement& operator=(TSystemReplacement&&) = delete;
  // Discards whatever was written unless Keep() succeeded.
  virtual ~TSystemReplacement() = default;

  // Where the file's bytes are read as they are now: the claim, or the file
  // held for writing; none for a file that does not exist yet.
  virtual TStream* Current() = 0;
  // Each step fails as the error that TFileReplacement raises for it, with
  // the file's name.
  //
  // The new content differs from the file's own from offset same on:
  // chooses the road, and writes the file's own bytes before that offset.
  [[nodiscard]] virtual TStatus Start(std::uint64_t same) = 0;
  // The next piece of the new content.
  [[nodiscard]] virtual TStatus Append(std::string_view bytes) = 0;
  // Room to make the next count bytes in, where the road can take them in
  // place (empty otherwise: they go by Append), and their handing over.
  [[nodiscard]] virtual std::span<char> Reserve(std::size_t) { return {}; }
  [[nodiscard]] virtual TStatus Commit(std::size_t) { return {}; }
  // As TFileReplacement::Keep, once Start has been called.
  [[nodiscard]] virtual TResult<std::shared_ptr<TStream>> Keep() = 0;
  // For content equal to the file's own: writes nothing, once the file is
  // known to be still the one claimed (kCreate otherwise). Returns the
  // stream to read the file through from now on, where the claim can no
  // longer be read itself; otherwise nothing.
  [[nodiscard]] virtual TResult<std::shared_ptr<TStream>> KeepAsItIs() = 0;
};

// Claims the file as TFileReplacement's constructor says; claim is the
// file read under the same name, if it was. A kCreate failure when the
// claim is no longer the file under its name, or no longer as it was read;
// a file that cannot be opened to be written raises as TFileStream does.
[[nodiscard]] TResult<std::unique_ptr<TSystemReplacement>> ClaimForReplacement(
    const TFileSystem& files, const TFileName& file_name, TFileStream* claim);

}  // namespace fw
