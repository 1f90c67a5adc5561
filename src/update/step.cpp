/*
 * Maps the update snapshot to at most one next step, names its button and carries it out. step_for
 * and run_step both go through step_of, so equal snapshots give the same step; run_step takes a
 * fresh snapshot and may therefore act on a newer state than the button showed. A download runs on
 * a worker thread, tied to the record by a generation number.
 */
#include "update/step.h"

#include <system_error>

#include "platform/linux/open_url.h"
#include "update/detail/download.h"
#include "update/detail/state.h"
#include "update/feed.h"
#include "update/install.h"

namespace qv::update {
namespace {

StepButton button(Step step, const Snapshot& s) {
  const bool failed = s.phase == Phase::Failed;
  switch (step) {
    case Step::Check:
      return {step, failed ? "重试" : "检查更新"};
    case Step::Download:
      return {step, failed ? "重新下载" : "下载并安装"};
    case Step::OpenLink:
      return {step, "下载安装包"};
    case Step::Apply:
      return {step, "重启并完成更新"};
    case Step::Cancel:
      return {step, "取消下载"};
  }
  return {step, ""};
}

std::optional<Step> step_of(const Snapshot& s) {
  switch (s.phase) {
    case Phase::Idle:
    case Phase::UpToDate:
      return Step::Check;
    case Phase::Checking:
    case Phase::Installing:
      return std::nullopt;
    case Phase::Available:
      return s.can_install ? Step::Download : Step::OpenLink;
    case Phase::Downloading:
      return Step::Cancel;
    case Phase::Ready:
      return Step::Apply;
    case Phase::Failed:
      // After a failure, a package already staged can still be applied. Otherwise a link plus an
      // installable program offers the download again, and anything else a new check.
      if (s.ready) return Step::Apply;
      return s.link && s.can_install ? Step::Download : Step::Check;
  }
  return std::nullopt;
}

void start_download() {
  // Asked before the record is locked, because the first call may probe the disk.
  if (!installability().installable) return;
  PackageInfo package;
  std::uint64_t generation = 0;
  {
    detail::Locked s;
    const Phase p = s->snapshot.phase;
    // The phase may have changed since run_step took its snapshot; a second call finds Downloading
    // here and starts nothing.
    if ((p != Phase::Available && p != Phase::Failed) || !s->package) return;
    package = *s->package;
    // A check still carrying the older number finds the mismatch and drops its result.
    generation = ++s->generation;
    s->prepared.reset();
    s->snapshot.phase = Phase::Downloading;
    s->snapshot.message = "正在下载更新…";
    s->snapshot.error.reset();
    s->snapshot.downloaded = 0;
    s->snapshot.total = package.size;
    // Cleared before the lock is released: nobody can see Downloading, and so be offered Cancel,
    // until then, and a cancel of this download is not wiped out.
    detail::clear_cancel();
  }
  try {
    detail::workers().start("quorvane-update", [package, generation](std::stop_token stop) {
      detail::download_and_stage(package, generation, stop);
    });
  } catch (const std::system_error&) {
    // Downloading must not stay without a download behind it.
    detail::download_failed(package, generation, "下载更新时内部出错");
  }
}

void open_link() {
  const std::string url = snapshot().link.value_or(download_page_url());
  if (is_trusted_url(url)) platform::open_http_url(url);
}

}  // namespace

std::optional<StepButton> step_for(const Snapshot& s) {
  const auto step = step_of(s);
  if (!step) return std::nullopt;
  return button(*step, s);
}

Result<bool> run_step() {
  const auto step = step_of(snapshot());
  if (!step) return false;
  switch (*step) {
    case Step::Check:
      begin_check();
      return false;
    case Step::Download:
      start_download();
      return false;
    case Step::OpenLink:
      open_link();
      return false;
    case Step::Cancel:
      detail::request_cancel();
      return false;
    case Step::Apply:
      return apply();
  }
  return false;
}

}  // namespace qv::update
