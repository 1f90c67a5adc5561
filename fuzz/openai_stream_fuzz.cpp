// The OpenAI-compatible adapter over a streamed reply.
#include "provider_stream.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return qv::fuzz::provider_stream(qv::fuzz::text(data, size),
                                   qv::ai::backend::client::kOpenAiFormat.decoder);
}
