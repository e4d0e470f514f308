// The title host over the real window session: its executor on the render core double and
// its presenter on the swapchain double.
#include <gtest/gtest.h>
#include <string.h>

#include <functional>

#include "enginehost/session/host_session.h"
#include "enginehost/title/title_host.h"
#include "enginehost/title/title_producer.h"
#include "host/runtime/host_thread.h"
#include "tests/support/present_doubles.h"
#include "tests/support/render_core_double.h"
#include "tests/support/session_rig.h"
#include "tests/support/thread_runner.h"
#include "tests/support/title_drive.h"

namespace {

// Takes a title host and its producer through one lifetime: create, engage, open, draw, resize,
// execute, close, seal, destroy. Producer calls go through the engine runner, while pass() does
// the host's side of the work. Frames and commands are driven with pass() alongside them; opening
// and closing the producer are run without it. SetUp claims the host thread before the first title
// host call.
struct RealSession : ::testing::Test {
  PlainWindowScope windows;
  SwapchainDoubleScope swapchain;
  RenderDoubleScope render;
  HostSessionConfig session = session_config(2, 8);
  TitleHost* title = nullptr;
  TitleProducer* producer = nullptr;
  ThreadRunner engine;
  uint32_t confirmed = 0;

  void SetUp() override { ASSERT_EQ(host_thread_claim(), 1); }

  // One pass as the engine host's main loop makes it.
  void pass() {
    uint64_t count = 0;
    // Read before the pump, so a change that lands during the pump or the confirm already differs
    // from this count when the wait below compares it.
    title_host_change_count(title, &count);
    TitlePumpReport report;
    title_host_pump(title, &report);
    if (report.present_awaited) {
      TitleStatus cs = title_host_present_confirm(title, &report.ticket);
      // Counts only confirmations that succeed, which lets the test match them against the number
      // of draws.
      if (cs.code == TITLE_OK) {
        confirmed++;
      }
    }
    title_host_wait_change(title, count);
  }

  bool drive(std::function<void()> fn) { return title_drive(engine, [this] { pass(); }, std::move(fn)); }
};

TEST_F(RealSession, FramesAndCommandsFromOpenToClose) {
  TitleHostConfig c;
  memset(&c, 0, sizeof c);
  c.version = 1;
  c.request_wait_ms = 50;
  c.session_config = &session;
  TitleStatus st = title_host_create(&title, &c, 1);
  ASSERT_EQ(st.code, TITLE_OK) << st.session.kind;
  ASSERT_EQ(title_host_engage(title).code, TITLE_OK);
  ASSERT_TRUE(engine.run([&] { st = title_producer_open(title, &producer); }));
  ASSERT_EQ(st.code, TITLE_OK) << st.queue_code;

  auto run_frame = [&](std::function<TitleStatus(TitleFrameRecord*)> begin, TitleFrameRecord* r) {
    return title_drive_frame(engine, [this] { pass(); }, producer, begin, r);
  };
  TitleFrameRecord r = {};
  TargetSpec spec = {640, 480, 37, 130, 1};
  st = run_frame([&](TitleFrameRecord* o) { return title_producer_frame_open(producer, &spec, o); }, &r);
  ASSERT_EQ(st.code, TITLE_OK);
  ASSERT_NE(producer->core_id, 0u);
  for (uint32_t i = 0; i < 4; i++) {
    st = run_frame([&](TitleFrameRecord* o) { return title_producer_frame_draw(producer, 0, o); }, &r);
    ASSERT_EQ(st.code, TITLE_OK) << i << " frame_result=" << st.frame_result;
    EXPECT_EQ(r.present_acknowledged, 1u);
    // Parity flips with each draw, starting from 0: the four draws give 0, 1, 0, 1.
    EXPECT_EQ(r.parity, i % 2);
  }
  // One confirmation per draw; the frame that opened the core added none.
  EXPECT_EQ(confirmed, 4u);
  uint64_t old_target = producer->target_id;
  // The same spec is passed again, yet the target gets a new id and parity restarts at 0.
  st = run_frame([&](TitleFrameRecord* o) { return title_producer_frame_resize(producer, &spec, o); }, &r);
  ASSERT_EQ(st.code, TITLE_OK) << st.frame_result;
  EXPECT_NE(producer->target_id, old_target);
  EXPECT_EQ(producer->parity, 0u);
  st = run_frame([&](TitleFrameRecord* o) { return title_producer_frame_draw(producer, 0, o); }, &r);
  ASSERT_EQ(st.code, TITLE_OK);
  RenderCommand command = {11, 0, nullptr, nullptr, {}};
  ASSERT_TRUE(drive([&] { st = title_producer_execute(producer, &command); }));
  EXPECT_EQ(st.code, TITLE_OK);
  EXPECT_EQ(render_double_last_command(), 11);

  st = run_frame([&](TitleFrameRecord* o) { return title_producer_frame_close(producer, o); }, &r);
  ASSERT_EQ(st.code, TITLE_OK) << st.frame_result;
  ASSERT_TRUE(engine.run([&] { st = title_producer_close(&producer); }));
  EXPECT_EQ(st.producer_closed, 1u);

  EXPECT_EQ(title_host_close(title).code, TITLE_OK);
  // Sealing may take several passes; the bound of 16 keeps a host that never settles from hanging
  // the test.
  for (int i = 0; i < 16 && title_host_seal(title, 2).code != TITLE_OK; i++) pass();
  // Destroy clears title once it succeeds, and the condition then ends the loop before pass()
  // could use a null host.
  for (int i = 0; i < 16 && title; i++) {
    pass();
    st = title_host_destroy(&title);
  }
  EXPECT_EQ(title, nullptr) << st.code << " " << st.session.kind;
  RenderDoubleLive live = render_double_live();
  EXPECT_EQ(live.cores + live.targets + live.frames, 0u);
}

}  // namespace
