/*
 * Picks the light or dark colours and turns a snapshot into the pieces both update views show:
 * version lines, message colour, progress bar and step button. The views call these helpers on
 * each refresh, so a helper must cope with being called again on the same widget and hides it when
 * there is nothing to show. Only run_step_clicked acts on the update itself.
 */
#include "update_prompt/detail/theme.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFile>
#include <QHash>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QSvgRenderer>
#include <QWidget>

#include <algorithm>

namespace qv::update_prompt::detail {

// Both themes are built once and the references stay valid, but the palette is read on each call,
// so a desktop switch shows at the next refresh. Lightness runs from 0 to 255: 127 gives dark, 128
// light.
const Theme& current_theme() {
  static const Theme light{QColor(0xFFFFFF), QColor(0x1D1D1F), QColor(0x6E6E73),     QColor(0xD70015),
                           QColor(0x007AFF), QColor(0xFFFFFF), QColor(0, 0, 0, 0x33)};
  static const Theme dark{QColor(0x1F1F21), QColor(0xF5F5F7), QColor(0x98989D),           QColor(0xFF6961),
                          QColor(0x0A84FF), QColor(0xFFFFFF), QColor(255, 255, 255, 0x40)};
  // The application's palette, which follows the desktop: the window's own
  // is the background its style sheet set, and would keep the first look.
  return QApplication::palette().color(QPalette::Window).lightness() < 128 ? dark : light;
}

void set_style(QWidget& widget, const QString& sheet) {
  if (widget.styleSheet() != sheet) widget.setStyleSheet(sheet);
}

void style_button(QPushButton& button, bool primary, const Theme& t) {
  const QString base = QStringLiteral(
      "QPushButton { border-radius: 6px; padding: 5px 14px; font-size: 13px; min-height: 18px; %1 }"
      "QPushButton:disabled { color: %2; }");
  // Both looks have a one-pixel border, the filled one in its own accent colour, so a button keeps
  // its size when its look changes.
  const QString look = primary ? QStringLiteral("background: %1; color: %2; border: 1px solid %1;")
                                     .arg(css(t.accent), css(t.accent_text))
                               : QStringLiteral("background: transparent; color: %1; border: 1px solid %2;")
                                     .arg(css(t.foreground), css(t.border));
  set_style(button, base.arg(look, css(t.muted)));
}

QIcon loader_icon(const QColor& color) {
  // One drawing per colour: the busy button asks at every refresh.
  static QHash<QRgb, QIcon> drawn;
  if (const auto it = drawn.constFind(color.rgba()); it != drawn.constEnd()) return *it;
  QFile file(QStringLiteral(":/qv/icons/lucide/loader-circle.svg"));
  // An icon that cannot be read is not cached, so the next call tries again.
  if (!file.open(QIODevice::ReadOnly)) return {};
  QByteArray svg = file.readAll();
  // The colour name is plain #rrggbb, so the drawing loses any alpha, though the cache key
  // includes it.
  svg.replace("currentColor", color.name().toUtf8());
  QSvgRenderer renderer(svg);
  QPixmap pixmap(32, 32);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  renderer.render(&painter);
  // The painter has to let go of the pixmap before it is copied into the icon.
  painter.end();
  // 32 pixels at a ratio of 2 make a 16 by 16 icon that stays sharp on dense screens.
  pixmap.setDevicePixelRatio(2.0);
  return *drawn.insert(color.rgba(), QIcon(pixmap));
}

void style_message(QLabel& label, update::Phase phase, const Theme& t, int px) {
  set_style(label, QStringLiteral("color: %1; font-size: %2px;")
                       .arg(css(phase == update::Phase::Failed ? t.danger : t.muted))
                       .arg(px));
}

void sync_versions(QLabel& current, QLabel& latest, const update::Snapshot& s) {
  current.setText(QStringLiteral("当前版本 %1").arg(QString::fromStdString(s.current)));
  latest.setVisible(s.latest.has_value());
  if (s.latest) latest.setText(QStringLiteral("新版本 %1").arg(QString::fromStdString(*s.latest)));
}

void sync_progress(QProgressBar& bar, const update::Snapshot& s) {
  const bool shown = s.phase == update::Phase::Downloading && s.total != 0;
  bar.setVisible(shown);
  if (!shown) return;
  // A zero total has returned above, so the division is defined. 50 of 200 gives 25; 300 of 200
  // gives 150, which is capped at 100.
  const float percent = static_cast<float>(s.downloaded) / static_cast<float>(s.total) * 100.0f;
  bar.setValue(static_cast<int>(std::min(percent, 100.0f)));
}

void sync_step(QPushButton& button, const update::Snapshot& s, const Theme& t) {
  const auto step = update::step_for(s);
  button.setVisible(step.has_value());
  if (!step) return;
  button.setText(QString::fromStdString(step->label));
  style_button(button, step->primary(), t);
}

void run_step_clicked() {
  // An error is recorded for the caller's next sync to show, true ends the program, and false
  // leaves it running.
  auto quit = update::run_step();
  if (!quit) {
    update::set_error(quit.error().message());
  } else if (*quit) {
    // The swap script waits for this process to end.
    QCoreApplication::quit();
  }
}

}  // namespace qv::update_prompt::detail
