// The replace button's outcome: when a click starts the platform's steps, and
// what the card does with each answer.
#include "popup/gui/replace.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QThreadPool>

#include <cstdlib>

#include <gtest/gtest.h>

#include "popup/gui/card_fixture.h"

namespace qv::popup::gui {
namespace {

using namespace std::chrono_literals;
using platform::Replaced;

// Tests open a card, call replace() with steps that record instead of acting, run settle() and
// then read `asked`, `followed` and `closed`. The records may be written from a pool thread, so
// they are read only after settle().
class Replace : public CardViewTest {
 protected:
  // The source text is fixed to "hello", which the steps must receive; `phase` supplies the
  // translation, and `available` whether the card offers the button.
  std::unique_ptr<CardView> open(Phase phase, bool available = true) {
    Popup card = Popup::create("划词翻译", "hello", std::move(phase), "");
    card.replace_available = available;
    auto view = std::make_unique<CardView>(std::move(card), CardHooks{}, kNoPause);
    view->resize(440, 200);
    view->show();
    return view;
  }

  // Steps that record what they were asked and answer `answer`.
  ReplaceSteps steps(Result<Replaced> answer) {
    ReplaceSteps s;
    // `answer` is captured by copy because the step runs after steps() has returned.
    s.replace = [this, answer](std::string source, std::string translation) {
      asked.emplace_back(std::move(source), std::move(translation));
      return answer;
    };
    s.follow_up = [this](std::string translation, std::int64_t value) {
      followed.emplace_back(std::move(translation), value);
    };
    s.close = [this] { ++closed; };
    // No delay, so the follow-up falls within the rounds of settle().
    s.follow_up_delay = 0ms;
    return s;
  }

  // Finished pool work can queue events, and handling those can start more pool work, so both are
  // drained in turn. Four rounds are a fixed bound: a longer chain of steps would need more.
  static void settle() {
    for (int i = 0; i < 4; ++i) {
      QThreadPool::globalInstance()->waitForDone();
      QApplication::processEvents();
    }
  }

  std::vector<std::pair<std::string, std::string>> asked;
  std::vector<std::pair<std::string, std::int64_t>> followed;
  int closed = 0;
};

TEST_F(Replace, AClickStartsOnlyOnATranslatedIdleCardThatOffersIt) {
  struct Case {
    const char* name;
    Phase phase;
    bool available;
    ReplaceState state;
    bool starts;
  };
  // The first four rows each miss one condition: a translation, the offer, or an idle state. A
  // past failure counts as idle, so the last row starts too.
  const Case cases[] = {
      {"still waiting", Waiting{}, true, ReplaceIdle{}, false},
      {"failed translation", Failed{Failure{"x"}}, true, ReplaceIdle{}, false},
      {"not offered", Done{"你好"}, false, ReplaceIdle{}, false},
      {"already busy", Done{"你好"}, true, ReplaceBusy{}, false},
      {"translated and idle", Done{"你好"}, true, ReplaceIdle{}, true},
      {"after a failed try", Done{"你好"}, true, ReplaceFailed{"旧的失败"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The records belong to the fixture and outlive the row's card, so they are emptied for each
    // row.
    asked.clear();
    auto view = open(c.phase, c.available);
    view->card().replace_state = c.state;
    replace(*view, steps(fail("还没好")));
    // Started: busy at once; otherwise the state stays as it was.
    EXPECT_EQ(view->card().replace_state.index(),
              c.starts ? ReplaceState(ReplaceBusy{}).index() : c.state.index());
    settle();
    EXPECT_EQ(asked.size(), c.starts ? 1u : 0u);
    if (c.starts) {
      EXPECT_EQ(asked[0], (std::pair<std::string, std::string>{"hello", "你好"}));
    }
  }
}

TEST_F(Replace, EachAnswerEndsTheWayItSays) {
  struct Case {
    const char* name;
    Result<Replaced> answer;
    int want_closed;
    std::vector<std::pair<std::string, std::int64_t>> want_followed;
  };
  // The 7 in the second answer must reach the follow-up unchanged, together with the translation;
  // the in-place answer must cause no follow-up.
  const Case cases[] = {
      {"in place: the card closes", Replaced{Replaced::Kind::InPlace, 0}, 1, {}},
      {"after close: closes, then the follow-up", Replaced{Replaced::Kind::AfterClose, 7}, 1, {{"你好", 7}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    closed = 0;
    followed.clear();
    auto view = open(Done{"你好"});
    replace(*view, steps(c.answer));
    settle();
    EXPECT_EQ(closed, c.want_closed);
    EXPECT_EQ(followed, c.want_followed);
  }
}

TEST_F(Replace, AFailureStaysOnTheCardAndAnotherClickTriesAgain) {
  auto view = open(Done{"你好"});
  // An error with a cause and a context: the card must show the context, "焦点不在输入框里", and not the
  // cause beneath it.
  replace(*view, steps(fail(Error("底层原因").context("焦点不在输入框里"))));
  // The busy mark shows at once, before any answer is handled.
  ASSERT_TRUE(view->findChild<QWidget*>("replacing")->isVisibleTo(view.get()));
  settle();
  EXPECT_EQ(closed, 0);
  ASSERT_TRUE(std::holds_alternative<ReplaceFailed>(view->card().replace_state));
  EXPECT_EQ(std::get<ReplaceFailed>(view->card().replace_state).message, "焦点不在输入框里");
  EXPECT_EQ(view->findChild<QLabel*>("drag-handle")->toolTip(), "焦点不在输入框里");
  EXPECT_TRUE(view->findChild<QWidget*>("replace")->isVisibleTo(view.get()));
  save(*view, "replace-failed");

  replace(*view, steps(Replaced{Replaced::Kind::InPlace, 0}));
  settle();
  // Both tries are in the record, but only the second one closed the card, so `closed` is 1 and
  // not 2.
  EXPECT_EQ(asked.size(), 2u);
  EXPECT_EQ(closed, 1);
}

TEST_F(Replace, ACardGoneBeforeTheAnswerIsNotClosedAgain) {
  auto view = open(Done{"你好"});
  replace(*view, steps(Replaced{Replaced::Kind::AfterClose, 0}));
  // The card is destroyed before settle() handles any events, so the answer finds no card to
  // close.
  view.reset();
  settle();
  EXPECT_EQ(closed, 0);
  EXPECT_EQ(followed.size(), 1u) << "the platform still finishes";
}

TEST_F(Replace, OnLinuxTheClickClosesTheCardAndReportsNothing) {
  auto view = open(Done{"你好"});
  ::setenv("QV_DEBUG", "", 1);
  // Capturing starts before the click and ends after settle(), so lines written by the later steps
  // are caught as well.
  testing::internal::CaptureStderr();
  replace(*view, linux_replace_steps([this] { ++closed; }));
  settle();
  const std::string err = testing::internal::GetCapturedStderr();
  ::unsetenv("QV_DEBUG");
  EXPECT_EQ(closed, 1);
  EXPECT_NE(err.find("[debug] popup: replace clicked (target true)\n"), std::string::npos) << err;
  EXPECT_FALSE(std::holds_alternative<ReplaceFailed>(view->card().replace_state));
}

}  // namespace
}  // namespace qv::popup::gui
