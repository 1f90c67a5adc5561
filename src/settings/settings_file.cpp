// The file form of the settings: strict reading and the fixed writing order,
// both following from one list of the file's members.
#include <array>
#include <cmath>
#include <limits>
#include <optional>
#include <span>
#include <tuple>
#include <type_traits>
#include <vector>

#include <fmt/format.h>
#include "core/json.h"
#include "settings/settings.h"

namespace qv::settings {
// Stands for any one value in a brace list, to count the fields of an
// aggregate. Outside the unnamed namespace: its conversion is declared, never
// defined, and only ever named where nothing is evaluated.
struct AnyField {
  template <class U>
  operator U() const;
};
template <class T, class... Fields>
consteval std::size_t field_count() {
  if constexpr (requires { T{Fields{}..., AnyField{}}; }) {
    return field_count<T, Fields..., AnyField>();
  } else {
    return sizeof...(Fields);
  }
}

namespace {
using json::Json;

// One member of an object of the file: its key and the field it holds.
template <class T, class V>
struct Member {
  std::string_view key;
  V T::*field;
};
// Spelled out for clang 16, which deduces no aggregate's arguments.
template <class T, class V>
Member(std::string_view, V T::*) -> Member<T, V>;

// A member missing from the file keeps its field's default, unless the object
// requires every member.
struct OptionalMembers {
  static constexpr bool kAllRequired = false;
};
struct RequiredMembers {
  static constexpr bool kAllRequired = true;
};

// Each object of the file with its members in the file's order. A setting is
// listed here once: reading, writing and the repeated-key check follow from it.
template <class T>
struct Object;

template <>
struct Object<Settings> : OptionalMembers {
  static constexpr std::tuple kMembers{
      Member{"primary_language", &Settings::primary_language},
      Member{"secondary_language", &Settings::secondary_language},
      Member{"hotkeys", &Settings::hotkeys},
      Member{"toolbar", &Settings::toolbar},
      Member{"tovix_token", &Settings::tovix_token},
      Member{"ai", &Settings::ai},
      Member{"explain_card", &Settings::explain_card},
      Member{"translate_card", &Settings::translate_card},
      Member{"meeting", &Settings::meeting},
      Member{"permission_guide_for", &Settings::permission_guide_for},
  };
};

template <>
struct Object<Hotkeys> : OptionalMembers {
  static constexpr std::tuple kMembers{
      Member{"translate_selection", &Hotkeys::translate_selection},
      Member{"screenshot_ocr", &Hotkeys::screenshot_ocr},
      Member{"meeting", &Hotkeys::meeting},
      Member{"quit", &Hotkeys::quit},
  };
};

template <>
struct Object<Toolbar> : OptionalMembers {
  static constexpr std::tuple kMembers{
      Member{"enabled", &Toolbar::enabled},
      Member{"buttons", &Toolbar::buttons},
      Member{"clipboard_fallback", &Toolbar::clipboard_fallback},
      Member{"disabled_apps", &Toolbar::disabled_apps},
  };
};

template <>
struct Object<ToolbarButton> : RequiredMembers {
  static constexpr std::tuple kMembers{
      Member{"action", &ToolbarButton::action},
      Member{"enabled", &ToolbarButton::enabled},
  };
};

template <>
struct Object<DisabledApp> : RequiredMembers {
  static constexpr std::tuple kMembers{
      Member{"id", &DisabledApp::id},
      Member{"name", &DisabledApp::name},
  };
};

template <>
struct Object<Ai> : OptionalMembers {
  static constexpr std::tuple kMembers{
      Member{"explain_model", &Ai::explain_model},
      Member{"web_search", &Ai::web_search},
      Member{"notes", &Ai::notes},
      Member{"explain_prompt", &Ai::explain_prompt},
  };
};

template <>
struct Object<CardSize> : RequiredMembers {
  static constexpr std::tuple kMembers{
      Member{"width", &CardSize::width},
      Member{"height", &CardSize::height},
  };
};

template <>
struct Object<Meeting> : OptionalMembers {
  static constexpr std::tuple kMembers{
      Member{"keep_audio_days", &Meeting::keep_audio_days},
      Member{"keep_records_days", &Meeting::keep_records_days},
      Member{"panel_pos", &Meeting::panel_pos},
  };
};

// How each type of value reads and writes, beside the objects above:
// - texts and booleans are exactly those JSON types;
// - a std::uint32_t (a day count) is a whole number from 0 to its largest value;
// - a double is any JSON number, and only a finite one is written;
// - a ToolbarAction is one of its names;
// - an optional value may be null (written as null when absent), except that
//   panel_pos is null or an array of exactly two numbers;
// - a list is an array, every element read and written by its own type.

template <class T>
constexpr bool kIsObject = requires {
  Object<T>::kMembers;
};
template <class T>
constexpr bool kIsOptional = false;
template <class T>
constexpr bool kIsOptional<std::optional<T>> = true;
template <class T>
constexpr bool kIsList = false;
template <class T>
constexpr bool kIsList<std::vector<T>> = true;

using Position = std::optional<std::array<double, 2>>;

// Whether no two members of T name the same field.
template <class T>
consteval bool distinct_fields() {
  return std::apply(
      [](const auto&... a) {
        auto differs = [](const auto& x, const auto& y) {
          if constexpr (std::is_same_v<decltype(x.field), decltype(y.field)>) {
            return &x == static_cast<const void*>(&y) || x.field != y.field;
          } else {
            return true;
          }
        };
        return ([&](const auto& x) { return (differs(x, a) && ...); }(a) && ...);
      },
      Object<T>::kMembers);
}

// Calls `f` with each member of T, in order, while it returns true.
template <class T, class F>
bool each_member(F&& f) {
  // A field without its member would be dropped at every save.
  static_assert(field_count<T>() == std::tuple_size_v<decltype(Object<T>::kMembers)>,
                "every field needs its Member row in Object<T>");
  static_assert(distinct_fields<T>(), "two Member rows of Object<T> name the same field");
  return std::apply([&](const auto&... m) { return (f(m) && ...); }, Object<T>::kMembers);
}

// Whether `path` (object keys and "[]" for array elements, the repeated key
// last) leads to a member of T: a repeat is an error only there, while keys
// nobody reads may repeat like any other unknown key.
template <class T>
bool names_member(std::span<const std::string> path) {
  if constexpr (kIsOptional<T>) {
    return names_member<typename T::value_type>(path);
  } else if constexpr (kIsList<T>) {
    return path.size() > 1 && path.front() == "[]" && names_member<typename T::value_type>(path.subspan(1));
  } else if constexpr (kIsObject<T>) {
    bool named = false;
    each_member<T>([&]<class V>(const Member<T, V>& m) {
      if (m.key != path.front()) return true;
      named = path.size() == 1 || names_member<V>(path.subspan(1));
      return false;
    });
    return named;
  } else {
    return false;
  }
}

Result<ToolbarAction> read_action(const Json& v, const std::string& where) {
  if (v.is_string()) {
    for (const auto& row : kToolbarActions)
      if (v.get_ref<const std::string&>() == row.name) return row.action;
  }
  return fail(fmt::format("unknown toolbar action {} at {}", v.dump(), where));
}

template <class T>
Result<void> read_value(const Json& v, const std::string& where, T& out);

// `where` names the object in error texts; empty for the top level.
template <class T>
Result<void> read_object(const Json& v, const std::string& where, T& out) {
  QV_TRY(json::expect_object(v, where.empty() ? "the top level" : where));
  if constexpr (Object<T>::kAllRequired) {
    std::optional<Error> missing;
    each_member<T>([&](const auto& m) {
      if (auto found = json::require(v, m.key, where); !found) missing = std::move(found).error();
      return !missing;
    });
    if (missing) return fail(std::move(*missing));
  }
  Result<void> read;
  each_member<T>([&](const auto& m) {
    auto it = v.find(m.key);
    if (it == v.end()) return true;
    std::string at = where.empty() ? std::string(m.key) : fmt::format("{}.{}", where, m.key);
    return static_cast<bool>(read = read_value(*it, at, out.*m.field));
  });
  return read;
}

template <class T>
Result<void> read_value(const Json& v, const std::string& where, T& out) {
  if constexpr (std::is_same_v<T, std::string>) {
    out = QV_TRY(json::as_string(v, where));
  } else if constexpr (std::is_same_v<T, bool>) {
    out = QV_TRY(json::as_bool(v, where));
  } else if constexpr (std::is_same_v<T, double>) {
    out = QV_TRY(json::as_number(v, where));
  } else if constexpr (std::is_same_v<T, std::uint32_t>) {
    out = static_cast<std::uint32_t>(
        QV_TRY(json::as_unsigned(v, where, 0, std::numeric_limits<std::uint32_t>::max())));
  } else if constexpr (std::is_same_v<T, ToolbarAction>) {
    out = QV_TRY(read_action(v, where));
  } else if constexpr (std::is_same_v<T, Position>) {
    if (v.is_null()) {
      out.reset();
    } else if (!v.is_array() || v.size() != 2) {
      return fail(json::type_error(where, "null or an array of two numbers"));
    } else {
      std::array<double, 2> pos{};
      QV_TRY(read_value(v[0], where + "[0]", pos[0]));
      QV_TRY(read_value(v[1], where + "[1]", pos[1]));
      out = pos;
    }
  } else if constexpr (kIsOptional<T>) {
    if (v.is_null()) {
      out.reset();
    } else {
      typename T::value_type value{};
      QV_TRY(read_value(v, where, value));
      out = std::move(value);
    }
  } else if constexpr (kIsList<T>) {
    QV_TRY(json::expect_array(v, where));
    out.clear();
    for (std::size_t i = 0; i < v.size(); ++i) {
      typename T::value_type item{};
      QV_TRY(read_value(v[i], fmt::format("{}[{}]", where, i), item));
      out.push_back(std::move(item));
    }
  } else {
    return read_object(v, where, out);
  }
  return {};
}

template <class T>
Json write_value(const T& value) {
  if constexpr (std::is_same_v<T, double>) {
    // A non-finite number would be written as null and make the whole file unreadable.
    if (!std::isfinite(value)) throw std::domain_error("number is not finite");
    return Json(value);
  } else if constexpr (std::is_same_v<T, ToolbarAction>) {
    return Json(action_name(value));
  } else if constexpr (kIsOptional<T>) {
    return value ? write_value(*value) : Json(nullptr);
  } else if constexpr (kIsList<T> || std::is_same_v<T, std::array<double, 2>>) {
    Json out = Json::array();
    for (const auto& item : value) out.push_back(write_value(item));
    return out;
  } else if constexpr (kIsObject<T>) {
    Json out = Json::object();
    each_member<T>([&](const auto& m) {
      out[std::string(m.key)] = write_value(value.*m.field);
      return true;
    });
    return out;
  } else {
    return Json(value);
  }
}

}  // namespace

Result<std::string> to_file_text(const Settings& settings) {
  try {
    // Text from elsewhere (an application's name) may hold bytes that are not
    // UTF-8; they are replaced so that one odd name cannot block every save.
    std::string out = write_value(settings).dump(2, ' ', false, Json::error_handler_t::replace);
    out += '\n';
    return out;
  } catch (const std::exception& e) {
    return fail(e.what());
  }
}

Result<Settings> parse_file_text(std::string_view text) {
  json::ParseOptions options;
  options.repeat_allowed = [](std::span<const std::string> path) { return !names_member<Settings>(path); };
  Json j = QV_TRY(json::parse(text, options));
  Settings settings;
  QV_TRY(read_value(j, "", settings));
  return settings;
}

}  // namespace qv::settings
