// Closing a speech channel entry in a test's teardown, where the engine may still hold it.
#pragma once

#include <stdint.h>

#include <chrono>
#include <thread>

#include "audio/game/speech/speech_channel.h"

// Closes entry `index` of `table`, again while the close is not done, for at most two
// minutes; true when it finished.
inline bool speech_channel_close_waiting(SpeechChannelTable* table, uint64_t index) {
  SpeechChannelStep step{};
  auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (!step.done && std::chrono::steady_clock::now() < deadline) {
    speech_channel_close(table, index, &step);
    if (!step.done) std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return step.done == 1;
}
