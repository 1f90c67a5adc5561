#pragma once
// Client of the maker's note service (Tovix), under the AI gateway's origin at
// "/api/openapi". Every call is blocking, keeps no state and carries the user's
// token. Failures carry one message meant for the user: the service's own
// words, checked as the gateway's are so that no token or key reaches the screen.

#include <chrono>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/error.h"

namespace qv::tovix {

using Json = nlohmann::ordered_json;

struct Note {
  std::string title;
  std::string body;  // Markdown
};

// The note-service API base URL.
std::string api_base();

// POSTs `body` to the API path (beginning with "/") and returns the envelope's
// data. `timeout` bounds the whole exchange.
Result<Json> post_within(std::string_view path, std::string_view token, const Json& body,
                         std::chrono::milliseconds timeout);

// One note for the preview; `note_id` is hexadecimal digits and "-".
Result<Note> fetch_note(std::string_view token, std::string_view note_id);

// Success when the note service accepts the token.
Result<void> verify_token(std::string_view token);

// A meeting note that was not created; `network` marks a request that got no
// HTTP reply (no connection, name resolution, time-out, TLS, a broken transfer).
struct NoteFailure {
  Error error;
  bool network = false;
};

// Creates the note of a recorded meeting from the upload's payload; gives the note id.
// A stop request aborts the call.
std::expected<std::string, NoteFailure> create_meeting_note(std::string_view token, const Json& payload,
                                                            std::stop_token stop = {});

// Clips the web page at `url` into the user's notes.
Result<void> clip_link(std::string_view token, std::string_view url);

// Which operation is asking: the note fetch words some failures its own way.
enum class Caller { Post, Fetch };

// A reply of the service read by the envelope rules: its data, or the failure
// to show. The trimmed `token` never appears in that text.
Result<Json> read_reply(Caller caller, long status, std::string_view body, std::string_view token);

// The note in a fetch's data: its title (or "笔记") and its body.
Result<Note> read_note(const Json& data);

// The user id inside the token (a JSON Web Token), without any request.
std::optional<std::string> user_id(std::string_view token);

}  // namespace qv::tovix
