// The host session over the real executor, presenter and binding.
#include <gtest/gtest.h>

#include <thread>

#include "tests/enginehost/session/session_fixture.h"
#include "tests/support/stderr_capture.h"

namespace {

using namespace session_test;

struct Session : Pieces {
  HostSession* s = nullptr;

  HostSessionStatus create(const HostSessionConfig& c = session_config()) { return host_session_create(&s, &c); }
  void TearDown() override {
    if (!s) return;
    if (s->input) {
      EXPECT_EQ(host_session_stop_input(s).kind, 0u);
    }
    if (!s->sealed) {
      EXPECT_EQ(host_session_seal(s, 2).kind, 0u);
    }
    HostSessionStatus st = host_session_destroy(&s);
    EXPECT_EQ(st.kind, 0u) << st.executor.code << " " << st.window_code;
    EXPECT_EQ(s, nullptr);
  }
  uint32_t window_id() {
    HostSessionInfo info;
    EXPECT_EQ(host_session_info(s, &info).kind, 0u);
    return info.window.presenter.window_id;
  }
  HostSessionPumpReport pump(uint32_t expect_kind = 0) {
    HostSessionPumpReport r;
    HostSessionStatus st = host_session_pump(s, &r);
    EXPECT_EQ(st.kind, expect_kind) << st.window_code << " " << st.executor.code;
    return r;
  }
};

TEST_F(Session, CreationAttachesThePresentersDeviceAndMakesTheWindowCurrent) {
  ASSERT_EQ(create().kind, 0u);
  EXPECT_EQ(s->window_current, 1u);
  HostSessionFailureRecord f;
  ASSERT_EQ(host_session_failure_record(s, &f).kind, 0u);
  EXPECT_EQ(f.serial, s->serial);
  EXPECT_EQ(f.target_attached, 1u);
  EXPECT_EQ(f.failed, 0u);
  HostSessionInfo info;
  ASSERT_EQ(host_session_info(s, &info).kind, 0u);
  EXPECT_EQ(info.has_executor, 1u);
  EXPECT_EQ(info.has_window_host, 1u);
  EXPECT_EQ(info.sealed, 0u);
  EXPECT_NE(info.window.presenter.window_id, 0u);
  EXPECT_NE(SDL_GetWindowFromID(info.window.presenter.window_id), nullptr);
}

TEST_F(Session, ASecondCreateIntoAFilledSlotIsRefusedAndLeavesTheSlot) {
  ASSERT_EQ(create().kind, 0u);
  HostSession* first = s;
  EXPECT_EQ(create().kind, (uint32_t)HOST_SESSION_BAD_ARGUMENT);
  EXPECT_EQ(s, first);
}

TEST_F(Session, BadConfigurationsAreRefusedAndTheSlotStaysEmpty) {
  HostSessionConfig bad[4] = {session_config(), session_config(), session_config(), session_config()};
  bad[0].version = 2;
  bad[1].seal_mode = 0;
  bad[2].seal_mode = 3;
  bad[3].version = 0;
  for (const HostSessionConfig& c : bad) {
    EXPECT_EQ(host_session_create(&s, &c).kind, (uint32_t)HOST_SESSION_BAD_ARGUMENT);
    EXPECT_EQ(s, nullptr);
  }
  EXPECT_EQ(host_session_create(nullptr, &bad[0]).kind, (uint32_t)HOST_SESSION_BAD_ARGUMENT);
  EXPECT_EQ(host_session_create(&s, nullptr).kind, (uint32_t)HOST_SESSION_BAD_ARGUMENT);
}

TEST_F(Session, DestroyNeedsASealFirst) {
  ASSERT_EQ(create().kind, 0u);
  EXPECT_EQ(host_session_destroy(&s).kind, (uint32_t)HOST_SESSION_UNAVAILABLE);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(host_session_seal(s, 3).kind, (uint32_t)HOST_SESSION_BAD_ARGUMENT);
  ASSERT_EQ(host_session_seal(s, 1).kind, 0u);
  EXPECT_EQ(s->window_current, 0u);
  EXPECT_EQ(host_session_destroy(&s).kind, 0u);
  EXPECT_EQ(s, nullptr);
}

TEST_F(Session, AFailingWindowHostGivesKind7AndDestroyReleasesIt) {
  HostSessionConfig c = session_config();
  c.window.presenter.width = 0;  // the presenter refuses the configuration
  HostSessionStatus st = create(c);
  EXPECT_EQ(st.kind, (uint32_t)HOST_SESSION_WINDOW);
  EXPECT_EQ(st.window_code, (uint32_t)WINDOW_HOST_PRESENTER);
  ASSERT_NE(s, nullptr);
  HostSessionFailureRecord f;
  ASSERT_EQ(host_session_failure_record(s, &f).kind, 0u);
  EXPECT_EQ(f.failed, 1u);
  EXPECT_EQ(f.creation.kind, (uint32_t)HOST_SESSION_WINDOW);
  EXPECT_EQ(s->sealed, 1u);
  EXPECT_EQ(s->seal_owed, 0u);
  HostSessionInfo info;
  EXPECT_EQ(host_session_info(s, &info).kind, (uint32_t)HOST_SESSION_UNAVAILABLE);
  EXPECT_EQ(host_session_destroy(&s).kind, 0u);
  EXPECT_EQ(s, nullptr);
}

TEST_F(Session, OnceTheWindowIsNotCurrentEveryProducerOpenPrintsTheRefusal) {
  ASSERT_EQ(create().kind, 0u);
  ASSERT_EQ(host_session_seal(s, 1).kind, 0u);
  RequestProducer* producer = nullptr;
  RequestResult r[2];
  StderrCapture capture;
  std::thread t([&] {
    r[0] = host_session_open_producer(s, &producer);
    r[1] = host_session_open_producer(s, &producer);
  });
  t.join();
  std::string text = capture.text();
  for (const RequestResult& x : r) EXPECT_EQ(x.code, 3u);
  EXPECT_EQ(producer, nullptr);
  const std::string line =
      "ZARN_NATIVE_CURRENT_FIRST_REFUSAL stage=producer_open predicate=window_current actual=0 required=1\n";
  EXPECT_EQ(text, line + line);
  EXPECT_EQ(host_session_open_producer(nullptr, &producer).code, 1u);
}

}  // namespace
