#pragma once
// The meetings window: a sidebar with the record button, the meeting hotkey and
// every stored meeting newest first, and a column with the last start error
// and the selected meeting's detail. It re-renders every 250 ms and re-reads
// the store only when the host's revision has changed.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <QPointer>
#include <QWidget>

#include "meeting/gui/detail/meeting_list.h"
#include "meeting/gui/meeting_state.h"

class QLabel;
class QPushButton;
class QScrollArea;
class QTimer;
class QToolButton;

namespace qv::meeting::detail {
class IconLabel;
}

namespace qv::meeting::window {

class DetailView;

class MeetingsWindow : public QWidget {
 public:
  // Empty until the first sync(), which the opener calls once the window is shown.
  MeetingsWindow(ViewHost& host, std::optional<std::string> selected, QWidget* parent = nullptr);
  ~MeetingsWindow() override;

  // The render: reload on a new revision, then bring every widget up to date.
  void sync();
  // A new id selects it and disarms the delete confirmation; the same id changes nothing.
  void select(const std::string& id);

  const std::optional<std::string>& selected() const { return selected_; }
  bool confirm_delete() const { return confirm_delete_; }
  const std::vector<store::Meeting>& meetings() const { return meetings_; }

 private:
  void reload();
  void build_sidebar(QWidget* sidebar);
  QWidget* build_main_column();
  QWidget* build_error_banner();
  void build_empty_state();
  void sync_theme();
  void sync_sidebar();
  // The list's data of meeting i, worked out while its row is in view.
  detail::MeetingList::Row row(std::size_t i);
  void sync_detail();
  void sync_error();
  std::optional<store::Meeting> shown_meeting();
  void arm_delete();
  void delete_meeting(const std::string& id);
  std::string hotkey_text();

  ViewHost& host_;
  std::optional<std::uint64_t> loaded_revision_;
  std::vector<store::Meeting> meetings_;
  std::optional<std::string> selected_;
  bool confirm_delete_ = false;
  std::optional<bool> styled_dark_;

  QWidget* sidebar_ = nullptr;
  QPushButton* record_ = nullptr;
  QLabel* hint_ = nullptr;
  detail::MeetingList* list_ = nullptr;
  QWidget* error_ = nullptr;
  QLabel* error_text_ = nullptr;
  QScrollArea* detail_scroll_ = nullptr;
  QToolButton* dismiss_ = nullptr;
  QWidget* empty_ = nullptr;
  detail::IconLabel* empty_icon_ = nullptr;
  QLabel* empty_title_ = nullptr;
  QLabel* empty_text_ = nullptr;
  DetailView* detail_ = nullptr;
  QTimer* refresh_ = nullptr;
};

}  // namespace qv::meeting::window
