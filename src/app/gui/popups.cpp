/*
 * Opens the application's one card window and fills it. A text given to show_and_translate becomes
 * a waiting card through open_popup, is translated on a background thread, and returns to
 * apply_translation, which writes the outcome into the card. The explanation controller opens its
 * cards on the same road, by way of ExplainHost. State.popup ties these together: open_popup sets
 * it, and a finished translation is compared with it before it touches a card.
 */
#include "app/gui/popups.h"

#include <QApplication>
#include <QTimer>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <utility>

#include <fmt/format.h>

#include "ai/config/models.h"
#include "app/gui/hotkeys.h"
#include "app/gui/settings_host.h"
#include "app/gui/state.h"
#include "app/gui/window_steps.h"
#include "core/gui/background.h"
#include "core/gui/screen.h"
#include "core/log.h"
#include "explain/gui/explain.h"
#include "platform/linux/open_url.h"
#include "popup/gui/card_view.h"
#include "popup/gui/replace.h"
#include "popup/sizing.h"
#include "selection/gui/selection.h"
#include "translate/translate.h"

namespace qv::app::gui {
namespace {

// Cards go on the screen the user is looking at, clear of its panels.
placement::Area card_area() {
  const QRect r = ui::pointer_screen_area();
  return placement::Area{double(r.x()), double(r.y()), double(r.width()), double(r.height())};
}

// Linux knows no place of the selection: an anchor just above the area's
// upper left corner puts the card there, with the whole height below it
// (less the margins) as its room.
placement::Anchor no_anchor(const placement::Area& area) {
  // With an area starting at y = 0 the third value is kScreenMargin - kAnchorGap, so a card placed
  // one kAnchorGap below it starts exactly at kScreenMargin.
  return {area.x, area.y - placement::kAnchorGap - 16,
          area.y + placement::kScreenMargin - placement::kAnchorGap};
}
// The hooks look up state() when they run and capture nothing. The replace hook is missing here
// because it needs the finished view; open_popup adds it.
popup::gui::CardHooks card_hooks() {
  popup::gui::CardHooks hooks;
  hooks.close = [] { close_popup_and_cancel_explanation(); };
  // The zero timer lets the card's own handler return to the event loop before the settings window
  // opens.
  hooks.open_settings = [] { QTimer::singleShot(0, qApp, [] { open_settings(); }); };
  hooks.sync_escape = [] { sync_escape(); };
  hooks.open_url = [](const std::string& url) {
    platform::open_http_url(url);
    defer_pin();
  };
  hooks.retry_explain = [] { state().explainer->retry(); };
  hooks.rerun_with = [](const std::string& model) { state().explainer->rerun_with(model); };
  hooks.note_token = [] { return state().settings.tovix_token; };
  hooks.model_sections = [] {
    std::vector<popup::gui::MenuSection> sections;
    for (const auto& section : ai::config::model_sections()) {
      popup::gui::MenuSection& out = sections.emplace_back();
      out.title = QString::fromStdString(section.title);
      for (const auto& item : section.items)
        out.items.push_back({item.id, QString::fromStdString(item.label), item.tools});
    }
    return sections;
  };
  return hooks;
}

// Rounds to the nearest pixel, halves away from zero: 10.5 gives 11 and -10.5 gives -11, where a
// bare cast would give 10 and -10.
int px(double v) { return static_cast<int>(std::lround(v)); }

// Puts a translation result into its card, unless that card was closed or
// replaced in the meantime.
void apply_translation(const WindowHandle& window, const Result<std::string>& result,
                       std::chrono::milliseconds elapsed) {
  if (!state_installed() || !window || state().popup != window) return;
  popup::gui::CardView* view = card_view(window);
  if (!view) return;
  popup::Popup& card = view->card();
  if (result) {
    card.phase = popup::Done{*result};
  } else {
    card.phase = popup::Failed{popup::Failure::from(result.error())};
  }
  ++card.revision;
  const std::string timing = fmt::format("翻译 {} ms", elapsed.count());
  // The timing is appended to a note already there: "A" after 120 ms becomes "A · 翻译 120 ms",
  // while an empty note becomes the timing alone.
  card.note = card.note.empty() ? timing : card.note + " · " + timing;
  if (result) {
    log_line(fmt::format("[{}] {} → {} ({})", card.title, card.source, *result, card.note));
  } else {
    log_line(fmt::format("[{}] 失败：{}", card.title, result.error().message()));
  }
  view->notify();
}

// Reads the settings and the open card through its State reference at each call, so a card
// replaced meanwhile is seen. Opening a card goes through open_popup instead, which works on the
// installed state(). The State must outlive this object.
class ExplainHost final : public explain::Host {
 public:
  explicit ExplainHost(State& state) : state_(state) {}
  const settings::Settings& settings() const override { return state_.settings; }
  popup::gui::CardView* card_view() const override { return gui::card_view(state_.popup); }
  bool open_card(popup::Popup card, const std::optional<placement::Anchor>& anchor) override {
    return open_popup(std::move(card), anchor).has_value();
  }
  void show_failure(popup::Failure failure, const std::optional<placement::Anchor>& anchor) override {
    // A Failure as input takes the early branch of show_and_translate, so no translation starts.
    show_and_translate(popup::kTitleExplain, std::move(failure), "", false, anchor);
  }

 private:
  State& state_;
};

}  // namespace

std::unique_ptr<explain::Host> explain_host(State& state) { return std::make_unique<ExplainHost>(state); }

// The State comes first because the controller's host keeps a reference to it; moving the returned
// pointer leaves that address unchanged.
std::unique_ptr<State> make_state() {
  auto s = std::make_unique<State>();
  s->explainer = std::make_unique<explain::Controller>(explain_host(*s));
  return s;
}

Result<WindowHandle> open_popup(popup::Popup card, std::optional<placement::Anchor> anchor) {
  close_popup_and_cancel_explanation();
  selection::hide();
  State& s = state();
  card.saved_size = card.explanation ? s.settings.explain_card : s.settings.translate_card;
  const placement::Area area = card_area();
  const placement::Anchor at = anchor.value_or(no_anchor(area));
  const popup::Estimate estimate = popup::opening_estimate(card);
  const placement::CardFrame frame =
      placement::card_frame(at, area, placement::Prefer::Auto, estimate.width, estimate.height);
  card.placement = popup::Placement{at, area, frame.above};

  auto* view = new popup::gui::CardView(std::move(card), card_hooks(), s.card_timings);
  // Set after construction since it needs the view itself. The QPointer turns null when the view
  // is destroyed, so a late call does nothing.
  view->hooks().replace = [card = QPointer<popup::gui::CardView>(view)] {
    if (card)
      popup::gui::replace(*card,
                          popup::gui::linux_replace_steps([] { close_popup_and_cancel_explanation(); }));
  };
  // The frame describes the visible card; the window is larger by kMargin on each side. A card at
  // x = 100, 300 wide, gets a window at 100 - kMargin, 300 + 2 * kMargin wide.
  view->setGeometry(px(frame.origin.x) - popup::gui::CardView::kMargin,
                    px(frame.origin.y) - popup::gui::CardView::kMargin,
                    px(estimate.width) + 2 * popup::gui::CardView::kMargin,
                    px(frame.height) + 2 * popup::gui::CardView::kMargin);
  view->show();
  // Without a native window the view is deleted before State.popup ever points to it, and the
  // previous card is already closed.
  if (!view->windowHandle()) {
    delete view;
    return fail("无法打开卡片窗口");
  }
  s.popup = view;
  sync_escape();
  return WindowHandle(view);
}

void show_and_translate(std::string_view title, TranslateInput input, std::string note,
                        bool replace_available, std::optional<placement::Anchor> anchor) {
  if (auto* failure = std::get_if<popup::Failure>(&input)) {
    log_line(fmt::format("[{}] 失败：{}", title, failure->message));
    (void)open_popup(popup::Popup::create(title, "", popup::Failed{std::move(*failure)}, std::move(note)),
                     anchor);
    return;
  }

  std::string text = std::move(std::get<std::string>(input));
  auto card = popup::Popup::create(title, text, popup::Waiting{}, std::move(note));
  card.replace_available = replace_available;
  auto window = open_popup(std::move(card), anchor);
  if (!window) return;

  // Copied now: a language change during this translation affects the next one.
  const std::string primary = state().settings.primary_language;
  const std::string secondary = state().settings.secondary_language;
  // The first lambda runs off the UI thread, so it owns copies of all it needs and touches no
  // State. The clock surrounds only the translate call, leaving out any wait before the work
  // starts.
  ui::in_background(
      window->data(),
      [text = std::move(text), primary, secondary] {
        const auto start = std::chrono::steady_clock::now();
        auto result = translate::translate(text, primary, secondary);
        const auto elapsed =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        return std::pair(std::move(result), elapsed);
      },
      [window = *window](const auto& timed) { apply_translation(window, timed.first, timed.second); });
}

}  // namespace qv::app::gui
