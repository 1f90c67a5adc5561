#pragma once
// The meetings window's sidebar list: Qt's list view over a model of the
// meetings, each row drawn by a delegate. No row is a widget and only the rows
// in view are painted, so a store of thousands of meetings costs what a
// screenful does; the view brings the keys of any list, the keyboard focus and
// each row's name for screen readers.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QAbstractListModel>
#include <QListView>

#include "meeting/store.h"

class QTimer;

namespace qv::meeting::detail {

class MeetingModel : public QAbstractListModel {
 public:
  // The state a row marks: a red dot, a spinner, a check or an amber dot.
  enum class Kind { Recording, Uploading, Stored, NotStored };
  // What a row shows beyond the record as read: its state, and its subtitle,
  // which for a meeting being recorded carries the live duration.
  struct Live {
    Kind kind = Kind::NotStored;
    std::string subtitle;
  };
  enum Role { KindRole = Qt::UserRole + 1, SubtitleRole };

  explicit MeetingModel(std::function<Live(const store::Meeting&)> live, QObject* parent = nullptr);

  const std::vector<store::Meeting>& meetings() const { return meetings_; }
  std::optional<int> row_of(const std::string& id) const;
  // Brings the rows to `fresh`, newest first, by what changed: rows that went
  // are removed, new ones inserted, changed ones updated, the rest untouched.
  void assign(std::vector<store::Meeting> fresh);
  void remove(int row);

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;

 private:
  std::function<Live(const store::Meeting&)> live_;
  std::vector<store::Meeting> meetings_;
};

class MeetingList : public QListView {
 public:
  // `picked` gets the id of a row the user made current (click or keys);
  // `delete_key` is called for the Delete key.
  MeetingList(MeetingModel* model, std::function<void(const std::string&)> picked,
              std::function<void()> delete_key);

  void set_dark(bool dark);
  // Makes the row of `id` (none: no row) current without telling `picked`;
  // `reveal` scrolls it into view.
  void show_current(const std::optional<std::string>& id, bool reveal);
  // Repaints the rows for live values, and keeps the spinners of uploads in
  // view turning.
  void refresh();

 protected:
  void keyPressEvent(QKeyEvent* e) override;
  void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;

 private:
  MeetingModel* model_;
  std::function<void(const std::string&)> picked_;
  std::function<void()> delete_key_;
  QTimer* spin_;
  bool quiet_ = false;
};

}  // namespace qv::meeting::detail
