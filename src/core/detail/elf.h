#pragma once
// The headers of an ELF file read with plain reads, nothing mapped or run: how
// the program checks a module before it opens it, and reads its own run path.

#include <elf.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::elf {

enum class Problem {
  NotElf,     // no ELF header, or headers no ELF file of this kind has
  Truncated,  // a header names bytes past the end of the file
};

class File {
 public:
  // Reads the headers of the 64-bit ELF file open on `fd` (which stays the
  // caller's) and checks that every segment and section they name lies within
  // the file: a file cut short would be mapped past its end, and reading
  // there kills the process with SIGBUS.
  static std::expected<File, Problem> read(int fd);

  const Elf64_Ehdr& header() const { return header_; }

  // The contents of the section called `name`, when there is one of at most
  // `max` bytes.
  std::optional<std::string> section(std::string_view name, std::size_t max) const;

  // The entries of the run path as written ($ORIGIN not expanded): DT_RUNPATH,
  // else DT_RPATH; none without either.
  std::vector<std::string> run_path() const;

 private:
  File(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
  const Elf64_Shdr* find(std::string_view name) const;
  std::optional<std::string> bytes(std::uint64_t offset, std::uint64_t length) const;

  int fd_;
  std::uint64_t size_;
  Elf64_Ehdr header_{};
  std::vector<Elf64_Shdr> sections_;
  std::string section_names_;
};

}  // namespace qv::elf
