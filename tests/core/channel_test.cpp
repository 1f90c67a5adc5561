#include "core/channel.h"

#include <stop_token>

#include <gtest/gtest.h>

namespace qv {
namespace {

using namespace std::chrono_literals;
using Clock = Channel<int>::Clock;

TEST(Channel, ReceiveEndsAtAValueTheDeadlineTheStopOrTheClose) {
  Channel<int> ch;
  EXPECT_TRUE(ch.send(1));
  EXPECT_EQ(ch.receive(Clock::now() + 1h), 1);

  // Nothing queued: the deadline ends the wait, and the channel goes on.
  EXPECT_EQ(ch.receive(Clock::now()), std::nullopt);
  EXPECT_FALSE(ch.finished());

  // A requested stop ends a wait that would otherwise last an hour.
  std::stop_source stop;
  stop.request_stop();
  EXPECT_EQ(ch.receive(Clock::now() + 1h, stop.get_token()), std::nullopt);

  // After the close, what was queued is still received; new values are refused.
  EXPECT_TRUE(ch.send(2));
  ch.close();
  EXPECT_FALSE(ch.send(3));
  EXPECT_FALSE(ch.finished());
  EXPECT_EQ(ch.receive(Clock::now() + 1h), 2);
  EXPECT_EQ(ch.receive(Clock::now() + 1h), std::nullopt);
  EXPECT_TRUE(ch.finished());
}

}  // namespace
}  // namespace qv
