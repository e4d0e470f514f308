// An executor on the test's (host) thread over the render core double, with a producer
// endpoint on a second thread and builders for the requests it posts.
#pragma once

#include <gtest/gtest.h>
#include <string.h>

#include "enginehost/executor/request_executor.h"
#include "host/runtime/host_thread.h"
#include "tests/support/executor_requests.h"
#include "tests/support/render_core_double.h"
#include "tests/support/thread_runner.h"

// Builds a valid executor configuration and gives each test a running executor with a producer on
// a second thread. The test thread creates, steps and closes the executor, while posts, waits and
// slot releases run inside the producer thread, where the endpoint was opened. A request passes
// through post, a step and finish, and its slot is retired by a later step, so tests drain before
// a request that depends on the retirement. The members r and report are overwritten by each step,
// so check them before draining.
inline ExecutorConfig executor_config(uint32_t slots = 8, uint32_t max_targets = 2) {
  ExecutorConfig c;
  memset(&c, 0, sizeof c);
  c.version = 1;
  c.channel = RequestChannelConfig{1, slots, 2, 4, EXECUTOR_MIN_PAYLOAD, EXECUTOR_MIN_PAYLOAD * slots};
  c.core.version = 1;
  c.core.core_version = 1;
  c.core.max_targets = max_targets;
  c.core.colour_budget = 0x80000000u;
  c.core.depth_budget = 0x40000000u;
  return c;
}

struct ExecutorFixture : ::testing::Test {
  RenderDoubleScope scope;
  RequestExecutor* ex = nullptr;
  RequestProducer* endpoint = nullptr;
  ThreadRunner producer;
  ExecutorResult r;
  ExecutorStepReport report;
  uint64_t core = 0;
  uint64_t target = 0;

  void SetUp() override { open(executor_config()); }

  void open(const ExecutorConfig& config) {
    ASSERT_EQ(host_thread_claim(), 1);
    executor_create(&r, &ex, &config);
    ASSERT_EQ(r.code, EXECUTOR_OK);
    ASSERT_EQ(executor_bind_device(ex, 7), 1);
    ASSERT_TRUE(producer.run([&] {
      ExecutorResult pr;
      executor_open_producer(&pr, ex, &endpoint);
      EXPECT_EQ(pr.code, EXECUTOR_OK);
    }));
  }

  void TearDown() override {
    // A null ex ends teardown here, before the live-object check.
    if (!ex) return;
    if (endpoint) {
      EXPECT_TRUE(producer.run([&] { request_channel_detach(&endpoint); }));
    }
    drain();
    executor_close(&r, ex, REQUEST_SEAL_ABORT);
    // A refused destroy leaves ex set; draining retires what still holds it before the next try.
    for (int i = 0; i < 4 && ex; i++) {
      executor_destroy(&r, &ex);
      if (ex) drain();
    }
    EXPECT_EQ(ex, nullptr) << r.code;
    RenderDoubleLive live = render_double_live();
    EXPECT_EQ(live.cores + live.targets + live.frames + live.readbacks, 0u);
  }

  // Steps until nothing is left to claim (bounded).
  void drain() {
    for (int i = 0; i < 64; i++) {
      executor_step(&r, ex, &report);
      // Version 0 means the step claimed nothing. The bound of 64 ends the loop even if a held
      // request is claimed again on each step.
      if (report.version == 0) break;
    }
  }

  RequestTicket post(const RequestDescriptor& d) {
    RequestTicket t = {};
    EXPECT_TRUE(producer.run([&] { EXPECT_EQ(request_channel_post(endpoint, &d, &t).code, REQUEST_OK); }));
    return t;
  }

  // The producer's side after a completion: take it, give the item and the slot back.
  ExecutorResolution finish(const RequestTicket& t, bool give_back = true) {
    ExecutorResolution res = {};
    EXPECT_TRUE(producer.run([&] {
      // The zero timeout means the result must already be there, so a step has to answer the
      // request before finish is called.
      EXPECT_EQ(request_channel_wait(endpoint, &t, REQUEST_WAIT_RESULT, 0).code, REQUEST_OK);
      RequestItem item = {};
      EXPECT_EQ(request_channel_take_item(endpoint, &t, &item).code, REQUEST_OK);
      executor_completion_read(&item.completion, &res);
      ExecutorResult pr;
      executor_release_producer_item(&pr, ex, &item);
      EXPECT_EQ(pr.code, EXECUTOR_OK);
      // With give_back false the slot stays with the producer, and the caller must release the
      // ticket later.
      if (give_back) {
        EXPECT_EQ(request_channel_release(endpoint, &t).code, REQUEST_OK);
      }
    }));
    return res;
  }

  // Post, one step, and the result; the slot is given back but not retired yet.
  ExecutorResolution run(const RequestDescriptor& d, bool give_back = true) {
    RequestTicket t = post(d);
    executor_step(&r, ex, &report);
    EXPECT_EQ(report.form, REQUEST_CLAIM_EXECUTE);
    return finish(t, give_back);
  }

  void open_core_and_target(uint32_t w = 640, uint32_t h = 480) {
    ExecutorResolution res = run(request(1));
    // A failed ASSERT returns from this helper alone; the calling test carries on with core or
    // target still 0.
    ASSERT_EQ(res.result, RESOLVED_DONE);
    core = res.core_id;
    ASSERT_NE(core, 0u);
    drain();
    res = run(request(2, core, 0, {w, h, 37, 130, 1}));
    ASSERT_EQ(res.result, RESOLVED_DONE);
    target = res.target_id;
    ASSERT_NE(target, 0u);
    drain();
  }
};
