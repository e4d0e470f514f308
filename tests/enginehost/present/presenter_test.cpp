// The presenter over scripted windows: creation, submissions of both kinds, pacing,
// retire and abandon, device loss, the colour table and teardown.
#include <stdlib.h>

#include <string>
#include <thread>

#include "enginehost/present/display_list.h"
#include "host/common/status.h"
#include "host/platform/sync.h"
#include "host/runtime/trace_writer.h"
#include "tests/enginehost/present/presenter_fixture.h"
#include "tests/support/stderr_capture.h"
#include "tests/support/test_env.h"

namespace {

using Presenting = PresenterFixture;

TEST_F(Presenting, ScaledFramesAreFittedIntoTheWindow) {
  struct Case {
    uint32_t w, h;
    ImageRect rect;
  } cases[] = {
      {1920, 1080, {240, 0, 1440, 1080}},
      {1280, 1024, {0, 32, 1280, 960}},
      {1280, 960, {0, 0, 1280, 960}},  // same aspect: the width-limited branch
  };
  for (const Case& c : cases) {
    ASSERT_EQ(create(presenter_config(PRESENTER_FLAG_WINDOW | PRESENTER_FLAG_SCALE_FILTERED, c.w, c.h)), 0);
    PresentCompletion block = {};
    RequestTicket key;
    ASSERT_EQ(present_frame(&block, &key), 0);
    EXPECT_EQ(block.rect.x, c.rect.x);
    EXPECT_EQ(block.rect.y, c.rect.y);
    EXPECT_EQ(block.rect.width, c.rect.width);
    EXPECT_EQ(block.rect.height, c.rect.height);
    EXPECT_EQ(swapchain_double().last_rect.width, c.rect.width);
    EXPECT_EQ(swapchain_double().last_scale_mode, PRESENT_SCALE_FILTERED);
    EXPECT_EQ(block.scale_code, 3u);
    EXPECT_EQ(block.scaled, 1u);
    ASSERT_EQ(presenter_retire(p, &block), 0);
    ASSERT_TRUE(source.give_back(key));
    ASSERT_EQ(presenter_destroy(&p), 0);
  }
}

TEST_F(Presenting, AFrameIsPresentedCompletedAndRetired) {
  ASSERT_EQ(create(presenter_config()), 0);
  EXPECT_EQ(status.code, 0u);
  FakeWindow* w = window_fake_find(window_fake().next_id - 1);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(window_fake().last_create_flags, 0x10000024u);
  EXPECT_EQ(window_fake().last_create_x, 0x1FFF0000);
  PresentCompletion block = {};
  RequestTicket key;
  ASSERT_EQ(present_frame(&block, &key), 0);
  EXPECT_EQ(block.token, p->token);
  EXPECT_EQ(block.sequence, 1u);
  EXPECT_EQ(block.kind, PRESENT_KIND_FRAME);
  EXPECT_EQ(block.generation, 0u);
  EXPECT_EQ(block.window_id, w->id);
  EXPECT_EQ(block.output_width, 640u);
  EXPECT_EQ(block.attempts, 1u);
  EXPECT_STREQ(block.driver, kTestWindowDriver);
  EXPECT_EQ(block.present_form, 1u);
  EXPECT_EQ(block.value_c, 3u);
  EXPECT_EQ(memcmp(&block.image.key, &key, sizeof key), 0);
  EXPECT_TRUE(swapchain_double().last_table_null);  // no table, brightness 100
  EXPECT_EQ(swapchain_double().calls[SD_PREPARE], 0u);  // 60 Hz: nothing is prepared early
  EXPECT_EQ(presenter_abandon(p), PRESENTER_NOTHING);   // only a lost device drops it
  EXPECT_EQ(stats().unretired, 1u);

  // A second submission waits for the retire; a filled block is refused with nothing queued.
  PresentCompletion second = {};
  RequestTicket key2 = key;
  EXPECT_EQ(presenter_submit_frame(p, source.executor(), &key2, &second), PRESENTER_BUSY);
  PresentCompletion copy = block;
  copy.value_b ^= 1;
  EXPECT_EQ(presenter_retire(p, &copy), PRESENTER_MISMATCH);
  PresentCompletion changed = block;
  block.attempts++;
  EXPECT_EQ(presenter_retire(p, &block), PRESENTER_MISMATCH);
  block = changed;
  ASSERT_EQ(presenter_retire(p, &block), 0);
  EXPECT_TRUE(all_zero(&block, sizeof block));
  EXPECT_EQ(presenter_retire(p, &block), PRESENTER_MISMATCH);
  ASSERT_TRUE(source.give_back(key));
  EXPECT_EQ(render_double_live().frames, 0u);

  PresentCompletion dirty = {};
  dirty.kind = 1;
  ASSERT_TRUE(source.frame(&key2));
  EXPECT_EQ(presenter_submit_frame(p, source.executor(), &key2, &dirty), PRESENTER_BAD_ARGUMENT);
  EXPECT_EQ(stats().pending, 0u);
  ASSERT_EQ(presenter_submit_frame(p, source.executor(), &key2, &second), 0);
  EXPECT_EQ(second.sequence, 2u);
  // The first frame's packets wait in the holder until the next submission frees them.
  EXPECT_EQ(stats().holder_resources, 3u);
  ASSERT_EQ(presenter_retire(p, &second), 0);
  ASSERT_TRUE(source.give_back(key2));
  EXPECT_EQ(stats().retired, 2u);
}

TEST_F(Presenting, FrameLimitComesFromAWholeSupportedRate) {
  struct Case {
    FramePacingDescriptor pacing;
    uint32_t limit;
  } cases[] = {
      {{1, 1, FRAME_PACING_PACED, 144, 1}, 144},
      {{1, 1, FRAME_PACING_PACED, 100, 1}, 60},
      {{1, 1, FRAME_PACING_PACED, 144, 2}, 60},
      {{1, 1, FRAME_PACING_UNPACED, 0, 0}, 60},
  };
  for (const Case& c : cases) {
    PresenterConfig config = presenter_config();
    config.pacing = c.pacing;
    ASSERT_EQ(create(config), 0);
    EXPECT_EQ(p->frame_limit, c.limit);
    ASSERT_EQ(presenter_destroy(&p), 0);
  }
}

struct PresentTimes {
  ManualClock* clock;
  uint64_t at[4];
  int count;
};

TEST_F(Presenting, PacedFramesArePresentedAtTheirDeadlineAndTraced) {
  test_env_set("ZARN_PROFILE_TIMESERIES", "1");
  if (!trace_switch_enabled()) {
    test_env_unset("ZARN_PROFILE_TIMESERIES");
    GTEST_SKIP() << "the switch was read before by this thread";
  }
  PresentTimes times = {&clock, {}, 0};
  swapchain_double().on_present = [](void* c) {
    PresentTimes* t = (PresentTimes*)c;
    t->at[t->count++ & 3] = t->clock->now();
  };
  swapchain_double().on_present_context = &times;
  ASSERT_EQ(create(presenter_config()), 0);
  std::string text;
  PresentCompletion block = {}, late = {};
  {
    StderrCapture capture;
    for (int i = 0; i < 2; i++) {
      RequestTicket key;
      ASSERT_EQ(present_frame(&block, &key), 0);
      EXPECT_GE(times.at[i], block.timing.deadline) << i;
      EXPECT_EQ(block.timing.sequence != 0, true);
      ASSERT_EQ(presenter_retire(p, &block), 0);
      ASSERT_TRUE(source.give_back(key));
    }
    clock.advance(40000000);  // late: the third frame misses two periods
    RequestTicket key;
    ASSERT_EQ(present_frame(&block, &key), 0);
    text = capture.text();
    late = block;
    ASSERT_EQ(presenter_retire(p, &block), 0);
    ASSERT_TRUE(source.give_back(key));
  }
  test_env_unset("ZARN_PROFILE_TIMESERIES");
  EXPECT_EQ(swapchain_double().calls[SD_PREPARE], 0u);  // 60 Hz: no early prepare
  size_t first = text.find("NATIVE_FRAME_PACING monotonic_ns=");
  ASSERT_NE(first, std::string::npos) << text;
  EXPECT_NE(text.find("limit=60 early=0 attempts=1 width=640 height=480 scale=1 prepare_ns=", first),
            std::string::npos)
      << text;
  size_t third = text.rfind("NATIVE_FRAME_PACING");
  ASSERT_NE(third, first);
  // The third line carries the timing record of its frame.
  std::string expect = "monotonic_ns=" + std::to_string(times.at[2]) + " limit=60 early=0 attempts=1 width=640 height=480 scale=1 prepare_ns=0 wait_ns=" + std::to_string(late.timing.wait) + " late_ns=" +
                       std::to_string(late.timing.late) + " missed=" + std::to_string(late.timing.missed) + " finish_ns=0\n";
  EXPECT_NE(text.find(expect, third), std::string::npos) << expect << "\n" << text;
  EXPECT_EQ(late.timing.missed, 1u);
}

TEST_F(Presenting, AboveSixtyHertzTheFrameIsPreparedBeforeTheWait) {
  ASSERT_EQ(create(presenter_config(PRESENTER_FLAG_WINDOW, 640, 480, 144)), 0);
  PresentCompletion block = {};
  RequestTicket key;
  ASSERT_EQ(present_frame(&block, &key), 0);
  EXPECT_EQ(swapchain_double().calls[SD_PREPARE], 1u);
  EXPECT_EQ(p->last->early, 1u);
  ASSERT_EQ(presenter_retire(p, &block), 0);
  ASSERT_TRUE(source.give_back(key));
}

TEST_F(Presenting, ABusyPresentIsRetriedWithTheSameBorrow) {
  ASSERT_EQ(create(presenter_config()), 0);
  swapchain_double_fail(SD_PRESENT, SWAPCHAIN_BUSY_PRESENT);
  PresentCompletion block = {};
  RequestTicket key;
  ASSERT_EQ(present_frame(&block, &key), PRESENTER_BUSY);
  EXPECT_EQ(stats().pending, 1u);
  EXPECT_TRUE(all_zero(&block, sizeof block));
  ASSERT_EQ(presenter_retry(p), 0);
  EXPECT_EQ(block.attempts, 2u);
  EXPECT_EQ(presenter_retry(p), PRESENTER_NOTHING);
  ASSERT_EQ(presenter_retire(p, &block), 0);
  ASSERT_TRUE(source.give_back(key));
}

TEST_F(Presenting, AfterADeviceLossOnlyAbandonLetsTheFrameGo) {
  ASSERT_EQ(create(presenter_config()), 0);
  PresentCompletion block = {};
  RequestTicket key;
  ASSERT_EQ(present_frame(&block, &key), 0);
  swapchain_double_lose_device();
  EXPECT_EQ(presenter_retire(p, &block), PRESENTER_DEVICE);
  EXPECT_EQ(presenter_retire(p, &block), PRESENTER_DEVICE);
  PresenterStatus st;
  ASSERT_EQ(presenter_status_copy(p, &st), 0);
  EXPECT_EQ(st.code, PRESENTER_DEVICE);
  EXPECT_EQ(st.stage, PRESENTER_STAGE_RELEASE);
  EXPECT_EQ(st.device_loss.kind, 1u);
  PresentCompletion other = {};
  RequestTicket key2 = key;
  EXPECT_EQ(presenter_submit_frame(p, source.executor(), &key2, &other), PRESENTER_FAILED);
  EXPECT_EQ(presenter_destroy(&p), PRESENTER_BUSY);  // the frame is still out
  ASSERT_EQ(presenter_abandon(p), 0);
  EXPECT_TRUE(all_zero(&block, sizeof block));
  EXPECT_EQ(stats().retired, 1u);
  EXPECT_EQ(presenter_abandon(p), PRESENTER_NOTHING);
  EXPECT_EQ(presenter_device_handle(p), nullptr);
  ASSERT_TRUE(source.give_back(key));
  EXPECT_EQ(render_double_live().frames, 0u);
}

TEST_F(Presenting, AFailedPresentIsStagedByItsFailureStep) {
  ASSERT_EQ(create(presenter_config()), 0);
  struct Case {
    uint32_t step, stage;
  } cases[] = {{1, 1}, {3, 4}, {5, 6}, {6, 5}, {8, 7}, {9, 5}};
  RequestTicket key;
  PresentCompletion block = {};
  ASSERT_TRUE(source.frame(&key));
  for (const Case& c : cases) {
    swapchain_double().fail_step = c.step;
    swapchain_double_fail(SD_PRESENT, 5);
    int rc = presenter_retry(p);
    if (rc == PRESENTER_NOTHING) rc = presenter_submit_frame(p, source.executor(), &key, &block);
    EXPECT_EQ(rc, PRESENTER_DEVICE);
    PresenterStatus st;
    ASSERT_EQ(presenter_status_copy(p, &st), 0);
    EXPECT_EQ(st.stage, c.stage) << "step " << c.step;
    EXPECT_EQ(st.sub_code, 5u);
    EXPECT_EQ(st.render_failure.kind, 1u);  // the first failure is kept over later writes
  }
  // A later status write of another kind keeps it too.
  ASSERT_EQ(presenter_abandon(p), 0);
  ASSERT_TRUE(source.give_back(key));
  EXPECT_EQ(presenter_submit_image(p, source.executor(), nullptr, &block), PRESENTER_BAD_ARGUMENT);
  PresenterStatus st;
  ASSERT_EQ(presenter_status_copy(p, &st), 0);
  EXPECT_EQ(st.code, PRESENTER_BAD_ARGUMENT);
  EXPECT_EQ(st.render_failure.kind, 1u);
  ASSERT_EQ(present_frame(&block, &key), 0);
  ASSERT_EQ(presenter_status_copy(p, &st), 0);
  EXPECT_EQ(st.render_failure.kind, 0u);  // a newer present clears it
  ASSERT_EQ(presenter_retire(p, &block), 0);
  ASSERT_TRUE(source.give_back(key));
}

TEST_F(Presenting, AbandonDropsAPendingSubmission) {
  ASSERT_EQ(create(presenter_config()), 0);
  swapchain_double_fail(SD_PRESENT, SWAPCHAIN_BUSY_PRESENT);
  PresentCompletion block = {};
  RequestTicket key;
  ASSERT_EQ(present_frame(&block, &key), PRESENTER_BUSY);
  swapchain_double().settle_ready = 0;
  EXPECT_EQ(presenter_abandon(p), PRESENTER_NOTHING);  // the swapchain has not settled
  swapchain_double().settle_ready = 1;
  ASSERT_EQ(presenter_abandon(p), 0);
  EXPECT_EQ(stats().pending, 0u);
  ASSERT_TRUE(source.give_back(key));
  EXPECT_EQ(render_double_live().frames, 0u);
}

// ---- CPU images ----

uint32_t pixel_at(const std::vector<uint8_t>& image, uint32_t width, uint32_t x, uint32_t y) {
  uint32_t v;
  memcpy(&v, &image[((size_t)y * width + x) * 4], 4);
  return v;
}

TEST_F(Presenting, ImagesWithABadDescriptionOrSizeAreRefused) {
  ASSERT_EQ(create(presenter_config()), 0);
  RequestTicket key;
  ASSERT_TRUE(source.image(0x44332211u, &key));
  source.executor()->slots[key.slot_index].image.layout = 1;
  PresentCompletion block = {};
  EXPECT_EQ(presenter_submit_image(p, source.executor(), &key, &block), PRESENTER_EXECUTOR);
  PresenterStatus st;
  ASSERT_EQ(presenter_status_copy(p, &st), 0);
  EXPECT_EQ(st.code, PRESENTER_EXECUTOR);
  EXPECT_EQ(st.stage, PRESENTER_STAGE_BORROW);
  EXPECT_EQ(st.reason, 2u);
  ASSERT_EQ(presenter_abandon(p), 0);
  source.executor()->slots[key.slot_index].image.layout = 0;
  ASSERT_TRUE(source.give_back(key));
  ASSERT_EQ(presenter_destroy(&p), 0);

  // A 640 x 480 image into a 800 x 600 window.
  ASSERT_EQ(create(presenter_config(PRESENTER_FLAG_WINDOW, 800, 600)), 0);
  EXPECT_EQ(present_image(0x44332211u, &block, &key), PRESENTER_EXECUTOR);
  ASSERT_EQ(presenter_status_copy(p, &st), 0);
  EXPECT_EQ(st.reason, 3u);
  ASSERT_EQ(presenter_abandon(p), 0);
  ASSERT_TRUE(source.give_back(key));
}

TEST_F(Presenting, ScaledImagesAreUpscaledWithBlackBars) {
  uint32_t modes[] = {PRESENTER_FLAG_SCALE_POINT, PRESENTER_FLAG_SCALE_FILTERED};
  for (uint32_t mode : modes) {
    ASSERT_EQ(create(presenter_config(PRESENTER_FLAG_WINDOW | mode, 1920, 1080)), 0);
    PresentCompletion block = {};
    RequestTicket key;
    ASSERT_EQ(present_image(0x44332211u, &block, &key), 0);
    const std::vector<uint8_t>& up = swapchain_double().last_upload;
    ASSERT_EQ(up.size(), 1920u * 1080 * 4);
    EXPECT_EQ(pixel_at(up, 1920, 0, 0), 0xFF000000u);
    EXPECT_EQ(pixel_at(up, 1920, 239, 540), 0xFF000000u);
    EXPECT_EQ(pixel_at(up, 1920, 240, 0), 0xFF332211u);  // red, green, blue only
    EXPECT_EQ(pixel_at(up, 1920, 1679, 1079), 0xFF332211u);
    EXPECT_EQ(pixel_at(up, 1920, 1680, 1079), 0xFF000000u);
    EXPECT_EQ(p->last->mapped, nullptr);  // no table and brightness 100: not mapped
    EXPECT_EQ(block.kind, PRESENT_KIND_IMAGE);
    EXPECT_NE(block.executor_id, 0u);
    EXPECT_EQ(block.value_g, 1u);
    EXPECT_EQ(block.frame_width, 640u);
    ASSERT_EQ(presenter_retire(p, &block), 0);
    ASSERT_TRUE(source.give_back(key));
    ASSERT_EQ(presenter_destroy(&p), 0);
  }
}

TEST_F(Presenting, ImagePixelsAreMappedOnlyUnderATableOrBrightness) {
  ASSERT_EQ(create(presenter_config()), 0);
  p->brightness = 50;
  colour_table_build(nullptr, 50, p->output_table);
  PresentCompletion block = {};
  RequestTicket key;
  ASSERT_EQ(present_image(0xC0804001u, &block, &key), 0);  // bytes 1, 64, 128, 192
  // 1 -> 0, 64 -> 16, 128 -> 64 through the curve; alpha 192 stays.
  EXPECT_EQ(pixel_at(swapchain_double().last_upload, 640, 5, 5), 0xC0401000u);
  ASSERT_EQ(presenter_retire(p, &block), 0);
  ASSERT_TRUE(source.give_back(key));
}

// ---- colour table ----

void identity(uint8_t* t) {
  for (int i = 0; i < 768; i++) t[i] = (uint8_t)i;
}

TEST_F(Presenting, ATableSetBeforeAnyFrameBindsAtOnce) {
  ASSERT_EQ(create(presenter_config()), 0);
  uint8_t table[768];
  identity(table);
  uint32_t out = 9;
  ASSERT_EQ(presenter_set_colour_table(p, table, 0, &out), 0);
  EXPECT_EQ(out, 1u);  // the identity is in force without a table
  table[5] = 200;
  ASSERT_EQ(presenter_set_colour_table(p, table, 0, &out), 0);
  EXPECT_EQ(out, 0u);
  ASSERT_EQ(presenter_set_colour_table(p, table, 1, &out), 0);
  EXPECT_EQ(out, 1u);
  ASSERT_EQ(presenter_set_colour_table(p, table, 0, &out), 0);
  EXPECT_EQ(out, 1u);
  PresentCompletion block = {};
  RequestTicket key;
  ASSERT_EQ(present_frame(&block, &key), 0);
  EXPECT_EQ(block.generation, 1u);
  EXPECT_FALSE(swapchain_double().last_table_null);
  EXPECT_EQ(swapchain_double().last_table[5], 200);
  // Unretired: a change would have to present again.
  EXPECT_EQ(presenter_set_colour_table(p, table, 1, &out), PRESENTER_BUSY);
  ASSERT_EQ(presenter_retire(p, &block), 0);
  ASSERT_TRUE(source.give_back(key));
  // Retired and displayed: the frame is shown again with the new table.
  table[5] = 100;
  ASSERT_EQ(presenter_set_colour_table(p, table, 1, &out), 0);
  EXPECT_EQ(out, 1u);
  EXPECT_EQ(swapchain_double().calls[SD_REPRESENT], 1u);
  EXPECT_EQ(swapchain_double().last_table[5], 100);
  EXPECT_EQ(p->last->completion.generation, 2u);
  uint32_t busy = 7;
  EXPECT_EQ(presenter_redraw_busy(p, &busy), 0);
  EXPECT_EQ(busy, 0u);
  EXPECT_EQ(presenter_colour_table_result(p, table, &out), PRESENTER_NOTHING);
}

TEST_F(Presenting, AFailedRepresentKeepsTheOldTable) {
  ASSERT_EQ(create(presenter_config()), 0);
  PresentCompletion block = {};
  RequestTicket key;
  ASSERT_EQ(present_image(0x10203040u, &block, &key), 0);
  ASSERT_EQ(presenter_retire(p, &block), 0);
  ASSERT_TRUE(source.give_back(key));
  uint8_t table[768];
  identity(table);
  table[0x40] = 0x41;
  uint32_t out = 0;
  swapchain_double_fail(SD_UPLOAD, 5);
  EXPECT_EQ(presenter_set_colour_table(p, table, 1, &out), PRESENTER_DEVICE);
  EXPECT_EQ(p->table_window, 0u);
  EXPECT_EQ(p->table_generation, 0u);
  // A read-back that differs from what was uploaded is a render failure.
  swapchain_double().corrupt_readback = 1;
  EXPECT_EQ(presenter_set_colour_table(p, table, 1, &out), PRESENTER_RENDER_CORE);
  PresenterStatus st;
  ASSERT_EQ(presenter_status_copy(p, &st), 0);
  EXPECT_EQ(st.stage, PRESENTER_STAGE_PRESENT_LATE);
  swapchain_double().corrupt_readback = 0;
  ASSERT_EQ(presenter_set_colour_table(p, table, 1, &out), 0);
  EXPECT_EQ(pixel_at(swapchain_double().last_upload, 640, 0, 0), 0x10203041u);
}

// ---- creation and teardown ----

TEST_F(Presenting, ARequestedSizeThatDoesNotFitUsesTheFallback) {
  PresenterConfig c = presenter_config(PRESENTER_FLAG_WINDOW, 1920, 1080);
  c.output_byte_limit = 1280 * 960 * 4;
  c.fallback_width = 1280;
  c.fallback_height = 960;
  ASSERT_EQ(create(c), 0);
  EXPECT_EQ(status.code, PRESENTER_RANGE);
  EXPECT_EQ(status.stage, PRESENTER_STAGE_WINDOW);
  EXPECT_EQ(stats().output_width, 1280u);
  EXPECT_EQ(window_fake().creates, 1);
  ASSERT_EQ(presenter_destroy(&p), 0);

  // Without a fallback the size is refused before anything opens.
  c.fallback_width = c.fallback_height = 0;
  EXPECT_EQ(create(c), PRESENTER_RANGE);
  EXPECT_EQ(p, nullptr);
}

TEST_F(Presenting, AWindowThatFailsToOpenIsRetriedAtTheFallbackSize) {
  PresenterConfig c = presenter_config(PRESENTER_FLAG_WINDOW, 800, 600);
  c.fallback_width = 640;
  c.fallback_height = 480;
  window_fake().create_fails = 1;
  ASSERT_EQ(create(c), 0);
  EXPECT_EQ(status.code, PRESENTER_WINDOW_SYSTEM);  // the first attempt's failure is kept
  EXPECT_STREQ(status.sdl_text, "scripted window failure");
  EXPECT_EQ(stats().window_ready, 1u);
  EXPECT_EQ(stats().output_width, 640u);
  ASSERT_EQ(presenter_destroy(&p), 0);

  // Both attempts fail: the presenter stays, failed, with the second failure noted.
  window_fake().create_fails = 2;
  EXPECT_EQ(create(c), PRESENTER_WINDOW_SYSTEM);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(status.apply_code, PRESENTER_WINDOW_SYSTEM);
  EXPECT_EQ(stats().failed, 1u);
}

TEST_F(Presenting, OnlyTheSupportedDriversOpenAWindow) {
  struct Case {
    const char* driver;
    bool offered;
    int expected;
#if defined(_WIN32)
  } cases[] = {{"windows", true, 0}, {"x11", true, 15}, {"wayland", true, 15}, {"dummy", true, 15}};
#else
  } cases[] = {{"x11", true, 0}, {"wayland", true, 0}, {"wayland", false, 15}, {"dummy", true, 15}, {"windows", true, 15}};
#endif
  const std::vector<std::string> own = {kTestWindowDriver};
  for (const Case& c : cases) {
    window_fake().driver = c.driver;
    window_fake().offered = c.offered ? std::vector<std::string>{kTestWindowDriver, c.driver} : own;
    EXPECT_EQ(create(presenter_config()), c.expected) << c.driver;
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(stats().failed, c.expected != 0 ? 1u : 0u);
    ASSERT_EQ(presenter_destroy(&p), 0);
  }
}

TEST_F(Presenting, WindowProblemsAtOpenAreStatusWritesOfStageOne) {
  struct Case {
    void (*edit)(WindowFakeState*);
    uint32_t code;
  } cases[] = {
      {[](WindowFakeState* s) { s->init_fails = 1; }, 13},
      {[](WindowFakeState* s) { s->size_skew = 2; }, 15},
      {[](WindowFakeState* s) { s->flags_clear = WINDOW_FLAG_RESIZABLE; }, 3},
      {[](WindowFakeState* s) { s->drawable_override_w = 9000; }, 3},
      {[](WindowFakeState* s) { s->display_read_fails = 1; }, 13},
  };
  for (const Case& c : cases) {
    WindowFakeState saved = window_fake();
    c.edit(&window_fake());
    EXPECT_EQ(create(presenter_config()), (int)c.code);
    EXPECT_EQ(status.code, c.code);
    EXPECT_EQ(status.stage, PRESENTER_STAGE_WINDOW);
    ASSERT_EQ(presenter_destroy(&p), 0);
    int inits = window_fake().inits, quits = window_fake().quits;
    window_fake() = saved;
    window_fake().inits = inits;
    window_fake().quits = quits;
  }
  swapchain_double_fail(SD_OPEN, 16);
  EXPECT_EQ(create(presenter_config()), PRESENTER_RENDER_CORE);
  EXPECT_EQ(status.stage, PRESENTER_STAGE_WINDOW);
}

TEST_F(Presenting, DestroyWaitsForTheHolderThenClosesEverything) {
  ASSERT_EQ(create(presenter_config()), 0);
  for (int i = 0; i < 2; i++) {
    PresentCompletion block = {};
    RequestTicket key;
    ASSERT_EQ(present_frame(&block, &key), 0);
    ASSERT_EQ(presenter_retire(p, &block), 0);
    ASSERT_TRUE(source.give_back(key));
  }
  EXPECT_EQ(stats().holder_resources, 0u);  // the retire freed the frame before
  EXPECT_NE(presenter_device_handle(p), nullptr);
  swapchain_double_fail(SD_PACKET_RELEASE, SWAPCHAIN_BUSY);
  EXPECT_EQ(presenter_destroy(&p), PRESENTER_BUSY);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(stats().holder_resources, 3u);  // the last frame's packets, still in use
  EXPECT_EQ(stats().failed, 1u);
  uint32_t closes = swapchain_double().calls[SD_CLOSE];
  EXPECT_EQ(closes, 0u);
  ASSERT_EQ(presenter_destroy(&p), 0);
  EXPECT_EQ(p, nullptr);
  SwapchainDoubleState& sd = swapchain_double();
  EXPECT_EQ(sd.calls[SD_CLOSE], 1u);
  EXPECT_EQ(sd.calls[SD_DEVICE_CLOSE], 1u);
  EXPECT_EQ(sd.calls[SD_INSTANCE_CLOSE], 1u);
  EXPECT_EQ(sd.packets_live, 0u);
  EXPECT_EQ(window_fake().destroys, 1);
}

TEST_F(Presenting, RefusedCallsLeaveThePresenterAsItWas) {
  ASSERT_EQ(create(presenter_config()), 0);
  PresenterStatus* inside = &p->status;
  EXPECT_EQ(presenter_status_copy(p, inside), PRESENTER_BAD_ARGUMENT);
  EXPECT_EQ(presenter_stats(p, (PresenterStats*)&p->config), PRESENTER_BAD_ARGUMENT);
  {
    PresentCompletion held = {};
    RequestTicket frame_key;
    ASSERT_EQ(present_frame(&held, &frame_key), 0);
    EXPECT_EQ(presenter_stats(p, (PresenterStats*)&p->last->completion), PRESENTER_BAD_ARGUMENT);
    ASSERT_EQ(presenter_retire(p, &held), 0);
    ASSERT_TRUE(source.give_back(frame_key));
  }
  EXPECT_EQ(presenter_set_paused(p, 2), PRESENTER_BAD_ARGUMENT);
  PresentCompletion block = {};
  RequestTicket key = {};
  EXPECT_EQ(presenter_submit_frame(p, source.executor(), &key, (PresentCompletion*)&p->holder),
            PRESENTER_BAD_ARGUMENT);
  EXPECT_EQ(presenter_submit_frame(p, nullptr, &key, &block), PRESENTER_BAD_ARGUMENT);
  EXPECT_EQ(presenter_submit_image(p, source.executor(), nullptr, &block), PRESENTER_BAD_ARGUMENT);
  PresenterStatus st;
  ASSERT_EQ(presenter_status_copy(p, &st), 0);
  EXPECT_EQ(st.code, PRESENTER_BAD_ARGUMENT);  // the image path writes its own refusals
  EXPECT_EQ(st.stage, PRESENTER_STAGE_SUBMISSION);
  platform_mutex_lock(&p->mutex);
  EXPECT_EQ(presenter_retry(p), PRESENTER_BUSY);
  EXPECT_EQ(presenter_flush(p), ZARN_EAGAIN);
  platform_mutex_unlock(&p->mutex);
  int off_thread = -1;
  std::thread other([&] { off_thread = presenter_abandon(p); });
  other.join();
  EXPECT_EQ(off_thread, PRESENTER_WRONG_THREAD);
  Presenter* wrong_slot = p;
  EXPECT_EQ(presenter_destroy(&wrong_slot), PRESENTER_MISMATCH);
  EXPECT_EQ(presenter_retry(p), PRESENTER_NOTHING);
  PresenterStats s = stats();
  EXPECT_EQ(s.pending + s.unretired + s.failed + s.paused, 0u);
  Presenter* occupied = p;
  PresenterConfig c = presenter_config();
  EXPECT_EQ(presenter_create(&occupied, &c, nullptr), PRESENTER_BAD_ARGUMENT);
  c.version = 1;
  Presenter* fresh = nullptr;
  EXPECT_EQ(presenter_create(&fresh, &c, nullptr), PRESENTER_UNSUPPORTED);
  c = presenter_config();
  c.output_byte_limit = 0;
  EXPECT_EQ(presenter_create(&fresh, &c, nullptr), PRESENTER_RANGE);
  EXPECT_EQ(fresh, nullptr);
}

TEST_F(Presenting, PauseStopsSubmissionsAndWaitsForTheLastFrame) {
  ASSERT_EQ(create(presenter_config()), 0);
  PresentCompletion block = {};
  RequestTicket key;
  ASSERT_EQ(present_frame(&block, &key), 0);
  EXPECT_EQ(presenter_set_paused(p, 1), PRESENTER_BUSY);
  ASSERT_EQ(presenter_retire(p, &block), 0);
  ASSERT_TRUE(source.give_back(key));
  ASSERT_EQ(presenter_set_paused(p, 1), 0);
  EXPECT_EQ(presenter_set_paused(p, 1), 0);
  EXPECT_EQ(stats().paused, 1u);
  ASSERT_TRUE(source.frame(&key));
  EXPECT_EQ(presenter_submit_frame(p, source.executor(), &key, &block), PRESENTER_PAUSED);
  ASSERT_EQ(presenter_set_paused(p, 0), 0);
  ASSERT_EQ(presenter_submit_frame(p, source.executor(), &key, &block), 0);
  ASSERT_EQ(presenter_retire(p, &block), 0);
  ASSERT_TRUE(source.give_back(key));
}

TEST_F(Presenting, FlushLetsGoOfTheLastFrame) {
  ASSERT_EQ(create(presenter_config()), 0);
  PresentCompletion block = {};
  RequestTicket key;
  ASSERT_EQ(present_frame(&block, &key), 0);
  EXPECT_EQ(presenter_flush(p), ZARN_EAGAIN);  // not retired yet
  // The window host's release asks the same in presenter codes: busy, not a failure.
  EXPECT_EQ(presenter_release_render_resources(p), (int)PRESENTER_BUSY);
  ASSERT_EQ(presenter_retire(p, &block), 0);
  ASSERT_TRUE(source.give_back(key));
  ASSERT_EQ(presenter_flush(p), 0);
  EXPECT_EQ(p->last, nullptr);
  EXPECT_EQ(stats().holder_resources, 0u);
  EXPECT_EQ(swapchain_double().packets_live, 0u);
}

TEST_F(Presenting, AWindowThatWentAwayIsNotPresentedInto) {
  ASSERT_EQ(create(presenter_config()), 0);
  window_fake_find(p->window->id)->alive = 0;
  PresentCompletion block = {};
  RequestTicket key;
  EXPECT_EQ(present_frame(&block, &key), PRESENTER_WINDOW_SYSTEM);
  EXPECT_EQ(swapchain_double().calls[SD_PRESENT], 0u);
  ASSERT_EQ(presenter_abandon(p), 0);
  ASSERT_TRUE(source.give_back(key));
  uint8_t table[768];
  identity(table);
  uint32_t out = 0;
  EXPECT_EQ(presenter_set_colour_table(p, table, 1, &out), PRESENTER_WINDOW_UNUSABLE);
}

TEST_F(Presenting, TheScaledFrameSizeChangesOnlyWhileIdle) {
  ASSERT_EQ(create(presenter_config(PRESENTER_FLAG_WINDOW | PRESENTER_FLAG_SCALE_POINT, 1920, 1080)), 0);
  p->config.image_byte_limit = 1280 * 960 * 4;
  struct Case {
    uint32_t w, h, scale, style;
    int expected;
  } cases[] = {
      {640, 480, 1, 1, 0},   {700, 480, 1, 1, ZARN_ERANGE}, {640, 480, 2, 2, ZARN_ERANGE},
      {640, 480, 1, 2, 0},   {640, 480, 1, 3, ZARN_ERANGE}, {641, 480, 2, 1, ZARN_ERANGE},
      {1280, 800, 2, 1, 0},  {1920, 1080, 1, 1, ZARN_ERANGE},  // above the image byte limit
      {1280, 720, 1, 4, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(presenter_set_logical_size(p, c.w, c.h, c.scale, c.style), c.expected) << c.w << "x" << c.h;
  }
  EXPECT_EQ(p->config.logical_width, 1280u);
  EXPECT_EQ(p->scale_style, 4u);
  EXPECT_EQ(p->video.prefs.antialiasing, 5u);
  EXPECT_EQ(p->video.prefs.aspect, 2u);
  ASSERT_EQ(presenter_set_output_size(p, 640, 480, 1, 1), 0);
  EXPECT_EQ(p->video.prefs.render_width, 640u);
  PresentCompletion block = {};
  RequestTicket key;
  ASSERT_EQ(present_frame(&block, &key), 0);
  EXPECT_EQ(presenter_set_logical_size(p, 640, 480, 1, 1), ZARN_EAGAIN);
  ASSERT_EQ(presenter_retire(p, &block), 0);
  ASSERT_TRUE(source.give_back(key));
  EXPECT_EQ(presenter_set_logical_size(p, 640, 480, 1, 1), ZARN_EAGAIN);  // the last frame is kept
  ASSERT_EQ(presenter_flush(p), 0);
  EXPECT_EQ(presenter_set_logical_size(p, 640, 480, 1, 1), 0);
  ASSERT_EQ(presenter_destroy(&p), 0);
  ASSERT_EQ(create(presenter_config()), 0);
  EXPECT_EQ(presenter_set_logical_size(p, 640, 480, 1, 1), ZARN_ERANGE);  // not a scaled mode
}

TEST_F(Presenting, TheVideoStateReportsTheWindowAndTheLastFrame) {
  ASSERT_EQ(create(presenter_config(PRESENTER_FLAG_WINDOW, 800, 600)), 0);
  VideoStateReport v;
  ASSERT_EQ(presenter_query_video(p, &v), 0);
  EXPECT_EQ(v.prefs.mode, 0u);
  EXPECT_EQ(v.prefs.width, 800u);
  EXPECT_EQ(v.prefs.window_x, 100);
  EXPECT_EQ(v.prefs.window_positioned, 1u);
  EXPECT_EQ(v.prefs.hash, display_name_hash("Scripted display"));
  EXPECT_STREQ(v.prefs.name, "Scripted display");
  EXPECT_EQ(v.prefs.bounds_width, 1920u);
  EXPECT_EQ(v.prefs.brightness, 100u);
  EXPECT_EQ(v.desktop_refresh, 60u);
  EXPECT_EQ(v.drawable_width, 800u);
  EXPECT_EQ(v.settled, 0u);
  FakeWindow* w = window_fake_find(p->window->id);
  w->flags |= WINDOW_FLAG_FULLSCREEN_DESKTOP;
  ASSERT_EQ(presenter_query_video(p, &v), 0);
  EXPECT_EQ(v.prefs.mode, 1u);
  EXPECT_EQ(v.prefs.width, 1920u);
  EXPECT_EQ(v.prefs.window_width, 800u);  // the last windowed placement
  w->flags = (w->flags & ~WINDOW_FLAG_FULLSCREEN_DESKTOP) | WINDOW_FLAG_MINIMIZED;
  ASSERT_EQ(presenter_query_video(p, &v), 0);
  EXPECT_EQ(v.minimized, 1u);
  EXPECT_EQ(presenter_query_video(p, (VideoStateReport*)&p->video), ZARN_EINVAL);
  EXPECT_EQ(presenter_query_video(nullptr, &v), ZARN_EINVAL);
}

}  // namespace
