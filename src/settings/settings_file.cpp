// The file form of the settings: strict reading and the fixed writing order.
#include <cmath>
#include <limits>
#include <map>
#include <span>
#include <vector>

#include <fmt/format.h>
#include "core/json.h"
#include "settings/settings.h"

namespace qv::settings {
namespace {
using json::Json;

// The shape of the file, so that a repeated key is caught only where it names a
// field (keys nobody reads may repeat, like any other unknown key).
struct Shape {
  std::map<std::string, const Shape*, std::less<>> fields;
  const Shape* element = nullptr;
};

const Shape kLeaf{};
const Shape kHotkeysShape{
    {{"translate_selection", &kLeaf}, {"screenshot_ocr", &kLeaf}, {"meeting", &kLeaf}, {"quit", &kLeaf}}};
const Shape kButtonShape{{{"action", &kLeaf}, {"enabled", &kLeaf}}};
const Shape kButtonsShape{{}, &kButtonShape};
const Shape kAppShape{{{"id", &kLeaf}, {"name", &kLeaf}}};
const Shape kAppsShape{{}, &kAppShape};
const Shape kToolbarShape{{{"enabled", &kLeaf},
                           {"buttons", &kButtonsShape},
                           {"clipboard_fallback", &kLeaf},
                           {"disabled_apps", &kAppsShape}}};
const Shape kAiShape{
    {{"explain_model", &kLeaf}, {"web_search", &kLeaf}, {"notes", &kLeaf}, {"explain_prompt", &kLeaf}}};
const Shape kCardShape{{{"width", &kLeaf}, {"height", &kLeaf}}};
const Shape kMeetingShape{
    {{"keep_audio_days", &kLeaf}, {"keep_records_days", &kLeaf}, {"panel_pos", &kLeaf}}};
const Shape kRootShape{{{"primary_language", &kLeaf},
                        {"secondary_language", &kLeaf},
                        {"hotkeys", &kHotkeysShape},
                        {"toolbar", &kToolbarShape},
                        {"tovix_token", &kLeaf},
                        {"ai", &kAiShape},
                        {"explain_card", &kCardShape},
                        {"translate_card", &kCardShape},
                        {"meeting", &kMeetingShape},
                        {"permission_guide_for", &kLeaf}}};

// A repeated key is an error only where it names a field of the shape; `path`
// leads from the top through object keys and "[]" for array elements.
bool repeat_allowed(std::span<const std::string> path) {
  const Shape* shape = &kRootShape;
  for (std::size_t i = 0; i + 1 < path.size(); ++i) {
    if (shape->element) {
      if (path[i] != "[]") return true;
      shape = shape->element;
      continue;
    }
    auto it = shape->fields.find(path[i]);
    if (it == shape->fields.end()) return true;
    shape = it->second;
  }
  return !shape->fields.contains(path.back());
}

using json::type_error;

// Reads member `key` of `obj` into `out` when present; a present value must pass `read`.
template <class F>
Result<void> member(const Json& obj, std::string_view key, F&& read) {
  auto it = obj.find(key);
  if (it == obj.end()) return {};
  return read(*it);
}

Result<void> read_string(const Json& v, std::string_view where, std::string& out) {
  out = QV_TRY(json::as_string(v, where));
  return {};
}

Result<void> read_bool(const Json& v, std::string_view where, bool& out) {
  out = QV_TRY(json::as_bool(v, where));
  return {};
}

Result<void> read_number(const Json& v, std::string_view where, double& out) {
  out = QV_TRY(json::as_number(v, where));
  return {};
}

Result<void> read_days(const Json& v, std::string_view where, std::uint32_t& out) {
  out = static_cast<std::uint32_t>(
      QV_TRY(json::as_unsigned(v, where, 0, std::numeric_limits<std::uint32_t>::max())));
  return {};
}

Result<void> read_card(const Json& v, std::string_view where, std::optional<CardSize>& out) {
  if (v.is_null()) {
    out.reset();
    return {};
  }
  QV_TRY(json::expect_object(v, where));
  const Json* width = QV_TRY(json::require(v, "width", where));
  const Json* height = QV_TRY(json::require(v, "height", where));
  CardSize size;
  QV_TRY(read_number(*width, fmt::format("{}.width", where), size.width));
  QV_TRY(read_number(*height, fmt::format("{}.height", where), size.height));
  out = size;
  return {};
}

Result<void> read_button(const Json& v, std::string_view where, ToolbarButton& out) {
  QV_TRY(json::expect_object(v, where));
  const Json& action = *QV_TRY(json::require(v, "action", where));
  const Json* enabled = QV_TRY(json::require(v, "enabled", where));
  bool known = false;
  if (action.is_string()) {
    for (auto a : {ToolbarAction::Translate, ToolbarAction::Explain, ToolbarAction::Copy,
                   ToolbarAction::SendToTovix, ToolbarAction::Clip}) {
      if (action.get_ref<const std::string&>() == action_name(a)) {
        out.action = a;
        known = true;
      }
    }
  }
  if (!known) return fail(fmt::format("unknown toolbar action {} at {}.action", action.dump(), where));
  return read_bool(*enabled, fmt::format("{}.enabled", where), out.enabled);
}

Result<void> read_app(const Json& v, std::string_view where, DisabledApp& out) {
  QV_TRY(json::expect_object(v, where));
  const Json* id = QV_TRY(json::require(v, "id", where));
  const Json* name = QV_TRY(json::require(v, "name", where));
  QV_TRY(read_string(*id, fmt::format("{}.id", where), out.id));
  return read_string(*name, fmt::format("{}.name", where), out.name);
}

template <class T, class F>
Result<void> read_list(const Json& v, std::string_view where, std::vector<T>& out, F&& read_one) {
  QV_TRY(json::expect_array(v, where));
  out.clear();
  for (std::size_t i = 0; i < v.size(); ++i) {
    T item{};
    QV_TRY(read_one(v[i], fmt::format("{}[{}]", where, i), item));
    out.push_back(std::move(item));
  }
  return {};
}

Result<void> read_hotkeys(const Json& v, Hotkeys& out) {
  QV_TRY(json::expect_object(v, "hotkeys"));
  auto str = [&](std::string_view key, std::string& field) {
    return member(v, key,
                  [&](const Json& x) { return read_string(x, fmt::format("hotkeys.{}", key), field); });
  };
  QV_TRY(str("translate_selection", out.translate_selection));
  QV_TRY(str("screenshot_ocr", out.screenshot_ocr));
  QV_TRY(str("meeting", out.meeting));
  return str("quit", out.quit);
}

Result<void> read_toolbar(const Json& v, Toolbar& out) {
  QV_TRY(json::expect_object(v, "toolbar"));
  QV_TRY(member(v, "enabled", [&](const Json& x) { return read_bool(x, "toolbar.enabled", out.enabled); }));
  QV_TRY(member(v, "buttons",
                [&](const Json& x) { return read_list(x, "toolbar.buttons", out.buttons, read_button); }));
  QV_TRY(member(v, "clipboard_fallback", [&](const Json& x) {
    return read_bool(x, "toolbar.clipboard_fallback", out.clipboard_fallback);
  }));
  return member(v, "disabled_apps", [&](const Json& x) {
    return read_list(x, "toolbar.disabled_apps", out.disabled_apps, read_app);
  });
}

Result<void> read_ai(const Json& v, Ai& out) {
  QV_TRY(json::expect_object(v, "ai"));
  QV_TRY(member(v, "explain_model",
                [&](const Json& x) { return read_string(x, "ai.explain_model", out.explain_model); }));
  QV_TRY(
      member(v, "web_search", [&](const Json& x) { return read_bool(x, "ai.web_search", out.web_search); }));
  QV_TRY(member(v, "notes", [&](const Json& x) { return read_bool(x, "ai.notes", out.notes); }));
  return member(v, "explain_prompt",
                [&](const Json& x) { return read_string(x, "ai.explain_prompt", out.explain_prompt); });
}

Result<void> read_meeting(const Json& v, Meeting& out) {
  QV_TRY(json::expect_object(v, "meeting"));
  QV_TRY(member(v, "keep_audio_days",
                [&](const Json& x) { return read_days(x, "meeting.keep_audio_days", out.keep_audio_days); }));
  QV_TRY(member(v, "keep_records_days", [&](const Json& x) {
    return read_days(x, "meeting.keep_records_days", out.keep_records_days);
  }));
  return member(v, "panel_pos", [&](const Json& x) -> Result<void> {
    if (x.is_null()) {
      out.panel_pos.reset();
      return {};
    }
    if (!x.is_array() || x.size() != 2)
      return fail(type_error("meeting.panel_pos", "null or an array of two numbers"));
    std::array<double, 2> pos{};
    QV_TRY(read_number(x[0], "meeting.panel_pos[0]", pos[0]));
    QV_TRY(read_number(x[1], "meeting.panel_pos[1]", pos[1]));
    out.panel_pos = pos;
    return {};
  });
}

Result<Settings> read_settings(const Json& v) {
  Settings s;
  QV_TRY(json::expect_object(v, "the top level"));
  auto str = [&](std::string_view key, std::string& field) {
    return member(v, key, [&](const Json& x) { return read_string(x, key, field); });
  };
  QV_TRY(str("primary_language", s.primary_language));
  QV_TRY(str("secondary_language", s.secondary_language));
  QV_TRY(member(v, "hotkeys", [&](const Json& x) { return read_hotkeys(x, s.hotkeys); }));
  QV_TRY(member(v, "toolbar", [&](const Json& x) { return read_toolbar(x, s.toolbar); }));
  QV_TRY(str("tovix_token", s.tovix_token));
  QV_TRY(member(v, "ai", [&](const Json& x) { return read_ai(x, s.ai); }));
  QV_TRY(
      member(v, "explain_card", [&](const Json& x) { return read_card(x, "explain_card", s.explain_card); }));
  QV_TRY(member(v, "translate_card",
                [&](const Json& x) { return read_card(x, "translate_card", s.translate_card); }));
  QV_TRY(member(v, "meeting", [&](const Json& x) { return read_meeting(x, s.meeting); }));
  QV_TRY(str("permission_guide_for", s.permission_guide_for));
  return s;
}

Json number(double d) {
  // A non-finite number would be written as null and make the whole file unreadable.
  if (!std::isfinite(d)) throw std::domain_error("number is not finite");
  return Json(d);
}

Json card_json(const std::optional<CardSize>& card) {
  if (!card) return nullptr;
  Json j = Json::object();
  j["width"] = number(card->width);
  j["height"] = number(card->height);
  return j;
}

Json settings_json(const Settings& s) {
  Json j = Json::object();
  j["primary_language"] = s.primary_language;
  j["secondary_language"] = s.secondary_language;
  Json hk = Json::object();
  hk["translate_selection"] = s.hotkeys.translate_selection;
  hk["screenshot_ocr"] = s.hotkeys.screenshot_ocr;
  hk["meeting"] = s.hotkeys.meeting;
  hk["quit"] = s.hotkeys.quit;
  j["hotkeys"] = std::move(hk);
  Json tb = Json::object();
  tb["enabled"] = s.toolbar.enabled;
  Json buttons = Json::array();
  for (const auto& b : s.toolbar.buttons) {
    Json bj = Json::object();
    bj["action"] = action_name(b.action);
    bj["enabled"] = b.enabled;
    buttons.push_back(std::move(bj));
  }
  tb["buttons"] = std::move(buttons);
  tb["clipboard_fallback"] = s.toolbar.clipboard_fallback;
  Json apps = Json::array();
  for (const auto& a : s.toolbar.disabled_apps) {
    Json aj = Json::object();
    aj["id"] = a.id;
    aj["name"] = a.name;
    apps.push_back(std::move(aj));
  }
  tb["disabled_apps"] = std::move(apps);
  j["toolbar"] = std::move(tb);
  j["tovix_token"] = s.tovix_token;
  Json ai = Json::object();
  ai["explain_model"] = s.ai.explain_model;
  ai["web_search"] = s.ai.web_search;
  ai["notes"] = s.ai.notes;
  ai["explain_prompt"] = s.ai.explain_prompt;
  j["ai"] = std::move(ai);
  j["explain_card"] = card_json(s.explain_card);
  j["translate_card"] = card_json(s.translate_card);
  Json m = Json::object();
  m["keep_audio_days"] = s.meeting.keep_audio_days;
  m["keep_records_days"] = s.meeting.keep_records_days;
  m["panel_pos"] = s.meeting.panel_pos
                       ? Json::array({number((*s.meeting.panel_pos)[0]), number((*s.meeting.panel_pos)[1])})
                       : Json(nullptr);
  j["meeting"] = std::move(m);
  j["permission_guide_for"] = s.permission_guide_for;
  return j;
}

}  // namespace

std::string_view action_name(ToolbarAction action) {
  switch (action) {
    case ToolbarAction::Translate:
      return "translate";
    case ToolbarAction::Explain:
      return "explain";
    case ToolbarAction::Copy:
      return "copy";
    case ToolbarAction::SendToTovix:
      return "send_to_tovix";
    case ToolbarAction::Clip:
      return "clip";
  }
  return "translate";
}

Result<std::string> to_file_text(const Settings& settings) {
  try {
    // Text from elsewhere (an application's name) may hold bytes that are not
    // UTF-8; they are replaced so that one odd name cannot block every save.
    std::string out = settings_json(settings).dump(2, ' ', false, Json::error_handler_t::replace);
    out += '\n';
    return out;
  } catch (const std::exception& e) {
    return fail(e.what());
  }
}

Result<Settings> parse_file_text(std::string_view text) {
  json::ParseOptions options;
  options.repeat_allowed = repeat_allowed;
  Json j = QV_TRY(json::parse(text, options));
  return read_settings(j);
}

}  // namespace qv::settings
