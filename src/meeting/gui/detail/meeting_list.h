#pragma once
// The meetings window's sidebar list. Only the rows in view exist as widgets:
// rows that scroll out are handed to the ones scrolling in, so a store of
// thousands of meetings costs what a screenful of rows does, and the data of
// a row (its subtitle, its state) is worked out only while it is in view.

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <QScrollArea>

namespace qv::meeting::detail {

class MeetingRow;

class MeetingList : public QScrollArea {
 public:
  // The state a row marks: a red dot, a spinner, a check or an amber dot.
  enum class Kind { Recording, Uploading, Stored, NotStored };
  struct Row {
    std::string id, title, subtitle;
    Kind kind = Kind::Recording;
    bool selected = false;
    bool dark = false;
    friend bool operator==(const Row&, const Row&) = default;
  };

  // `row(i)` gives the data of row i, asked while that row is in view;
  // `clicked` gets the id of a clicked row.
  MeetingList(std::function<Row(std::size_t)> row, std::function<void(const std::string&)> clicked);
  ~MeetingList() override;

  // Shows `count` rows, asking the rows in view for their data again.
  void sync(std::size_t count);

 protected:
  void resizeEvent(QResizeEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  void place_rows();
  MeetingRow* take_spare();

  std::function<Row(std::size_t)> row_;
  std::function<void(const std::string&)> clicked_;
  QWidget* canvas_;
  std::size_t count_ = 0;
  int row_height_ = 0;
  std::map<std::size_t, MeetingRow*> shown_;  // by index
  std::vector<MeetingRow*> spare_;            // hidden, for rows coming into view
};

}  // namespace qv::meeting::detail
