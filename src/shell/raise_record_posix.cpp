// Raise addresses on POSIX are offsets into the executable from its load
// address, which `addr2line -e mapfix` takes as they are.
#include <execinfo.h>
#include <link.h>

#include "shell/image_layout.h"
#include "shell/raise_record.h"

namespace fw {
namespace {

// The first object that dl_iterate_phdr reports is always the main program.
int RecordMainProgram(dl_phdr_info* info, std::size_t /*size*/, void* data) {
  auto* layout = static_cast<TImageLayout*>(data);
  layout->shown_minus_loaded = -info->dlpi_addr;
  for (int i = 0; i < info->dlpi_phnum && layout->count < TImageLayout::kMaxRanges; ++i) {
    const ElfW(Phdr)& segment = info->dlpi_phdr[i];
    if (segment.p_type == PT_LOAD && (segment.p_flags & PF_X) != 0) {
      layout->begin[layout->count] = info->dlpi_addr + segment.p_vaddr;
      layout->end[layout->count] = info->dlpi_addr + segment.p_vaddr + segment.p_memsz;
      ++layout->count;
    }
  }
  return 1;  // stop after the main program
}

}  // namespace

const TImageLayout& ImageLayout() {
  static const TImageLayout layout = [] {
    TImageLayout found;
    dl_iterate_phdr(RecordMainProgram, &found);
    return found;
  }();
  return layout;
}

int CaptureFrames(void** frames) { return backtrace(frames, kMaxFrames); }

TRaiseRecord CaptureRaiseRecordBeneathLibrary() {
  void* frames[kMaxFrames];
  const int depth = CaptureFrames(frames);
  int i = 0;
  while (i < depth && ImageOffset(frames[i]) != 0) ++i;  // our own frames
  while (i < depth && ImageOffset(frames[i]) == 0) ++i;  // the library's
  if (i == depth) return {};
  return CaptureRaiseRecord(frames[i]);
}

void PrepareRaiseRecords() {
  void* frames[2];
  backtrace(frames, 2);
  (void)ImageLayout();
}

}  // namespace fw
