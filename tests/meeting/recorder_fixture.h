#pragma once
// A recorder whose input is fed by the test instead of a device, with short
// periods, and a bounded wait for what the recorder thread does.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "meeting/recorder.h"
#include "support/wait.h"

namespace qv::test {

// The audio thread's stand-in: reports the microphone opened (or `mic_error`)
// and hands the shared capture to the test, which pushes samples into it. The
// thread keeps its own reference, so it may outlive the test.
struct FakeInput {
  struct Shared {
    std::optional<std::string> mic_error;
    std::mutex mutex;
    std::shared_ptr<meeting::audio::Capture> capture;
  };
  std::shared_ptr<Shared> shared = std::make_shared<Shared>();

  meeting::recorder::Options options(std::chrono::milliseconds checkpoint = std::chrono::hours(1)) {
    meeting::recorder::Options o;
    o.period = std::chrono::milliseconds(2);
    o.checkpoint = checkpoint;
    o.audio = [shared = shared](std::shared_ptr<Channel<meeting::audio::Opened>> opened,
                                std::shared_ptr<meeting::audio::Capture> c,
                                std::shared_ptr<std::atomic<bool>> done) {
      meeting::audio::Opened report{meeting::audio::Opened::Ok{},
                                    std::string("这个系统暂不支持录制电脑声音")};
      {
        std::lock_guard lock(shared->mutex);
        if (shared->mic_error)
          report.mic = *shared->mic_error;
        else
          c->mic.set_active(true);
        shared->capture = c;
      }
      opened->send(std::move(report));
      while (!done->load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      c->mic.set_active(false);
    };
    return o;
  }

  std::shared_ptr<meeting::audio::Capture> capture() {
    std::lock_guard lock(shared->mutex);
    return shared->capture;
  }
  void reset() {
    std::lock_guard lock(shared->mutex);
    shared->capture.reset();
  }

  void push(std::size_t n, float value) {
    ASSERT_TRUE(wait_until([&] { return capture() != nullptr; }));
    std::vector<float> samples(n, value);
    capture()->mic.push(samples);
  }
};

}  // namespace qv::test
