#pragma once
// The failure of one call to the maker's AI gateway, with its user texts.

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace qv::ai::http {

using Json = nlohmann::ordered_json;

// The failure of one gateway call.
class CallError {
 public:
  enum class Kind {
    Token,        // no token, or the gateway rejected it
    Credits,      // the user's credits are used up
    Unsupported,  // the gateway does not offer the endpoint
    Failed,       // any other failure; text() may be shown (may be empty)
    Network,      // no HTTP reply
    Timeout,      // no complete reply within the call's time-out
  };

  static CallError token() { return CallError(Kind::Token); }
  static CallError credits() { return CallError(Kind::Credits); }
  static CallError unsupported() { return CallError(Kind::Unsupported); }
  static CallError failed(std::string text) { return CallError(Kind::Failed, std::move(text)); }
  // `cause`: what a plain "network unavailable" would hide (net::cause).
  static CallError network(std::string cause = {}) { return CallError(Kind::Network, std::move(cause)); }
  static CallError timeout() { return CallError(Kind::Timeout); }

  Kind kind() const { return kind_; }
  // Failed: the text; Network: the cause, when one is known.
  const std::string& text() const { return text_; }

  // Diagnostics: the variant name, or Failed("text").
  std::string debug() const;

  // The text shown for a failed model-configuration sync.
  static std::string for_sync(const CallError& e);
  // The text shown for a failed search; `label` names it ("笔记搜索", "网页搜索").
  static std::string for_search(const CallError& e, std::string_view label);

  friend bool operator==(const CallError&, const CallError&) = default;

 private:
  explicit CallError(Kind k, std::string text = {}) : kind_(k), text_(std::move(text)) {}
  Kind kind_;
  std::string text_;
};

}  // namespace qv::ai::http
