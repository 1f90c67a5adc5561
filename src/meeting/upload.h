#pragma once
// Storing a saved meeting in the note service: a presigned URL from the upload
// server, a PUT of audio.wav streamed from disk with progress, the audio URL
// saved in the record, then a meeting note created from it. One upload runs on
// its own thread and reports Stages over a channel that ends with exactly one
// Done or Failed, after which the channel is closed.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "core/channel.h"
#include "core/error.h"
#include "core/thread.h"
#include "meeting/store.h"

namespace qv::meeting::upload {

struct Compressing {
  friend bool operator==(const Compressing&, const Compressing&) = default;
};
struct Uploading {
  float fraction = 0.0f;
  friend bool operator==(const Uploading&, const Uploading&) = default;
};
struct Creating {
  friend bool operator==(const Creating&, const Creating&) = default;
};
struct Done {
  std::string note_id;
  friend bool operator==(const Done&, const Done&) = default;
};
struct Failed {
  std::string message;
  friend bool operator==(const Failed&, const Failed&) = default;
};
using Stage = std::variant<Compressing, Uploading, Creating, Done, Failed>;
using Stages = std::shared_ptr<Channel<Stage>>;

// "Uploading(0.02)", "Done(\"id\")", "Creating".
std::string printed(const Stage& stage);

// An Uploading fraction as a whole percentage: round(fraction × 100), halves
// away from zero, saturating; negative and NaN give 0.
std::uint32_t percent(float fraction);

// A failure of run; `network` marks a transport failure (no connection, name
// resolution, time-out, TLS, a refused redirect) of the upload's own requests,
// and `cause` what the user must know beyond that (net::cause), if anything.
struct Failure {
  Error error;
  bool network = false;
  std::string cause = {};
};

// The text shown to the user.
std::string friendly(const Failure& failure);

// The upload target in the upload server's reply to the presign request: the
// `data.url` of a "000000" reply when it is an http or https address.
std::expected<std::string, Failure> read_presign_reply(std::string_view body);

struct Limits {
  std::chrono::milliseconds presign{20'000};     // the whole presign exchange
  std::chrono::milliseconds connect{20'000};     // connecting for the PUT
  std::chrono::milliseconds put_reply{120'000};  // each wait for the PUT's reply
};

// Uploads on the calling thread; gives the note id. A stop request aborts the
// transfer under way.
std::expected<std::string, Failure> run(store::Meeting meeting, const std::string& token,
                                        const Stages& stages, const Limits& limits = {},
                                        std::stop_token stop = {});

// Runs `run` on the thread "quorvane-upload", sends Done or Failed, closes the
// channel. The caller owns the thread: dropping it stops the upload and joins it.
[[nodiscard]] Thread spawn(store::Meeting meeting, std::string token, Stages stages, Limits limits = {});

// The meeting-note payload sent to the note service.
nlohmann::ordered_json note_payload(const store::Meeting& meeting, const std::string& audio_url,
                                    const std::string& file_name);

}  // namespace qv::meeting::upload
