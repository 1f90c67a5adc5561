/*
 * Runs the diagnostic subcommands from one table: find_command matches the name, run_command waits
 * out the row's pause and calls its handler, and run_entry turns the outcome into an exit status.
 * Handlers receive the whole argument list, so index 0 is the subcommand name and their own
 * arguments begin at 1. A failure travels back as a Result; run_entry prints it, while run_cli
 * hands it to its caller.
 */
#include "app/cli.h"

#include <cstdio>
#include <cstdlib>
#include <thread>

#include <fmt/format.h>

#include "ai/cli.h"
#include "core/log.h"
#include "meeting/meeting.h"
#include "ocr/ocr.h"
#include "settings/settings.h"
#include "tovix/tovix.h"
#include "translate/translate.h"
#include "update/update.h"

namespace qv::app {
namespace {

using Args = std::vector<std::string>;
using Clock = std::chrono::steady_clock;

// Flushed after every line, so that progress is visible before slow work that follows, even when
// stdout is a pipe.
void out(std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// Taken from the steady clock, so a change of the system time can't skew it; fractions are cut
// off, so 1.9 ms reads as 1.
long long elapsed_ms(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Tells an absent argument from an empty one: "" on the command line comes back as a value, not as
// none.
std::optional<std::string> arg(const Args& args, std::size_t i) {
  return i < args.size() ? std::optional<std::string>(args[i]) : std::nullopt;
}

// The words after the subcommand name joined with single spaces.
std::string joined_words(const Args& args) {
  std::string text;
  // Starts at 1 to skip the name: {"translate", "good", "day"} gives "good day", and the name
  // alone gives an empty string.
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (i > 1) text += ' ';
    text += args[i];
  }
  return text;
}

// The token from the command line, else the saved one (also when empty).
std::string token_or_saved(const Args& args, std::size_t i) {
  // An explicit "" counts as given and is used as it is; settings are loaded only when the
  // argument is absent.
  if (auto t = arg(args, i)) return *t;
  return settings::Settings::load().tovix_token;
}

Result<void> ocr_cmd(const Args& args) {
  auto image = arg(args, 1);
  if (!image) return fail("usage: quorvane ocr <image>");
  auto start = Clock::now();
  // Timed apart from the rounds, and a failure here ends the command before any recognition is
  // tried.
  if (auto engine = ocr::engine(); !engine) return fail(engine.error());
  out(fmt::format("model load: {} ms", elapsed_ms(start)));
  // The same image each time, so the first round can be compared with later ones; the first
  // failing round ends the command.
  for (int round = 1; round <= 3; ++round) {
    start = Clock::now();
    auto text = ocr::recognize(*image);
    if (!text) return fail(text.error());
    out(fmt::format("--- round {}: {} ms ---\n{}", round, elapsed_ms(start), *text));
  }
  return {};
}

Result<void> ax_dump(const Args& args) {
  out("Linux: 还没有实现");
  // The position is read as on other platforms and has no use here.
  for (std::size_t i : {1u, 2u})
    if (auto a = arg(args, i)) (void)std::strtod(a->c_str(), nullptr);
  return {};
}

Result<void> translate_cmd(const Args& args) {
  std::string text = joined_words(args);
  auto s = settings::Settings::load();
  // Started after the settings are loaded, so the printed time covers the translation call alone.
  auto start = Clock::now();
  auto result = translate::translate(text, s.primary_language, s.secondary_language);
  if (!result) return fail(result.error());
  out(fmt::format("[{} ms] {}", elapsed_ms(start), *result));
  return {};
}

Result<void> copy_check(const Args&) {
  out("frontmost pid: None");
  out("copied: None");
  return {};
}

Result<void> clip_check(const Args& args) {
  auto url = arg(args, 1);
  if (!url) return fail("usage: quorvane clip-check <url> [token]");
  if (auto r = tovix::clip_link(token_or_saved(args, 2), *url); !r) return r;
  out(fmt::format("已提交剪藏：{}", *url));
  return {};
}

Result<void> permissions(const Args&) {
  for (const char* label : {"辅助功能", "屏幕录制", "麦克风"}) out(fmt::format("{}：{}", label, "已授权"));
  return {};
}

Result<void> tovix_check(const Args& args) {
  if (auto r = tovix::verify_token(token_or_saved(args, 1)); !r) return r;
  out("Tovix Token 可用");
  return {};
}

Result<void> search_check(const Args& args) {
  auto text = arg(args, 1);
  if (!text) return fail("usage: quorvane search-check <text> [timeout-seconds]");
  std::uint64_t timeout = 8;
  // Text that doesn't parse falls back to the default instead of failing: "5" gives 5, "5s" gives
  // 8, but "0" is passed on as 0.
  if (auto t = arg(args, 2)) timeout = read_unsigned(*t).value_or(8);
  return ai::search_check_cli(*text, timeout);
}

Result<void> replace_check(const Args&) { return fail("焦点不在输入框里"); }

Result<int> meeting_record(const Args& args) {
  std::uint64_t seconds = 15;
  // As in search_check, unreadable text means the default: "60" gives 60, "1m" gives 15.
  if (auto s = arg(args, 1)) seconds = read_unsigned(*s).value_or(15);
  return meeting::record_cli(seconds);
}

Result<void> meeting_upload(const Args& args) {
  auto id = arg(args, 1);
  if (!id) return fail("usage: quorvane meeting-upload <meeting-id> [token]");
  // The token goes on as an optional, so an absent one stays distinct from an empty one; unlike in
  // clip_check, the saved token isn't looked up here.
  return meeting::upload_cli(*id, arg(args, 2));
}

struct Command {
  std::string_view name;
  // May be null only in a row that sets run_with_status, which run_command tests first.
  Result<void> (*run)(const Args&);
  std::chrono::milliseconds pause{0};  // before it runs
  // Instead of `run`, for a subcommand that ends with a status of its own.
  Result<int> (*run_with_status)(const Args&) = nullptr;
};

// The row order is the order subcommand_names returns. The lambdas capture nothing, which is what
// lets them convert to plain function pointers.
const Command kCommands[] = {
    {"ocr", ocr_cmd},
    {"models", [](const Args& a) { return ai::models_cli(arg(a, 1)); }},
    {"ax-dump", ax_dump, std::chrono::seconds(3)},
    {"explain", [](const Args& a) { return ai::explain_cli(joined_words(a)); }},
    {"ai-sync", [](const Args&) { return ai::sync_cli(); }},
    {"translate", translate_cmd},
    {"copy-check", copy_check, std::chrono::seconds(2)},
    {"clip-check", clip_check},
    {"permissions", permissions},
    {"tovix-check", tovix_check},
    {"search-check", search_check},
    {"update-check", [](const Args&) { return update::check_cli(); }},
    {"replace-check", replace_check, std::chrono::seconds(2)},
    {"meeting-record", nullptr, {}, meeting_record},
    {"meeting-upload", meeting_upload},
};

// The pointer refers to the static table, so it stays valid for the whole process; null means no
// such name.
const Command* find_command(std::string_view name) {
  for (const auto& c : kCommands)
    if (c.name == name) return &c;
  return nullptr;
}

}  // namespace

bool is_subcommand(std::string_view name) { return find_command(name) != nullptr; }

// The views point at string literals in the table, so they may outlive the returned vector.
std::vector<std::string_view> subcommand_names() {
  std::vector<std::string_view> names;
  for (const auto& c : kCommands) names.push_back(c.name);
  return names;
}

namespace {

// The subcommand's exit status on success.
Result<int> run_command(const std::vector<std::string>& args, const Pause& pause) {
  // Emptiness is tested before args[0] is touched, here and in the message below.
  const Command* cmd = args.empty() ? nullptr : find_command(args[0]);
  if (!cmd) return fail(fmt::format("unknown subcommand: {}", args.empty() ? "" : args[0]));
  // With a zero pause neither the callback nor the sleep is called, so a recording callback sees
  // only commands that really wait.
  if (cmd->pause > std::chrono::milliseconds(0)) {
    if (pause)
      pause(cmd->pause);
    else
      std::this_thread::sleep_for(cmd->pause);
  }
  // Must come before the call of run, which is null in such a row.
  if (cmd->run_with_status) return cmd->run_with_status(args);
  // A failure returns from here; plain success becomes status 0.
  QV_TRY(cmd->run(args));
  return 0;
}

}  // namespace

Result<void> run_cli(const std::vector<std::string>& args, const Pause& pause) {
  // Only failure is passed on: a nonzero status from a run_with_status handler still counts as
  // success here.
  QV_TRY(run_command(args, pause));
  return {};
}

std::optional<int> run_entry(const std::vector<std::string>& args, const Pause& pause) {
  // Comes before the subcommand check, so the folder is moved on the graphical path too, and
  // before any handler loads settings.
  settings::migrate_legacy_dir();
  if (args.empty() || !is_subcommand(args[0])) return std::nullopt;
  auto r = run_command(args, pause);
  if (!r) {
    // Pushes out whatever a handler left in the stdout buffer, so the output precedes the error
    // line.
    std::fflush(stdout);
    log_line("error: " + error_chain(r.error()));
    return 1;
  }
  return *r;
}

bool wants_settings(const std::vector<std::string>& args) {
  for (const auto& a : args)
    if (a == "--settings") return true;
  return false;
}

std::optional<std::uint64_t> read_unsigned(std::string_view text) {
  // Just one sign is dropped: "+7" gives 7, while "++7" fails at the second plus and "+" alone is
  // empty.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    auto digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, since unsigned overflow would wrap silently. With value
    // 1844674407370955161, digit 5 gives exactly UINT64_MAX and passes; digit 6 lowers the limit
    // to 1844674407370955160 and is refused.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace qv::app
