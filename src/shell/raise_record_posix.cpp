// Raise addresses on POSIX are offsets into the executable from its load
// address, which `addr2line -e mapfix` takes as they are.
#include <link.h>
#include <unwind.h>

#include <bit>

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

namespace {

struct TFrameList {
  void** frames;
  int count;
};

_Unwind_Reason_Code AddFrame(_Unwind_Context* context, void* data) {
  auto* list = static_cast<TFrameList*>(data);
  if (list->count == kMaxFrames) return _URC_END_OF_STACK;
  list->frames[list->count++] = std::bit_cast<void*>(_Unwind_GetIP(context));
  return _URC_NO_REASON;
}

}  // namespace

// The unwinder itself rather than backtrace(3): glibc's backtrace loads
// libgcc_s on first use, which a program that carries its own run-time
// would pay for at every start, and which could not happen once memory is
// short. The unwinder linked in allocates nothing.
int CaptureFrames(void** frames) {
  TFrameList list{frames, 0};
  _Unwind_Backtrace(AddFrame, &list);
  return list.count;
}

TRaiseRecord CaptureRaiseRecordBeneathLibrary() {
  // Where the run-time library is linked into the image its frames cannot
  // be told from ours by address. They are counted from our caller, the
  // new-handler, instead: beneath it is operator new, and beneath that the
  // code that asked for the memory. Frames outside the image beneath it
  // are a shared run-time's own (a string's growth), and are passed over.
  void* const handler = __builtin_return_address(0);
  void* frames[kMaxFrames];
  const int depth = CaptureFrames(frames);
  int i = 0;
  while (i < depth && frames[i] != handler) ++i;
  i += 2;  // the handler, and operator new
  while (i < depth && ImageOffset(frames[i]) == 0) ++i;
  if (i >= depth) return {};
  return CaptureRaiseRecord(frames[i]);
}

void PrepareRaiseRecords() { (void)ImageLayout(); }

}  // namespace fw
