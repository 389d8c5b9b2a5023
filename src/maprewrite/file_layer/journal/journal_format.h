// The journal of an in-place rewrite as it lies on disk, the same on every
// system: a header, the new content, and for every 512-byte unit of the
// file a checksum of its old and of its new form. Each system keeps it
// where it keeps it (rewrite_journal.h); this is what is in it, and how a
// later run proves from it that a file is still as the rewrite left it.
//
// Everything here reads and writes a piece at a time: a journal takes a
// few megabytes of memory, whatever the size of the file.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <type_traits>

#include "maprewrite/file_layer/sys/file_result.h"

namespace fw {

class TSystemCalls;

// The unit of the file whose old and new forms the journal tells apart: no
// disk tears a write within one.
inline constexpr std::size_t kJournalUnit = 512;

// What ties a journal to its file, and what proves it whole. The file is
// named by two numbers that each system chooses (the inode and its
// generation; the volume serial number and the file index), never by one
// that may change when the system starts again.
struct TJournalHeader {
  std::array<char, 8> magic{};
  std::uint64_t owner = 0;  // the user who wrote it, where the system has numbers for users
  std::uint64_t file_id = 0;
  std::uint64_t has_file_id2 = 0;
  std::uint64_t file_id2 = 0;
  std::uint64_t old_size = 0;
  std::uint64_t new_size = 0;
  std::uint64_t unit = 0;
  std::uint64_t content_sum = 0;  // of the new content
  std::uint64_t units_sum = 0;    // of the units' sums
  std::uint64_t header_sum = 0;   // of the bytes above
};
static_assert(std::is_trivially_copyable_v<TJournalHeader>);
static_assert(sizeof(TJournalHeader) == 8 + 10 * 8, "no padding");

// A header for the rewrite of old_size bytes to new_size bytes, its sums
// not yet known.
TJournalHeader NewJournalHeader(std::uint64_t old_size, std::uint64_t new_size);

// Completes a journal whose new content lies already after the header in
// the journal open at journal_fd: reads it back, with the old content from
// the file open at file_fd, and appends the units' sums through write
// a piece at a time; then puts the sums into the header, with the
// header's own. The failure of write, or a kRead failure.
[[nodiscard]] TStatus SealJournalBody(TSystemCalls& calls, int file_fd, int journal_fd,
                                      const std::function<TStatus(std::string_view)>& write,
                                      TJournalHeader& header);

// Whether the header is one this code wrote, unchanged, and the journal
// exactly as long as it says.
[[nodiscard]] bool IsJournalHeader(const TJournalHeader& header, std::uint64_t journal_size);

// Whether what follows the header is what the header's sums say; a kRead
// failure when the journal cannot be read, which answers nothing.
[[nodiscard]] TResult<bool> IsWholeJournal(TSystemCalls& calls, int journal_fd,
                                           const TJournalHeader& header);

enum class TFileState {
  kComplete,   // the new content, whole: only the journal remains
  kResumable,  // every unit old or new, at a size the rewrite gave it
  kChanged,    // something the rewrite did not do
};

// The state of the file, file_size bytes long, against the journal; a
// kRead failure.
[[nodiscard]] TResult<TFileState> JudgeFile(TSystemCalls& calls, int file_fd,
                                            std::uint64_t file_size, int journal_fd,
                                            const TJournalHeader& header);

// Writes the new content from the journal over the file, a piece at a time
// through write_at(bytes, offset): a kRead failure, or write_at's. Cutting
// the file to the new size and flushing it are the caller's.
[[nodiscard]] TStatus ApplyJournal(
    TSystemCalls& calls, int journal_fd, const TJournalHeader& header,
    const std::function<TStatus(std::string_view, std::uint64_t)>& write_at);

}  // namespace fw
