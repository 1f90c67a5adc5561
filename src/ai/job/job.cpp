/*
 * Turns an event into one line of text through std::visit, which needs an overload for every
 * alternative, so a new event type needs one here too.
 */
#include "ai/job/job.h"

#include <fmt/format.h>

namespace qv::ai {

std::string describe(const Event& e) {
  struct V {
    std::string operator()(const event::Status& s) const { return fmt::format("Status({})", s.text); }
    std::string operator()(const event::Notice& s) const { return fmt::format("Notice({})", s.text); }
    std::string operator()(const event::Thinking&) const { return "Thinking"; }
    std::string operator()(const event::Delta& s) const { return fmt::format("Delta({})", s.text); }
    std::string operator()(const event::ToolCall& s) const {
      return fmt::format("ToolCall({}, {})", s.name, s.query);
    }
    std::string operator()(const event::ToolDone& s) const { return fmt::format("ToolDone({})", s.name); }
    std::string operator()(const event::Sources& s) const {
      std::string ids;
      // The comma goes before each id but the first: n1 and w2 give "Sources(n1,w2)", an empty
      // list "Sources()".
      for (const auto& src : s.list) ids += (ids.empty() ? "" : ",") + src.id;
      return fmt::format("Sources({})", ids);
    }
    std::string operator()(const event::Done&) const { return "Done"; }
    // The cause is left out, so two failures that differ only in it read the same.
    std::string operator()(const event::Failed& s) const {
      return fmt::format("Failed({}{})", s.text, s.open_settings ? ", settings" : "");
    }
  };
  return std::visit(V{}, e);
}

}  // namespace qv::ai
