// A file's name turned into handles once, so that every later step works
// relative to the directory that was checked, never through a path that
// someone may have changed meanwhile. Paths of any length work, as far as
// each component is one the system allows.
//
// Every function here holds to one rule for symbolic links: a link owned by
// neither the caller nor root is followed only to what its owner owns (the
// file reached, or for SplitName the directory a new name goes in), each
// such link on the way, in a chain too. Anything else fails as kOpen with
// EACCES, as if the file could not be opened; another user may point their
// link anywhere, or swap it at any moment, and still lead mapfix to write
// nothing they could not write themselves.
#pragma once

#include <string>

#include "maprewrite/file_layer/stream/file_stream.h"

namespace fw {

// A directory held open and a name in it.
struct TResolvedName {
  TFileHandle directory;
  std::string base;
};

// The directory that the name's last component is in, and that component,
// as written; a kOpen failure when the directory cannot be opened or the
// name ends in a directory.
[[nodiscard]] TResult<TResolvedName> SplitName(TSystemCalls& calls, const std::string& name);

// The directory that holds what the name leads to, and its name there:
// symbolic links in the last component are followed as open(2) would, so
// that a link stays a link and its target is what is named. A kOpen
// failure when the name leads nowhere.
[[nodiscard]] TResult<TResolvedName> ResolveName(TSystemCalls& calls, const std::string& name);

// open(2) of a path, also of one longer than the system takes in one call:
// then its directory is opened a piece at a time. A kOpen failure.
[[nodiscard]] TResult<TFileHandle> OpenPath(TSystemCalls& calls, const std::string& path, int flags,
                                            mode_t mode = 0);

// Opens the directory at path, relative to at_fd (or the current directory
// with AT_FDCWD); a kOpen failure when it cannot.
[[nodiscard]] TResult<TFileHandle> OpenDirectory(TSystemCalls& calls, int at_fd,
                                                 const std::string& path);

}  // namespace fw
