#include "game/loop/event_mode_rules.h"

#include <gtest/gtest.h>

#include "host/common/status.h"

namespace {

TEST(EventModeKind, PositionTableAndTheTwoPlayerRule) {
  const int32_t single[13] = {1, 0, 0, 0, 5, 6, 4, 4, 4, 7, 7, 7, 2};
  const int32_t pair[13] = {8, 9, 9, 9, 5, 6, 8, 8, 8, 8, 8, 8, 8};
  for (uint32_t position = 0; position < 13; ++position) {
    int32_t kind = -2;
    for (uint32_t mode = 0; mode < 2; ++mode) {
      ASSERT_EQ(event_mode_kind_for(position, mode, &kind), ZARN_OK);
      EXPECT_EQ(kind, single[position]) << "position " << position << " mode " << mode;
    }
    ASSERT_EQ(event_mode_kind_for(position, 2, &kind), ZARN_OK);
    EXPECT_EQ(kind, pair[position]) << "position " << position;
  }
  int32_t kind = 5;
  EXPECT_EQ(event_mode_kind_for(13, 0, &kind), ZARN_ENOTSUP);
  EXPECT_EQ(kind, -1);
  EXPECT_EQ(event_mode_kind_for(13, 2, &kind), ZARN_ENOTSUP);
  EXPECT_EQ(event_mode_kind_for(0, 3, &kind), ZARN_ENOTSUP);
}

struct SetupScript {
  EventSetupOutcome outcome{ZARN_OK, 0, 0};
  int calls = 0;
  int32_t kind = -1;
};

EventSetupOutcome scripted_setup(void* context, EventBeginLock*, int32_t kind, const void*) {
  auto* s = static_cast<SetupScript*>(context);
  ++s->calls;
  s->kind = kind;
  return s->outcome;
}

TEST(EventBeginLock, OneOwnerOthersBusyAndTheOwnerSeesItsLatchedError) {
  EventBeginLock lock{};
  EventStandings standings;
  standings_clear(&standings);
  SetupScript script;
  int a = 0, b = 0, is_owner = -1;
  int32_t kind = -1;
  // A set-up that fails before it took the lock leaves it with the owner.
  script.outcome = EventSetupOutcome{ZARN_EIO, 0, 1};
  EXPECT_EQ(event_begin_run(&lock, &standings, 12, 0, &a, scripted_setup, &script, &is_owner, &kind), ZARN_EIO);
  EXPECT_EQ(is_owner, 1);
  EXPECT_EQ(kind, 2);
  EXPECT_EQ(script.kind, 2);
  EXPECT_EQ(lock.owner, &a);
  EXPECT_EQ(lock.keep, 1);
  for (uint32_t i = 0; i < STANDINGS_MAX; ++i) {
    EXPECT_EQ(standings.value[i], STANDINGS_EMPTY);
    EXPECT_EQ(standings.order[i], 0);
  }
  // Another owner is busy; the set-up does not run.
  EXPECT_EQ(event_begin_run(&lock, &standings, 0, 1, &b, scripted_setup, &script, &is_owner, &kind), ZARN_EBUSY);
  EXPECT_EQ(is_owner, 0);
  EXPECT_EQ(script.calls, 1);
  // The owner's repeat answers its latched error.
  EXPECT_EQ(event_begin_run(&lock, &standings, 0, 1, &a, scripted_setup, &script, &is_owner, &kind), ZARN_EIO);
  EXPECT_EQ(is_owner, 1);
  EXPECT_EQ(script.calls, 1);
  // A held lock without an error answers 16 to its owner.
  lock.latched = 0;
  EXPECT_EQ(event_begin_lock_check(&lock, &a, &is_owner), ZARN_EBUSY);
  EXPECT_EQ(is_owner, 1);
  // Ending: others are done at once, the owner gets its error back and frees the lock.
  StepResult r;
  lock.latched = ZARN_EIO;
  ASSERT_EQ(event_begin_lock_end(&lock, &b, &r), ZARN_OK);
  EXPECT_EQ(r.done, 1u);
  EXPECT_EQ(r.error, 0);
  EXPECT_EQ(lock.owner, &a);
  lock.setup_running = 1;
  EXPECT_EQ(event_begin_lock_end(&lock, &a, &r), ZARN_EBUSY);
  EXPECT_EQ(lock.owner, &a);
  lock.setup_running = 0;
  ASSERT_EQ(event_begin_lock_end(&lock, &a, &r), ZARN_OK);
  EXPECT_EQ(r.error, ZARN_EIO);
  EXPECT_EQ(lock.owner, nullptr);
  // Free again: a clean set-up begins and leaves the lock free.
  script.outcome = EventSetupOutcome{ZARN_OK, 1, 0};
  EXPECT_EQ(event_begin_run(&lock, &standings, 0, 2, &b, scripted_setup, &script, &is_owner, &kind), ZARN_OK);
  EXPECT_EQ(kind, 8);
  EXPECT_EQ(is_owner, 0);
  EXPECT_EQ(lock.owner, nullptr);
  // A set-up that took the lock and let it go on failure leaves it free for a retry.
  script.outcome = EventSetupOutcome{ZARN_EIO, 1, 0};
  EXPECT_EQ(event_begin_run(&lock, &standings, 4, 0, &b, scripted_setup, &script, &is_owner, &kind), ZARN_EIO);
  EXPECT_EQ(kind, 5);
  EXPECT_EQ(is_owner, 0);
  EXPECT_EQ(lock.owner, nullptr);
}

TEST(EventBeginLock, ARefusedPositionTakesNothing) {
  EventBeginLock lock{};
  EventStandings standings;
  standings_clear(&standings);
  standings.value[0] = 77;
  SetupScript script;
  int a = 0, is_owner = -1;
  int32_t kind = 3;
  EXPECT_EQ(event_begin_run(&lock, &standings, 13, 0, &a, scripted_setup, &script, &is_owner, &kind), ZARN_ENOTSUP);
  EXPECT_EQ(event_begin_run(&lock, &standings, 0, 3, &a, scripted_setup, &script, &is_owner, &kind), ZARN_ENOTSUP);
  EXPECT_EQ(lock.owner, nullptr);
  EXPECT_EQ(script.calls, 0);
  EXPECT_EQ(standings.value[0], 77u);
  EXPECT_EQ(kind, -1);
}

}  // namespace
