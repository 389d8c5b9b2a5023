// Where an error was raised, as addresses inside the executable.
//
// Addresses are offsets into the executable image (low 32 bits), so that
// `addr2line -e mapfix 0xADDRESS` names the source line and a raise site
// shows the same address in every run, whatever the load address.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace fw {

struct TRaiseRecord {
  static constexpr std::size_t kMaxReturnAddresses = 16;

  std::uint32_t address = 0;
  std::array<std::uint32_t, kMaxReturnAddresses> return_addresses{};
  std::size_t return_count = 0;
};

// Records the raise site given by the return address of the raising call,
// and the return addresses of the calls that led there, innermost first.
TRaiseRecord CaptureRaiseRecord(const void* raise_return_address);

// The image offset of a code address of this executable, or 0 when the
// address lies outside its code.
std::uint32_t ImageOffset(const void* code_address);

// Makes later captures safe when memory is short: what they need is found
// before anything can run out.
void PrepareRaiseRecords();

}  // namespace fw

namespace fw {

// For a failure noticed inside a library routine that called back into this
// executable (an allocation failure seen by the new-handler): the raise site
// is the first executable frame beneath the library's frames.
TRaiseRecord CaptureRaiseRecordBeneathLibrary();

}  // namespace fw
