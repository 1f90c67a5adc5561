// The ELF header reader that checks a module file before the program opens it,
// over a memory file holding the input. A file it accepts has every segment
// and section its headers name inside it (read here again from the bytes,
// apart from the reader), and a section found by name holds exactly the bytes
// its header names.
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <limits>
#include <set>
#include <string>

#include "core/detail/elf.h"
#include "core/fd.h"
#include "fuzz.h"

namespace {

using qv::fuzz::expect;

bool inside(std::uint64_t offset, std::uint64_t length, std::uint64_t size) {
  return offset <= size && length <= size - offset;
}

// The entry `i` of the table at `offset`, which must lie inside the input.
template <class Entry>
Entry entry(std::string_view in, std::uint64_t offset, std::uint64_t i) {
  expect(i < in.size() / sizeof(Entry) && inside(offset, (i + 1) * sizeof(Entry), in.size()),
         "every header table lies inside the file");
  Entry e;
  std::memcpy(&e, in.data() + offset + i * sizeof(Entry), sizeof e);
  return e;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const qv::UniqueFd fd(::memfd_create("module", MFD_CLOEXEC));
  if (::ftruncate(fd.get(), 0) != 0 || ::pwrite(fd.get(), data, size, 0) != static_cast<ssize_t>(size))
    return 0;
  const auto file = qv::elf::File::read(fd.get());
  if (!file) return 0;
  const std::string_view in = qv::fuzz::text(data, size);
  const Elf64_Ehdr& h = file->header();

  for (std::uint64_t i = 0; i < h.e_phnum; ++i) {
    const auto p = entry<Elf64_Phdr>(in, h.e_phoff, i);
    expect(inside(p.p_offset, p.p_filesz, size), "every segment lies inside the file");
  }
  const std::uint64_t sections = h.e_shoff ? h.e_shnum : 0;
  std::string names;
  if (h.e_shstrndx < sections) {
    const auto n = entry<Elf64_Shdr>(in, h.e_shoff, h.e_shstrndx);
    // Read as the reader reads it, whatever its type.
    if (inside(n.sh_offset, n.sh_size, size)) names.assign(in.substr(n.sh_offset, n.sh_size));
  }
  std::set<std::string> seen;
  for (std::uint64_t i = 0; i < sections; ++i) {
    const auto s = entry<Elf64_Shdr>(in, h.e_shoff, i);
    const bool named = s.sh_name < names.size();
    const std::string name = named ? std::string(names.c_str() + s.sh_name) : std::string();
    // The first section of a name is the one found by it.
    const bool found = named && seen.insert(name).second;
    if (s.sh_type == SHT_NOBITS) continue;
    expect(inside(s.sh_offset, s.sh_size, size), "every section lies inside the file");
    if (!found) continue;
    const auto bytes = file->section(name, std::numeric_limits<std::size_t>::max());
    expect(bytes && *bytes == in.substr(s.sh_offset, s.sh_size), "a named section holds its own bytes");
  }
  const auto identity = file->section(".quorvane.identity", 256);
  expect(!identity || identity->size() <= 256, "no section past its bound");
  for (const auto& entry : file->run_path()) (void)entry;
  return 0;
}
