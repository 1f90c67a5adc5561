// The ELF header reader that checks a module file before the program opens it,
// over a memory file holding the input.
#include <sys/mman.h>
#include <unistd.h>

#include "core/detail/elf.h"
#include "core/fd.h"
#include "fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const qv::UniqueFd fd(::memfd_create("module", MFD_CLOEXEC));
  if (::ftruncate(fd.get(), 0) != 0 || ::pwrite(fd.get(), data, size, 0) != static_cast<ssize_t>(size))
    return 0;
  const auto file = qv::elf::File::read(fd.get());
  if (!file) return 0;
  const auto identity = file->section(".quorvane.identity", 256);
  qv::fuzz::expect(!identity || identity->size() <= 256, "no section past its bound");
  for (const auto& entry : file->run_path()) (void)entry;
  return 0;
}
