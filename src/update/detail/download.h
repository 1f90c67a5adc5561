#pragma once
// The download thread: streams the package into updates/download.partial while
// hashing it, checks its length and SHA-256 against the manifest, then stages it.

#include <array>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>

#include "net/request.h"
#include "update/update.h"

namespace qv::update::detail {

// The body of the download thread; reports only through the update state, and
// only while the update generation is still `generation`. A stop request ends
// it like a cancel.
void download_and_stage(const PackageInfo& package, std::uint64_t generation, std::stop_token stop = {});
// Records `text` as the outcome of the download of `generation`.
void download_failed(const PackageInfo& package, std::uint64_t generation, const std::string& text);

// The server's Content-Length when it reads as an unsigned decimal number (a
// leading "+" and trailing blanks allowed), else none.
std::optional<std::uint64_t> content_length(const net::Headers& headers);

std::string hex_encode(const std::array<std::uint8_t, 32>& digest);

// "正在下载 50%（5.0 MB / 10.0 MB）".
std::string progress_text(std::uint64_t downloaded, std::uint64_t total);
// "1023 B", "1.0 KB", "1.0 MB".
std::string byte_size_text(std::uint64_t bytes);

}  // namespace qv::update::detail
