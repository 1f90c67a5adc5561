#pragma once
// What someone else may leave at the name of a file the program writes in the
// user's folders: a FIFO (whose open waits for a reader for ever), a symbolic
// link to a file of theirs, a folder. Tests plant each one and check that the
// write neither waits nor reaches the victim.

#include <chrono>
#include <filesystem>
#include <functional>

namespace qv::test {

enum class Planted { Fifo, Link, Folder };

struct PlantedRow {
  const char* name;
  Planted kind;
};

inline constexpr PlantedRow kPlantedRows[] = {
    {"a FIFO", Planted::Fifo}, {"a link to another file", Planted::Link}, {"a folder", Planted::Folder}};

// What the victim of a planted link holds, and must still hold afterwards.
inline constexpr const char* kVictimText = "somebody else's";

// Puts `kind` at `at` (its folder made first); a link points at `victim`,
// which is written with kVictimText.
void plant(Planted kind, const std::filesystem::path& at, const std::filesystem::path& victim);

// Runs `work` and tells whether it ended within `limit`. A write left waiting
// on the FIFO at `fifo` is then released by a reader, so a failing test ends.
bool finishes(const std::function<void()>& work, const std::filesystem::path& fifo,
              std::chrono::milliseconds limit = std::chrono::seconds(10));

}  // namespace qv::test
