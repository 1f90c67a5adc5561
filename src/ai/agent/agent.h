#pragma once
// One explanation run: the pre-search of notes and the web, the model calls
// with up to three tool steps and two continuations, all reported as events.
// The whole run is bounded in time; an abort or the time limit ends it at its
// current wait and nothing is sent afterwards.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ai/backend/backend.h"
#include "ai/job/events.h"
#include "ai/http/http.h"
#include "ai/job/job.h"
#include "ai/prompt/prompt.h"
#include "ai/tools/search_hit.h"

namespace qv::ai::agent {

struct Limits {
  std::chrono::milliseconds run = std::chrono::seconds(300);
  std::chrono::milliseconds search = std::chrono::seconds(8);  // each search, pre-search and tool
};

// The model call; tests may put a scripted model in its place.
using CompleteFn =
    std::function<std::expected<backend::Completion, event::Failed>(const backend::Turn&, std::stop_token)>;

struct Options {
  Limits limits;
  CompleteFn complete;  // empty: backend::complete
};

// Runs the job to its end, reporting through `events`, whose sending end is
// closed when the run is over. `abort` ends the run at once without a word.
void run(Job job, EventSender events, std::stop_token abort = {}, Options options = {});

// The outcome of one pre-search.
struct NotStarted {};
// The search's task threw; `why` is the exception's text.
struct TaskFailed {
  std::string why;
};
using Outcome = std::variant<NotStarted, std::vector<tools::SearchHit>, http::CallError, TaskFailed>;

// Folds one pre-search outcome into the sources; false when the run must stop
// (the search was rejected for the token or for credits).
bool take_hits(Outcome outcome, std::string_view label, bool is_web, std::vector<prompt::Cited>& sources,
               const EventSender& events);

// Folds a tool call's hits into the sources and gives the tool's result text.
std::string absorb_hits(std::string_view name, std::vector<tools::SearchHit> hits,
                        std::vector<prompt::Cited>& sources, const EventSender& events);

}  // namespace qv::ai::agent
