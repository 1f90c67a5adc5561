/*
 * Checks how threads are named, stopped, joined or let go. Thread bodies report through promises
 * and atomics, and the tests read the results after a join or a future has ordered the two
 * threads. A Thread or SharedThread asks its body to stop and joins it when it goes, so the bodies
 * joined here poll their stop token. abandon() is the exception: the thread runs on with its share
 * of the state.
 */
#include <pthread.h>

#include <atomic>
#include <future>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "core/thread.h"

namespace qv {
namespace {

std::string own_name() {
  char buf[32] = {};
  ::pthread_getname_np(::pthread_self(), buf, sizeof buf);
  return buf;
}

TEST(ThreadName, CutTo15Bytes) {
  EXPECT_EQ(linux_thread_name("quorvane-ai-worker"), "quorvane-ai-wor");
  EXPECT_EQ(linux_thread_name("quorvane-meeting"), "quorvane-meetin");
  EXPECT_EQ(linux_thread_name("quorvane-ai"), "quorvane-ai");
  // The 13 letters and the 3-byte character make 16 bytes, one too many, so the whole character is
  // dropped.
  EXPECT_EQ(linux_thread_name("abcdefghijklm中"), "abcdefghijklm");  // never inside a character
}

TEST(Thread, IsNamedAndStoppedAndJoinedWhenItGoes) {
  std::promise<std::string> name;
  auto named = name.get_future();
  std::atomic<bool> saw_stop = false;
  {
    Thread t("quorvane-ai-worker", [&](std::stop_token stop) {
      name.set_value(own_name());
      while (!stop.stop_requested()) std::this_thread::yield();
      saw_stop = true;
    });
    EXPECT_EQ(named.get(), "quorvane-ai-wor");
  }
  EXPECT_TRUE(saw_stop);  // joined: the body had ended when the Thread went
}

TEST(Thread, MoveAssignmentJoinsTheThreadHeldBefore) {
  std::atomic<int> ended = 0;
  auto body = [&](std::stop_token stop) {
    while (!stop.stop_requested()) std::this_thread::yield();
    ++ended;
  };
  Thread t("first", body);
  // The first body is stopped and joined before the assignment returns, while the second still
  // waits for its stop; hence exactly 1.
  t = Thread("second", body);
  EXPECT_EQ(ended, 1);
  t.stop_and_join();
  EXPECT_EQ(ended, 2);
  EXPECT_FALSE(t.running());
  t.stop_and_join();  // nothing to join: no effect
}

TEST(SharedThread, AbandonedThreadKeepsItsStateAndFinishes) {
  struct State {
    std::promise<void> release;
    std::promise<int> done;
  };
  auto state = std::make_shared<State>();
  std::weak_ptr<State> watch = state;
  auto done = state->done.get_future();
  {
    SharedThread<State> t("quorvane-secret", state, [](State& s, std::stop_token stop) {
      s.release.get_future().wait();
      s.done.set_value(stop.stop_requested() ? -1 : 1);
    });
    // Drops the test's own reference, so from here the state lives only through the thread.
    state.reset();
    std::move(t).abandon();
  }
  EXPECT_FALSE(watch.expired());  // the running thread holds it
  auto holder = watch.lock();
  holder->release.set_value();
  // Gives back the borrowed reference; it was needed only to reach the promise.
  holder.reset();
  EXPECT_EQ(done.get(), 1);  // never asked to stop
}

TEST(SharedThread, NotAbandonedIsJoinedLikeAThread) {
  auto flag = std::make_shared<std::atomic<bool>>(false);
  {
    SharedThread<std::atomic<bool>> t("flag", flag, [](std::atomic<bool>& f, std::stop_token stop) {
      while (!stop.stop_requested()) std::this_thread::yield();
      f = true;
    });
  }
  EXPECT_TRUE(*flag);
  // After the join the thread's copy of the pointer is gone too, leaving the test as sole owner.
  EXPECT_EQ(flag.use_count(), 1);
}

}  // namespace
}  // namespace qv
