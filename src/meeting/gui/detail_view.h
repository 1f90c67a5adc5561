#pragma once
// The detail of one meeting in the meetings window: title and state badge, the
// facts line, the folder and two-step delete buttons, the banner for a meeting
// not yet in the note service, and its moments. Rebuilt only when what it shows
// has changed. The delete buttons only ask: the window that shows the detail
// decides, through the two signals.

#include <optional>
#include <string>
#include <vector>

#include <QWidget>

#include "meeting/gui/meeting_state.h"

namespace qv::meeting::window {

// The badge text: "录制中", "压缩中", "上传 {}%", "转写中", "已存入 Tovix" or "未存入".
std::string badge_label(const State& s);
// "录制中 {elapsed}" or the subtitle, then the sources and "本机录音已清理", joined by " · ".
std::string facts_line(const store::Meeting& m, const State& s);
// "{} 个标记 · {} 条想法", each part only when its count is above 0.
std::string count_line(const std::vector<store::Moment>& moments);

// The banner of a meeting not yet stored: its message and whether it offers
// "存入 Tovix" (a token is saved) rather than "填写 Token".
struct Attention {
  std::string message;
  bool can_save = false;
  friend bool operator==(const Attention&, const Attention&) = default;
};
std::optional<Attention> attention(const store::Meeting& m, const State& s, const std::string& token);

// Everything the detail draws; a change rebuilds it.
struct DetailKey {
  store::Meeting meeting;
  State state;
  bool confirm_delete = false;
  std::optional<Attention> attention;
  bool dark = false;
  friend bool operator==(const DetailKey&, const DetailKey&) = default;
};

class DetailView : public QWidget {
  Q_OBJECT

 public:
  DetailView(ViewHost& host, DetailKey key, QWidget* parent = nullptr);
  const DetailKey& key() const { return key_; }

 signals:
  // The first step of the two-step delete.
  void delete_armed();
  // The second step: delete the meeting `id`.
  void delete_confirmed(const std::string& id);

 private:
  QWidget* header();
  QWidget* banner();
  void add_moments(QLayout& column);

  ViewHost& host_;
  DetailKey key_;
};

}  // namespace qv::meeting::window
