// The engine host's title host and producer tables over the real title host, on the real
// window session with the render core and swapchain doubles.
#include <gtest/gtest.h>
#include <string.h>

#include <functional>

#include "enginehost/engine/engine_neighbours.h"
#include "enginehost/session/host_session.h"
#include "enginehost/title/title_host.h"
#include "enginehost/title/title_producer.h"
#include "host/entry/engine_host_config.h"
#include "host/runtime/host_thread.h"
#include "tests/support/present_doubles.h"
#include "tests/support/render_core_double.h"
#include "tests/support/session_rig.h"
#include "tests/support/thread_runner.h"
#include "tests/support/title_drive.h"

namespace {

struct RealTitleOps : ::testing::Test {
  PlainWindowScope windows;
  SwapchainDoubleScope swapchain;
  RenderDoubleScope render;
  HostSessionConfig session = session_config(2, 8);
  TitleHostOps ops = engine_title_ops_real(&session);
  const TitleProducerOps* producer_ops = engine_producer_ops_real();
  EngineHostConfig config;
  TitleHost* title = nullptr;
  ThreadRunner engine;
  uint32_t confirmed = 0;

  void SetUp() override {
    ASSERT_EQ(host_thread_claim(), 1);
    memset(&config, 0, sizeof config);
    VideoPreferences prefs = {};
    prefs.window_width = 640;
    prefs.window_height = 480;
    prefs.frame_limit = 75;
    host_config_fill_defaults(&config, &prefs, 0);
  }

  void pass() {
    uint64_t count = 0;
    ops.title_host_change_count(ops.context, title, &count);
    TitlePumpReport report;
    ops.title_host_pump(ops.context, title, &report);
    if (report.present_awaited && ops.title_host_present_confirm(ops.context, title, &report.ticket).code == TITLE_OK) {
      confirmed++;
    }
    ops.title_host_wait_change(ops.context, title, count);
  }

  bool drive(std::function<void()> fn) { return title_drive(engine, [this] { pass(); }, std::move(fn)); }
  TitleStatus frame(std::function<TitleStatus(TitleFrameRecord*)> begin, TitleProducer* p, TitleFrameRecord* r) {
    return title_drive_frame(engine, [this] { pass(); }, p, begin, r);
  }
};

TEST_F(RealTitleOps, RecordsRefusedBeforeAnySessionIsMade) {
  struct Case {
    uint32_t version, wait;
    uint32_t code;
  } cases[] = {{1, 60001, TITLE_BAD_ARGUMENT}, {2, 50, TITLE_BAD_ARGUMENT}};
  for (const Case& c : cases) {
    config.render.title.version = c.version;
    config.render.title.request_wait_ms = c.wait;
    TitleStatus s = ops.title_host_create(ops.context, &title, &config.render, 1);
    EXPECT_EQ(s.code, c.code) << c.version << " " << c.wait;
    EXPECT_EQ(title, nullptr);
  }
  EXPECT_EQ(ops.title_host_create(ops.context, &title, nullptr, 1).code, TITLE_BAD_ARGUMENT);
}

TEST_F(RealTitleOps, TitleHostFromTheRecordsRunsAProducerToTheEnd) {
  TitleStatus s = ops.title_host_create(ops.context, &title, &config.render, 1);
  ASSERT_EQ(s.code, TITLE_OK) << s.session.kind;
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(title->config.request_wait_ms, config.render.title.request_wait_ms);
  EXPECT_EQ(title->refresh_rate, 75u);  // the frame limit, both switches around it being on
  ASSERT_EQ(ops.title_host_engage(ops.context, title).code, TITLE_OK);
  TitleHostInfo info = {};
  ASSERT_EQ(ops.title_host_info(ops.context, title, &info).code, TITLE_OK);
  EXPECT_NE(info.window_id, 0u);
  VideoSettingsHost video = {};
  ASSERT_EQ(ops.title_host_video_host(ops.context, title, &video), 0);
  {
    // The controller follows the window through the title host's callbacks.
    const VideoSettingsOps* v = engine_video_ops_real();
    VideoSettings* settings = nullptr;
    ASSERT_EQ(v->video_settings_create(v->context, &settings, &video), 0);
    EXPECT_EQ(v->video_settings_tick(v->context, settings), 0);
    VideoSettingsSnapshot snap;
    ASSERT_EQ(video_settings_snapshot(settings, &snap), 0);
    EXPECT_EQ(snap.state, (uint32_t)VIDEO_SETTINGS_IDLE);
    EXPECT_EQ(snap.displays_error, 0u);
    // A new render size waits for a renderer to park, and nothing else changes meanwhile.
    VideoPreferences bigger = snap.observed;
    bigger.render_width = snap.observed.render_width == 1600 ? 1280 : 1600;
    bigger.render_height = bigger.render_width * 3 / 4;
    bigger.aspect = 0;
    uint32_t unchanged = 9;
    EXPECT_EQ(video.apply(video.data, &bigger, &unchanged), 11);
    EXPECT_EQ(unchanged, 0u);
    EXPECT_EQ(title->apply_gate, 0u);
    EXPECT_EQ(video.release_apply_gate(video.data), 0);
    EXPECT_EQ(title->apply_request, 0u);
    EXPECT_EQ(v->video_settings_stop(v->context, settings), 0);
    EXPECT_EQ(v->video_settings_destroy(v->context, &settings), 0);
  }

  TitleProducer* producer = nullptr;
  ASSERT_TRUE(engine.run([&] { s = producer_ops->title_producer_open(producer_ops->context, title, &producer); }));
  ASSERT_EQ(s.code, TITLE_OK);
  int active = -2, foreign = producer_ops->title_producer_frame_active(producer_ops->context, producer);
  ASSERT_TRUE(engine.run([&] { active = producer_ops->title_producer_frame_active(producer_ops->context, producer); }));
  EXPECT_EQ(active, 0);
  EXPECT_EQ(foreign, -1);  // only the engine thread asks
  TargetSpec spec = {640, 480, 37, 130, 1};
  TitleFrameRecord record = {};
  s = frame([&](TitleFrameRecord* r) { return title_producer_frame_open(producer, &spec, r); }, producer, &record);
  ASSERT_EQ(s.code, TITLE_OK);
  s = frame([&](TitleFrameRecord* r) { return title_producer_frame_draw(producer, 0, r); }, producer, &record);
  ASSERT_EQ(s.code, TITLE_OK) << s.frame_result;
  EXPECT_EQ(record.present_acknowledged, 1u);
  EXPECT_EQ(confirmed, 1u);
  s = frame([&](TitleFrameRecord* r) { return title_producer_frame_close(producer, r); }, producer, &record);
  ASSERT_EQ(s.code, TITLE_OK) << s.frame_result;
  // A producer still open keeps the title host.
  EXPECT_NE(ops.title_host_destroy(ops.context, &title).code, TITLE_OK);
  ASSERT_NE(title, nullptr);
  ASSERT_TRUE(engine.run([&] { s = producer_ops->title_producer_close(producer_ops->context, &producer); }));
  EXPECT_EQ(s.producer_closed, 1u);

  EXPECT_EQ(ops.title_host_close(ops.context, title).code, TITLE_OK);
  EXPECT_EQ(title->closing, 1u);
  for (int i = 0; i < 16 && ops.title_host_seal(ops.context, title, 2).code != TITLE_OK; i++) pass();
  for (int i = 0; i < 16 && title; i++) {
    pass();
    s = ops.title_host_destroy(ops.context, &title);
  }
  EXPECT_EQ(title, nullptr) << s.code;
  RenderDoubleLive live = render_double_live();
  EXPECT_EQ(live.cores + live.targets + live.frames, 0u);
}

}  // namespace
