#pragma once
// The meetings window: a sidebar with the record button, the meeting hotkey and
// every stored meeting newest first, and a column with the last start error
// and the selected meeting's detail. It re-renders every 250 ms. It re-reads
// the store, off the UI thread, when the host's revision has changed or the
// meetings folder changed on disk, and changes the list by what changed.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <QPointer>
#include <QWidget>

#include "meeting/gui/detail/meeting_list.h"
#include "meeting/gui/detail/store_reader.h"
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

  // The render: ask for a read on a new revision, then bring every widget up to date.
  void sync();
  // A new id selects it and disarms the delete confirmation; the same id
  // changes nothing. The row is brought into view.
  void select(const std::string& id);

  const std::optional<std::string>& selected() const { return selected_; }
  bool confirm_delete() const { return confirm_delete_; }
  // Whether a read of the store is under way, or none has come yet.
  bool reading() const { return !loaded_ || reader_->reading(); }
  // The meetings as last read, newest first.
  const std::vector<store::Meeting>& meetings() const { return model_->meetings(); }

 protected:
  void paintEvent(QPaintEvent* e) override;
  void changeEvent(QEvent* e) override;

 private:
  void reload();
  void apply(std::vector<store::Meeting> fresh);
  void pick(const std::string& id);
  void build_sidebar(QWidget* sidebar);
  QWidget* build_main_column();
  QWidget* build_error_banner();
  void build_empty_state();
  void sync_theme();
  void sync_sidebar();
  // What the row of `m` shows beyond its record.
  detail::MeetingModel::Live live(const store::Meeting& m);
  void sync_detail();
  void sync_error();
  std::optional<store::Meeting> shown_meeting();
  void arm_delete();
  void delete_key();
  void delete_meeting(const std::string& id);
  std::string hotkey_text();

  ViewHost& host_;
  std::optional<std::uint64_t> asked_revision_;
  bool loaded_ = false;  // a first read has come
  std::optional<std::string> selected_;
  bool confirm_delete_ = false;
  bool reveal_ = true;  // the selected row is to be scrolled into view
  std::set<std::string> deleting_;
  std::optional<bool> styled_dark_;
  detail::MeetingModel* model_ = nullptr;
  detail::StoreReader* reader_ = nullptr;

  QWidget* sidebar_ = nullptr;
  QPushButton* record_ = nullptr;
  QLabel* hint_ = nullptr;
  detail::MeetingList* list_ = nullptr;
  QWidget* error_ = nullptr;
  QLabel* error_text_ = nullptr;
  QScrollArea* detail_scroll_ = nullptr;
  QPushButton* mic_ = nullptr;
  QToolButton* dismiss_ = nullptr;
  QWidget* empty_ = nullptr;
  detail::IconLabel* empty_icon_ = nullptr;
  QLabel* empty_title_ = nullptr;
  QLabel* empty_text_ = nullptr;
  DetailView* detail_ = nullptr;
  QTimer* refresh_ = nullptr;
};

}  // namespace qv::meeting::window
