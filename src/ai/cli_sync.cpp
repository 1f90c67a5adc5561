/*
 * Runs one configuration sync, blocks until it is over and prints its message.
 */
#include <cstdio>

#include <fmt/format.h>

#include "ai/cli.h"
#include "ai/config/commit.h"
#include "ai/config/store.h"
#include "ai/runtime/runtime.h"
#include "ai/sync/sync.h"
#include "settings/settings.h"

namespace qv::ai {

Result<void> sync_cli() {
  const Runtime& rt = runtime();
  std::string token = settings::Settings::load().tovix_token;
  if (token.empty()) return fail("还没有配置 Tovix Token");
  bool full = config::prepare(token) == config::SyncKind::Full;
  // Must be read after `prepare`, which bumps the counter; `config::commit` turns away a result
  // carrying an older generation.
  std::uint64_t generation = config::generation();
  sync::Outcome outcome = rt.block_on([&](std::stop_token) { return sync::run(token, generation, full); });
  // A failed outcome returns its message for the dispatcher instead of printing it here.
  if (outcome.failed) return fail(outcome.message);
  fmt::print("{}\n", outcome.message);
  std::fflush(stdout);
  return {};
}

}  // namespace qv::ai
