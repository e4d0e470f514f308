/*
 * Starts work on the engine thread and keeps running the caller's pass on the calling thread until
 * that work ends; a frame's begin and its continues share one such run.
 */
#include "tests/support/title_drive.h"

#include <gtest/gtest.h>

#include <chrono>

bool title_drive(ThreadRunner& engine, const std::function<void()>& pass, std::function<void()> fn) {
  if (!engine.start(std::move(fn))) return false;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The zero wait only polls, so the passes that the engine thread may be blocked on keep coming.
  while (!engine.wait_done(std::chrono::milliseconds(0))) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    pass();
  }
  return true;
}

TitleStatus title_drive_frame(ThreadRunner& engine, const std::function<void()>& pass, TitleProducer* producer,
                              const std::function<TitleStatus(TitleFrameRecord*)>& begin, TitleFrameRecord* record) {
  TitleStatus s = {};
  EXPECT_TRUE(title_drive(engine, pass, [&] {
    s = begin(record);
    for (int i = 0; i < 1000 && (s.code == TITLE_TIMED_OUT || s.code == TITLE_NOT_NOW) &&
                    title_producer_frame_active(producer) == 1;
         i++)
      s = title_producer_frame_continue(producer, record);
  }));
  return s;
}
