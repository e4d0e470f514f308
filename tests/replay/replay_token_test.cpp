// The replay playback token and the operation admission over a real NativeActor owned by
// the test thread: opening and closing with the exclusive region, the admission's type
// rules and its check, the cancel callback, and the Source worker's posted calls, which
// run inside the admitted operation and wait outside it.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <chrono>
#include <new>
#include <string>

#include "game/loop/race_session.h"
#include "host/common/status.h"
#include "host/platform/sync.h"
#include "host/platform/thread.h"
#include "host/runtime/native_actor.h"
#include "replay/replay_token.h"

namespace {

// A ready gameplay whose Source actor this thread owns, with the update's call frame
// pushed as the gameplay's current frame.
struct Gameplay {
  GameplayContext* g = static_cast<GameplayContext*>(calloc(1, sizeof(GameplayContext)));
  NativeActor* actor = nullptr;
  int parent = 0;
  int owner = 0;
  NativeActorFrame update = {};
  explicit Gameplay(bool with_frame = true) {
    int error = 0;
    EXPECT_TRUE(native_actor_create(&actor, &error)) << error;
    g->initialised = 1;
    g->source_parent = &parent;
    g->source_actor = actor;
    if (with_frame) {
      EXPECT_EQ(native_actor_frame_push(actor, &update, &parent), 0);
      g->source_frame = &update;
    }
  }
  ~Gameplay() {
    // Whatever a test left open: end the region, pop what it pushed.
    if (actor && actor->exclusive_identity) {
      actor->exclusive_identity = nullptr;
      actor->exclusive_frame = nullptr;
    }
    if (g->replay_admitted) native_actor_frame_pop(&g->replay_admitted_frame);
    if (update.actor) native_actor_frame_pop(&update);
    int error = 0;
    native_actor_destroy(&actor, &error);
    free(g);
  }
};

TEST(ReplayToken, OpenAndCloseHoldTheExclusiveRegion) {
  Gameplay p;
  ReplayPlaybackToken t = {};
  EXPECT_FALSE(replay_is_playing(p.g));
  ASSERT_EQ(replay_playback_token_open(&t, p.g, &p.owner), 0);
  EXPECT_EQ(p.g->replay_token, &t);
  EXPECT_EQ(p.g->replay_token_held, 1u);
  EXPECT_EQ(t.gameplay, p.g);
  EXPECT_EQ(t.actor, p.actor);
  EXPECT_EQ(t.kind, REPLAY_TOKEN_PLAIN);
  EXPECT_TRUE(replay_is_playing(p.g));
  EXPECT_TRUE(native_actor_exclusive_held(p.actor, &t));
  // A second token on the same gameplay is refused.
  ReplayPlaybackToken second = {};
  EXPECT_EQ(replay_playback_token_open(&second, p.g, &p.owner), ZARN_EBUSY);
  // Closing while a restore runs under it, or while a session plays through it, keeps it.
  t.uses = 1;
  EXPECT_EQ(replay_playback_token_close(&t), ZARN_EBUSY);
  EXPECT_EQ(p.g->replay_token, &t);
  EXPECT_TRUE(replay_is_playing(p.g));
  t.uses = 0;
  int session = 0;
  t.session = &session;
  EXPECT_EQ(replay_playback_token_close(&t), ZARN_EBUSY);
  t.session = nullptr;
  EXPECT_EQ(replay_playback_token_close(&second), ZARN_EINVAL);
  ASSERT_EQ(replay_playback_token_close(&t), 0);
  EXPECT_EQ(p.g->replay_token, nullptr);
  EXPECT_EQ(p.g->replay_token_held, 0u);
  EXPECT_EQ(t.gameplay, nullptr);
  EXPECT_EQ(p.actor->exclusive_identity, nullptr);
  EXPECT_FALSE(replay_is_playing(p.g));
  EXPECT_EQ(replay_playback_token_close(&t), ZARN_EINVAL);
  // Closed, the gameplay takes a token again.
  ASSERT_EQ(replay_playback_token_open(&second, p.g, &p.owner), 0);
  EXPECT_EQ(replay_playback_token_close(&second), 0);
}

// A token is fresh by its fields: what its padding holds (a record inside a larger one,
// made without clearing) does not refuse it.
TEST(ReplayToken, AFreshTokenOpensWhateverItsPaddingHolds) {
  Gameplay p;
  alignas(ReplayPlaybackToken) unsigned char bytes[sizeof(ReplayPlaybackToken)];
  memset(bytes, 0xA5, sizeof bytes);
  ReplayPlaybackToken* t = new (bytes) ReplayPlaybackToken;
  t->gameplay = nullptr;
  t->actor = nullptr;
  t->owner = nullptr;
  t->cancel = nullptr;
  t->cancel_context = nullptr;
  t->session = nullptr;
  t->stream = nullptr;
  t->uses = 0;
  t->cancelling = 0;
  t->kind = 0;
  ASSERT_EQ(replay_playback_token_open(t, p.g, &p.owner), 0);
  EXPECT_EQ(replay_playback_token_close(t), 0);
  // A field that is set still refuses it.
  t->uses = 1;
  EXPECT_EQ(replay_playback_token_open(t, p.g, &p.owner), ZARN_EINVAL);
}

TEST(ReplayToken, OpenRefusals) {
  struct Case {
    const char* what;
    void (*arrange)(Gameplay*);
    int rc;
  };
  static int other = 0;
  const Case cases[] = {
      {"not ready", [](Gameplay* p) { p->g->initialised = 0; }, ZARN_EINVAL},
      {"a prepared step pending", [](Gameplay* p) { p->g->session.staging.prepared_world = &other; }, ZARN_EBUSY},
      {"bound to a packet",
       [](Gameplay* p) { p->g->session.staging.input = reinterpret_cast<InputStagingRecord*>(&other); }, ZARN_EBUSY},
      {"held word without a token", [](Gameplay* p) { p->g->replay_token_held = 1; }, ZARN_EBUSY},
      {"demo linked to another", [](Gameplay* p) { p->g->demo_link[0] = &other; }, ZARN_EBUSY},
      {"hand-off busy", [](Gameplay* p) { p->g->source_handoff_busy[1] = 1; }, ZARN_EBUSY},
      {"current frame not the top", [](Gameplay* p) {
         static NativeActorFrame above;
         above = NativeActorFrame{};
         native_actor_frame_push(p->actor, &above, &other);
       }, ZARN_EBUSY},
      {"operation word without a frame", [](Gameplay* p) {
         p->g->source_frame = nullptr;
         p->g->replay_operation[1] = 1;
       }, ZARN_EBUSY},
  };
  for (const Case& c : cases) {
    Gameplay p;
    c.arrange(&p);
    ReplayPlaybackToken t = {};
    EXPECT_EQ(replay_playback_token_open(&t, p.g, &p.owner), c.rc) << c.what;
    EXPECT_EQ(t.gameplay, nullptr) << c.what;
    EXPECT_EQ(p.actor->exclusive_identity, nullptr) << c.what;
    if (p.actor->top != &p.update && p.actor->top) native_actor_frame_pop(p.actor->top);
  }
  Gameplay p;
  ReplayPlaybackToken t = {};
  EXPECT_EQ(replay_playback_token_open(nullptr, p.g, &p.owner), ZARN_EINVAL);
  EXPECT_EQ(replay_playback_token_open(&t, nullptr, &p.owner), ZARN_EINVAL);
  EXPECT_EQ(replay_playback_token_open(&t, p.g, nullptr), ZARN_EINVAL);
  t.uses = 1;
  EXPECT_EQ(replay_playback_token_open(&t, p.g, &p.owner), ZARN_EINVAL);
  t.uses = 0;
  // The demo link's own replay control in its linked state may take the gameplay.
  p.g->demo_link[0] = &p.owner;
  EXPECT_EQ(replay_playback_token_open(&t, p.g, &p.owner), ZARN_EBUSY);
  p.g->demo_linked = 1;
  ASSERT_EQ(replay_playback_token_open(&t, p.g, &p.owner), 0);
  EXPECT_EQ(replay_playback_token_close(&t), 0);
}

TEST(ReplayToken, MissingSourceActorPrintsItsLine) {
  Gameplay p;
  NativeActor* actor = p.g->source_actor;
  p.g->source_actor = nullptr;
  ReplayPlaybackToken t = {};
  testing::internal::CaptureStderr();
  EXPECT_EQ(replay_playback_token_open(&t, p.g, &p.owner), ZARN_ENODATA);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "REPLAY_RESTORE_ADMISSION_FAILURE provider=source_actor parent=1 actor=0\n");
  p.g->source_actor = actor;
  p.g->source_parent = nullptr;
  testing::internal::CaptureStderr();
  EXPECT_EQ(replay_playback_token_open(&t, p.g, &p.owner), ZARN_ENODATA);
  err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "REPLAY_RESTORE_ADMISSION_FAILURE provider=source_actor parent=0 actor=1\n");
}

TEST(ReplayToken, HeadFrameAndOffOwner) {
  // Without an admitted node or a current frame the region begins at the head frame.
  Gameplay p(false);
  ReplayPlaybackToken t = {};
  EXPECT_EQ(replay_playback_token_open(&t, p.g, &p.owner), ZARN_EPERM);  // no head frame
  NativeActorFrame head = {};
  ASSERT_EQ(native_actor_frame_push(p.actor, &head, &p.parent), 0);
  ASSERT_EQ(replay_playback_token_open(&t, p.g, &p.owner), 0);
  EXPECT_EQ(p.actor->exclusive_frame, &head);
  EXPECT_EQ(replay_playback_token_close(&t), 0);
  // Off the owner thread: 1.
  struct Off {
    Gameplay* p;
    ReplayPlaybackToken t;
    int rc;
  } off = {&p, {}, -1};
  PlatformThread thread = {};
  ASSERT_EQ(platform_thread_start(
                &thread, [](void* a) {
                  Off* o = static_cast<Off*>(a);
                  o->rc = replay_playback_token_open(&o->t, o->p->g, &o->p->owner);
                },
                &off),
            0);
  ASSERT_EQ(platform_thread_join(&thread), 0);
  EXPECT_EQ(off.rc, ZARN_EPERM);
  EXPECT_EQ(native_actor_frame_pop(&head), 0);
}

TEST(ReplayAdmission, BeginEndAndTheTypeRules) {
  Gameplay p;
  int node = 0, other = 0;
  EXPECT_EQ(gameplay_replay_admission_begin(p.g, &node, 0), ZARN_EINVAL);
  EXPECT_EQ(gameplay_replay_admission_begin(p.g, &node, 4), ZARN_EINVAL);
  EXPECT_EQ(gameplay_replay_admission_begin(p.g, nullptr, 1), ZARN_EINVAL);
  ASSERT_EQ(gameplay_replay_admission_begin(p.g, &node, 3), 0);
  EXPECT_EQ(p.g->replay_admitted, &node);
  EXPECT_EQ(p.actor->top, &p.g->replay_admitted_frame);
  EXPECT_EQ(p.g->replay_admitted_frame.identity, &node);
  EXPECT_EQ(gameplay_replay_admission_begin(p.g, &other, 1), ZARN_EBUSY);
  EXPECT_EQ(gameplay_replay_admission_end(p.g, &other), ZARN_EINVAL);
  ASSERT_EQ(gameplay_replay_admission_end(p.g, &node), 0);
  EXPECT_EQ(p.g->replay_admitted, nullptr);
  EXPECT_EQ(p.actor->top, &p.update);
  EXPECT_EQ(gameplay_replay_admission_end(p.g, &node), ZARN_EINVAL);

  // Which words refuse each type, with and without the gameplay's current frame.
  struct Case {
    uint32_t type;
    int word;  // 0..2 the type words, 3 the shared word
    bool frame;
    int rc;
  };
  const Case cases[] = {
      {1, 2, true, ZARN_EBUSY}, {1, 1, true, ZARN_EBUSY}, {1, 0, true, 0},           {1, 3, false, ZARN_EBUSY},
      {1, 3, true, 0},          {2, 0, true, ZARN_EBUSY}, {2, 1, true, ZARN_EBUSY}, {2, 2, true, 0},
      {2, 3, false, ZARN_EBUSY}, {3, 0, true, ZARN_EBUSY}, {3, 2, true, ZARN_EBUSY}, {3, 1, true, 0},
      {3, 3, false, ZARN_EBUSY}, {3, 3, true, 0},
  };
  for (const Case& c : cases) {
    Gameplay q(c.frame);
    NativeActorFrame head = {};
    if (!c.frame) native_actor_frame_push(q.actor, &head, &q.parent);
    if (c.word == 3) {
      q.g->replay_operation_shared = 1;
    } else {
      q.g->replay_operation[c.word] = 1;
    }
    const void* n = gameplay_replay_operation_node(q.g, c.type);
    EXPECT_EQ(gameplay_replay_admission_begin(q.g, n, c.type), c.rc) << c.type << " " << c.word << " " << c.frame;
    if (c.rc == 0) {
      EXPECT_EQ(gameplay_replay_admission_end(q.g, n), 0);
    }
    if (!c.frame) native_actor_frame_pop(&head);
  }
}

TEST(ReplayAdmission, RefusalsBeforeThePush) {
  int node = 0, other = 0;
  {
    Gameplay p;
    p.g->source_actor = nullptr;
    EXPECT_EQ(gameplay_replay_admission_begin(p.g, &node, 1), ZARN_ENODATA);
    p.g->source_actor = p.actor;
    p.g->source_handoff_busy[0] = 1;
    EXPECT_EQ(gameplay_replay_admission_begin(p.g, &node, 1), ZARN_EBUSY);
    p.g->source_handoff_busy[0] = 0;
    p.g->initialised = 0;
    EXPECT_EQ(gameplay_replay_admission_begin(p.g, &node, 1), ZARN_EINVAL);
    p.g->initialised = 1;
    p.g->replay_restore_pending = 1;
    EXPECT_EQ(gameplay_replay_admission_begin(p.g, &node, 1), ZARN_ENOTRECOVERABLE);
    p.g->replay_restore_pending = 0;
    // The current frame is not the top and no replay plays.
    NativeActorFrame above = {};
    ASSERT_EQ(native_actor_frame_push(p.actor, &above, &other), 0);
    EXPECT_EQ(gameplay_replay_admission_begin(p.g, &node, 1), ZARN_EBUSY);
    EXPECT_EQ(p.g->replay_admitted, nullptr);
    EXPECT_EQ(p.actor->top, &above);
    native_actor_frame_pop(&above);
  }
}

// The check: 127 after a cancelled restore until a token is held; 16 for a held token whose
// region is no longer on the stack.
TEST(ReplayAdmission, CheckFollowsTheRestoreAndTheToken) {
  Gameplay p;
  EXPECT_EQ(gameplay_replay_admission_check(p.g), 0);
  p.g->replay_restore_pending = 1;
  EXPECT_EQ(gameplay_replay_admission_check(p.g), ZARN_ENOTRECOVERABLE);
  ReplayPlaybackToken t = {};
  ASSERT_EQ(replay_playback_token_open(&t, p.g, &p.owner), 0);
  EXPECT_EQ(gameplay_replay_admission_check(p.g), 0);
  // Once the region's frame has returned, the token is held but not confirmed here.
  ASSERT_EQ(native_actor_frame_pop(&p.update), 0);
  p.g->source_frame = nullptr;
  EXPECT_FALSE(replay_is_playing(p.g));
  EXPECT_EQ(gameplay_replay_admission_check(p.g), ZARN_EBUSY);
  // Inside a call made as the token, it is.
  struct Inside {
    GameplayContext* g;
    int check;
    bool playing;
    int close;
    ReplayPlaybackToken* t;
  } in = {p.g, -1, false, -1, &t};
  int error = 0;
  ASSERT_EQ(replay_playback_token_call(
                &t, [](void* a) {
                  Inside* i = static_cast<Inside*>(a);
                  i->check = gameplay_replay_admission_check(i->g);
                  i->playing = replay_is_playing(i->g);
                  i->close = replay_playback_token_close(i->t);
                },
                &in, &error),
            1);
  EXPECT_EQ(in.check, 0);
  EXPECT_TRUE(in.playing);
  EXPECT_EQ(in.close, 0);
  EXPECT_EQ(gameplay_replay_admission_check(p.g), ZARN_ENOTRECOVERABLE);
  p.g->replay_restore_pending = 0;
  EXPECT_EQ(gameplay_replay_admission_check(p.g), 0);
}

// A token opened inside an admitted node takes the frame below the node, so it outlives
// the node's admission.
TEST(ReplayAdmission, TokenOpensBelowTheAdmittedNode) {
  Gameplay p;
  int node = 0;
  ASSERT_EQ(gameplay_replay_admission_begin(p.g, &node, 1), 0);
  ReplayPlaybackToken t = {};
  ASSERT_EQ(replay_playback_token_open(&t, p.g, &p.owner), 0);
  EXPECT_EQ(p.actor->exclusive_frame, &p.update);
  ASSERT_EQ(gameplay_replay_admission_end(p.g, &node), 0);
  EXPECT_TRUE(replay_is_playing(p.g));
  EXPECT_EQ(replay_playback_token_close(&t), 0);
  // A node that is not the top frame refuses the token.
  ASSERT_EQ(gameplay_replay_admission_begin(p.g, &node, 1), 0);
  NativeActorFrame above = {};
  ASSERT_EQ(native_actor_frame_push(p.actor, &above, &node), 0);
  EXPECT_EQ(replay_playback_token_open(&t, p.g, &p.owner), ZARN_EBUSY);
  native_actor_frame_pop(&above);
  // The only frame: the region begins at the node's own.
  Gameplay q(false);
  ASSERT_EQ(gameplay_replay_admission_begin(q.g, &node, 2), 0);
  ASSERT_EQ(replay_playback_token_open(&t, q.g, &q.owner), 0);
  EXPECT_EQ(q.actor->exclusive_frame, &q.g->replay_admitted_frame);
  EXPECT_EQ(replay_playback_token_close(&t), 0);
}

TEST(ReplayToken, CallOnATokenThatIsNotCurrent) {
  Gameplay p;
  ReplayPlaybackToken t = {};
  int error = 0, ran = 0;
  auto fn = [](void* a) { ++*static_cast<int*>(a); };
  EXPECT_EQ(replay_playback_token_call(&t, fn, &ran, &error), 0);
  EXPECT_EQ(error, ZARN_EINVAL);
  ASSERT_EQ(replay_playback_token_open(&t, p.g, &p.owner), 0);
  ReplayPlaybackToken copy = t;  // names the gameplay but is not its token
  error = 0;
  EXPECT_EQ(replay_playback_token_call(&copy, fn, &ran, &error), 0);
  EXPECT_EQ(error, ZARN_EINVAL);
  EXPECT_EQ(ran, 0);
  EXPECT_EQ(replay_playback_token_call(&t, fn, &ran, &error), 1);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(ran, 1);
  EXPECT_EQ(replay_playback_token_close(&t), 0);
}

struct Cancel {
  int calls = 0;
  int rc = 0;
  uint32_t done = 1;
  uint32_t cancelling_seen = 0;
  ReplayPlaybackToken* token = nullptr;
  bool close = false;
};

int cancel_fn(void* context, StepResult* out) {
  Cancel* c = static_cast<Cancel*>(context);
  ++c->calls;
  c->cancelling_seen = c->token->cancelling;
  out->done = c->done;
  if (c->close) replay_playback_token_close(c->token);
  return c->rc;
}

TEST(ReplayToken, CancelCallback) {
  Gameplay p;
  ReplayPlaybackToken t = {};
  Cancel c;
  c.token = &t;
  StepResult r = {};
  EXPECT_EQ(replay_playback_token_set_cancel(&t, cancel_fn, &c), ZARN_EINVAL);  // no gameplay
  EXPECT_EQ(replay_playback_token_run_cancel(&t, &r), ZARN_EINVAL);
  ASSERT_EQ(replay_playback_token_open(&t, p.g, &p.owner), 0);
  EXPECT_EQ(replay_playback_token_set_cancel(&t, nullptr, &c), ZARN_EINVAL);
  EXPECT_EQ(replay_playback_token_run_cancel(&t, &r), ZARN_ENODATA);  // no callback
  ASSERT_EQ(replay_playback_token_set_cancel(&t, cancel_fn, &c), 0);
  EXPECT_EQ(replay_playback_token_set_cancel(&t, cancel_fn, &c), ZARN_EBUSY);  // one only
  // Done is cleared while the token stays open, unless the callback failed.
  ASSERT_EQ(replay_playback_token_run_cancel(&t, &r), 0);
  EXPECT_EQ(c.calls, 1);
  EXPECT_EQ(c.cancelling_seen, 1u);
  EXPECT_EQ(t.cancelling, 0u);
  EXPECT_EQ(r.done, 0u);
  c.rc = ZARN_EIO;
  EXPECT_EQ(replay_playback_token_run_cancel(&t, &r), ZARN_EIO);
  EXPECT_EQ(r.done, 1u);
  // A running callback is not run again.
  t.cancelling = 1;
  EXPECT_EQ(replay_playback_token_run_cancel(&t, &r), ZARN_EBUSY);
  EXPECT_EQ(c.calls, 2);
  t.cancelling = 0;
  // A callback that closes the token keeps its done flag.
  c.rc = 0;
  c.close = true;
  ASSERT_EQ(replay_playback_token_run_cancel(&t, &r), 0);
  EXPECT_EQ(r.done, 1u);
  EXPECT_EQ(p.g->replay_token, nullptr);
}

// The Source worker's calls: made as the token they run while the admitted operation holds
// the actor; any other call waits until the token is closed.
TEST(ReplayToken, SourceWorkerCallsRunInsideTheOperationAndWaitOutside) {
  Gameplay p;
  ReplayPlaybackToken t = {};
  ASSERT_EQ(replay_playback_token_open(&t, p.g, &p.owner), 0);
  // The update that opened the token returns; the region stays with the token.
  ASSERT_EQ(native_actor_frame_pop(&p.update), 0);
  p.g->source_frame = nullptr;

  struct Worker {
    ReplayPlaybackToken* token;
    GameplayContext* g;
    NativeActor* actor;
    std::atomic<int> inside{0};
    std::atomic<int> other{0};
    std::atomic<int> playing{0};
    std::atomic<int> token_ok{-1};
    int other_ok = -1;
  } w;
  w.token = &t;
  w.g = p.g;
  w.actor = p.actor;
  PlatformThread a = {}, b = {};
  ASSERT_EQ(platform_thread_start(
                &a, [](void* arg) {
                  Worker* w = static_cast<Worker*>(arg);
                  int error = 0;
                  w->token_ok = replay_playback_token_call(
                      w->token, [](void* x) {
                        Worker* v = static_cast<Worker*>(x);
                        v->playing = replay_is_playing(v->g) ? 1 : 0;
                        v->inside++;
                      },
                      w, &error);
                },
                &w),
            0);
  ASSERT_EQ(platform_thread_start(
                &b, [](void* arg) {
                  Worker* w = static_cast<Worker*>(arg);
                  int error = 0;
                  w->other_ok = native_actor_call(
                      w->actor, [](void* x) { static_cast<Worker*>(x)->other++; }, w, &error);
                },
                &w),
            0);
  // Whatever fails below, the token is closed and both calls are served before the joins.
  struct Guard {
    Gameplay* p;
    ReplayPlaybackToken* t;
    Worker* w;
    PlatformThread* a;
    PlatformThread* b;
    ~Guard() {
      int error = 0;
      if (p->g->replay_token == t) {
        native_actor_call_as(
            p->actor, t, [](void* x) { replay_playback_token_close(static_cast<ReplayPlaybackToken*>(x)); }, t,
            &error);
      }
      auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
      while ((w->inside == 0 || w->other == 0) && std::chrono::steady_clock::now() < deadline) {
        native_actor_pump_1ms(p->actor, &error);
      }
      platform_thread_join(a);
      platform_thread_join(b);
    }
  } guard{&p, &t, &w, &a, &b};

  auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  int error = 0;
  while (w.inside == 0 && std::chrono::steady_clock::now() < deadline) native_actor_pump_1ms(p.actor, &error);
  ASSERT_EQ(w.inside.load(), 1);
  EXPECT_EQ(w.playing.load(), 1);
  // Both calls are queued once the plain one is; it stays queued however often we pump.
  auto queued = [&]() {
    platform_mutex_lock(&p.actor->mutex);
    uint32_t n = p.actor->queued_calls;
    platform_mutex_unlock(&p.actor->mutex);
    return n;
  };
  // Once the token's caller has returned, the one call left queued is the plain one.
  while ((w.token_ok.load() < 0 || queued() == 0) && w.other == 0 && std::chrono::steady_clock::now() < deadline) {
    platform_thread_yield();
  }
  EXPECT_EQ(w.token_ok.load(), 1);
  EXPECT_EQ(queued(), 1u);
  for (int i = 0; i < 50; ++i) native_actor_pump_1ms(p.actor, &error);
  EXPECT_EQ(w.other.load(), 0);
  // Closed (from a call made as the token, where its region is held), the other call runs.
  int closed = -1;
  struct Close {
    ReplayPlaybackToken* t;
    int* rc;
  } close = {&t, &closed};
  ASSERT_EQ(native_actor_call_as(
                p.actor, &t, [](void* x) {
                  Close* c = static_cast<Close*>(x);
                  *c->rc = replay_playback_token_close(c->t);
                },
                &close, &error),
            1);
  EXPECT_EQ(closed, 0);
  while (w.other == 0 && std::chrono::steady_clock::now() < deadline) native_actor_pump_1ms(p.actor, &error);
  EXPECT_EQ(w.other.load(), 1);
}

}  // namespace

namespace {

// The rebuild form: a replay plays on a live world stepped at 90 through the gameplay's
// own packet record, with an operation node admitted and nothing in flight.
TEST(ReplayToken, TheRebuildFormsPreconditions) {
  static int manager = 0, playback = 0, course = 0, other = 0;
  auto ready = [](Gameplay* p) {
    GameplayContext* g = p->g;
    g->session.staging.replay = reinterpret_cast<ReplayManager*>(&manager);
    g->session.staging.playback = &playback;
    g->session.staging.owner = &g->sim;
    g->session.initialised = 1;
    g->course = &course;
    g->sim.active = 1;
    g->sim.rate = 90;
  };
  struct Case {
    const char* what;
    void (*spoil)(GameplayContext*);
    int rc;
  };
  const Case cases[] = {
      {"ready", [](GameplayContext*) {}, 0},
      {"no playback", [](GameplayContext* g) { g->session.staging.playback = nullptr; }, ZARN_EBUSY},
      {"no manager", [](GameplayContext* g) { g->session.staging.replay = nullptr; }, ZARN_EBUSY},
      {"no world", [](GameplayContext* g) { g->course = nullptr; }, ZARN_EBUSY},
      {"simulation off", [](GameplayContext* g) { g->sim.active = 0; }, ZARN_EBUSY},
      {"a transition", [](GameplayContext* g) { g->transition_busy = 1; }, ZARN_EBUSY},
      {"a release pending", [](GameplayContext* g) { g->sim.release_pending = 1; }, ZARN_EBUSY},
      {"a restore pending", [](GameplayContext* g) { g->replay_restore_pending = 1; }, ZARN_EBUSY},
      {"the session busy", [](GameplayContext* g) { g->session.busy_words[2] = 1; }, ZARN_EBUSY},
      {"bound elsewhere", [](GameplayContext* g) { g->session.staging.owner = &other; }, ZARN_NOT_NOW},
      {"stepped at 60", [](GameplayContext* g) { g->sim.rate = 60; }, ZARN_NOT_NOW},
  };
  for (const Case& c : cases) {
    Gameplay p;
    ready(&p);
    int node = 0;
    ASSERT_EQ(gameplay_replay_admission_begin(p.g, &node, 2), 0) << c.what;
    c.spoil(p.g);
    ReplayPlaybackToken t = {};
    EXPECT_EQ(replay_playback_token_open_rebuild(&t, p.g, &p.owner), c.rc) << c.what;
    if (c.rc == 0) {
      EXPECT_EQ(t.kind, REPLAY_TOKEN_REBUILD);
      EXPECT_EQ(replay_playback_token_close(&t), 0);
    } else {
      EXPECT_EQ(p.g->replay_token, nullptr) << c.what;
    }
    EXPECT_EQ(gameplay_replay_admission_end(p.g, &node), 0);
  }
  // Without an admitted node the rebuild form is refused; the plain one is not.
  Gameplay p;
  ready(&p);
  ReplayPlaybackToken t = {};
  EXPECT_EQ(replay_playback_token_open_rebuild(&t, p.g, &p.owner), ZARN_EBUSY);
  ASSERT_EQ(replay_playback_token_open(&t, p.g, &p.owner), 0);
  EXPECT_EQ(t.kind, REPLAY_TOKEN_PLAIN);
  EXPECT_EQ(replay_playback_token_close(&t), 0);
}

}  // namespace
