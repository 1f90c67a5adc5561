#pragma once
// The explanation engine on the UI thread: starts runs into the popup card,
// remembers the last request for retry and for a re-run with another model,
// and pumps each run's events into its card every 50 ms. It also starts the AI
// side of the application (runtime, saved token, periodic re-sync) and serves
// the settings window's sync button. The application owns one Controller and
// hands it what it needs through a Host. Everything here runs on the UI thread.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QObject>
#include <QPointer>
#include <QTimer>

#include "ai/job/events.h"
#include "ai/job/job.h"
#include "ai/spawn.h"
#include "placement/card_frame.h"
#include "popup/popup.h"
#include "settings/settings.h"

namespace qv::popup::gui {
class CardView;
}

namespace qv::explain {

// The remembered last request.
struct Pending {
  std::optional<placement::Anchor> anchor;
  std::string text;                  // trimmed
  std::optional<std::string> model;  // none: the settings' explain_model
};

// What one pump tick collected from a run's event channel.
struct Batch {
  std::optional<std::string> status;
  std::vector<std::string> notices;
  std::string text;
  std::optional<std::vector<ai::Source>> sources;
  std::optional<std::string> tool;
  std::optional<ai::event::Failed> error;
  bool thinking = false;
  bool done = false;
  bool closed = false;

  // `closed` does not count.
  bool empty() const;
};

// What the controller needs from the application that owns it.
class Host {
 public:
  virtual ~Host() = default;
  // The settings as they are now.
  virtual const settings::Settings& settings() const = 0;
  // The open card's view; null when no card is open.
  virtual popup::gui::CardView* card_view() const = 0;
  // Replaces the open card with `card` beside `anchor`; false when no window opened.
  virtual bool open_card(popup::Popup card, const std::optional<placement::Anchor>& anchor) = 0;
  // Opens a card of the explanation's title showing `failure` beside `anchor`.
  virtual void show_failure(popup::Failure failure, const std::optional<placement::Anchor>& anchor) = 0;
};

struct Periods {
  std::chrono::milliseconds resync{600'000};  // between two re-sync checks
  std::chrono::milliseconds pump{50};         // between two drains of a run's events
};

class Controller {
 public:
  explicit Controller(std::unique_ptr<Host> host, Periods periods = {});
  // Aborts the running job; the pumps and the re-sync task end with the controller.
  ~Controller();
  Controller(const Controller&) = delete;
  Controller& operator=(const Controller&) = delete;

  // Start-up of the AI side: runtime, the saved token handed over as it is, and
  // the re-sync task (first check one period after start).
  void start();

  // The settings window's sync button.
  void sync_now();

  // Starts an explanation of `text` (trimmed; blank text does nothing), reusing
  // an open explanation card or opening a new one at `anchor`. `model`
  // overrides the settings' explain_model for this run.
  void run(std::string text, const std::optional<placement::Anchor>& anchor,
           std::optional<std::string> model);

  // Runs the last request again as it was; nothing when nothing was run.
  void retry();

  // Runs the last request again with `model`; nothing when nothing was run.
  void rerun_with(std::string model);

  // A copy of the last request that got past the blank-text and token tests.
  std::optional<Pending> last() const { return last_; }

  // Aborts the running job, if any.
  void cancel();

  // Applies `batch` to the open card if it still belongs to run `run_id`.
  void apply(std::uint64_t run_id, const Batch& batch);

  // The run id of the running job, if any.
  std::optional<std::uint64_t> running_job() const;

 private:
  struct RunningJob {
    std::uint64_t run = 0;
    ai::AbortHandle abort;
  };

  std::string saved_token() const { return host_->settings().tovix_token; }
  void resync_tick();
  // Shows the new run in the open explanation card, or opens one; false when
  // no card could open.
  bool show_run(const std::string& text, const std::optional<placement::Anchor>& anchor, std::uint64_t run_id,
                popup::ModelTag tag);
  void spawn_pump(ai::EventReceiver events, std::uint64_t run_id);

  std::unique_ptr<Host> host_;
  std::uint64_t next_run_ = 1;
  std::optional<Pending> last_;
  std::optional<RunningJob> job_;
  const Periods periods_;
  // Parent of the re-sync timer and the pumps, so none outlives the controller;
  // a child of the application, which may end first.
  QPointer<QObject> tasks_;
  QPointer<QTimer> resync_timer_;
};

// Folds every pending event of `events` into a fresh batch, without blocking.
Batch drain(ai::EventReceiver& events);

}  // namespace qv::explain
