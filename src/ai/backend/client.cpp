/*
 * Runs one streamed chat call on a worker thread and hands its events to the caller through a
 * channel. Bytes from net::request go through take() into the SSE parser, whose events reach the
 * format's decoder; the decoder sends neutral events into the channel that next() reads. Once the
 * transfer is over, settle() turns its outcome into a last event where one is due, and only then
 * is the channel closed. Errors found on the way also pass through the decoder, so whichever
 * ending comes first is the one the caller sees.
 */
#include "ai/backend/client.h"

#include "ai/backend/detail/wire.h"
#include "core/channel.h"
#include "core/json.h"
#include "core/thread.h"
#include "net/http.h"

namespace qv::ai::backend::client {
namespace {

// Enough of an error reply to show its message when the HTTP layer handed the
// body to the stream reader.
constexpr std::size_t kRawKeep = 64 * 1024;

// `body_began` decides the kind: a timeout after the first byte is a Stream error with a fixed
// text, the same timeout before it is an HttpClient error with the transport's detail. Both carry
// `timeout` = true.
Error transport_error(const net::HttpError& e, bool body_began) {
  Error err;
  if (e.kind == net::HttpError::Kind::Module) {
    err.kind = Error::Kind::Module;
    err.text = e.detail;
    return err;
  }
  err.timeout = e.kind == net::HttpError::Kind::Timeout;
  if (body_began) {
    // The stream had begun: the event stream broke, with the transport's cause.
    err.kind = Error::Kind::Stream;
    err.text = err.timeout ? "read timeout while waiting for more events" : "connection lost: " + e.detail;
    return err;
  }
  err.kind = Error::Kind::HttpClient;
  err.connect = e.kind == net::HttpError::Kind::Connect || e.kind == net::HttpError::Kind::Dns;
  err.text = e.detail;
  err.cause = net::cause(e).value_or("");
  return err;
}

// Members are built in declaration order, and the worker may enter run() at once, so the channel
// and the decoder must be declared before it. The decoder's callback holds `this`, so the object
// has to stay at one address.
class HttpStream final : public Stream {
 public:
  HttpStream(wire::HttpCall call, const Format& format, const Options& options, Config config)
      : decoder_(format.decoder(options, [this](Event&& ev) { events_.send(std::move(ev)); })),
        worker_("quorvane-chat",
                [this, call = std::move(call), config](std::stop_token stop) { run(call, config, stop); }) {}

  Next next(std::chrono::milliseconds limit, std::stop_token stop) override {
    if (auto ev = events_.receive(Channel<Event>::Clock::now() + limit, stop))
      return {Status::Ready, std::move(*ev)};
    // An empty receive does not tell why, so the cause is worked out here. Closed is tested before
    // Stopped: a stream that has ended says so even when a stop was requested too.
    if (events_.finished()) return {Status::Closed, std::nullopt};
    if (stop.stop_requested()) return {Status::Stopped, std::nullopt};
    return {Status::TimedOut, std::nullopt};
  }

 private:
  // What has come in so far.
  struct Reading {
    bool began = false;      // any byte of the reply
    bool any_event = false;  // any server-sent event
    std::size_t received = 0;
    std::string raw;  // the reply's first bytes, for a reply that is no stream
  };

  // The parser and `reading` live in this frame and both lambdas refer to them. Closing comes last
  // so that the event settle() may add is queued before the reader can see the end.
  void run(const wire::HttpCall& call, Config config, std::stop_token stop) {
    net::Request req = request_for(call, config, stop);
    Reading reading;
    sse::Parser parser([&](sse::Event&& ev) { decode(ev, reading); }, config.max_line_bytes);
    req.on_data = [&](std::string_view piece) { return take(piece, parser, reading, config, stop); };
    settle(net::request(req), parser, reading);
    events_.close();
  }

  static net::Request request_for(const wire::HttpCall& call, const Config& config, std::stop_token stop) {
    net::Request req;
    req.method = "POST";
    req.url = call.url;
    req.headers = call.headers;
    req.body = call.body;
    // No limit on the whole call, as a long answer may stream for minutes; the connect and idle
    // limits apply instead.
    req.timeout = std::nullopt;
    req.connect_timeout = config.connect_timeout;
    req.idle_timeout = config.read_timeout;
    req.stop = std::move(stop);
    return req;
  }

  void fail(Error::Kind kind, std::string text) {
    Error err;
    err.kind = kind;
    err.text = std::move(text);
    decoder_->fail(std::move(err));
  }

  void decode(const sse::Event& ev, Reading& reading) {
    reading.any_event = true;
    // Stops a decoder's exception from unwinding through the parser and the transfer. The failure
    // finishes the decoder, so take() then returns false.
    try {
      decoder_->on_event(ev);
    } catch (const std::exception& e) {  // a JSON shape no reader expected
      fail(Error::Kind::Stream, std::string("the event stream carried an unreadable event: ") + e.what());
    }
  }

  // Feeds one piece of the reply to the parser, within the bounds; false stops the transfer.
  bool take(std::string_view piece, sse::Parser& parser, Reading& reading, const Config& config,
            std::stop_token stop) {
    reading.began = true;
    reading.received += piece.size();
    // Keeps only the head of the reply: with 65,000 bytes held, a piece of 1,000 adds 536.
    if (reading.raw.size() < kRawKeep) reading.raw.append(piece.substr(0, kRawKeep - reading.raw.size()));
    parser.feed(piece);
    // Checked after feeding, so events completed by this piece are already out; if End was among
    // them, the failure has no effect.
    if (parser.overflowed() || reading.received > config.max_reply_bytes) {
      fail(Error::Kind::TooLarge,
           parser.overflowed() ? "an event line passed its bound" : "the reply passed its bound");
    }
    return !decoder_->finished() && !stop.stop_requested();
  }

  // The transfer is over: the stream's end, or the reason it failed.
  void settle(const std::expected<net::Response, net::HttpError>& res, sse::Parser& parser,
              const Reading& reading) {
    if (res) {
      // The order matters: finish() may still deliver a last event, and on_close() must see it
      // before it ends the answer. A plain JSON body holds no "data" field, so `any_event` stays
      // false and the raw bytes are tried as an error.
      parser.finish();
      decoder_->on_close();
      if (!decoder_->finished() && !reading.any_event) {
        if (auto err = plain_reply_error(reading.raw)) decoder_->fail(std::move(*err));
      }
    } else if (const auto& e = res.error(); e.kind == net::HttpError::Kind::Status) {
      Error err;
      err.kind = Error::Kind::HttpStatus;
      err.status = e.status;
      err.body = e.body.empty() ? reading.raw : e.body;
      decoder_->fail(std::move(err));
    } else if (e.kind != net::HttpError::Kind::Aborted) {
      // An aborted transfer adds no event; the channel just closes.
      decoder_->fail(transport_error(e, reading.began));
    }
  }

  Channel<Event> events_;
  std::unique_ptr<wire::Decoder> decoder_;
  Thread worker_;  // last: stopped and joined before the rest goes away
};

}  // namespace

std::expected<std::unique_ptr<Stream>, Error> Client::stream(const Target& target, const ChatRequest& request,
                                                             const Options& options) const {
  const auto* over = std::get_if<RequestOverride>(&target.credentials);
  // With an override only its own URL counts, and the endpoint may be empty.
  if (over ? over->url.empty() : target.endpoint.empty()) {
    Error err;
    err.kind = Error::Kind::Other;
    err.text = "no endpoint for the chat call";
    return std::unexpected(std::move(err));
  }
  return std::make_unique<HttpStream>(target.format->call(target, request, options), *target.format, options,
                                      config_);
}

// Any JSON object counts, whatever its members. An object longer than the kept 64 KiB arrives cut,
// does not parse and gives none.
std::optional<Error> plain_reply_error(std::string_view raw) {
  auto value = json::parse(raw);
  if (!value || !value->is_object()) return std::nullopt;
  Error err;
  err.kind = Error::Kind::Provider;
  err.value = std::move(*value);
  return err;
}

const Client& CLIENT() {
  static const Client client;  // thread-safe one-time initialisation
  return client;
}

}  // namespace qv::ai::backend::client
