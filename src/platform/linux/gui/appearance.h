#pragma once
// Light or dark, as the desktop prefers: the freedesktop portal's color-scheme,
// else GTK's theme settings, else light.

#include <optional>
#include <string_view>

#include <QDBusVariant>
#include <QObject>

class QApplication;
class QFileSystemWatcher;

namespace qv::platform::appearance {

enum class Scheme { Light, Dark };

// The portal's preference (1 dark, 2 light); none when it has none or is absent.
std::optional<Scheme> portal_scheme();
// GTK's preference from the text of a settings.ini and the GTK_THEME value.
std::optional<Scheme> gtk_scheme(std::string_view settings_ini, std::string_view gtk_theme);
// Portal, then GTK (GTK_THEME, then gtk-4.0 and gtk-3.0 settings.ini), else light.
Scheme current();

// Keeps the application's palette on the desktop's scheme and tells of changes.
class Follower : public QObject {
  Q_OBJECT
 public:
  explicit Follower(QApplication& app);
  Scheme scheme() const { return scheme_; }

 signals:
  void changed(qv::platform::appearance::Scheme scheme);

 private slots:
  void recheck();
  void on_gtk_files_changed();
  void on_portal_setting(const QString& ns, const QString& key, const QDBusVariant& value);

 private:
  // Watches each GTK settings file and its folder, or the nearest folder above
  // that exists: a folder created after start-up is found there.
  void watch_gtk_files();

  Scheme scheme_ = Scheme::Light;
  QFileSystemWatcher* watcher_;
};

// The follower installed by start-up, or null.
Follower* follower();
// Installs the follower (once); the application owns it.
Follower* follow(QApplication& app);
// Whether the application is dark right now.
bool is_dark();

}  // namespace qv::platform::appearance
