#pragma once
// Calls to the maker's AI gateway: the one blocking JSON POST with its reply
// envelope (its failures in call_error.h), and the guards that keep tokens and
// keys out of anything shown to the user.

#include <chrono>
#include <expected>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "ai/http/call_error.h"
#include "ai/job/job.h"

namespace qv::ai::http {

// Texts (tokens, API keys) that must never reach the user.
using Secrets = std::vector<std::string>;

// POSTs `body` to the gateway endpoint `url` with the user's token and returns
// the envelope's data. `timeout` bounds the whole exchange; `stop` aborts it
// (reported as Network). Connections are pooled across calls and threads.
std::expected<Json, CallError> post_json(const std::string& url, std::string_view token, Json body,
                                         std::chrono::milliseconds timeout, std::stop_token stop = {});

// The user's view of a failed model call. `status` is the provider's HTTP status
// when it answered; `body` its reply or the error's text.
event::Failed model_failure(std::optional<long> status, std::string_view body, const Secrets& secrets,
                            bool official);

// A server's message as it may be shown: the characters that show as nothing
// dropped (one could split a secret past the scrub), trimmed, secrets scrubbed;
// nothing when that leaves it empty or it looks like it holds a credential.
std::optional<std::string> checked_message(std::string_view message, const Secrets& secrets);

// A short, safe server message out of a JSON reply, or nothing.
std::optional<std::string> short_message(std::string_view text, const Secrets& secrets);

// `text` with every secret of 8 bytes or more replaced by "***", also where it
// is written in another form: found after both sides are folded as
// text::fold_for_search folds them.
std::string scrub(std::string_view text, const Secrets& secrets);

// A piece of a reply as it may go into a user text: scrubbed, and cut to
// `max_chars` characters with "…" marking the cut.
std::string shown_piece(std::string_view text, const Secrets& secrets, std::size_t max_chars);

// A reply's `code` as it may go into a user text: as shown_piece with at most
// 16 characters, the characters that show as nothing dropped, "***" for what
// looks like a credential.
std::string shown_code(std::string_view code, const Secrets& secrets);

}  // namespace qv::ai::http
