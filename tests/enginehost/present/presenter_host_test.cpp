// The presenter as the window host drives it: the present token, retire and cancel, the
// information and report records, and the calls that have nothing to do.
#include <stddef.h>

#include "host/common/status.h"
#include "tests/enginehost/present/presenter_fixture.h"
#include "tests/support/window_driver.h"

namespace {

using WindowHostPresenting = PresenterFixture;

// Drives the presenter through the calls that leave the bookkeeping to it: a present fills the
// caller's token, and the presenter also keeps its own record of the frame. Continue and retire
// then need no token, while cancel takes one and must match it. After a retire, or the cancel of a
// pending present, the frame's key can go back to the source. The remaining tests cover device
// loss, calls with nothing to do and the report layout.
TEST_F(WindowHostPresenting, APresentIsRetiredWithThePresentersOwnCopy) {
  ASSERT_EQ(create(presenter_config()), 0);
  PresentCompletion token = {};
  RequestTicket key;
  ASSERT_TRUE(source.frame(&key));
  ASSERT_EQ(presenter_present_target(p, source.executor(), &key, &token), 0);
  PresenterInfo info;
  ASSERT_EQ(presenter_info(p, &info), 0);
  EXPECT_EQ(info.serial, p->token);
  EXPECT_NE(info.serial, 0u);
  EXPECT_EQ(info.present_count, 1u);
  // The frame stays held until it is retired, although the present itself is done: in_flight is 1
  // while present_in_flight is 0.
  EXPECT_EQ(info.in_flight, 1u);
  EXPECT_EQ(info.frame_held, 1u);
  EXPECT_EQ(info.present_in_flight, 0u);
  EXPECT_EQ(info.present_done, 1u);
  EXPECT_STREQ(info.driver, kTestWindowDriver);
  EXPECT_EQ(presenter_continue_present(p), PRESENTER_NOTHING);
  // A token the caller changed no longer names the held frame.
  token.value_d++;
  EXPECT_EQ(presenter_retire_present(p), PRESENTER_MISMATCH);
  token.value_d--;
  // A cancelled token is forgotten; the presenter still retires the frame it holds.
  ASSERT_EQ(presenter_cancel_present(p, &token), 0);
  EXPECT_TRUE(all_zero(&token, sizeof token));
  EXPECT_EQ(presenter_cancel_present(p, &token), PRESENTER_MISMATCH);
  ASSERT_EQ(presenter_retire_present(p), 0);
  EXPECT_EQ(presenter_retire_present(p), PRESENTER_NOTHING);
  ASSERT_TRUE(source.give_back(key));
  ASSERT_EQ(presenter_info(p, &info), 0);
  EXPECT_EQ(info.frame_held, 0u);
  EXPECT_EQ(info.retired_count, 1u);
}

TEST_F(WindowHostPresenting, CancelDropsAPendingPresent) {
  ASSERT_EQ(create(presenter_config()), 0);
  // Two busy results: the submission takes the first and the continue call the second, so the
  // present is still pending when it is cancelled.
  swapchain_double_fail(SD_PRESENT, SWAPCHAIN_BUSY_PRESENT, 2);
  PresentCompletion token = {};
  RequestTicket key;
  ASSERT_TRUE(source.frame(&key));
  ASSERT_EQ(presenter_present_target(p, source.executor(), &key, &token), PRESENTER_BUSY);
  EXPECT_EQ(presenter_continue_present(p), PRESENTER_BUSY);
  PresentCompletion other = {};
  // A zeroed token doesn't name the pending present, and the refusal must leave that present in
  // place for the next cancel.
  EXPECT_EQ(presenter_cancel_present(p, &other), PRESENTER_MISMATCH);
  ASSERT_EQ(presenter_cancel_present(p, &token), 0);
  PresenterInfo info;
  ASSERT_EQ(presenter_info(p, &info), 0);
  EXPECT_EQ(info.in_flight, 0u);
  ASSERT_TRUE(source.give_back(key));
  EXPECT_EQ(render_double_live().frames, 0u);
}

TEST_F(WindowHostPresenting, ALostDeviceStillGivesTheHeldFrameBack) {
  ASSERT_EQ(create(presenter_config()), 0);
  PresentCompletion token = {};
  RequestTicket key;
  ASSERT_TRUE(source.frame(&key));
  ASSERT_EQ(presenter_present_target(p, source.executor(), &key, &token), 0);
  PresenterReport report;
  ASSERT_EQ(presenter_report(p, &report), 0);
  const unsigned char* bytes = (const unsigned char*)&report;
  uint32_t first_word;
  // The failure block starts at byte 2000, and its first word goes from 0 to 1 once a failure is
  // recorded. The pointer refers to report itself, so the second presenter_report() call refreshes
  // what is read.
  memcpy(&first_word, bytes + 2000, 4);
  EXPECT_EQ(first_word, 0u);
  swapchain_double_lose_device();
  // Retiring by token only reports the loss and keeps the frame, which leaves it for the next call
  // to drop.
  EXPECT_EQ(presenter_retire(p, &token), PRESENTER_DEVICE);
  ASSERT_EQ(presenter_retire_present(p), 0);  // dropped, since it can no longer be retired
  EXPECT_TRUE(all_zero(&token, sizeof token));
  ASSERT_TRUE(source.give_back(key));
  EXPECT_EQ(render_double_live().frames, 0u);
  ASSERT_EQ(presenter_report(p, &report), 0);
  memcpy(&first_word, bytes + 2000, 4);
  EXPECT_EQ(first_word, 1u);
  EXPECT_EQ(report.failure.code, PRESENTER_DEVICE);
  EXPECT_EQ(report.failure.device_loss.kind, 1u);
  EXPECT_EQ(report.status.code, PRESENTER_DEVICE);
  EXPECT_EQ(presenter_device(p), nullptr);
  EXPECT_EQ(presenter_restore_render_resources(p), ZARN_ECANCELED);
  EXPECT_EQ(presenter_set_suspended(p, 1), PRESENTER_FAILED);
}

TEST_F(WindowHostPresenting, RedrawGammaAndResourceCalls) {
  ASSERT_EQ(create(presenter_config()), 0);
  uint8_t ramp[768];
  // The cast wraps at 256, giving three identity runs: entry 300 holds 44.
  for (int i = 0; i < 768; i++) ramp[i] = (uint8_t)i;
  uint32_t out = 0;
  ASSERT_EQ(presenter_gamma_ramp(p, ramp, 0, &out), 0);
  EXPECT_EQ(out, 1u);
  EXPECT_EQ(presenter_gamma_ramp(p, ramp, 2, &out), PRESENTER_BAD_ARGUMENT);
  // The output lies inside the ramp here, and inside the presenter in the later
  // presenter_frame_shown() call; both overlaps are refused.
  EXPECT_EQ(presenter_gamma_ramp(p, ramp, 1, (uint32_t*)(ramp + 4)), PRESENTER_BAD_ARGUMENT);
  EXPECT_EQ(presenter_gamma_ramp_finish(p, ramp, &out), PRESENTER_NOTHING);
  EXPECT_EQ(presenter_represent(p), 0);
  EXPECT_EQ(presenter_represent_presented(p), 0);
  // Preset to 5 so that the 0 must have been written by the call.
  out = 5;
  EXPECT_EQ(presenter_frame_shown(p, &out), 0);
  EXPECT_EQ(out, 0u);
  EXPECT_EQ(presenter_frame_shown(p, (uint32_t*)&p->paused), PRESENTER_BAD_ARGUMENT);
  EXPECT_EQ(presenter_release_render_resources(p), 0);
  EXPECT_EQ(presenter_restore_render_resources(p), 0);
  EXPECT_NE(presenter_device(p), nullptr);
  ASSERT_EQ(presenter_set_suspended(p, 1), 0);
  PresentCompletion token = {};
  RequestTicket key;
  ASSERT_TRUE(source.frame(&key));
  // A suspended presenter doesn't take the frame, so the key goes back with no retire or cancel.
  EXPECT_EQ(presenter_present_target(p, source.executor(), &key, &token), PRESENTER_PAUSED);
  PresenterInfo info;
  ASSERT_EQ(presenter_info(p, &info), 0);
  EXPECT_EQ(info.suspended, 1u);
  ASSERT_TRUE(source.give_back(key));
}

// The failure block runs from 2000 to 2336, leaving 532 of the 2868 bytes after it. The
// lost-device test reads byte 2000 directly, so a layout change must be carried over there.
TEST(PresenterReportLayout, TheFailureBlockStartsAtByte2000) {
  EXPECT_EQ(sizeof(PresenterReport), 2868u);
  EXPECT_EQ(offsetof(PresenterReport, failure), 2000u);
  EXPECT_EQ(sizeof(PresenterFailureBlock), 336u);
}

}  // namespace
