/*
 * Pins the order in which Wait picks its answer: a token first, then a stop, then the time-out.
 * Taking a token uses it up, while a stop is reported again on later waits.
 */
#include "player/stream_signals.h"

#include <gtest/gtest.h>

#include <thread>

namespace player {
namespace {

using Wake = StreamSignals::Wake;
using std::chrono::milliseconds;

const char* Describe(Wake w) {
  switch (w) {
    case Wake::Token: return "token";
    case Wake::Stop: return "stop";
    case Wake::TimedOut: return "time-out";
  }
  return "?";
}

TEST(StreamSignals, ATokenIsServedBeforeAPendingStop) {
  StreamSignals signals(0, 20);
  signals.SetStop();
  signals.ReleaseTokens(2);
  EXPECT_EQ(signals.Wait(milliseconds(0)), Wake::Token);
  EXPECT_EQ(signals.Wait(milliseconds(0)), Wake::Token);
  const Wake third = signals.Wait(milliseconds(0));
  EXPECT_EQ(third, Wake::Stop) << Describe(third);
  EXPECT_EQ(signals.Wait(milliseconds(0)), Wake::Stop) << "the stop stays set";
}

TEST(StreamSignals, TokensAboveTheCeilingAreDropped) {
  // 19 tokens plus 5 would make 24, but the ceiling is 20, so exactly 20 waits succeed and the
  // next times out.
  StreamSignals signals(19, 20);
  signals.ReleaseTokens(5);
  for (int i = 0; i < 20; ++i) ASSERT_EQ(signals.Wait(milliseconds(0)), Wake::Token) << i;
  EXPECT_EQ(signals.Wait(milliseconds(1)), Wake::TimedOut);
}

TEST(StreamSignals, AWaitWakesForATokenFromAnotherThread) {
  StreamSignals signals(0, 20);
  std::thread releaser([&] { signals.ReleaseTokens(1); });
  // The release may come before or during this wait; both must give the token.
  const Wake w = signals.Wait(milliseconds(60000));
  releaser.join();
  EXPECT_EQ(w, Wake::Token) << Describe(w);
}

}  // namespace
}  // namespace player
