#pragma once
// Incremental reader of a server-sent event stream. Bytes arrive in arbitrary
// pieces; lines may be cut anywhere, including inside a CR LF pair or inside a
// UTF-8 character.

#include <functional>
#include <string>
#include <string_view>

namespace qv::ai::backend::sse {

struct Event {
  std::string type;  // the "event:" field; "message" when none was given
  std::string data;  // "data:" lines joined with "\n"
  std::string id;
};

class Parser {
 public:
  using Sink = std::function<void(Event&&)>;
  // A line, or the data of one event, longer than `max_line` bytes makes the
  // parser stop: a provider could otherwise grow it without end.
  explicit Parser(Sink sink, std::size_t max_line = std::string().max_size())
      : sink_(std::move(sink)), max_line_(max_line) {}

  // Does nothing once overflowed().
  void feed(std::string_view bytes);
  // A line or an event's data passed the bound; nothing more is delivered.
  bool overflowed() const { return overflowed_; }
  // The stream has ended. An event whose last line was complete but whose blank
  // line never came is still delivered: some servers close right after it.
  void finish();

 private:
  void line(std::string_view l);
  void dispatch();

  Sink sink_;
  std::size_t max_line_;
  bool overflowed_ = false;
  std::string partial_;  // an unfinished line
  bool pending_cr_ = false;
  bool bom_checked_ = false;
  bool has_data_ = false;
  std::string type_;
  std::string data_;
  std::string last_id_;
};

}  // namespace qv::ai::backend::sse
