/*
 * Runs the settings window from opening to closing: it builds the pages, keeps them in step with
 * the host's settings and saves what the user edits. Input handlers here pass their change to
 * commit, which saves it or puts the old settings back. Token and model checks run in the
 * background and leave their outcome in token_check_ and probes_, followed by refresh, which has
 * every page sync itself. A timer calls refresh as well, so changes made outside the window and a
 * switch between light and dark show up too. open reuses the window in the host's slot when there
 * is one.
 */
#include "settings_window/settings_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QStackedWidget>
#include <QTimer>

#include "ai/prompt/prompt.h"
#include "core/gui/background.h"
#include "core/gui/screen.h"
#include "core/text.h"
#include "settings_window/detail/pages.h"
#include "settings_window/detail/ui.h"
#include "tovix/tovix.h"

namespace qv::settings_window {
namespace {

using detail::qs;

// How long a wait for a model test lasts before it looks whether the
// application is going away.
constexpr std::chrono::milliseconds kProbeWaitSlice(100);

// Kept free above the window for the title bar a window manager adds.
constexpr int kTitleBarRoom = 40;

// Waits for a model test on a pool thread. The application joins the pool when
// it goes away, and a test may take a minute: the wait ends there.
ProbeState await_probe(std::future<ai::ProbeResult>& future) {
  // Waiting in slices lets the loop notice a shutdown within about 100 ms, even if the test itself
  // would need a minute.
  while (future.wait_for(kProbeWaitSlice) != std::future_status::ready)
    if (QCoreApplication::closingDown()) return {ProbeState::Failed{"测试被中断"}};
  try {
    ai::ProbeResult r = future.get();
    if (r) return {*r};
    return {ProbeState::Failed{r.error()}};
  } catch (const std::future_error&) {
    return {ProbeState::Failed{"测试被中断"}};
  }
}

}  // namespace

SettingsWindow::SettingsWindow(Host& host, Periods periods, QWidget* parent)
    : QWidget(parent), host_(host), periods_(periods) {
  // The window deletes itself when closed, so it must be created with new, as open does.
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(QStringLiteral("QuorVane 设置"));
  setMinimumSize(640, 440);
  resize(760, 560);
  setFocusPolicy(Qt::StrongFocus);

  token_input_ = new QLineEdit;
  token_input_->setObjectName("token-input");
  token_input_->setPlaceholderText(QStringLiteral("粘贴 Tovix API Token"));
  token_input_->setText(qs(host_.settings().tovix_token));
  token_input_->setEchoMode(QLineEdit::Password);
  token_input_->setClearButtonEnabled(true);
  // textEdited fires for the user's typing only, unlike textChanged, so text set by code never
  // triggers a save.
  connect(token_input_, &QLineEdit::textEdited, this, [this] { on_token_edited(); });

  search_input_ = new QLineEdit;
  search_input_->setObjectName("model-search");
  search_input_->setPlaceholderText(QStringLiteral("搜索模型或提供商"));
  search_input_->setClearButtonEnabled(true);
  connect(search_input_, &QLineEdit::textChanged, this, [this] { refresh(); });

  prompt_input_ = new detail::GrowingTextEdit(6, 16);
  prompt_input_->setObjectName("prompt-input");
  const std::string& saved = host_.settings().ai.explain_prompt;
  // A blank saved prompt stands for the default, which is shown in full so that the user can edit
  // it.
  prompt_input_->setPlainText(qs(text::trim(saved).empty() ? ai::prompt::kDefaultPrompt : saved));
  // Connected after the initial fill; the other way round, opening the window would already count
  // as an edit and save the settings.
  connect(prompt_input_, &QPlainTextEdit::textChanged, this, [this] { on_prompt_changed(); });

  // The three inputs exist before this call because the page builders are handed this window. The
  // first refresh then fills and colours the pages before anything is shown.
  build_frame();
  refresh();

  refresh_timer_ = new QTimer(this);
  refresh_timer_->setInterval(periods_.refresh);
  connect(refresh_timer_, &QTimer::timeout, this, [this] { refresh(); });
  refresh_timer_->start();
}

SettingsWindow::~SettingsWindow() {
  // For a window deleted during a capture without passing through closeEvent, which otherwise ends
  // it.
  if (capture_) qApp->removeEventFilter(this);
}

void SettingsWindow::build_frame() {
  auto* container = new QWidget;
  container->setObjectName("quor-settings");
  container->setAttribute(Qt::WA_StyledBackground);
  auto* row = new QHBoxLayout(container);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  sidebar_ = new QListWidget;
  sidebar_->setObjectName("qv-sidebar");
  sidebar_->setFixedWidth(160);
  sidebar_->setFocusPolicy(Qt::NoFocus);
  // Every row as high as the first: a Latin title (Tovix, AI) would otherwise
  // be lower than the Chinese ones, whose fallback font has taller lines.
  sidebar_->setUniformItemSizes(true);
  stack_ = new QStackedWidget;
  row->addWidget(sidebar_);
  row->addWidget(stack_, 1);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->addWidget(container);

  using Build = detail::Page* (*)(SettingsWindow&);
  // The list's order is the order in the sidebar. Each page gets the same index in pages_, stack_
  // and sidebar_; the connection below and show_page rely on that.
  for (Build build :
       {detail::general_page, detail::translation_page, detail::toolbar_page, detail::meeting_page,
        detail::hotkeys_page, detail::tovix_page, detail::ai_page, detail::about_page}) {
    detail::Page* page = build(*this);
    pages_.push_back(page);
    stack_->addWidget(page);
    sidebar_->addItem(page->title());
  }
  connect(sidebar_, &QListWidget::currentRowChanged, stack_, &QStackedWidget::setCurrentIndex);
  sidebar_->setCurrentRow(0);
}

// Runs at every refresh, so it returns early unless the appearance changed; setting a style sheet
// restyles the whole window. themed_ lets the first call through, when dark_ has nothing to
// compare with yet.
void SettingsWindow::apply_theme() {
  const bool dark = detail::app_is_dark();
  if (themed_ && dark == dark_) return;
  themed_ = true;
  dark_ = dark;
  setStyleSheet(detail::style_sheet(detail::theme()));
  QPalette pal = palette();
  pal.setColor(QPalette::Window, detail::theme().background);
  pal.setColor(QPalette::WindowText, detail::theme().primary_text);
  setPalette(pal);
  detail::retint(this);
}

void SettingsWindow::refresh() {
  apply_theme();
  for (detail::Page* page : pages_) page->sync();
}

// Applies the change to the live settings and saves them at once. On success the pages are not
// refreshed, so a caller whose change affects other controls does that itself; on failure this is
// already done and the result is false.
bool SettingsWindow::commit(const std::function<void(settings::Settings&)>& change) {
  settings::Settings& s = host_.settings();
  // A full copy, because the change may touch any field and a failed save has to undo all of it.
  const settings::Settings before = s;
  change(s);
  auto* page = dynamic_cast<detail::Page*>(stack_->currentWidget());
  if (auto saved = s.save(); !saved) {
    // Restored before refresh, so the pages sync to the old values and do not go on showing one
    // that was never saved.
    s = before;
    if (page) page->show_error(detail::qs(saved.error().message()));
    refresh();
    return false;
  }
  // Clears the message an earlier failed save may have left on this page.
  if (page) page->show_error({});
  return true;
}

// Selecting the row switches the page through the sidebar's connection to the stack. An unknown
// title leaves the current page as it is.
void SettingsWindow::show_page(const QString& title) {
  for (int i = 0; i < static_cast<int>(pages_.size()); ++i)
    if (pages_[static_cast<std::size_t>(i)]->title() == title) sidebar_->setCurrentRow(i);
}

QStringList SettingsWindow::page_titles() const {
  QStringList out;
  for (const detail::Page* page : pages_) out << page->title();
  return out;
}

void SettingsWindow::closeEvent(QCloseEvent* event) {
  if (capture_) end_capture();
  // A capture suspends the global hotkeys, so they have to be back in force once the window is
  // gone.
  host_.ensure_registered();
  // The slot is emptied right away and not only at the deletion that follows, so an open in
  // between makes a new window. The comparison leaves a slot that holds another window alone.
  if (host_.window_slot() == this) host_.window_slot() = nullptr;
  event->accept();
}

// ---- token ----

void SettingsWindow::on_token_edited() {
  const std::string trimmed(text::trim(token_input_->text().toStdString()));
  // Adding blanks around the token changes nothing after trimming and ends here, without a save.
  if (trimmed == host_.settings().tovix_token) return;
  if (!commit([&trimmed](settings::Settings& s) { s.tovix_token = trimmed; })) return;
  // An earlier verdict was about the former token.
  token_check_.state = TokenCheck::Idle{};
  // Each saved edit takes a number, and the delayed call hands the token over only if its number
  // is still the latest. Three quick keystrokes make edits 1, 2 and 3 and save three times, but
  // only the third is handed over.
  const std::uint64_t edit = ++token_edits_;
  refresh();
  QPointer<SettingsWindow> weak(this);
  QTimer::singleShot(periods_.hand_over, qApp, [weak, edit, trimmed] {
    if (weak && weak->token_edits_ == edit) weak->host_.hand_over_token(trimmed);
  });
}

void SettingsWindow::check_token() {
  const std::string token = host_.settings().tovix_token;
  token_check_.state = TokenCheck::Checking{};
  refresh();
  // The background part works on its own copy of the token and does not touch the window; state
  // and widgets are changed in the second function.
  ui::in_background(
      this, [token] { return tovix::verify_token(token); },
      [this](const Result<void>& outcome) {
        if (outcome) {
          token_check_.state = TokenCheck::Ok{};
        } else {
          token_check_.state = TokenCheck::Failed{outcome.error().message()};
        }
        refresh();
      });
}

// ---- models and prompt ----

void SettingsWindow::probe(const std::string& reference) {
  const std::string token = host_.settings().tovix_token;
  if (token.empty()) {
    // Without a token no test is started; the failure is recorded under the model's reference,
    // just like a real outcome.
    probes_[reference].state = ProbeState::Failed{"还没有配置 Tovix Token"};
    refresh();
    return;
  }
  probes_[reference].state = ProbeState::Running{};
  refresh();
  // A std::future can only be moved, and a lambda holding one could not be copied. Sharing it
  // through a pointer keeps the lambda copyable.
  auto future = std::make_shared<std::future<ai::ProbeResult>>(ai::probe(reference, token));
  ui::in_background(
      this, [future] { return await_probe(*future); },
      [this, reference](ProbeState outcome) {
        probes_[reference] = std::move(outcome);
        refresh();
      });
}

void SettingsWindow::on_prompt_changed() {
  const std::string trimmed(text::trim(prompt_input_->toPlainText().toStdString()));
  // The default prompt is stored as an empty string, as is a cleared field, so both follow the
  // built-in text if it ever changes. The comparison is against trimmed input and so needs a
  // default without blanks at its ends.
  const std::string prompt = trimmed == ai::prompt::kDefaultPrompt ? std::string() : trimmed;
  commit([&prompt](settings::Settings& s) { s.ai.explain_prompt = prompt; });
}

void SettingsWindow::reset_prompt() {
  {
    // Keeps setPlainText from reaching on_prompt_changed, so the reset is saved once, by the
    // commit after this block.
    const QSignalBlocker block(prompt_input_);
    prompt_input_->setPlainText(qs(ai::prompt::kDefaultPrompt));
  }
  commit([](settings::Settings& s) { s.ai.explain_prompt.clear(); });
  refresh();
}

// ---- opening ----

void open(Host& host, Periods periods) {
  host.close_transients();
  if (QPointer<QWidget>& slot = host.window_slot(); slot) {
    if (auto* existing = qobject_cast<SettingsWindow*>(slot.data())) {
      // Only the minimised flag is removed; a maximised window stays maximised.
      existing->setWindowState((existing->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
      existing->show();
      existing->raise();
      existing->activateWindow();
      return;
    }
    // The slot held some other kind of widget. It is let go without being closed, and the new
    // window takes the slot below.
    slot = nullptr;
  }
  auto* window = new SettingsWindow(host, periods);
  // Without a valid screen area the window keeps the size from its constructor and its position is
  // left to the system.
  if (const QRect area = ui::pointer_screen_area(); area.isValid()) {
    // A small or scaled screen gets a smaller window, title bar and all in sight.
    const QRect frame = ui::centred_in(area, QSize(760, 560), kTitleBarRoom);
    // The minimum has to shrink first, because resize cannot go below it. For a frame of 600 by
    // 400 the minimum drops from 640 by 440 to 600 by 400; a larger frame leaves it unchanged.
    window->setMinimumSize(window->minimumSize().boundedTo(frame.size()));
    window->resize(frame.size());
    window->move(frame.topLeft());
  }
  window->show();
  window->raise();
  window->activateWindow();
  host.window_slot() = window;
}

}  // namespace qv::settings_window
