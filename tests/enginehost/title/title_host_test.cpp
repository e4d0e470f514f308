/*
 * Drives a title host and its producer from two threads: the test's thread owns the host and runs
 * its passes, and the engine runner makes the producer's calls. Commands travel through the host's
 * area and frames as requests on the executor's channel, so a producer call that waits ends when
 * the host passes, closes or runs out of time. Such calls are started on the engine while the test
 * passes; calls refused at once are just run. The video tests replace the session's operations
 * with scripts and repeat an apply until it stops answering ZARN_EAGAIN. A producer has to be
 * closed before its host can be destroyed.
 */
#include <stdlib.h>

#include <functional>
#include <utility>
#include <vector>

#include "enginehost/executor/render_handle.h"
#include "enginehost/title/title_video.h"
#include "host/common/status.h"
#include "tests/support/title_fixture.h"
#include "tests/support/stderr_capture.h"
#include "tests/support/test_env.h"

namespace {

// Goes through the stages in the order they need: open frame, drawing, commands, resize, close
// frame, producer, host. The refusals on the way show what blocks the next stage.
TEST_F(TitleFixture, WholeRendererLifeThroughTheHost) {
  create();
  open_producer();
  open_frame();
  EXPECT_NE(producer->core_id, 0u);
  EXPECT_NE(producer->target_id, 0u);

  // Drawing frames alternate the colour image; every present is confirmed.
  uint32_t parities[3] = {};
  // The record carries the parity the frame was drawn with, so three frames read 0, 1, 0.
  for (uint32_t i = 0; i < 3; i++) {
    TitleFrameRecord r = {};
    st = frame([&](TitleFrameRecord* o) { return title_producer_frame_draw(producer, 0, o); }, &r);
    ASSERT_EQ(st.code, TITLE_OK) << i;
    EXPECT_EQ(r.finished, 1u);
    EXPECT_EQ(r.present_acknowledged, 1u);
    EXPECT_EQ(r.result_count, 1u);
    parities[i] = r.parity;
  }
  EXPECT_EQ(parities[0], 0u);
  EXPECT_EQ(parities[1], 1u);
  EXPECT_EQ(parities[2], 0u);
  EXPECT_EQ(session.presents, 3u);

  // Commands keep the live references: a texture made, then released.
  void* texture = nullptr;
  // Kind 0 makes a texture and puts it where the third field points; kind 3 below releases it
  // through the same pointer. live_references goes from 0 to 1 and back to 0.
  RenderCommand make = {0, 0, &texture, nullptr, {}};
  ASSERT_TRUE(drive([&] { st = title_producer_execute(producer, &make); }));
  EXPECT_EQ(st.code, TITLE_OK);
  EXPECT_EQ(make.result, 0);
  EXPECT_EQ(title->live_references, 1u);
  TitleFrameRecord r = {};
  // Run without passes, because the refusal comes before anything is posted to the host.
  EXPECT_TRUE(engine.run([&] { st = title_producer_frame_close(producer, &r); }));
  EXPECT_EQ(st.code, TITLE_NOT_NOW);  // a live reference blocks the close frame
  RenderCommand release = {3, 0, &texture, nullptr, {}};
  ASSERT_TRUE(drive([&] { st = title_producer_execute(producer, &release); }));
  EXPECT_EQ(st.code, TITLE_OK);
  EXPECT_EQ(title->live_references, 0u);

  // A resize starts again at parity 0 with a new target.
  TitleFrameRecord d = {};
  st = frame([&](TitleFrameRecord* o) { return title_producer_frame_draw(producer, 0, o); }, &d);
  ASSERT_EQ(st.code, TITLE_OK);
  // This field is the parity of the next frame, not of the last. The first three frames used 0, 1,
  // 0; the fourth uses 1 and leaves 0, the fifth uses 0 and leaves 1. It has to be 1 here for the
  // reset by the resize to show.
  EXPECT_EQ(producer->parity, 0u);
  st = frame([&](TitleFrameRecord* o) { return title_producer_frame_draw(producer, 0, o); }, &d);
  ASSERT_EQ(producer->parity, 1u);
  uint64_t old_target = producer->target_id;
  TargetSpec big = spec(800, 600);
  st = frame([&](TitleFrameRecord* o) { return title_producer_frame_resize(producer, &big, o); }, &r);
  ASSERT_EQ(st.code, TITLE_OK);
  // A resize frame gathers two results where a drawing frame gathers one.
  EXPECT_EQ(r.result_count, 2u);
  EXPECT_NE(producer->target_id, 0u);
  EXPECT_NE(producer->target_id, old_target);
  EXPECT_EQ(producer->parity, 0u);

  // Destroying with the producer open is refused.
  EXPECT_EQ(title_host_destroy(&title).code, TITLE_NOT_NOW);

  st = frame([&](TitleFrameRecord* o) { return title_producer_frame_close(producer, o); }, &r);
  ASSERT_EQ(st.code, TITLE_OK);
  EXPECT_EQ(producer->core_id, 0u);
  EXPECT_EQ(producer->target_id, 0u);
  // The close frame has already cleared core and target. Closing the producer then takes the
  // pointer away, and with it what kept the host from being destroyed.
  ASSERT_TRUE(engine.run([&] { st = title_producer_close(&producer); }));
  EXPECT_EQ(st.producer_closed, 1u);
  EXPECT_EQ(producer, nullptr);
  // The destroy may be refused for a few passes while the host still settles requests. It sets
  // title to null when it succeeds, and eight tries are the limit.
  for (int i = 0; i < 8 && title; i++) {
    pass();
    st = title_host_destroy(&title);
  }
  EXPECT_EQ(title, nullptr);
  EXPECT_EQ(render_double_live().cores, 0u);
}

TEST_F(TitleFixture, ConfigurationAndCreation) {
  // One row for each limit: the version, the wait time in milliseconds, the mode passed to create,
  // and the code expected.
  struct Case {
    uint32_t version;
    uint32_t wait;
    uint32_t mode;
    uint32_t code;
  } cases[] = {
      {1, 60001, 1, TITLE_BAD_ARGUMENT}, {1, 0xFFFFFFFFu, 1, TITLE_OK}, {1, 60000, 1, TITLE_OK},
      {1, 0, 1, TITLE_OK},               {2, 50, 1, TITLE_BAD_ARGUMENT}, {1, 50, 2, TITLE_BAD_ARGUMENT},
  };
  for (const Case& c : cases) {
    TitleHostConfig cfg = title_config(&session, c.wait);
    cfg.version = c.version;
    TitleHost* t = nullptr;
    EXPECT_EQ(title_host_create(&t, &cfg, c.mode).code, c.code) << c.wait;
    // No producer was opened on this host, so one destroy is enough.
    if (t) {
      EXPECT_EQ(title_host_destroy(&t).code, TITLE_OK);
    }
    EXPECT_EQ(t, nullptr);
  }
  create();
  TitleHostConfig cfg = title_config(&session);
  EXPECT_EQ(title_host_create(&title, &cfg, 1).code, TITLE_BAD_ARGUMENT);  // holder not empty
  TitleHost* other = nullptr;
  // The engine runner's thread is not the host's thread, so the create is refused there although
  // the configuration and the holder are good.
  ASSERT_TRUE(engine.run([&] { st = title_host_create(&other, &cfg, 1); }));
  EXPECT_EQ(st.code, TITLE_WRONG_THREAD);
  // create() opens no producer, and in that state engaging is refused.
  EXPECT_EQ(title_host_engage(title).code, TITLE_REFUSED);
  uint64_t count = 0;
  ASSERT_TRUE(engine.run([&] { st = title_host_change_count(title, &count); }));
  EXPECT_EQ(st.code, TITLE_WRONG_THREAD);
  // The generation counter never hands out all ones.
  uint64_t saved = title_generation_exchange(0xFFFFFFFFFFFFFFFFull);
  TitleHost* t = nullptr;
  EXPECT_EQ(title_host_create(&t, &cfg, 1).code, TITLE_EXHAUSTED);
  EXPECT_EQ(t, nullptr);
  title_generation_exchange(saved);
}

TEST_F(TitleFixture, WaitChangeReturnsAtOnceForAnOldCount) {
  create();
  uint64_t count = 0;
  ASSERT_EQ(title_host_change_count(title, &count).code, TITLE_OK);
  // A count that differs from the current one returns without waiting, so a change made between
  // reading the count and waiting is not missed. With the current count, the next line waits until
  // the time limit.
  EXPECT_EQ(title_host_wait_change(title, count + 1).code, TITLE_OK);
  EXPECT_EQ(title_host_wait_change(title, count).code, TITLE_TIMED_OUT);
  // A wake moves the count on, so the same call that timed out now returns at once.
  title_host_wake(title);
  EXPECT_EQ(title_host_wait_change(title, count).code, TITLE_OK);
}

TEST_F(TitleFixture, ClosingRunsReleasesAndStopsTheRest) {
  create();
  open_producer();
  open_frame();
  // A release-kind command pending while the host closes still runs.
  RenderCommand release = {9, 0, nullptr, nullptr, {}};
  int clear = 0;
  release.args.clear_record = &clear;
  // Started, not run: the call blocks until the host serves the command. wait_area_pending then
  // makes sure that it is pending before the close, otherwise the test could pass without covering
  // the case.
  ASSERT_TRUE(engine.start([&] { st = title_producer_execute(producer, &release); }));
  ASSERT_TRUE(wait_area_pending());
  ASSERT_EQ(title_host_close(title).code, TITLE_OK);
  ASSERT_TRUE(finish());
  EXPECT_EQ(st.code, TITLE_OK);
  EXPECT_EQ(release.result, 0);
  ASSERT_EQ(session.executed.size(), 1u);
  EXPECT_EQ(session.executed[0], 9u);
  // Any other kind is stopped: 11 with 105, and its result reads 12.
  RenderCommand other = {11, 0, nullptr, nullptr, {}};
  ASSERT_TRUE(drive([&] { st = title_producer_execute(producer, &other); }));
  // The command itself ends with TITLE_STOPPED, while other.result carries a separate failure
  // number for code that reads just the command. The executed list stays at one entry, so the
  // session was not asked.
  EXPECT_EQ(st.code, TITLE_STOPPED);
  EXPECT_EQ(st.native, 105);
  EXPECT_EQ(other.result, 12);
  EXPECT_EQ(session.executed.size(), 1u);
  // A drawing frame is stopped too; the close frame still runs.
  TitleFrameRecord r = {};
  ASSERT_TRUE(engine.run([&] { st = title_producer_frame_draw(producer, 0, &r); }));
  EXPECT_EQ(st.code, TITLE_STOPPED);
  // The stopped drawing frame left nothing half begun, which the close frame after it depends on.
  EXPECT_EQ(engine.run([&] { EXPECT_EQ(title_producer_frame_active(producer), 0); }), true);
  st = frame([&](TitleFrameRecord* o) { return title_producer_frame_close(producer, o); }, &r);
  // While the host closes, the code is TITLE_STOPPED even for a frame that ran. finished in the
  // record tells the two cases apart.
  EXPECT_EQ(st.code, TITLE_STOPPED);  // the frame ran to its end while the host closes
  EXPECT_EQ(r.finished, 1u);
  EXPECT_EQ(producer->core_id, 0u);
}

// A frame posted before the close (as an interrupt closes the host) is still served, so its
// producer's wait ends; with no frame in flight the closing host does not run the session.
struct TitleClosing : TitleFixture {
  // Posts a drawing frame or an open frame, closes the host before a single pass, and then lets
  // the passes run. draw picks the frame; an open frame starts without a target, so open_frame()
  // is left out for it.
  void frame_in_flight_at_close(bool draw) {
    create();
    open_producer();
    if (draw) open_frame();
    ExecutorStats before = {}, now = {};
    ExecutorResult er;
    // Opening the producer's first frame has already posted requests, so the test compares with
    // this baseline and not with 0.
    executor_stats(&er, session.ex, &before);
    TitleFrameRecord r = {};
    TargetSpec sp = spec();
    ASSERT_TRUE(engine.start([&] {
      st = draw ? title_producer_frame_draw(producer, 0, &r) : title_producer_frame_open(producer, &sp, &r);
    }));
    // No pass yet: the request is posted and waits for the host.
    now = before;
    // The statistics are read again after each wait. The count is fetched before the wait, so a
    // change that comes in between ends the wait at once. The wait just saves spinning;
    // posted_total decides.
    for (int i = 0; i < 100000 && now.channel.posted_total == before.channel.posted_total; i++) {
      uint64_t count = 0;
      title_host_change_count(title, &count);
      title_host_wait_change(title, count);
      executor_stats(&er, session.ex, &now);
    }
    ASSERT_EQ(now.channel.posted_total, before.channel.posted_total + 1);
    ASSERT_EQ(title_host_close(title).code, TITLE_OK);
    // Taken after the close, so that an increase must come from the closing host serving the
    // request.
    const uint32_t pumps = session.pumps;
    ASSERT_TRUE(finish());
    EXPECT_GT(session.pumps, pumps) << "the frame in flight was served";
    EXPECT_EQ(st.code, TITLE_STOPPED);
    const uint32_t after = session.pumps;
    // With the frame answered, four more passes must leave the session's pump count where it is.
    for (int i = 0; i < 4; i++) pass();
    EXPECT_EQ(session.pumps, after) << "nothing in flight: the session is left alone";
  }
};

TEST_F(TitleClosing, ADrawFrameInFlightIsStillServed) { frame_in_flight_at_close(true); }
TEST_F(TitleClosing, AnOpenFrameInFlightIsStillServed) { frame_in_flight_at_close(false); }

// A release the session refuses while the presenter still holds the last frame (the target
// is shown from) is posted again and again by its producer; the closing host no longer runs
// its session pump, so it gives that frame back itself, and the release then runs.
TEST_F(TitleClosing, AReleaseTheHeldFrameRefusesRunsOnceTheClosingHostGivesTheFrameBack) {
  create();
  open_producer();
  open_frame();
  // The scripted session refuses the release as long as this is set, and the retire operation is
  // the one that clears it.
  session.info.frame_held = 1;
  // The replacement operations are lambdas without captures, since they become plain function
  // pointers, so the counter needs static storage. It keeps its value between runs and is set to 0
  // first.
  static thread_local uint32_t retires;
  retires = 0;
  TitleSessionOps* o = const_cast<TitleSessionOps*>(title->config.session_ops);
  const TitleSessionOps saved = *o;
  // Puts the operations back when the test ends, also when a fatal assertion leaves it early.
  struct Restore {
    TitleSessionOps* o;
    TitleSessionOps saved;
    ~Restore() { *o = saved; }
  } restore{o, saved};
  // Records the attempt before deciding. The answer 10 for the release reaches the producer as
  // TITLE_NOT_NOW, which is what its loop below waits out.
  o->execute = [](void* c, void*, RenderCommand* cmd) {
    ss(c)->executed.push_back(cmd->kind);
    return cmd->kind == 9 && ss(c)->info.frame_held ? 10 : 0;
  };
  o->retire_present = [](void* c, void*) {
    retires++;
    ss(c)->info.frame_held = 0;
    return session_ok();
  };
  ASSERT_EQ(title_host_close(title).code, TITLE_OK);
  int clear = 0;
  RenderCommand release = {9, 0, nullptr, nullptr, {}};
  release.args.clear_record = &clear;
  uint32_t attempts = 0;
  ASSERT_TRUE(drive([&] {
    // The producer posts the same release again after each refusal. The cap of 200 turns a host
    // that does not give the frame back into a failed check and not an endless loop.
    do {
      st = title_producer_execute(producer, &release);
    } while (st.code == TITLE_NOT_NOW && ++attempts < 200);
  }));
  EXPECT_EQ(st.code, TITLE_OK) << "attempts: " << attempts;
  // The frame is given back once: after that frame_held is 0 and there is nothing left to retire.
  EXPECT_EQ(retires, 1u);
  EXPECT_GE(session.executed.size(), 1u);
}

TEST_F(TitleFixture, AfterTheProducerStopOnlyReleasesRun) {
  create();
  open_producer();
  open_frame();
  int before = -1, after = -1;
  // Asked on the engine thread, which owns the producer; the same question from the test's thread
  // below gets 0 even though the stop is set.
  ASSERT_TRUE(engine.run([&] { before = title_producer_stop_requested(producer); }));
  // The host stays open here, unlike in the closing tests, but commands are sorted the same way:
  // the release runs, and the other kind is stopped with 105 and does not reach the session.
  ASSERT_EQ(title_host_stop_producer(title).code, TITLE_OK);
  ASSERT_TRUE(engine.run([&] { after = title_producer_stop_requested(producer); }));
  EXPECT_EQ(before, 0);
  EXPECT_EQ(after, 1);
  EXPECT_EQ(title_producer_stop_requested(producer), 0);  // another thread: no answer
  int clear = 0;
  RenderCommand release = {9, 0, nullptr, nullptr, {}};
  release.args.clear_record = &clear;
  ASSERT_TRUE(drive([&] { st = title_producer_execute(producer, &release); }));
  EXPECT_EQ(st.code, TITLE_OK);
  RenderCommand other = {11, 0, nullptr, nullptr, {}};
  ASSERT_TRUE(drive([&] { st = title_producer_execute(producer, &other); }));
  EXPECT_EQ(st.code, TITLE_STOPPED);
  EXPECT_EQ(st.native, 105);
  ASSERT_EQ(session.executed.size(), 1u);
  EXPECT_EQ(session.executed[0], 9u);
}

TEST_F(TitleFixture, CommandPendingWhenTheHostClosesIsCancelledAtOnce) {
  create();
  open_producer();
  open_frame();
  RenderCommand other = {11, 0, nullptr, nullptr, {}};
  ASSERT_TRUE(engine.start([&] { st = title_producer_execute(producer, &other); }));
  ASSERT_TRUE(wait_area_pending());
  ASSERT_EQ(title_host_close(title).code, TITLE_OK);
  // There is no pass between the close and this wait, so it must be the close itself that lets the
  // producer go.
  ASSERT_TRUE(engine.wait_done());
  EXPECT_EQ(st.code, TITLE_STOPPED);
  EXPECT_EQ(other.result, 12);
  // The failure number is put in the command's detail as well as in its result.
  EXPECT_EQ(other.args.failure_detail[0], 12);
  EXPECT_TRUE(session.executed.empty());
}

TEST_F(TitleFixture, SixteenQuickPassesThenAFullPump) {
  create();
  open_producer();
  open_frame();
  // Two more than the sixteen quick passes, to see both the full pump and the quick pass after it.
  const uint32_t n = 18;
  ASSERT_TRUE(engine.start([&] {
    for (uint32_t i = 0; i < n; i++) {
      RenderCommand c = {11, 0, nullptr, nullptr, {}};
      EXPECT_EQ(title_producer_execute(producer, &c).code, TITLE_OK);
    }
  }));
  std::vector<uint32_t> full;
  for (uint32_t i = 0; i < n; i++) {
    // Each pump must find a command waiting. A pump with an empty area would not count as a quick
    // pass and would shift the pattern.
    ASSERT_TRUE(wait_area_pending()) << i;
    uint32_t before = session.pumps;
    TitlePumpReport report;
    EXPECT_EQ(title_host_pump(title, &report).code, TITLE_OK);
    // The difference is 0 when the pump served the command alone and 1 when it also ran the
    // session.
    full.push_back(session.pumps - before);
  }
  ASSERT_TRUE(engine.wait_done());
  // Passes 0 to 15 are quick, pass 16 runs the session although a command is waiting, and pass 17
  // is quick again, so the count starts over. This keeps a steady stream of commands from holding
  // up the session.
  for (uint32_t i = 0; i < 16; i++) EXPECT_EQ(full[i], 0u) << i;
  EXPECT_EQ(full[16], 1u);
  EXPECT_EQ(full[17], 0u);
  EXPECT_EQ(session.executed.size(), n);
}

TEST_F(TitleFixture, PresentDuringAResizeFrameIsRefused) {
  create();
  platform_mutex_lock(&title->mutex);
  // The frame kind is written by hand, under the host's lock, in place of a running resize frame;
  // it is set back to 0 at the end.
  title->producer_frame = TITLE_FRAME_RESIZE;
  platform_mutex_unlock(&title->mutex);
  session.fake_present = 1;
  TitlePumpReport report;
  EXPECT_EQ(title_host_pump(title, &report).code, TITLE_REFUSED);
  // The refused present leaves nothing pending, and the report does not ask the caller to wait for
  // one.
  EXPECT_EQ(title->present.pending, 0u);
  EXPECT_EQ(report.present_awaited, 0u);
  platform_mutex_lock(&title->mutex);
  title->producer_frame = 0;
  platform_mutex_unlock(&title->mutex);
}

TEST_F(TitleFixture, PresentHandshakeChecksTheTicket) {
  create();
  TitleTicket wrong = {{1, 2, 3, 4}};
  // No present is pending, so a ticket has nothing to match, whatever it holds.
  EXPECT_EQ(title_host_present_confirm(title, &wrong).code, TITLE_REFUSED);
  EXPECT_EQ(title_host_present_complete(title, &wrong).code, TITLE_REFUSED);
  // With the ticket pending, finish still needs the producer to be stopping.
  platform_mutex_lock(&title->mutex);
  // Now the same ticket is made the pending one by hand. The first finish is still refused, which
  // shows that a matching ticket is not enough while the producer is not stopping.
  title->present.pending = 1;
  memcpy(&title->present.ticket, &wrong, sizeof wrong);
  platform_mutex_unlock(&title->mutex);
  EXPECT_EQ(title_host_present_finish(title, &wrong).code, TITLE_REFUSED);
  ASSERT_EQ(title_host_stop_producer(title).code, TITLE_OK);
  EXPECT_EQ(title_host_present_finish(title, &wrong).code, TITLE_OK);  // settled unseen
  EXPECT_EQ(title->present.completed, 2u);
  platform_mutex_lock(&title->mutex);
  // The record was made by hand and has no frame behind it, so it is cleared before the fixture
  // takes the host down.
  memset(&title->present, 0, sizeof title->present);
  platform_mutex_unlock(&title->mutex);
}

TEST_F(TitleFixture, GammaRampThroughTheArea) {
  create();
  open_producer();
  uint8_t ramp[768] = {};
  uint32_t out = 0;
  // This call goes through the area and needs passes. The one with 2 below is refused before the
  // area is touched, so it can be run without them.
  ASSERT_TRUE(drive([&] { st = title_producer_gamma_ramp(producer, ramp, 1, &out); }));
  EXPECT_EQ(st.code, TITLE_OK);
  EXPECT_EQ(out, 1u);
  EXPECT_EQ(session.gamma_calls, 1u);
  ASSERT_TRUE(engine.run([&] { st = title_producer_gamma_ramp(producer, ramp, 2, &out); }));
  EXPECT_EQ(st.code, TITLE_BAD_ARGUMENT);
  EXPECT_EQ(title->area.pending, 0u);
}

TEST_F(TitleFixture, BadProducerInput) {
  create();
  open_producer();
  // Row 2 has few pixels, but its width of 2^30 is too large by itself. Row 3 is (2^30 - 1) *
  // (2^30 + 2) = 2^60 + 2^30 - 2, just over the pixel limit. Rows 4 to 6 change one of the last
  // three fields.
  TargetSpec bad[] = {
      {0, 480, 37, 130, 1},           {0x40000000u, 1, 37, 130, 1}, {0x3FFFFFFFu, 0x40000002u, 37, 130, 1},
      {640, 480, 38, 130, 1},         {640, 480, 37, 129, 1},       {640, 480, 37, 130, 3},
      {0x20000000u, 0x80000000u, 37, 130, 1},  // exactly 2^60 pixels
  };
  TitleFrameRecord r = {};
  for (const TargetSpec& b : bad) {
    ASSERT_TRUE(engine.run([&] { st = title_producer_frame_open(producer, &b, &r); }));
    EXPECT_EQ(st.code, TITLE_BAD_ARGUMENT) << b.width << "x" << b.height;
  }
  // (2^30 - 1) * (2^30 + 1) = 2^60 - 1, so the limit itself is refused and one pixel less is
  // accepted. The spec is just checked, not opened, so no memory is asked for.
  TargetSpec edge = {0x3FFFFFFFu, 0x40000001u, 37, 130, 1};  // just below 2^60 pixels
  EXPECT_EQ(title_target_spec_valid(&edge), 1);
  EXPECT_EQ(title_target_spec_valid(&bad[2]), 0);
  ASSERT_TRUE(engine.run([&] { st = title_producer_frame_close(producer, &r); }));
  EXPECT_EQ(st.code, TITLE_REFUSED);  // neither core nor target
  open_frame();
  ASSERT_TRUE(engine.run([&] { st = title_producer_frame_draw(producer, 1, &r); }));
  EXPECT_EQ(st.code, TITLE_BAD_ARGUMENT);
  // The three commands fail for different reasons: kind 29 itself, kind 0 without the pointer that
  // receives the texture, and kind 28 with a binding already marked as acquired.
  RenderCommand c29 = {29, 0, nullptr, nullptr, {}};
  RenderCommand missing = {0, 0, nullptr, nullptr, {}};
  RenderBinding used = {};
  used.acquired = 1;
  RenderCommand bind = {28, 0, nullptr, nullptr, {}};
  bind.args.binding = &used;
  for (RenderCommand* c : {&c29, &missing, &bind}) {
    ASSERT_TRUE(engine.run([&] { st = title_producer_execute(producer, c); }));
    EXPECT_EQ(st.code, TITLE_BAD_ARGUMENT) << c->kind;
  }
  // Another thread's producer calls are refused; the area stays empty and the producer usable.
  RenderCommand fine = {11, 0, nullptr, nullptr, {}};
  EXPECT_EQ(title_producer_execute(producer, &fine).code, TITLE_BAD_ARGUMENT);
  // -1 says that the question came from the wrong thread, where 0 would mean that no frame is
  // active.
  EXPECT_EQ(title_producer_frame_active(producer), -1);
  EXPECT_EQ(title->area.pending, 0u);
  // The same command now succeeds on the engine thread, so the refusals before it left nothing
  // behind in the producer.
  ASSERT_TRUE(drive([&] { st = title_producer_execute(producer, &fine); }));
  EXPECT_EQ(st.code, TITLE_OK);
}

TEST_F(TitleFixture, FullChannelWaitsForASlotAndPostsInTheSameCall) {
  // Set before create(), so that the session's channel is made with a single slot.
  session.slots = 1;
  create();
  open_producer();
  open_frame();
  for (int i = 0; i < 4; i++) pass();  // the open frame's slots are retired
  // Another endpoint holds the only slot.
  ThreadRunner other;
  RequestProducer* endpoint = nullptr;
  RequestTicket held = {};
  ASSERT_TRUE(other.run([&] {
    ExecutorResult r;
    executor_open_producer(&r, session.ex, &endpoint);
    ASSERT_EQ(r.code, EXECUTOR_OK);
    RequestDescriptor d = {};
    d.version = 1;
    d.kind = 77;
    ASSERT_EQ(request_channel_post(endpoint, &d, &held).code, REQUEST_OK);
  }));
  TitleFrameRecord r = {};
  // The one slot is taken, so the frame cannot post yet and waits inside this call.
  ASSERT_TRUE(engine.start([&] { st = title_producer_frame_draw(producer, 0, &r); }));
  // The host answers the other request; its producer gives it back, freeing the slot.
  for (int i = 0; i < 4; i++) pass();
  ASSERT_TRUE(other.run([&] {
    RequestItem item = {};
    // The slot comes free in steps: wait for the result, take the item, hand the item back to the
    // executor, then release the ticket. The frame waiting on the engine thread can post after
    // that last step.
    ASSERT_EQ(request_channel_wait(endpoint, &held, REQUEST_WAIT_RESULT, 2000).code, REQUEST_OK);
    ASSERT_EQ(request_channel_take_item(endpoint, &held, &item).code, REQUEST_OK);
    ExecutorResult er;
    executor_release_producer_item(&er, session.ex, &item);
    ASSERT_EQ(request_channel_release(endpoint, &held).code, REQUEST_OK);
  }));
  ASSERT_TRUE(finish());
  EXPECT_EQ(st.code, TITLE_OK);
  EXPECT_EQ(r.finished, 1u);
  ASSERT_TRUE(other.run([&] { request_channel_detach(&endpoint); }));
}

TEST_F(TitleFixture, TimedOutStepResumesWithoutPostingTwice) {
  create();
  open_producer();
  open_frame();
  platform_mutex_lock(&title->mutex);
  // With no waiting time the draw returns TITLE_TIMED_OUT after posting, instead of waiting for a
  // pass. The original 2000 is put back at the end.
  title->config.request_wait_ms = 0;  // every wait only polls from here
  platform_mutex_unlock(&title->mutex);
  ExecutorStats before;
  ExecutorResult er;
  executor_stats(&er, session.ex, &before);
  TitleFrameRecord r = {};
  ASSERT_TRUE(engine.run([&] { st = title_producer_frame_draw(producer, 0, &r); }));
  EXPECT_EQ(st.code, TITLE_TIMED_OUT);
  for (int i = 0; i < 20 && st.code != TITLE_OK; i++) {
    pass();
    // Continue takes up the frame where it stopped, so it is called in place of a new draw. Passes
    // in between give the host a chance to answer.
    ASSERT_TRUE(engine.run([&] { st = title_producer_frame_continue(producer, &r); }));
  }
  EXPECT_EQ(st.code, TITLE_OK);
  EXPECT_EQ(r.finished, 1u);
  ExecutorStats after;
  executor_stats(&er, session.ex, &after);
  // One request for the whole frame: the retries waited for the first one and did not post it
  // again.
  EXPECT_EQ(after.channel.posted_total - before.channel.posted_total, 1u);
  platform_mutex_lock(&title->mutex);
  title->config.request_wait_ms = 2000;
  platform_mutex_unlock(&title->mutex);
}

TEST_F(TitleFixture, StatisticsOnlyWithTheTimeSeriesSwitch) {
  create();
  open_producer();
  open_frame();
  RenderCommand c = {11, 0, nullptr, nullptr, {}};
  ASSERT_TRUE(drive([&] { st = title_producer_execute(producer, &c); }));
  StderrCapture capture;
  ASSERT_TRUE(engine.run([&] { title_producer_report_totals(producer, 1, 2); }));
  // totals is indexed by the command's kind. The command ran, yet its call count stays 0, so the
  // counting itself is off and not just the printed line.
  EXPECT_EQ(producer->totals[11].calls, 0u);
  EXPECT_EQ(capture.text().find("NATIVE_IMAGE_TOTALS"), std::string::npos);
}

TEST(TitleTimeSeries, TotalsLineWithTheSwitchOn) {
  // This test uses no fixture, so it claims the host thread itself.
  ASSERT_EQ(host_thread_claim(), 1);
  test_env_set("ZARN_PROFILE_TIMESERIES", "1");
  std::string text;
  uint64_t calls = 0;
  {
    RenderDoubleScope scope;
    ScriptSession session;
    TitleHostConfig cfg = title_config(&session);
    TitleHost* title = nullptr;
    ASSERT_EQ(title_host_create(&title, &cfg, 1).code, TITLE_OK);
    ThreadRunner engine;  // a fresh thread reads the switch afresh
    TitleProducer* producer = nullptr;
    ASSERT_TRUE(engine.run([&] { EXPECT_EQ(title_producer_open(title, &producer).code, TITLE_OK); }));
    // The value is made up to satisfy the check for a target. It goes back to 0 before the
    // producer is closed, because there is no target a close frame could take down.
    producer->target_id = 1;  // commands need a target; none is made here
    RenderCommand c = {11, 0, nullptr, nullptr, {}};
    ASSERT_TRUE(engine.start([&] { EXPECT_EQ(title_producer_execute(producer, &c).code, TITLE_OK); }));
    // Pumps until the engine is done, asking with no waiting time so that the host keeps serving.
    // The bound ends the loop if the command gets stuck.
    for (int i = 0; i < 100000 && !engine.wait_done(std::chrono::milliseconds(0)); i++) {
      TitlePumpReport report;
      title_host_pump(title, &report);
    }
    StderrCapture capture;
    ASSERT_TRUE(engine.run([&] {
      title_producer_report_totals(producer, 5, 6);
      title_producer_report_totals(producer, 5, 7);  // nothing new: no second line
    }));
    // The text and the count are copied out of the block, so that producer and host are gone
    // before the checks. The switch is also unset by then, so a failed check below cannot leave it
    // on for other tests.
    text = capture.text();
    calls = producer->totals[11].calls;
    producer->target_id = 0;
    ASSERT_TRUE(engine.run([&] { EXPECT_EQ(title_producer_close(&producer).producer_closed, 1u); }));
    EXPECT_EQ(title_host_destroy(&title).code, TITLE_OK);
  }
  test_env_unset("ZARN_PROFILE_TIMESERIES");
  EXPECT_EQ(calls, 1u);
  size_t at = text.find("NATIVE_IMAGE_TOTALS");
  ASSERT_NE(at, std::string::npos);
  // The space after operation=11 keeps the search from matching a longer number that starts with
  // 11.
  EXPECT_NE(text.find("renderer=5 cycle=6 operation=11 "), std::string::npos);
  EXPECT_NE(text.find("source_calls=1 "), std::string::npos);
  EXPECT_EQ(text.find("NATIVE_IMAGE_TOTALS", at + 1), std::string::npos);
}

}  // namespace

namespace {

// data is an array of two counters, one for frame questions and one for releases. Frames are
// refused with TITLE_NOT_NOW and releases are accepted.
void refuse_frames(TitleStatus* out, void* data, uint32_t release) {
  uint32_t* calls = static_cast<uint32_t*>(data);
  calls[release]++;
  out->code = release ? TITLE_OK : TITLE_NOT_NOW;
}

TEST_F(TitleFixture, FrameCallbackAndRenderOptions) {
  create();
  open_producer();
  open_frame();
  uint32_t calls[2] = {};
  uint32_t other = 0;
  ASSERT_TRUE(engine.run([&] {
    EXPECT_EQ(title_producer_set_frame_callback(producer, calls, refuse_frames), 1);
    // The function is the same but the data differs, and the pair counts as the callback's
    // identity. The clear below is likewise refused for &other and accepted for calls.
    EXPECT_EQ(title_producer_set_frame_callback(producer, &other, refuse_frames), 0);  // different data
    EXPECT_EQ(title_producer_set_frame_callback(producer, calls, nullptr), 0);
    // The callback's answer ends a drawing frame before it begins.
    TitleFrameRecord r = {};
    EXPECT_EQ(title_producer_frame_draw(producer, 0, &r).code, TITLE_NOT_NOW);
    EXPECT_EQ(title_producer_frame_active(producer), 0);
    // The close gets a copy of the pointer, so that the holder it would empty is not the fixture's
    // own.
    TitleProducer* p = producer;
    EXPECT_EQ(title_producer_close(&p).code, TITLE_NOT_NOW);  // a callback is installed
    EXPECT_EQ(title_producer_clear_frame_callback(producer, &other), 0);
    EXPECT_EQ(title_producer_clear_frame_callback(producer, calls), 1);
  }));
  // One question for the one drawing frame. Installing, the refused close and clearing did not
  // call the callback, and nothing was released.
  EXPECT_EQ(calls[0], 1u);
  EXPECT_EQ(calls[1], 0u);

  platform_mutex_lock(&title->mutex);
  // One byte for each field, antialiasing on top. The bias byte 0xF0 is signed, 240 - 256 = -16,
  // so reading it without its sign would give a large positive bias.
  title->render_options = (4u << 24) | (3u << 16) | (0xF0u << 8) | 9u;  // aa 4, detail 3, bias -16
  platform_mutex_unlock(&title->mutex);
  RenderOptions o = {};
  ASSERT_TRUE(engine.run([&] { title_producer_render_options(producer, &o); }));
  EXPECT_EQ(o.anisotropy, 9u);
  EXPECT_EQ(o.mip_bias, -16);
  // Brightness has no byte in the word, so the 100 comes from elsewhere than the value set above.
  EXPECT_EQ(o.brightness, 100u);
  EXPECT_EQ(o.terrain_detail, 3u);
  EXPECT_EQ(o.antialiasing, 4u);
  title_producer_render_options(producer, &o);  // another thread: the defaults
  EXPECT_EQ(o.anisotropy, 0u);
  EXPECT_EQ(o.mip_bias, 0);
}

}  // namespace

namespace {

// What the scripted session reports and answers. applies counts the calls that reached the
// session, which shows whether the host refused or waited before asking it.
struct VideoScript {
  VideoStateReport state = {};
  int apply_code = 0;
  uint32_t applies = 0;
};
// The operations are plain functions, and these scripts ignore the pointers they are given, so the
// state is global. Tests reset it before use.
VideoScript g_video;

int script_video_state(void*, void*, void* out) {
  *static_cast<VideoStateReport*>(out) = g_video.state;
  return 0;
}
int script_apply_video(void*, void*, const VideoPreferences* p, uint32_t* unchanged) {
  g_video.applies++;
  *unchanged = 0;
  // A successful apply becomes the state reported from then on; a failed one leaves the old
  // preferences in place.
  if (g_video.apply_code == 0) g_video.state.prefs = *p;
  return g_video.apply_code;
}

using TitleVideo = TitleFixture;

TEST_F(TitleVideo, AWindowChangeGoesStraightToTheSessionAndANewSourceWaitsForTheEngine) {
  create();
  g_video = VideoScript{};
  video_prefs_defaults(&g_video.state.prefs, 640, 480);
  // The table is reached through a const pointer in the configuration, so the const has to be cast
  // away to put the scripts in.
  TitleSessionOps* o = const_cast<TitleSessionOps*>(title->config.session_ops);
  o->video_state = script_video_state;
  o->apply_video = script_apply_video;
  VideoSettingsHost h = title_host_video_callbacks(title);
  VideoStateReport st;
  ASSERT_EQ(h.query_state(h.data, &st), 0);

  VideoPreferences wide = g_video.state.prefs;
  // Window and picture size change together and the render size is left alone, so the session can
  // do this without the engine thread.
  wide.width = wide.window_width = 800;
  wide.height = wide.window_height = 600;
  wide.anisotropy = 4;
  uint32_t unchanged = 7;
  g_video.apply_code = ZARN_EAGAIN;
  EXPECT_EQ(h.apply(h.data, &wide, &unchanged), ZARN_EAGAIN);
  EXPECT_EQ(title->apply_gate, 0u);  // let go while the session is busy
  // The gate is open again but the request stays, so the apply counts as in progress until it is
  // repeated with the same preferences or given up.
  EXPECT_EQ(title->apply_request, 1u);
  VideoPreferences other = wide;
  other.width = other.window_width = 1024;
  other.height = other.window_height = 768;
  EXPECT_EQ(h.apply(h.data, &other, &unchanged), ZARN_EBUSY);  // another apply is in progress
  g_video.apply_code = 0;
  ASSERT_EQ(h.apply(h.data, &wide, &unchanged), 0);
  // The busy try and the successful one. The apply with other preferences was refused by the host
  // and did not reach the session.
  EXPECT_EQ(g_video.applies, 2u);
  EXPECT_EQ(title->apply_request, 0u);
  EXPECT_EQ(title->render_options & 0xFFu, 4u);
  EXPECT_EQ(h.release_apply_gate(h.data), 0);

  VideoPreferences sampled = wide;
  // Antialiasing changes the render target, which needs the engine thread parked. None is, so the
  // apply waits with the gate open.
  sampled.antialiasing = 4;
  EXPECT_EQ(h.apply(h.data, &sampled, &unchanged), ZARN_EAGAIN);  // no engine thread to park yet
  EXPECT_EQ(title->apply.engine_needed, 1u);
  EXPECT_EQ(title->apply_gate, 0u);
  EXPECT_EQ(h.release_apply_gate(h.data), 0);
  VideoPreferences bad = wide;
  // This size is refused by the host's own check: applies stays at 2 and no request is left
  // behind.
  bad.render_width = 100;
  EXPECT_NE(h.apply(h.data, &bad, &unchanged), 0);
  EXPECT_EQ(g_video.applies, 2u);
  EXPECT_EQ(title->apply_request, 0u);
  EXPECT_EQ(h.apply(h.data, nullptr, &unchanged), ZARN_EINVAL);

  ASSERT_EQ(title_host_close(title).code, TITLE_OK);
  // The query succeeds even on a closing host and reports the loss in failed, while the apply and
  // the display list refuse with ZARN_ECANCELED.
  ASSERT_EQ(h.query_state(h.data, &st), 0);
  EXPECT_EQ(st.failed, 1u);  // a closing host reads as closed
  EXPECT_EQ(h.apply(h.data, &wide, &unchanged), ZARN_ECANCELED);
  DisplayList list = {};
  EXPECT_EQ(h.list_displays(h.data, &list), ZARN_ECANCELED);
}

}  // namespace

namespace {

// The render-options word carries anisotropy, mip bias quarters, terrain detail and
// antialiasing a byte each, from the state the session reports and from an apply.
TEST_F(TitleVideo, TheRenderOptionsWordPacksEachFieldInItsOwnByte) {
  create();
  g_video = VideoScript{};
  video_prefs_defaults(&g_video.state.prefs, 640, 480);
  // A reference, so the changes below go straight into the state the scripted session reports.
  VideoPreferences& shown = g_video.state.prefs;
  shown.anisotropy = 8;
  shown.mip_bias_quarters = -3;
  shown.terrain_detail = 2;
  shown.antialiasing = 3;
  shown.frame_limit = 75;
  TitleSessionOps* o = const_cast<TitleSessionOps*>(title->config.session_ops);
  o->video_state = script_video_state;
  o->apply_video = script_apply_video;
  VideoSettingsHost h = title_host_video_callbacks(title);
  VideoStateReport st;
  ASSERT_EQ(h.query_state(h.data, &st), 0);
  // From the top: antialiasing 3, detail 2, bias 0xFD, anisotropy 8. The bias is -3, and 256 - 3 =
  // 253 = 0xFD; without the cut to one byte its sign bits would spill into the bytes above.
  EXPECT_EQ(title->render_options, 0x0302FD08u);
  EXPECT_EQ(title->refresh_rate, 75u);

  // A state that is still applying leaves the word as it was.
  g_video.state.applying = 1;
  shown.anisotropy = 2;
  ASSERT_EQ(h.query_state(h.data, &st), 0);
  EXPECT_EQ(title->render_options, 0x0302FD08u);
  g_video.state.applying = 0;

  VideoPreferences wide = shown;
  wide.width = wide.window_width = 800;
  wide.height = wide.window_height = 600;
  wide.anisotropy = 16;
  wide.mip_bias_quarters = 5;
  wide.terrain_detail = 1;
  wide.antialiasing = 2;
  wide.frame_limit = 90;
  uint32_t unchanged = 7;
  ASSERT_EQ(h.apply(h.data, &wide, &unchanged), 0);
  // From the top: 2, 1, 5 and 0x10, which is 16. The word is renewed by the apply itself, with no
  // query in between.
  EXPECT_EQ(title->render_options, 0x02010510u);
  EXPECT_EQ(title->refresh_rate, 90u);
  EXPECT_EQ(h.release_apply_gate(h.data), 0);
}

// How a failed render-target switch step is read, one title host per case (some close it).
TEST_F(TitleVideo, ASwitchFailureIsReadFromTheSessionKindTheReportAndTheSessionInformation) {
  // result is the failed step and info what the session says about itself. A nonzero info_kind
  // means that this information could not be read. code is the expected answer, and closes tells
  // whether the host must end up closing.
  struct Case {
    const char* name;
    TitleSessionResult result;
    TitleSessionInfo info;
    uint32_t info_kind;
    int code;
    uint32_t closes;
  };
  auto res = [](uint32_t kind, uint32_t executor, uint32_t report, uint32_t stage) {
    TitleSessionResult r = {};
    r.kind = kind;
    r.executor_code = executor;
    r.report_code = report;
    r.cause_stage = stage;
    return r;
  };
  // Takes a pointer to a member and sets that one word, so a case shows a single reason for the
  // loss.
  auto with = [](uint32_t TitleSessionInfo::*word) {
    TitleSessionInfo i = {};
    i.*word = 1;
    return i;
  };
  // The shared starting point. Alone it gives ZARN_EIO and an open host, as the case of the other
  // render failure shows, so a closing host in the cases above is due to the information word.
  const TitleSessionResult render_failure = res(6, EXECUTOR_RENDER, HANDLE_CORE_FAILED, 12);
  const Case cases[] = {
      {"ok", res(0, 0, 0, 0), {}, 0, 0, 0},
      {"device lost", res(6, EXECUTOR_RENDER, HANDLE_CORE_FAILED, RENDER_CORE_DEVICE_LOST), {}, 0, ZARN_ENODEV, 1},
      {"sealed", render_failure, with(&TitleSessionInfo::sealed), 0, ZARN_ENODEV, 1},
      {"window closed", render_failure, with(&TitleSessionInfo::window_closed), 0, ZARN_ENODEV, 1},
      {"presenter failed", render_failure, with(&TitleSessionInfo::presenter_failed), 0, ZARN_ENODEV, 1},
      {"close received", render_failure, with(&TitleSessionInfo::close_received), 0, ZARN_ENODEV, 1},
      {"executor closing", render_failure, with(&TitleSessionInfo::executor_closing), 0, ZARN_ENODEV, 1},
      {"channel failed", render_failure, with(&TitleSessionInfo::channel_failed), 0, ZARN_ENODEV, 1},
      {"latched presenter failure, no information", render_failure, with(&TitleSessionInfo::presenter_failure), 6,
       ZARN_ENODEV, 1},
      {"lost words without information", render_failure, with(&TitleSessionInfo::sealed), 6, ZARN_EIO, 0},
      {"session busy", res(3, EXECUTOR_STATE, 0, 0), {}, 0, ZARN_EAGAIN, 0},
      {"executor busy", res(6, EXECUTOR_BUSY, 0, 0), {}, 0, ZARN_EAGAIN, 0},
      {"target busy", res(6, EXECUTOR_RENDER, HANDLE_BUSY, RENDER_CORE_BUSY), {}, 0, ZARN_EAGAIN, 0},
      {"core busy", res(6, EXECUTOR_RENDER, HANDLE_CORE_FAILED, RENDER_CORE_BUSY), {}, 0, ZARN_EAGAIN, 0},
      {"frame not complete", res(6, EXECUTOR_RENDER, HANDLE_CORE_FAILED, RENDER_CORE_NOT_COMPLETE), {}, 0,
       ZARN_EAGAIN, 0},
      {"no memory", res(6, EXECUTOR_RENDER, HANDLE_NO_MEMORY, 0), {}, 0, ZARN_ENOMEM, 0},
      {"other render failure", render_failure, {}, 0, ZARN_EIO, 0},
      {"window failure", res(7, 0, 0, 0), {}, 0, ZARN_EIO, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Set before create(), so that the host sees this information from its start.
    session.info = c.info;
    session.info_kind = c.info_kind;
    create();
    EXPECT_EQ(title_host_switch_result(title, c.result), c.code);
    EXPECT_EQ(title->closing, c.closes);
    // A lost device closes the host without the session showing it.
    EXPECT_EQ(title_host_session_lost(title), c.closes == 1 && c.result.cause_stage != RENDER_CORE_DEVICE_LOST);
    // Some cases close the host and closing is not undone, so the next case starts with a new one.
    destroy_title();
    ASSERT_EQ(title, nullptr);
  }
  session.info = {};
  session.info_kind = 0;
}

// A failed session apply closes the host only when the session shows it lost, or, with no
// information to be had, when the presenter latched a failure.
TEST_F(TitleVideo, AFailedSessionApplyClosesTheHostOnlyForALostSession) {
  struct Case {
    const char* name;
    uint32_t TitleSessionInfo::*word;
    uint32_t info_kind;
    uint32_t closes;
  };
  const Case cases[] = {
      {"nothing shown", nullptr, 0, 0},
      {"sealed", &TitleSessionInfo::sealed, 0, 1},
      {"window closed", &TitleSessionInfo::window_closed, 0, 1},
      {"presenter failed", &TitleSessionInfo::presenter_failed, 0, 1},
      {"close received", &TitleSessionInfo::close_received, 0, 1},
      {"no information", nullptr, 6, 0},
      {"no information, latched presenter failure", &TitleSessionInfo::presenter_failure, 6, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_video = VideoScript{};
    video_prefs_defaults(&g_video.state.prefs, 640, 480);
    session.info = {};
    // The pointer to member picks the word to set; the rows with a null pointer leave the
    // information at zero.
    if (c.word) session.info.*c.word = 1;
    session.info_kind = c.info_kind;
    create();
    TitleSessionOps* o = const_cast<TitleSessionOps*>(title->config.session_ops);
    o->video_state = script_video_state;
    o->apply_video = script_apply_video;
    VideoSettingsHost h = title_host_video_callbacks(title);
    VideoPreferences wide = g_video.state.prefs;
    // A change of the window size alone goes to the session without the engine thread, so the
    // scripted failure is reached on the first call.
    wide.width = wide.window_width = 800;
    wide.height = wide.window_height = 600;
    g_video.apply_code = ZARN_EIO;
    uint32_t unchanged = 0;
    EXPECT_EQ(h.apply(h.data, &wide, &unchanged), ZARN_EIO);
    EXPECT_EQ(title->closing, c.closes);
    // Where the host closed, or the information could not be read, the state of the request is not
    // checked here.
    if (!c.closes && c.info_kind == 0) {
      EXPECT_EQ(title->apply_request, 0u);  // a plain failure ends the apply
      EXPECT_EQ(title->apply_gate, 0u);
    }
    destroy_title();
    ASSERT_EQ(title, nullptr);
  }
  session.info = {};
  session.info_kind = 0;
}

TEST_F(TitleVideo, AFailedStateQueryClosesTheHostOnlyAfterALatchedPresenterFailure) {
  create();
  TitleSessionOps* o = const_cast<TitleSessionOps*>(title->config.session_ops);
  // Replaces the query with one that fails, so what the host does next depends on the session's
  // information alone.
  o->video_state = [](void*, void*, void*) -> int { return ZARN_EIO; };
  VideoSettingsHost h = title_host_video_callbacks(title);
  VideoStateReport st;
  EXPECT_EQ(h.query_state(h.data, &st), ZARN_EIO);
  EXPECT_EQ(title->closing, 0u);
  session.info.presenter_failure = 1;
  session.info_kind = 6;  // read from the window host's status even without the rest
  EXPECT_EQ(h.query_state(h.data, &st), ZARN_EIO);
  EXPECT_EQ(title->closing, 1u);
  // The operation would still fail, so this success comes from the host: once closing, it answers
  // by itself with failed set.
  ASSERT_EQ(h.query_state(h.data, &st), 0);
  EXPECT_EQ(st.failed, 1u);
  session.info = {};
  session.info_kind = 0;
}

}  // namespace

namespace {

// The game renderer's side of the video callback: it serves dispose, detach and attach
// (with the new source size) on its own render source, answers 22 for any other command
// and 5 while it is busy.
struct SourceScript {
  // Filled before the script decides on its answer, so refused commands are in it too.
  std::vector<uint32_t> commands;
  uint32_t attached = 1;
  uint32_t attach_w = 0, attach_h = 0;
  std::vector<std::pair<uint32_t, uint32_t>> attaches;  // the sizes of the attaches that were served
  int fail_command = 0;   // this command answers 5
  uint32_t busy_at = 0;   // the renderer is busy for the n-th command (1-based)
  uint32_t outputs = 0;
  uint32_t out_scale = 0, out_kind = 0;
};
// Global for the same reason as the video script; SetUp starts each test with a new one.
SourceScript g_source;

int renderer_video(void*, uint32_t command, uint32_t w, uint32_t h) {
  g_source.commands.push_back(command);
  // The command was added just above, so the size is its number counted from 1. This fails one
  // command by position, while fail_command below fails that command each time it comes.
  if (g_source.busy_at == g_source.commands.size()) return ZARN_EIO;
  if ((int)command == g_source.fail_command) return ZARN_EIO;
  switch (command) {
    case TITLE_VIDEO_DISPOSE:
      return 0;
    case TITLE_VIDEO_DETACH:
      g_source.attached = 0;
      return 0;
    case TITLE_VIDEO_ATTACH:
      // An attach without a size is a caller's mistake and leaves the source detached.
      if (w == 0 || h == 0) return ZARN_EINVAL;
      g_source.attached = 1;
      g_source.attaches.push_back({w, h});
      g_source.attach_w = w;
      g_source.attach_h = h;
      return 0;
    default:
      return ZARN_EINVAL;
  }
}

// A title host whose session replaces its targets through the real executor.
struct TitleSourceApply : TitleFixture {
  VideoSettingsHost h;
  VideoPreferences prefs;

  // The scripts are reset before the host exists, and the operations are replaced before the first
  // frame opens. The video callback comes last, since it needs the open producer.
  void SetUp() override {
    TitleFixture::SetUp();
    g_video = VideoScript{};
    g_source = SourceScript{};
    video_prefs_defaults(&g_video.state.prefs, 640, 480);
    // The render size is given outright and equals the picture size, so a change in antialiasing
    // alone keeps the source at 640 by 480.
    g_video.state.prefs.render_width = 640;
    g_video.state.prefs.render_height = 480;
    create();
    TitleSessionOps* o = const_cast<TitleSessionOps*>(title->config.session_ops);
    o->video_state = script_video_state;
    o->apply_video = script_apply_video;
    o->restore_render_resources = [](void*, void*) { return 0; };
    o->set_output_size = [](void*, void*, uint32_t, uint32_t, uint32_t scale, uint32_t kind) {
      g_source.outputs++;
      g_source.out_scale = scale;
      g_source.out_kind = kind;
      return 0;
    };
    // The switch runs on the real executor, so that the tests can check real target ids and the
    // number of live targets. step picks the part of the switch, and the host goes through the
    // steps one call at a time.
    o->switch_target = [](void* c, void*, const TargetDescription* d, uint32_t step, TitleSwitchRecord* out) {
      ExecutorStatus st;
      ExecutorSwapReport rep;
      executor_switch_target(&st, ss(c)->ex, d, step, &rep);
      *out = TitleSwitchRecord{rep.target.target_id, rep.target.info.width, rep.target.info.height, rep.second_ready, 0};
      return from_executor(st);
    };
    h = title_host_video_callbacks(title);
    open_producer();
    open_frame();
    int rc = -1;
    // The callback belongs to the producer, so it is installed on the engine thread.
    ASSERT_TRUE(engine.run([&] { rc = title_producer_set_video_callback(producer, nullptr, renderer_video); }));
    ASSERT_EQ(rc, 0);
    prefs = g_video.state.prefs;
    // The one difference from the state in use, and it asks for another sample count, so each
    // apply in these tests needs a new target.
    prefs.antialiasing = 4;
  }

  // Starts an apply that needs the renderer and a drawing frame, and passes until the engine
  // thread parks at the frame's end (bounded).
  void park_engine() {
    // The apply comes first: a frame parks at its end just when a request that needs the renderer
    // is waiting. Without one it would simply finish.
    uint32_t unchanged = 0;
    ASSERT_EQ(h.apply(h.data, &prefs, &unchanged), ZARN_EAGAIN);
    ASSERT_TRUE(engine.start([&] { st = title_producer_frame_draw(producer, 0, &parked_frame); }));
    for (int i = 0; i < 20000 && !engine_parked(); i++) pass();
    ASSERT_EQ(engine_parked(), 1u);
  }
  // A member and not a local of park_engine(), because the engine thread is still inside the frame
  // when that function returns and writes to the record later.
  TitleFrameRecord parked_frame = {};

  // The engine thread sets the flag under the host's lock, so it is read under it too.
  uint32_t engine_parked() {
    platform_mutex_lock(&title->mutex);
    uint32_t parked = title->apply.parked;
    platform_mutex_unlock(&title->mutex);
    return parked;
  }

  // Starts a drawing frame on the engine thread and applies until the apply answers
  // something other than busy, passing the main loop in between (bounded).
  int apply_with_frame() {
    // This record can be local, as finish() waits for the engine thread before the function
    // returns.
    TitleFrameRecord r = {};
    EXPECT_TRUE(engine.start([&] { st = title_producer_frame_draw(producer, 0, &r); }));
    int rc = ZARN_EAGAIN;
    uint32_t unchanged = 0;
    for (int i = 0; i < 20000 && (rc == ZARN_EAGAIN || rc == ZARN_EBUSY); i++) {
      // One step of the apply, then one pass. The engine thread's answers come in through the
      // passes, so repeating the apply alone would not get further.
      rc = h.apply(h.data, &prefs, &unchanged);
      pass();
    }
    EXPECT_TRUE(finish());
    return rc;
  }
};

TEST_F(TitleSourceApply, NewSamplesParkTheEngineThreadWhileTheTargetIsReplaced) {
  uint64_t old_target = producer->target_id;
  ASSERT_EQ(apply_with_frame(), 0);
  EXPECT_EQ(st.code, TITLE_OK);
  // The renderer first gives up what it made from the source, then lets go of the source, and
  // takes the new one once the target is replaced.
  EXPECT_EQ(g_source.commands, (std::vector<uint32_t>{TITLE_VIDEO_DISPOSE, TITLE_VIDEO_DETACH, TITLE_VIDEO_ATTACH}));
  EXPECT_EQ(g_source.attach_w, 640u);
  EXPECT_EQ(g_source.attach_h, 480u);
  // The setting is not the sample count: antialiasing 4 leads to 2 samples here, and the output
  // kind reads 2 as well.
  EXPECT_EQ(title->samples, 2u);
  EXPECT_EQ(g_source.out_kind, 2u);
  EXPECT_EQ(g_source.out_scale, 1u);
  EXPECT_NE(producer->target_id, old_target);
  EXPECT_EQ(render_double_live().targets, 1u);  // the old one retired
  // The session's own apply runs once, however often the caller repeated the call. In the failing
  // tests below it is not reached at all.
  EXPECT_EQ(g_video.applies, 1u);
  EXPECT_EQ(title->apply_request, 0u);
  EXPECT_EQ(title->apply.parked, 0u);
  // The engine thread goes on drawing into the new target.
  TitleFrameRecord r = {};
  st = frame([&](TitleFrameRecord* o) { return title_producer_frame_draw(producer, 0, o); }, &r);
  EXPECT_EQ(st.code, TITLE_OK);
  EXPECT_EQ(r.target_id, producer->target_id);
}

TEST_F(TitleSourceApply, AFailingDetachBringsTheOldTargetBack) {
  uint64_t old_target = producer->target_id;
  // Fails each detach, so the way back has to manage without one as well.
  g_source.fail_command = TITLE_VIDEO_DETACH;
  EXPECT_EQ(apply_with_frame(), ZARN_EIO);
  // detach failed, recover_detach failed too, then the old target was selected and
  // attached again, and only the new one retired.
  EXPECT_EQ(g_source.commands, (std::vector<uint32_t>{TITLE_VIDEO_DISPOSE, TITLE_VIDEO_DETACH, TITLE_VIDEO_DETACH,
                                                       TITLE_VIDEO_ATTACH}));
  EXPECT_EQ(producer->target_id, old_target);
  // The sample count goes back together with the target; a mismatch would make the next apply
  // compare with a state that is not in use.
  EXPECT_EQ(title->samples, 1u);
  EXPECT_EQ(render_double_live().targets, 1u);
  EXPECT_EQ(g_video.applies, 0u);
  EXPECT_EQ(title->apply_request, 0u);
}

TEST_F(TitleSourceApply, AFailedAllocationGivesBackOnlyTheNewTarget) {
  uint64_t old_target = producer->target_id;
  // Makes the creation of the new target fail. The renderer has just been told to dispose by then,
  // so there is no attach to undo.
  render_double_fail(RD_TARGET_CREATE, 12);
  EXPECT_EQ(apply_with_frame(), ZARN_EIO);
  EXPECT_EQ(g_source.commands, (std::vector<uint32_t>{TITLE_VIDEO_DISPOSE}));  // never detached
  EXPECT_EQ(producer->target_id, old_target);
  EXPECT_EQ(render_double_live().targets, 1u);
  EXPECT_EQ(title->apply_request, 0u);
  // The target in use stays current and takes frames.
  TitleFrameRecord r = {};
  st = frame([&](TitleFrameRecord* o) { return title_producer_frame_draw(producer, 0, o); }, &r);
  EXPECT_EQ(st.code, TITLE_OK);
  EXPECT_EQ(r.target_id, old_target);
}

TEST_F(TitleSourceApply, ABusyRendererEndsTheApplyWithTheOldSourceAttached) {
  uint64_t old_target = producer->target_id;
  g_source.busy_at = 1;  // the dispose
  EXPECT_EQ(apply_with_frame(), ZARN_EIO);
  // The list ends after the refused dispose. The source was not detached, so nothing has to be
  // attached again.
  EXPECT_EQ(g_source.commands, (std::vector<uint32_t>{TITLE_VIDEO_DISPOSE}));
  EXPECT_EQ(g_source.attached, 1u);
  EXPECT_EQ(producer->target_id, old_target);
  EXPECT_EQ(render_double_live().targets, 1u);
  EXPECT_EQ(title->apply_request, 0u);
  EXPECT_EQ(title->apply.parked, 0u);
}

TEST_F(TitleSourceApply, ABusyAttachBringsTheOldTargetAndSizeBack) {
  uint64_t old_target = producer->target_id;
  // Here the source size changes too, so the way back must restore the size as well as the target.
  prefs.render_width = 800;
  prefs.render_height = 600;
  g_source.busy_at = 3;  // the attach of the new source
  EXPECT_EQ(apply_with_frame(), ZARN_EIO);
  EXPECT_EQ(g_source.commands, (std::vector<uint32_t>{TITLE_VIDEO_DISPOSE, TITLE_VIDEO_DETACH, TITLE_VIDEO_ATTACH,
                                                       TITLE_VIDEO_DETACH, TITLE_VIDEO_ATTACH}));
  // The attach of 800 by 600 was turned away before it was written down. What was served is the
  // fifth command, which brings the old size back.
  EXPECT_EQ(g_source.attaches, (std::vector<std::pair<uint32_t, uint32_t>>{{640, 480}}));
  EXPECT_EQ(g_source.attached, 1u);
  EXPECT_EQ(producer->target_id, old_target);
  EXPECT_EQ(title->source_width, 640u);
  EXPECT_EQ(title->samples, 1u);
  EXPECT_EQ(render_double_live().targets, 1u);  // the new one retired
  TitleFrameRecord r = {};
  st = frame([&](TitleFrameRecord* o) { return title_producer_frame_draw(producer, 0, o); }, &r);
  EXPECT_EQ(st.code, TITLE_OK);
  EXPECT_EQ(r.target_id, old_target);
}

TEST_F(TitleSourceApply, TheParkedRendererRefusesAnUnknownCommandAndTheHostAnotherWhileOneIsPosted) {
  uint32_t unchanged = 0;
  // An ASSERT inside the helper just leaves the helper; this wrapper makes the test stop there as
  // well.
  ASSERT_NO_FATAL_FAILURE(park_engine());
  VideoStateReport vst;
  ASSERT_EQ(h.query_state(h.data, &vst), 0);
  // Parking alone does not count as applying: the producer is busy, but nothing has been changed
  // yet.
  EXPECT_EQ(vst.applying, 0u);  // only parked so far
  EXPECT_EQ(vst.producer_busy, 1u);
  // 4 is none of the three commands the renderer knows. The first call posts it and answers
  // ZARN_EAGAIN, and repeating the same command later collects the answer.
  int rc = title_host_engine_command(title, 4, 0, 0);
  EXPECT_EQ(rc, ZARN_EAGAIN);
  EXPECT_EQ(title_host_engine_command(title, TITLE_VIDEO_DETACH, 0, 0), ZARN_EINVAL);  // another one is posted
  for (int i = 0; i < 20000 && rc == ZARN_EAGAIN; i++) {
    pass();
    rc = title_host_engine_command(title, 4, 0, 0);
  }
  EXPECT_EQ(rc, ZARN_EINVAL);  // the renderer's answer
  EXPECT_EQ(g_source.commands, (std::vector<uint32_t>{4}));
  EXPECT_EQ(g_source.attached, 1u);
  EXPECT_EQ(h.apply(h.data, &prefs, &unchanged), ZARN_EAGAIN);  // the gate taken, the dispose posted
  // With the engine parked, one apply call moves past the parking phase, which is when the state
  // starts to read as applying.
  EXPECT_GT(title->apply.phase, (uint32_t)TITLE_APPLY_SOURCE_PARK);
  ASSERT_EQ(h.query_state(h.data, &vst), 0);
  EXPECT_EQ(vst.applying, 1u);
  // The apply is left unfinished on purpose: closing must free the engine thread even with a
  // command posted.
  ASSERT_EQ(title_host_close(title).code, TITLE_OK);
  ASSERT_TRUE(finish());
  EXPECT_EQ(title->apply.parked, 0u);
}

TEST_F(TitleSourceApply, ABusyTargetCreationIsRetriedAndALostDeviceClosesTheHost) {
  // The failure applies to one creation, since the retry succeeds. A target that is not complete
  // counts as busy and not as an error.
  render_double_fail(RD_TARGET_CREATE, RENDER_CORE_NOT_COMPLETE);
  ASSERT_EQ(apply_with_frame(), 0);  // tried again on the next pass
  EXPECT_EQ(title->samples, 2u);
  EXPECT_EQ(render_double_live().targets, 1u);

  // The state in use is now 4, so another value is needed for the host to build a target at all.
  prefs.antialiasing = 0;
  render_double_fail(RD_TARGET_CREATE, RENDER_CORE_DEVICE_LOST);
  EXPECT_EQ(apply_with_frame(), ZARN_ENODEV);  // the parked engine thread was let go
  EXPECT_EQ(title->closing, 1u);
  EXPECT_EQ(title->apply_request, 0u);
  EXPECT_EQ(title->apply.parked, 0u);
}

// Differs from renderer_video just by its address, for the checks that compare functions.
int other_video(void*, uint32_t, uint32_t, uint32_t) { return 0; }

TEST_F(TitleSourceApply, OneVideoCallbackAtATimeAndNoneTakenAwayWhileAnApplyNeedsIt) {
  int marker = 0;
  // Carries a call to the engine thread and its answer back; -1 remains if the call did not run.
  auto on_engine = [&](std::function<int()> fn) {
    int rc = -1;
    EXPECT_TRUE(engine.run([&] { rc = fn(); }));
    return rc;
  };
  EXPECT_EQ(on_engine([&] { return title_producer_set_video_callback(producer, nullptr, other_video); }), ZARN_EBUSY);
  EXPECT_EQ(on_engine([&] { return title_producer_set_video_callback(producer, &marker, renderer_video); }),
            ZARN_EBUSY);
  // The same function with the same data is already installed, and setting it again is accepted,
  // not busy.
  EXPECT_EQ(on_engine([&] { return title_producer_set_video_callback(producer, nullptr, renderer_video); }), 0);
  EXPECT_EQ(on_engine([&] { return title_producer_set_video_callback(producer, nullptr, nullptr); }), ZARN_EINVAL);
  EXPECT_EQ(on_engine([&] { return title_producer_set_video_callback(nullptr, nullptr, renderer_video); }),
            ZARN_EINVAL);
  EXPECT_EQ(on_engine([&] { return title_producer_clear_video_callback(producer, &marker); }), ZARN_EINVAL);
  uint32_t unchanged = 0;
  ASSERT_EQ(h.apply(h.data, &prefs, &unchanged), ZARN_EAGAIN);  // needs the renderer
  EXPECT_EQ(on_engine([&] { return title_producer_clear_video_callback(producer, nullptr); }), ZARN_EBUSY);
  // Releasing the gate gives up the waiting apply, and with it the need for the callback, so the
  // clear that was busy now succeeds.
  EXPECT_EQ(h.release_apply_gate(h.data), 0);
  EXPECT_EQ(on_engine([&] { return title_producer_clear_video_callback(producer, nullptr); }), 0);
  EXPECT_EQ(on_engine([&] { return title_producer_clear_video_callback(producer, nullptr); }), ZARN_EINVAL);
}

TEST_F(TitleSourceApply, WithoutAVideoCallbackTheEngineThreadDoesNotPark) {
  int rc = -1;
  ASSERT_TRUE(engine.run([&] { rc = title_producer_clear_video_callback(producer, nullptr); }));
  ASSERT_EQ(rc, 0);
  uint32_t unchanged = 0;
  ASSERT_EQ(h.apply(h.data, &prefs, &unchanged), ZARN_EAGAIN);
  TitleFrameRecord r = {};
  // A request is waiting, but without a callback the renderer could not be told to let go of its
  // source, so the frame runs to its end like an ordinary one.
  st = frame([&](TitleFrameRecord* o) { return title_producer_frame_draw(producer, 0, o); }, &r);
  EXPECT_EQ(st.code, TITLE_OK);
  EXPECT_EQ(title->apply.parked, 0u);
  EXPECT_EQ(h.apply(h.data, &prefs, &unchanged), ZARN_EAGAIN);  // still nothing to park
  EXPECT_EQ(h.release_apply_gate(h.data), 0);
}

TEST_F(TitleSourceApply, AWindowCloseDuringAnApplyLetsTheParkedEngineThreadGo) {
  ASSERT_NO_FATAL_FAILURE(park_engine());
  // The session reports that the window is closing. A pass picks this up and closes the host, with
  // no call to title_host_close.
  session.close = 1;
  ASSERT_TRUE(finish());
  EXPECT_EQ(st.code, TITLE_STOPPED);
  EXPECT_EQ(title->closing, 1u);
  EXPECT_EQ(title->apply_request, 0u);
  session.close = 0;
}

TEST_F(TitleSourceApply, ASecondApplyWithOtherPreferencesIsBusyAndCloseLetsTheEngineGo) {
  uint32_t unchanged = 0;
  ASSERT_EQ(h.apply(h.data, &prefs, &unchanged), ZARN_EAGAIN);  // waits for the engine thread
  VideoPreferences other = prefs;
  // Other preferences cannot join an apply that has begun; the caller must repeat the first ones
  // or release the gate.
  other.antialiasing = 5;
  EXPECT_EQ(h.apply(h.data, &other, &unchanged), ZARN_EBUSY);
  TitleFrameRecord r = {};
  ASSERT_TRUE(engine.start([&] { st = title_producer_frame_draw(producer, 0, &r); }));
  for (int i = 0; i < 20000 && !engine_parked(); i++) pass();
  ASSERT_EQ(engine_parked(), 1u);
  ASSERT_EQ(title_host_close(title).code, TITLE_OK);
  ASSERT_TRUE(finish());  // the parked engine thread was let go
  EXPECT_EQ(st.code, TITLE_STOPPED);
  EXPECT_EQ(h.apply(h.data, &prefs, &unchanged), ZARN_ECANCELED);
}

}  // namespace

namespace {

// A clock the test sets by hand, so the time limits are checked to the millisecond without
// waiting.
uint32_t g_ticks = 0;
uint32_t manual_ticks() { return g_ticks; }

size_t count_of(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) n++;
  return n;
}

TEST_F(TitleSourceApply, AWaitingApplyWritesOneLineAfterASecondAndAtMostOneEveryTwo) {
  // A copy of the window system with the clock replaced and the other functions unchanged. It
  // lives on the stack, so it has to be taken out again before the test returns.
  WindowSystem table = *window_system();
  table.ticks = manual_ticks;
  const WindowSystem* previous = window_system_install(&table);
  uint32_t unchanged = 0;
  std::string lines;
  {
    StderrCapture capture;
    // The wait starts at 5000. At 5999 it has lasted 999 ms and no line is due; 6500 writes the
    // first. 8499 is 1999 ms after that line and stays silent, and 8500 makes it 2000 and writes
    // the second.
    g_ticks = 5000;
    EXPECT_EQ(h.apply(h.data, &prefs, &unchanged), ZARN_EAGAIN);  // the engine thread is not parked
    g_ticks = 5999;
    h.apply(h.data, &prefs, &unchanged);
    g_ticks = 6500;
    h.apply(h.data, &prefs, &unchanged);
    g_ticks = 8499;
    h.apply(h.data, &prefs, &unchanged);
    g_ticks = 8500;
    h.apply(h.data, &prefs, &unchanged);
    lines = capture.text();
  }
  // If the SDL system was in place before, null is passed to go back to it; otherwise the earlier
  // table is installed again.
  window_system_install(previous == window_system_sdl() ? nullptr : previous);
  EXPECT_EQ(count_of(lines, "VIDEO_APPLY_WAIT "), 2u) << lines;
  // elapsed_ms is 6500 - 5000 = 1500, counted from the first call and not from the last line. The
  // match runs to the line's end, so a field added or moved breaks this check.
  EXPECT_NE(lines.find("VIDEO_APPLY_WAIT phase=source_park source_phase=1 elapsed_ms=1500 error=11 gate=0 "
                       "requested=1 parked=0 command=0/0 dispatch=0 query=0 draw=0 gamma=0 present=0 loading=0 "
                       "requested_render=640x480 aa=4 actual_source=640x480 scale=0 samples=1\n"),
            std::string::npos)
      << lines;
  // The apply never got its engine thread, so it is given up here before the fixture takes the
  // host down.
  EXPECT_EQ(h.release_apply_gate(h.data), 0);
}

}  // namespace
