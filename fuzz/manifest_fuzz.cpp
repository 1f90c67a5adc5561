// The update manifest (latest.json): strict reading and the signature check.
#include "fuzz.h"
#include "update/feed.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qv::update;
  const auto manifest = read_manifest(qv::fuzz::text(data, size));
  if (!manifest) return 0;
  (void)signed_text(*manifest);
  (void)verify_signature(*manifest);
  (void)is_newer(manifest->version);
  (void)valid_file_name(manifest->file);
  return 0;
}
