/*
 * Checks when an event channel ends: once every sender copy is gone or one sends a last event, but
 * for the receiver only after waiting events are read. Senders are copies that share one channel,
 * and send() tells by its result whether the event was taken.
 */
#include <gtest/gtest.h>

#include <thread>

#include "ai/job/events.h"

namespace qv::ai {
namespace {

TEST(EventChannel, ClosesWhenTheLastSenderCopyIsGone) {
  auto [tx, rx] = event_channel();
  {
    EventSender copy = tx;
    // Dropping the original leaves the copy as the only sender, so the end of the block closes the
    // channel.
    tx = EventSender();
    EXPECT_TRUE(copy.send(event::Delta{"a"}));
    EXPECT_FALSE(rx.closed());
  }
  EXPECT_FALSE(rx.closed());  // one event still waiting
  auto e = rx.recv();
  ASSERT_TRUE(e);
  EXPECT_EQ(*e, Event(event::Delta{"a"}));
  EXPECT_FALSE(rx.recv());
  EXPECT_TRUE(rx.closed());
}

TEST(EventChannel, NothingAfterCloseOrSendLast) {
  auto [tx, rx] = event_channel();
  EventSender other = tx;
  EXPECT_TRUE(tx.send(event::Status{"x"}));
  EXPECT_TRUE(tx.send_last(event::Failed{"end"}));
  EXPECT_FALSE(other.send(event::Delta{"late"}));
  EXPECT_FALSE(other.send_last(event::Failed{"again"}));
  auto all = rx.drain();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[1], Event(event::Failed{"end"}));
  EXPECT_TRUE(rx.closed());  // closed although copies of the sender still exist
}

TEST(EventChannel, SendToAGoneReceiverIsDropped) {
  auto [tx, rx] = event_channel();
  { EventReceiver gone = std::move(rx); }
  EXPECT_FALSE(tx.send(event::Done{}));
}

TEST(EventChannel, BlockingReceiveWakesOnCloseFromAnotherThread) {
  auto [tx, rx] = event_channel();
  std::thread t([s = tx]() mutable {
    s.send(event::Thinking{});
    s.close();
  });
  // Leaves the thread's copy as the only sender. The second recv() returns empty once that copy
  // closes.
  tx = EventSender();
  EXPECT_EQ(rx.recv(), std::optional<Event>(event::Thinking{}));
  EXPECT_FALSE(rx.recv());
  t.join();
}

}  // namespace
}  // namespace qv::ai
