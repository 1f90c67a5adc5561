/*
 * Loads an ELF file's header, segment table and section table by positioned reads, then answers
 * questions about sections and the run path from the section headers it kept. File::read is the
 * only way in and checks those headers against the size taken at its start. Section contents are
 * fetched from the descriptor when asked for, so the caller must keep it open for as long as the
 * File is queried.
 */
#include "core/detail/elf.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace qv::elf {
namespace {

// Bounds that no program or module comes near; a header past them is no
// ELF file of ours, and reading it would cost memory for nothing.
constexpr std::uint64_t kMaxEntries = 1u << 16;
constexpr std::uint64_t kMaxNames = 1u << 20;

// Whether [offset, offset + length) lies within `size` bytes.
bool within(std::uint64_t offset, std::uint64_t length, std::uint64_t size) {
  // Subtracting only after the first test avoids the wrap that offset + length could have: offset
  // 90, length 20, size 100 compares 20 with 10 and fails.
  return offset <= size && length <= size - offset;
}

bool read_at(int fd, void* out, std::size_t length, std::uint64_t offset) {
  auto* p = static_cast<char*>(out);
  while (length > 0) {
    const ssize_t n = ::pread(fd, p, length, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    // Zero means the file ended early, for instance because it shrank after its size was taken; a
    // partly filled buffer counts as failure.
    if (n <= 0) return false;
    p += n;
    length -= static_cast<std::size_t>(n);
    offset += static_cast<std::uint64_t>(n);
  }
  return true;
}

template <class Entry>
std::expected<std::vector<Entry>, Problem> table(int fd, std::uint64_t offset, std::uint64_t count,
                                                 std::uint64_t entry_size, std::uint64_t size) {
  if (count == 0) return std::vector<Entry>{};
  // With another entry size, every entry after the first would be read from the wrong place. The
  // count bound also keeps the multiplications below from overflowing.
  if (entry_size != sizeof(Entry) || count > kMaxEntries) return std::unexpected(Problem::NotElf);
  if (!within(offset, count * sizeof(Entry), size)) return std::unexpected(Problem::Truncated);
  std::vector<Entry> entries(count);
  if (!read_at(fd, entries.data(), count * sizeof(Entry), offset)) return std::unexpected(Problem::Truncated);
  return entries;
}

}  // namespace

std::expected<File, Problem> File::read(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::unexpected(Problem::NotElf);
  File f(fd, static_cast<std::uint64_t>(st.st_size));
  Elf64_Ehdr& h = f.header_;
  if (f.size_ < sizeof h || !read_at(fd, &h, sizeof h, 0) || std::memcmp(h.e_ident, ELFMAG, SELFMAG) != 0 ||
      h.e_ident[EI_CLASS] != ELFCLASS64 || h.e_ehsize != sizeof h)
    return std::unexpected(Problem::NotElf);

  auto segments = table<Elf64_Phdr>(fd, h.e_phoff, h.e_phnum, h.e_phentsize, f.size_);
  if (!segments) return std::unexpected(segments.error());
  for (const Elf64_Phdr& p : *segments)
    if (!within(p.p_offset, p.p_filesz, f.size_)) return std::unexpected(Problem::Truncated);

  // A zero e_shoff means there is no section table, whatever e_shnum says.
  auto sections = table<Elf64_Shdr>(fd, h.e_shoff, h.e_shoff ? h.e_shnum : 0, h.e_shentsize, f.size_);
  if (!sections) return std::unexpected(sections.error());
  // A SHT_NOBITS section takes no bytes in the file, so its size may rightly reach past the end.
  for (const Elf64_Shdr& s : *sections)
    if (s.sh_type != SHT_NOBITS && !within(s.sh_offset, s.sh_size, f.size_))
      return std::unexpected(Problem::Truncated);
  f.sections_ = std::move(*sections);
  // An index outside the table leaves the names empty, and find then matches nothing.
  if (h.e_shstrndx < f.sections_.size()) {
    const Elf64_Shdr& names = f.sections_[h.e_shstrndx];
    if (names.sh_size > kMaxNames) return std::unexpected(Problem::NotElf);
    auto text = f.bytes(names.sh_offset, names.sh_size);
    if (!text) return std::unexpected(Problem::Truncated);
    f.section_names_ = std::move(*text);
  }
  return f;
}

std::optional<std::string> File::bytes(std::uint64_t offset, std::uint64_t length) const {
  if (!within(offset, length, size_)) return std::nullopt;
  std::string out(length, '\0');
  if (!read_at(fd_, out.data(), out.size(), offset)) return std::nullopt;
  return out;
}

const Elf64_Shdr* File::find(std::string_view name) const {
  for (const Elf64_Shdr& s : sections_) {
    if (s.sh_name >= section_names_.size()) continue;
    const char* at = section_names_.c_str() + s.sh_name;
    // The name stops at its NUL or at the end of the name table, whichever comes first.
    if (name == std::string_view(at, ::strnlen(at, section_names_.size() - s.sh_name))) return &s;
  }
  return nullptr;
}

std::optional<std::string> File::section(std::string_view name, std::size_t max) const {
  const Elf64_Shdr* s = find(name);
  if (!s || s->sh_type == SHT_NOBITS || s->sh_size > max) return std::nullopt;
  return bytes(s->sh_offset, s->sh_size);
}

std::vector<std::string> File::run_path() const {
  const Elf64_Shdr* dynamic = nullptr;
  for (const Elf64_Shdr& s : sections_)
    if (s.sh_type == SHT_DYNAMIC) dynamic = &s;
  // For the dynamic section, sh_link is the index of the string table its entries point into.
  if (!dynamic || dynamic->sh_link >= sections_.size() || dynamic->sh_size > kMaxEntries * sizeof(Elf64_Dyn))
    return {};
  const Elf64_Shdr& strings = sections_[dynamic->sh_link];
  const auto raw = bytes(dynamic->sh_offset, dynamic->sh_size);
  const auto text = strings.sh_size <= kMaxNames ? bytes(strings.sh_offset, strings.sh_size) : std::nullopt;
  if (!raw || !text) return {};
  std::optional<std::uint64_t> runpath, rpath;
  for (std::size_t at = 0; at + sizeof(Elf64_Dyn) <= raw->size(); at += sizeof(Elf64_Dyn)) {
    Elf64_Dyn d;
    // Copied out because the string's buffer need not be aligned for an Elf64_Dyn.
    std::memcpy(&d, raw->data() + at, sizeof d);
    if (d.d_tag == DT_NULL) break;
    if (d.d_tag == DT_RUNPATH) runpath = d.d_un.d_val;
    if (d.d_tag == DT_RPATH) rpath = d.d_un.d_val;
  }
  // DT_RUNPATH wins in whichever order the two tags appear; both hold offsets into the string
  // table.
  const auto offset = runpath ? runpath : rpath;
  if (!offset || *offset >= text->size()) return {};
  const std::string list(text->c_str() + *offset);
  std::vector<std::string> entries;
  for (std::size_t at = 0;;) {
    const auto colon = list.find(':', at);
    // For "a:b" the first turn takes one character, "a"; the second starts at 2, finds no colon,
    // and the huge length left by npos - 2 is cut to the rest, "b". An empty list gives one empty
    // entry.
    entries.push_back(list.substr(at, colon - at));
    if (colon == std::string::npos) break;
    at = colon + 1;
  }
  return entries;
}

}  // namespace qv::elf
