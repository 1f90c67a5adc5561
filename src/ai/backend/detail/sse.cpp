/*
 * Cuts incoming bytes into lines, reads each line as a field, and passes an event to the sink when
 * a blank line ends it. An unfinished line waits in `partial_` between calls to feed(). The sink
 * runs inside feed() or finish(), and finish() belongs after the last piece. Passing the size
 * bound is permanent: both calls then return at once.
 */
#include "ai/backend/detail/sse.h"

namespace qv::ai::backend::sse {

void Parser::feed(std::string_view bytes) {
  if (overflowed_) return;
  if (!bom_checked_) {
    // The byte-order mark may itself arrive split; wait until three bytes are known.
    partial_.append(bytes);
    if (partial_.size() < 3 && std::string_view("\xEF\xBB\xBF").starts_with(partial_)) return;
    bom_checked_ = true;
    std::string head = std::move(partial_);
    partial_.clear();
    std::string_view rest(head);
    if (rest.starts_with("\xEF\xBB\xBF")) rest.remove_prefix(3);
    // `rest` views the local `head`, because this call fills `partial_` anew.
    feed(rest);
    return;
  }
  std::size_t start = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    char c = bytes[i];
    if (pending_cr_) {
      pending_cr_ = false;
      if (c == '\n') {  // the LF of a CR LF pair split over two pieces
        start = i + 1;
        continue;
      }
    }
    if (c != '\n' && c != '\r') continue;
    // The bound covers the whole line, held part included: with a bound of 10, 6 bytes held and 5
    // new ones overflow.
    if (partial_.size() + (i - start) > max_line_) {
      overflowed_ = true;
      return;
    }
    if (partial_.empty()) {
      line(bytes.substr(start, i - start));
    } else {
      partial_.append(bytes.substr(start, i - start));
      line(partial_);
      partial_.clear();
    }
    if (c == '\r') {
      if (i + 1 < bytes.size()) {
        if (bytes[i + 1] == '\n') ++i;
      } else {
        // Without this, "data: a\r" followed by "\ndata: b" would read the LF as a blank line and
        // send "a" as an event of its own.
        pending_cr_ = true;
      }
    }
    start = i + 1;
    if (overflowed_) return;
  }
  if (partial_.size() + (bytes.size() - start) > max_line_) {
    overflowed_ = true;
    return;
  }
  partial_.append(bytes.substr(start));
}

void Parser::finish() {
  if (overflowed_) return;
  if (!bom_checked_ && !partial_.empty()) {
    bom_checked_ = true;
    std::string head = std::move(partial_);
    partial_.clear();
    feed(head);
  }
  // "data: a\n" at the end is delivered; "data: a\ndata: b" is dropped, since its last line may be
  // cut.
  if (partial_.empty() && has_data_) dispatch();
  partial_.clear();
  has_data_ = false;
  data_.clear();
  type_.clear();
}

void Parser::line(std::string_view l) {
  if (l.empty()) {
    // An event without data is not delivered, and its type must not carry over to the next one.
    if (has_data_) dispatch();
    type_.clear();
    return;
  }
  if (l.front() == ':') return;  // comment, used as keep-alive
  std::string_view field = l;
  std::string_view value;
  if (auto colon = l.find(':'); colon != std::string_view::npos) {
    field = l.substr(0, colon);
    value = l.substr(colon + 1);
    if (value.starts_with(' ')) value.remove_prefix(1);
  }
  if (field == "event") {
    type_.assign(value);
  } else if (field == "data") {
    // The 1 stands for the joining newline and is counted for the first line too.
    if (data_.size() + value.size() + 1 > max_line_) {
      overflowed_ = true;
      return;
    }
    if (has_data_) data_.push_back('\n');
    data_.append(value);
    has_data_ = true;
  } else if (field == "id") {
    if (value.find('\0') == std::string_view::npos) last_id_.assign(value);
  }
  // "retry" and unknown fields are ignored.
}

void Parser::dispatch() {
  Event ev{type_.empty() ? std::string("message") : std::move(type_), std::move(data_), last_id_};
  // Reset before the sink runs, so that the parser is ready for the next event even if the sink
  // throws. `last_id_` is kept and goes with later events as well.
  type_.clear();
  data_.clear();
  has_data_ = false;
  sink_(std::move(ev));
}

}  // namespace qv::ai::backend::sse
