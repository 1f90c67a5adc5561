/*
 * Settles on a light or dark scheme and keeps the application's palette on it. A lookup asks the
 * desktop portal first, then the GTK_THEME variable, then the GTK settings files, and the first
 * source with an answer wins. The follower applies that result once when built, then listens to
 * the portal's change signal and to file watches. Either trigger only starts a fresh lookup
 * through the whole chain, so a file change cannot override the portal's answer. The palette is
 * set and the change signalled only when the outcome differs from the stored scheme.
 */
#include "platform/linux/gui/appearance.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusVariant>
#include <QFileSystemWatcher>
#include <QPalette>
#include <QStyle>

#include "core/text.h"
#include "settings/settings.h"

namespace qv::platform::appearance {
namespace {

constexpr const char* kPortalService = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kPortalSettings = "org.freedesktop.portal.Settings";

Follower* g_follower = nullptr;

// Unwraps nested variants until a plain value is left, then maps its number. Anything but 1 or 2,
// or a value that is not a number, gives none, which lets the caller fall through to GTK.
std::optional<Scheme> from_portal_value(const QVariant& value) {
  QVariant v = value;
  // Read wraps the value in one or two variants.
  while (v.canConvert<QDBusVariant>() && v.userType() == qMetaTypeId<QDBusVariant>())
    v = v.value<QDBusVariant>().variant();
  bool ok = false;
  const uint code = v.toUInt(&ok);
  if (!ok) return std::nullopt;
  if (code == 1) return Scheme::Dark;
  if (code == 2) return Scheme::Light;
  return std::nullopt;
}

using text::ascii_lower;

std::string trimmed(std::string_view s) {
  const auto b = s.find_first_not_of(" \t\r");
  // A blank string has no first character to keep, so it ends here before the positions are used
  // in arithmetic.
  if (b == std::string_view::npos) return {};
  const auto e = s.find_last_not_of(" \t\r");
  return std::string(s.substr(b, e - b + 1));
}

// Matches "dark" only as a separate part of the name, ignoring case: "Adwaita-dark",
// "Adwaita:dark" and "Foo-Dark-Blue" count, "Darkroom" does not.
bool dark_theme_name(std::string_view name) {
  const std::string n = ascii_lower(name);
  return n.ends_with("-dark") || n.ends_with(":dark") || n.find("-dark-") != std::string::npos;
}

std::vector<std::filesystem::path> gtk_settings_files() {
  std::vector<std::filesystem::path> files;
  if (auto dir = settings::config_dir()) {
    files.push_back(*dir / "gtk-4.0" / "settings.ini");
    files.push_back(*dir / "gtk-3.0" / "settings.ini");
  }
  return files;
}

QPalette dark_palette() {
  QPalette p;
  const QColor window(0x2b, 0x2b, 0x2b), base(0x1e, 0x1e, 0x1e), text(0xe8, 0xe8, 0xe8);
  p.setColor(QPalette::Window, window);
  p.setColor(QPalette::WindowText, text);
  p.setColor(QPalette::Base, base);
  p.setColor(QPalette::AlternateBase, window);
  p.setColor(QPalette::ToolTipBase, base);
  p.setColor(QPalette::ToolTipText, text);
  p.setColor(QPalette::Text, text);
  p.setColor(QPalette::Button, window);
  p.setColor(QPalette::ButtonText, text);
  p.setColor(QPalette::BrightText, Qt::red);
  p.setColor(QPalette::Link, QColor(0x6c, 0xa8, 0xff));
  p.setColor(QPalette::Highlight, QColor(0x3d, 0x7b, 0xd9));
  p.setColor(QPalette::HighlightedText, Qt::white);
  p.setColor(QPalette::PlaceholderText, QColor(0x8a, 0x8a, 0x8a));
  // The calls above set a colour for every colour group, so these disabled shades must come after
  // them or they would be overwritten.
  p.setColor(QPalette::Disabled, QPalette::Text, QColor(0x7a, 0x7a, 0x7a));
  p.setColor(QPalette::Disabled, QPalette::WindowText, QColor(0x7a, 0x7a, 0x7a));
  p.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(0x7a, 0x7a, 0x7a));
  return p;
}

// Light is the style's own palette rather than one built here, so going back from dark leaves none
// of the dark colours behind.
void apply(Scheme scheme) {
  QApplication::setPalette(scheme == Scheme::Dark ? dark_palette()
                                                  : QApplication::style()->standardPalette());
}

}  // namespace

std::optional<Scheme> portal_scheme() {
  auto call = QDBusMessage::createMethodCall(kPortalService, kPortalPath, kPortalSettings, "Read");
  call << QStringLiteral("org.freedesktop.appearance") << QStringLiteral("color-scheme");
  // A plain call, no introspection first: start-up must not hang on a slow portal.
  QDBusReply<QVariant> reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 500);
  // An error reply covers a missing portal and one that did not answer within the 500 ms limit;
  // both count as no preference.
  if (!reply.isValid()) return std::nullopt;
  return from_portal_value(reply.value());
}

// A non-empty theme name decides alone and always yields a scheme; the ini text is then not read.
// Section headers are ignored, as only lines with an equals sign are considered.
std::optional<Scheme> gtk_scheme(std::string_view settings_ini, std::string_view gtk_theme) {
  if (!gtk_theme.empty()) return dark_theme_name(gtk_theme) ? Scheme::Dark : Scheme::Light;
  std::optional<Scheme> found;
  std::istringstream lines{std::string(settings_ini)};
  for (std::string line; std::getline(lines, line);) {
    const auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = trimmed(std::string_view(line).substr(0, eq));
    const std::string value = ascii_lower(trimmed(std::string_view(line).substr(eq + 1)));
    if (key == "gtk-application-prefer-dark-theme") {
      if (value == "1" || value == "true") return Scheme::Dark;
      // A light answer is only provisional, while a dark one returns at once. So a preference of 0
      // followed by the theme name "Adwaita-dark" still gives dark, in either order.
      found = Scheme::Light;
    } else if (key == "gtk-theme-name" && dark_theme_name(value)) {
      return Scheme::Dark;
    } else if (key == "gtk-theme-name") {
      found = Scheme::Light;
    }
  }
  return found;
}

Scheme current() {
  if (auto s = portal_scheme()) return *s;
  const char* env = std::getenv("GTK_THEME");
  // Dereferencing is sound here because a non-empty theme name never gives none.
  if (env && *env) return *gtk_scheme("", env);
  for (const auto& file : gtk_settings_files()) {
    std::ifstream in(file);
    if (!in) continue;
    std::stringstream text;
    text << in.rdbuf();
    // A file with neither key gives none, and the next file gets its turn.
    if (auto s = gtk_scheme(text.str(), "")) return *s;
  }
  return Scheme::Light;
}

Follower::Follower(QApplication& app)
    : QObject(&app), scheme_(current()), watcher_(new QFileSystemWatcher(this)) {
  // The palette is set before any signal is connected, so the first scheme is applied without a
  // changed signal.
  apply(scheme_);
  QDBusConnection::sessionBus().connect(kPortalService, kPortalPath, kPortalSettings, "SettingChanged", this,
                                        SLOT(on_portal_setting(QString, QString, QDBusVariant)));
  watch_gtk_files();
  connect(watcher_, &QFileSystemWatcher::fileChanged, this, &Follower::on_gtk_files_changed);
  connect(watcher_, &QFileSystemWatcher::directoryChanged, this, &Follower::on_gtk_files_changed);
}

// Computes the paths that should be watched now and changes the watcher only by the difference, so
// it can run again after every file event.
void Follower::watch_gtk_files() {
  namespace fs = std::filesystem;
  QStringList wanted;
  for (const fs::path& file : gtk_settings_files()) {
    std::error_code ec;
    // An editor that saves by renaming drops the file's own watch; its folder's stays.
    if (fs::is_regular_file(file, ec)) wanted << QString::fromStdString(file.string());
    // Climbs to the nearest folder that exists, stopping at the root: while gtk-4.0 is missing,
    // the folder above it is watched instead.
    fs::path dir = file.parent_path();
    while (!fs::is_directory(dir, ec) && dir.has_relative_path()) dir = dir.parent_path();
    if (fs::is_directory(dir, ec)) wanted << QString::fromStdString(dir.string());
  }
  // Both settings files can lead to the same folder when neither gtk folder exists.
  wanted.removeDuplicates();
  QStringList stale = watcher_->files() + watcher_->directories();
  stale.removeIf([&](const QString& path) { return wanted.contains(path); });
  // The watcher warns when handed an empty list, hence the check here and before adding.
  if (!stale.isEmpty()) watcher_->removePaths(stale);
  const QStringList watched = watcher_->files() + watcher_->directories();
  wanted.removeIf([&](const QString& path) { return watched.contains(path); });
  if (!wanted.isEmpty()) watcher_->addPaths(wanted);
}

void Follower::on_gtk_files_changed() {
  // Watch first, then read: a file written between the two is still read.
  watch_gtk_files();
  recheck();
}

// Several events can come from one save; those that leave the scheme as it was end here without
// touching the palette.
void Follower::recheck() {
  const Scheme now = current();
  if (now == scheme_) return;
  scheme_ = now;
  apply(scheme_);
  emit changed(scheme_);
}

// The signal's value is ignored: recheck() asks the portal again, so the fallback order is applied
// in one place.
void Follower::on_portal_setting(const QString& ns, const QString& key, const QDBusVariant&) {
  if (ns == QLatin1String("org.freedesktop.appearance") && key == QLatin1String("color-scheme")) recheck();
}

Follower* follower() { return g_follower; }

Follower* follow(QApplication& app) {
  if (!g_follower) {
    g_follower = new Follower(app);
    // The application deletes the follower as its child; clearing the pointer then keeps
    // follower() and is_dark() from using a dead object.
    QObject::connect(g_follower, &QObject::destroyed, [] { g_follower = nullptr; });
  }
  return g_follower;
}

// Without a follower each call does the full lookup, which can block on the portal for up to 500
// ms.
bool is_dark() { return g_follower ? g_follower->scheme() == Scheme::Dark : current() == Scheme::Dark; }

}  // namespace qv::platform::appearance
