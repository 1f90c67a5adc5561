/*
 * Turns a gateway failure into text, for diagnostics or for the user, by switching on its kind.
 * The same kind reads differently for a sync and a search, and the stored text is used only for
 * Failed and Network.
 */
#include "ai/http/call_error.h"

#include <fmt/format.h>

#include "core/text.h"
#include "net/http.h"

namespace qv::ai::http {

std::string CallError::debug() const {
  switch (kind_) {
    case Kind::Token:
      return "Token";
    case Kind::Credits:
      return "Credits";
    case Kind::Unsupported:
      return "Unsupported";
    case Kind::Network:
      return "Network";
    case Kind::Timeout:
      return "Timeout";
    case Kind::Failed:
      break;
  }
  // Failed leaves the switch to get here, the one kind whose text is printed.
  return "Failed(" + text::quoted(text_) + ")";
}

std::string CallError::for_sync(const CallError& e) {
  switch (e.kind_) {
    case Kind::Token:
      return "Tovix Token 无效或已过期";
    case Kind::Credits:
      return "Tovix 积分不足，补充后再试";
    case Kind::Unsupported:
      return "服务器暂不支持同步模型配置";
    case Kind::Failed:
      // The text may be empty, so a general one stands in.
      return e.text_.empty() ? "同步失败" : e.text_;
    case Kind::Network:
      return net::with_cause("网络不可用，稍后再试", e.text_);
    case Kind::Timeout:
      return "服务器太久没有响应，稍后再试";
  }
  return {};
}

std::string CallError::for_search(const CallError& e, std::string_view label) {
  switch (e.kind_) {
    case Kind::Token:
      return "Tovix Token 无效或已过期";
    case Kind::Credits:
      return "Tovix 积分不足，补充后再试";
    case Kind::Unsupported:
      return fmt::format("{}失败", label);
    case Kind::Failed:
      // With the label "网页搜索" and no text this gives "网页搜索失败"; a text follows after a colon.
      return e.text_.empty() ? fmt::format("{}失败", label) : fmt::format("{}失败：{}", label, e.text_);
    case Kind::Network:
      return net::with_cause(fmt::format("{}失败：网络不可用", label), e.text_);
    case Kind::Timeout:
      return fmt::format("{}超时", label);
  }
  return {};
}

}  // namespace qv::ai::http
