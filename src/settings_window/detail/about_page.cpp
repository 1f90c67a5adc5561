// The About page: the update area (drawn by the self-update side) and the
// two read-only rows.
#include <QHBoxLayout>

#include "ocr/ocr.h"
#include "settings_window/detail/pages.h"
#include "settings_window/settings_window.h"
#include "update_prompt/update_prompt.h"

namespace qv::settings_window::detail {
namespace {

QWidget* read_only(const QString& label, const QString& value, const char* id) {
  auto* v = text(value, Tone::Muted, Size::ExtraSmall, true);
  v->setObjectName(id);
  v->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  // The value takes the width the label leaves, so a long path wraps late,
  // and inside a folder name too long for a line.
  auto* row = new QWidget;
  auto* h = new QHBoxLayout(row);
  h->setContentsMargins(0, 10, 0, 10);
  h->setSpacing(16);
  h->addWidget(text(label), 0, Qt::AlignVCenter);
  h->addWidget(v, 1);
  return row;
}

class AboutPage : public Page {
 public:
  explicit AboutPage(SettingsWindow&) : Page(QStringLiteral("关于")) {
    Group* group = add_group();
    auto* update = new QWidget;
    update->setObjectName("about-update-area");
    auto* area = new QVBoxLayout(update);
    area->setContentsMargins(0, 4, 0, 12);  // room above the row divider
    update_area_ = new update_prompt::AboutUpdateArea(update);
    area->addWidget(update_area_);
    group->add(update);
    group->add(read_only(QStringLiteral("翻译服务"), QStringLiteral("Tovix Toolkit"), "about-translation"));
    // QString::fromUtf8 replaces what is not valid UTF-8.
    group->add(read_only(QStringLiteral("OCR 模型"), QString::fromUtf8(ocr::models_dir().string()),
                         "about-ocr-models"));
  }
  void sync() override { update_area_->sync(); }  // a fresh update snapshot at every refresh

 private:
  update_prompt::AboutUpdateArea* update_area_;
};

}  // namespace

Page* about_page(SettingsWindow& window) { return new AboutPage(window); }

}  // namespace qv::settings_window::detail
