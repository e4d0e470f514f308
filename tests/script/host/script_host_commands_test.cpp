/*
 * Checks the command rings of a script host and the calls that work on them: starting, retiring,
 * stepping, skipping and the status queries. Each test builds a CommandHost, pushes command
 * numbers into the ring of slot 0 or 1, and looks at the ring, the slot fields and the call counts
 * of a scripted movie. Numbers 29 to 31 open movies, and number 4 is treated as a filter group.
 * Starts, retires and slot runs may answer ZARN_EBUSY; the tests then repeat the same call until
 * it finishes.
 */
#include "script/host/script_host_commands.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "game/loop/race_session.h"
#include "host/common/status.h"
#include "script/host/script_host.h"

namespace {

// The game module's movie, scripted: what it plays and how long each call stays busy.
struct MovieScript {
  // Nonzero means that a movie is already playing. A movie command then takes that one over and
  // opens no file.
  int32_t playing = 0;
  int32_t take_open = 1;
  int open_busy = 0;   // open steps answering 16 before the answer below
  // The answer of the open step once open_busy has run down to 0.
  int open_answer = 0;
  // Together with an error from the open step, this makes the failure stick: later starts repeat
  // the error without opening anything.
  int hard = 0;
  int stop_busy = 0;
  int retire_busy = 0;
  std::vector<std::string> opened;
  // These count calls, including those answered with ZARN_EBUSY, so one busy answer followed by a
  // success counts as two.
  int stops = 0, retires = 0, cue_stops = 0;
};

MovieScript* movie(void* c) { return (MovieScript*)c; }

// The table is static and shared by all fixtures, and each install points its context at the
// newest MovieScript. A test that builds a second CommandHost must therefore be done with the
// movies of the first.
const ScriptMovieOps* install_movie(MovieScript* m) {
  static ScriptMovieOps ops;
  ops.context = m;
  ops.movie_playing = [](void* c, GameplayContext*, int32_t* out) {
    *out = movie(c)->playing;
    return 0;
  };
  ops.movie_open = [](void* c, GameplayContext*, const char* path, int32_t* opened) {
    // Building a std::string from a null pointer is undefined, so a null path is recorded as text
    // and simply fails the comparison.
    movie(c)->opened.push_back(path ? path : "(null)");
    *opened = movie(c)->take_open;
    return 0;
  };
  ops.movie_open_step = [](void* c, GameplayContext*) {
    if (movie(c)->open_busy > 0) {
      movie(c)->open_busy--;
      // A lambda without a stated return type needs the same type from all its returns; the cast
      // makes this one an int like the answer below.
      return (int)ZARN_EBUSY;
    }
    return movie(c)->open_answer;
  };
  ops.movie_hard_failed = [](void* c, GameplayContext*) { return movie(c)->hard; };
  ops.movie_stop = [](void* c, GameplayContext*) {
    movie(c)->stops++;
    if (movie(c)->stop_busy > 0) {
      movie(c)->stop_busy--;
      return (int)ZARN_EBUSY;
    }
    return 0;
  };
  ops.movie_retire = [](void* c, GameplayContext*) {
    movie(c)->retires++;
    if (movie(c)->retire_busy > 0) {
      movie(c)->retire_busy--;
      return (int)ZARN_EBUSY;
    }
    return 0;
  };
  ops.music_script_cue_stop = [](void* c, GameplayContext*) {
    movie(c)->cue_stops++;
    return 0;
  };
  return script_movie_ops_install(&ops);
}

// A host open with its command slots and a gameplay link, the movie scripted.
struct CommandHost {
  ScriptHost host;
  std::unique_ptr<GameplayContext> gameplay{new GameplayContext{}};
  MovieScript movie;
  ScriptFrameContext frame = {};
  CommandHost() {
    script_host_init(&host);
    // Opens the host by hand: the flags are set directly and the slots get their own init. Tests
    // clear slots_open again to see the calls refuse a closed host.
    host.open = 1;
    host.slots.host_open = 1;
    EXPECT_EQ(script_host_slots_init(&host.slots), 0);
    host.slots_open = 1;
    host.gameplay = gameplay.get();
    // The link runs both ways: the host knows its gameplay context and the context knows its host.
    gameplay->script_host = &host;
    frame.session = &gameplay->session;
    install_movie(&movie);
  }
  // Takes the movie table out again, because its context points at the MovieScript that dies with
  // this object.
  ~CommandHost() { script_movie_ops_install(nullptr); }
  ScriptHostSlot& slot(uint32_t i) { return host.slots.slots[i]; }
  // Reports nothing back. A push into a full ring is dropped silently, so tests that care compare
  // the count.
  void push(uint32_t s, int32_t number, uint32_t flags = 0) { script_host_ring_push(&slot(s).ring, number, flags, nullptr); }
  uint32_t count(uint32_t s) { return script_host_ring_count(&slot(s).ring); }
  // Position 0 is the head and not array index 0; the two part once the ring has wrapped. An empty
  // ring reads as -1.
  int32_t head_number(uint32_t s) {
    const ScriptCommand* c = script_host_ring_at(&slot(s).ring, 0);
    return c ? c->number : -1;
  }
};

TEST(ScriptCommandRing, AFullRingDropsThePushAndTheKindQueryEndsAtItsCount) {
  CommandHost c;
  // Pushes 10, 11, 29, 31, 14 and 15. The ring holds five, so 15 is dropped.
  for (int32_t n = 0; n < 6; ++n) c.push(0, n == 2 ? 29 : n == 3 ? 31 : n + 10);
  EXPECT_EQ(c.count(0), 5u);
  EXPECT_EQ(c.slot(0).ring.full, 1);
  int32_t kind = 0;
  const int32_t want[] = {10, 11, 28, 28, 14};
  for (uint32_t p = 0; p < 5; ++p) {
    ASSERT_EQ(script_host_player_command_kind_get(&c.host, 0, p, &kind), 0) << p;
    EXPECT_EQ(kind, want[p]) << "a movie reads as 28; position " << p;
  }
  EXPECT_EQ(script_host_player_command_kind_get(&c.host, 0, 5, &kind), ZARN_ENOSPC);
  EXPECT_EQ(script_host_player_command_kind_get(&c.host, 1, 0, &kind), ZARN_ENOSPC) << "an empty ring";

  // Wrapping: removing the head makes room for one more at the old head's place.
  StepResult r;
  ASSERT_EQ(script_host_ring_retire(&c.host, 0, 1, &r), 0);
  EXPECT_EQ(r.done, 1u);
  // One place is free after the retire, so 20 goes in and 21 is dropped. The ring now reads 11,
  // 29, 31, 14, 20, which puts 20 at position 4.
  c.push(0, 20);
  c.push(0, 21);
  EXPECT_EQ(c.count(0), 5u);
  ASSERT_EQ(script_host_player_command_kind_get(&c.host, 0, 4, &kind), 0);
  EXPECT_EQ(kind, 20);
  EXPECT_EQ(c.head_number(0), 11);
}

TEST(ScriptCommandRing, TheKindQueryRefusesBadSlotsAndLinks) {
  struct Case {
    const char* what;
    uint32_t slot;
    void (*spoil)(CommandHost&);
  } cases[] = {
      {"slot 2 takes no commands", 2, [](CommandHost&) {}},
      {"closed slots", 0, [](CommandHost& c) { c.host.slots_open = 0; }},
      {"a back link to another host", 0, [](CommandHost& c) { c.slot(0).host = nullptr; }},
      {"a head index past the ring", 0, [](CommandHost& c) { c.slot(0).ring.head = 5; }},
      {"a tail index past the ring", 1, [](CommandHost& c) { c.slot(1).ring.tail = 7; }},
  };
  for (const Case& k : cases) {
    CommandHost c;
    // Both rings get a command before the damage is done. On an empty ring the query would answer
    // ZARN_ENOSPC, and the refusal under test could not be told from it.
    c.push(0, 3);
    c.push(1, 3);
    k.spoil(c);
    int32_t kind = 0;
    EXPECT_EQ(script_host_player_command_kind_get(&c.host, k.slot, 0, &kind), ZARN_EINVAL) << k.what;
  }
  CommandHost c;
  EXPECT_EQ(script_host_player_command_kind_get(&c.host, 0, 0, nullptr), ZARN_EINVAL);
}

TEST(ScriptCommandRing, CommandsOutsideZeroToThirtyOneCannotStart) {
  for (int32_t number : {32, -1, 1000}) {
    CommandHost c;
    c.push(0, number);
    // Starts at a value that no call here returns, so that the check below proves -1 was written
    // on failure.
    int32_t p = 7;
    EXPECT_EQ(script_host_ring_start(&c.host, 0, 0, 0, &c.frame, &p), ZARN_ENOTSUP) << number;
    EXPECT_EQ(p, -1);
  }
}

TEST(ScriptCommandRing, RetireOfAllRemovesWhatTheRingHolds) {
  CommandHost c;
  c.push(0, 4);
  c.push(0, 5);
  StepResult r;
  // A count may be larger than what the ring holds, and then all of it goes. Counts must still lie
  // between 1 and 5, the ring's size, as the last line of this test shows.
  EXPECT_EQ(script_host_ring_retire(&c.host, 0, 5, &r), 0);
  EXPECT_EQ(r.done, 1u);
  EXPECT_EQ(r.clean, 1u);
  EXPECT_EQ(c.count(0), 0u);
  EXPECT_EQ(c.slot(0).retire_pending, 0);
  for (int32_t bad : {0, 6, -1}) EXPECT_EQ(script_host_ring_retire(&c.host, 0, bad, &r), ZARN_EINVAL) << bad;
}

// The head is a started movie, so retiring two commands has to stop it first. The stop is busy
// once: nothing is removed and the count of 2 stays pending. Only a call with that same count may
// go on; it then removes the movie and command 4 and leaves 5 at the head.
TEST(ScriptCommandRing, AMovieStoppingHoldsTheRetireAndAnotherCountWaits) {
  CommandHost c;
  c.push(0, 29);
  c.push(0, 4);
  c.push(0, 5);
  int32_t p = -1;
  ASSERT_EQ(script_host_ring_start(&c.host, 0, 0, 0, &c.frame, &p), 0);
  ASSERT_EQ(p, 0);
  // Handle 0 marks the entry of a started movie. It is what makes the retire below stop the movie.
  ASSERT_EQ(c.slot(0).ring.entries[0].handle, 0);
  c.movie.stop_busy = 1;
  StepResult r;
  EXPECT_EQ(script_host_ring_retire(&c.host, 0, 2, &r), ZARN_EBUSY);
  EXPECT_EQ(r.done, 0u);
  EXPECT_EQ(c.movie.cue_stops, 1) << "the script's music cue is stopped before the movie";
  EXPECT_EQ(script_host_ring_retire(&c.host, 0, 1, &r), ZARN_EBUSY) << "another count while one is pending";
  EXPECT_EQ(script_host_ring_retire(&c.host, 0, 5, &r), ZARN_EBUSY);
  EXPECT_EQ(c.count(0), 3u);
  EXPECT_EQ(c.movie.stops, 1) << "the refused calls touched nothing";
  EXPECT_EQ(script_host_ring_retire(&c.host, 0, 2, &r), 0);
  EXPECT_EQ(r.done, 1u);
  EXPECT_EQ(c.count(0), 1u);
  EXPECT_EQ(c.head_number(0), 5);
  EXPECT_EQ(c.movie.cue_stops, 1) << "the cue is stopped once per movie";
  EXPECT_EQ(c.host.movie.stop_phase, 0);
}

// Each movie is started from slot 1 with one busy answer, so the first call leaves a request open.
// During that time slot 0 cannot start the same number, while repeating the call from slot 1
// finishes the request without opening the file again.
TEST(ScriptCommandRing, MovieStartsOpenTheirFileOrTakeTheOnePlaying) {
  struct Case {
    int32_t number;
    const char* path;
  } cases[] = {{29, "data/movies/ABC1.mad"}, {30, "data/movies/DBC2.mad"}, {31, "data/movies/EBC3.mad"}};
  for (const Case& k : cases) {
    CommandHost c;
    c.push(1, k.number);
    c.movie.open_busy = 1;
    int32_t p = 9;
    EXPECT_EQ(script_host_ring_start(&c.host, 1, 0, 0, &c.frame, &p), ZARN_EBUSY);
    EXPECT_EQ(c.host.movie.active, 1);
    EXPECT_EQ(c.host.movie.slot, 1);
    // Another slot's start of the same movie waits for this request.
    c.push(0, k.number);
    EXPECT_EQ(script_host_ring_start(&c.host, 0, 0, 0, &c.frame, &p), ZARN_EBUSY);
    EXPECT_EQ(script_host_ring_start(&c.host, 1, 0, 0, &c.frame, &p), 0);
    EXPECT_EQ(p, 0);
    EXPECT_EQ(c.host.movie.active, 0);
    EXPECT_EQ(c.slot(1).ring.entries[0].handle, 0);
    EXPECT_EQ(c.movie.opened, (std::vector<std::string>{k.path}));
    EXPECT_EQ(script_host_ring_start(&c.host, 1, 0, 0, &c.frame, &p), 0) << "a started movie is the result";
    EXPECT_EQ(p, 0);
    EXPECT_EQ(c.movie.opened.size(), 1u);
  }

  CommandHost c;
  c.movie.playing = 1;
  c.push(0, 30);
  int32_t p = -1;
  EXPECT_EQ(script_host_ring_start(&c.host, 0, 0, 0, &c.frame, &p), 0);
  EXPECT_EQ(p, 0);
  EXPECT_TRUE(c.movie.opened.empty()) << "no second movie is opened";
  EXPECT_EQ(c.host.movie.active, 0);

  // The entry is already started, and the call still fails without a gameplay context.
  c.host.gameplay = nullptr;
  EXPECT_EQ(script_host_ring_start(&c.host, 0, 0, 0, &c.frame, &p), ZARN_ENODATA);
}

TEST(ScriptCommandRing, AHardMovieFailureSticksUntilItsSlotIsRun) {
  CommandHost c;
  c.push(0, 29);
  c.movie.open_answer = ZARN_EIO;
  c.movie.hard = 1;
  int32_t p = -1;
  EXPECT_EQ(script_host_ring_start(&c.host, 0, 0, 0, &c.frame, &p), ZARN_EIO);
  // The movie would open now. The second start still fails, and the count of one opened file shows
  // that it did not even try.
  c.movie.open_answer = 0;
  EXPECT_EQ(script_host_ring_start(&c.host, 0, 0, 0, &c.frame, &p), ZARN_EIO) << "sticky";
  EXPECT_EQ(c.movie.opened.size(), 1u);
  // The first run of the slot gets a busy answer from the movie's retire and returns ZARN_EBUSY;
  // the repeat completes, which is why two retires are counted.
  c.movie.retire_busy = 1;
  StepResult r;
  EXPECT_EQ(script_host_slot_run_self(&c.host, 0, &r), ZARN_EBUSY);
  EXPECT_EQ(r.done, 0u);
  EXPECT_EQ(c.slot(0).owner, &c.host) << "the host keeps its claim while the movie retires";
  EXPECT_EQ(script_host_slot_run_self(&c.host, 0, &r), 0);
  EXPECT_EQ(r.done, 1u);
  // The run itself returns 0, and the old failure comes back in the result record. Handing it over
  // clears it, so the next run reports 0 and the movie can be started again.
  EXPECT_EQ(r.error, ZARN_EIO) << "reported by the done record";
  EXPECT_EQ(c.movie.retires, 2);
  EXPECT_EQ(c.count(0), 0u);
  EXPECT_EQ(c.slot(0).owner, nullptr);
  EXPECT_EQ(script_host_slot_run_self(&c.host, 0, &r), 0);
  EXPECT_EQ(r.error, 0) << "once";
  c.push(0, 29);
  EXPECT_EQ(script_host_ring_start(&c.host, 0, 0, 0, &c.frame, &p), 0);
  EXPECT_EQ(p, 0);
}

TEST(ScriptCommandRing, SkipModePassesOverMarkedCommands) {
  CommandHost c;
  c.push(0, 5);
  c.push(0, 29, SCRIPT_COMMAND_PASSED_ON_SKIP);
  c.push(0, 30);
  int32_t p = -1;
  // Looks from position 1 in skip mode. The marked command 29 there is passed over and 30 at
  // position 2 starts; the head is not looked at.
  EXPECT_EQ(script_host_ring_start(&c.host, 0, 1, 1, &c.frame, &p), 0);
  EXPECT_EQ(p, 2);
  EXPECT_EQ(c.movie.opened, (std::vector<std::string>{"data/movies/DBC2.mad"}));
  EXPECT_EQ(script_host_ring_start(&c.host, 0, 3, 0, &c.frame, &p), 0);
  EXPECT_EQ(p, -1) << "nothing at or after the ring's end";
  EXPECT_EQ(script_host_ring_start(&c.host, 0, 1, 0, &c.frame, &p), 0);
  EXPECT_EQ(p, 1) << "outside a skip the marked command starts";
  EXPECT_EQ(c.movie.opened.size(), 2u);
}

// A group command is checked step by step: its master, then its place in the filter table, then
// its handle. A handle of -1 means that nothing has been started yet, and a group without content
// yields position -1 with no error.
TEST(ScriptCommandRing, GroupCommandsCheckTheirMasterAndFilterGroup) {
  CommandHost c;
  c.push(0, 4);
  script_host_ring_at(&c.slot(0).ring, 0)->master = 2;
  int32_t p = -1;
  EXPECT_EQ(script_host_ring_start(&c.host, 0, 0, 0, &c.frame, &p), ZARN_ERANGE) << "a master past the table";
  script_host_ring_at(&c.slot(0).ring, 0)->master = -1;
  EXPECT_EQ(script_host_ring_start(&c.host, 0, 0, 0, &c.frame, &p), ZARN_ERANGE) << "a group past the filter table";
  ScriptFilterGroup groups[5] = {};
  c.host.filter.table.groups = groups;
  // Five groups take in index 4, the command's number.
  c.host.filter.table.count = 5;
  EXPECT_EQ(script_host_ring_start(&c.host, 0, 0, 0, &c.frame, &p), 0);
  EXPECT_EQ(p, -1) << "an empty group passes the command over";
  c.slot(0).ring.entries[0].handle = 3;
  EXPECT_EQ(script_host_ring_start(&c.host, 0, 0, 0, &c.frame, &p), ZARN_EINVAL) << "a handle of a free slot";
  c.host.visible[3].in_use = 1;
  EXPECT_EQ(script_host_ring_start(&c.host, 0, 0, 0, &c.frame, &p), 0);
  EXPECT_EQ(p, 0);
  c.host.visible[3].in_use = 0;
  // The groups are a local array that dies before the host does, so the pointer is taken out
  // first.
  c.host.filter.table.groups = nullptr;
}

TEST(ScriptPlayerSlotRun, AnIdleRunRetiresEverythingAndResetsTheSlot) {
  CommandHost c;
  c.push(0, 4);
  c.push(0, 5);
  ScriptHostSlot& s = c.slot(0);
  // Puts the slot into a state that is anything but idle, so that each value checked after the run
  // must have been reset. The result word goes back to -1 and not to 0.
  s.command_phase = 2;
  s.result_word = 3;
  s.skip_countdown = 1;
  s.fade_held = 1;
  s.start_error = ZARN_EIO;
  StepResult r;
  EXPECT_EQ(script_host_slot_run_self(&c.host, 0, &r), 0);
  EXPECT_EQ(r.done, 1u);
  EXPECT_EQ(r.error, ZARN_EIO) << "the start error is reported";
  EXPECT_EQ(c.count(0), 0u);
  EXPECT_EQ(s.command_phase, 0);
  EXPECT_EQ(s.result_word, -1);
  EXPECT_EQ(s.skip_countdown, 0);
  EXPECT_EQ(s.fade_held, 0);
  EXPECT_EQ(s.run_state, 0);

  // A continue by an owner that does not hold the slot is done at once.
  int other = 0;
  c.push(0, 4);
  // Nobody holds the slot here. The call reports done but does none of the work, so the command
  // stays in the ring.
  EXPECT_EQ(script_host_slot_continue(&c.host, 0, &other, &r), 0);
  EXPECT_EQ(r.done, 1u);
  EXPECT_EQ(c.count(0), 1u);
  EXPECT_EQ(script_host_slot_run_latched(&c.host, 0), 0);
  EXPECT_EQ(c.count(0), 0u);

  c.host.slots_open = 0;
  EXPECT_EQ(script_host_slot_run_self(&c.host, 0, &r), ZARN_ENODATA);
}

// The latched run has no result record. It returns the slot's error itself and leaves it in both
// error fields of the host.
TEST(ScriptPlayerSlotRun, TheLatchedRunGivesTheFirstErrorToTheHost) {
  CommandHost c;
  c.slot(1).start_error = ZARN_ENOSPC;
  EXPECT_EQ(script_host_slot_run_latched(&c.host, 1), ZARN_ENOSPC);
  EXPECT_EQ(c.host.error, ZARN_ENOSPC);
  EXPECT_EQ(c.host.object_error, ZARN_ENOSPC);
}

// The wanted lists are pairs of number and flags, in ring order. Command 5 comes last with flags
// 0; the two sequence variants 1 and 2 push the same commands. New entries have no master, handle
// or cast, all written as -1.
TEST(ScriptPlayerQueues, FixedPushesIntoSlotZero) {
  struct Case {
    int sequence;  // 0 finish, 1 sequence
    uint32_t variant;
    std::vector<std::pair<int32_t, uint32_t>> want;
  } cases[] = {
      {0, 0, {{5, 0}}},
      {0, 1, {{4, 3}, {5, 0}}},
      {1, 0, {{2, 0}, {3, 3}, {5, 0}}},
      {1, 1, {{4, 3}, {5, 0}}},
      {1, 2, {{4, 3}, {5, 0}}},
  };
  for (const Case& k : cases) {
    CommandHost c;
    int rc = k.sequence ? script_host_player_queue_sequence(&c.host, k.variant)
                        : script_host_player_queue_finish(&c.host, k.variant);
    ASSERT_EQ(rc, 0);
    ASSERT_EQ(c.count(0), k.want.size()) << k.sequence << "/" << k.variant;
    for (uint32_t i = 0; i < k.want.size(); ++i) {
      const ScriptCommand* cmd = script_host_ring_at(&c.slot(0).ring, i);
      EXPECT_EQ(cmd->number, k.want[i].first);
      EXPECT_EQ(cmd->flags, k.want[i].second);
      EXPECT_EQ(cmd->master, -1);
      EXPECT_EQ(cmd->handle, -1);
      EXPECT_EQ(cmd->cast[0], -1);
    }
    EXPECT_EQ(c.count(1), 0u);
  }
  CommandHost c;
  // An unknown variant is refused by both calls, but with different codes. The same difference
  // shows for closed slots further down.
  EXPECT_EQ(script_host_player_queue_finish(&c.host, 2), ZARN_EINVAL);
  EXPECT_EQ(script_host_player_queue_sequence(&c.host, 3), ZARN_ENOTSUP);
  // A pending retire is answered as busy, and a command phase other than 0 as not supported. The
  // count of 0 at the end proves that none of the refused calls pushed a part of its list.
  c.slot(0).retire_pending = 1;
  EXPECT_EQ(script_host_player_queue_finish(&c.host, 0), ZARN_EBUSY);
  EXPECT_EQ(script_host_player_queue_sequence(&c.host, 0), ZARN_EBUSY);
  c.slot(0).retire_pending = 0;
  c.slot(0).command_phase = 1;
  EXPECT_EQ(script_host_player_queue_finish(&c.host, 0), ZARN_ENOTSUP);
  EXPECT_EQ(script_host_player_queue_sequence(&c.host, 0), ZARN_ENOTSUP);
  c.slot(0).command_phase = 0;
  c.host.slots_open = 0;
  EXPECT_EQ(script_host_player_queue_finish(&c.host, 0), ZARN_EINVAL);
  EXPECT_EQ(script_host_player_queue_sequence(&c.host, 0), ZARN_ENODATA);
  EXPECT_EQ(c.count(0), 0u);
}

// Phase 3 is the running phase; any other reports 0. A pause wins over a skip, so pause 2 with
// skip 1 gives 3. A skip gives 4 when the target is a position and 5 when it is -1. A looping
// command reports 2, except when its held fade has no target and the countdown is down to 1, which
// gives 5.
TEST(ScriptPlayerStatus, WhatARunningCommandReports) {
  struct Case {
    const char* what;
    int32_t phase, pause, skip, target;
    uint32_t flags;
    uint8_t fade_held;
    int32_t countdown;
    int32_t want;
  } cases[] = {
      {"not running", 2, 0, 0, 1, 0, 0, 0, 0},
      {"paused", 3, 2, 1, 1, 0, 0, 0, 3},
      {"skipping to a next command", 3, 0, 1, 1, 0, 0, 0, 4},
      {"skipping past the last", 3, 0, 1, -1, 0, 0, 0, 5},
      {"skipping to the head's successor", 3, 0, 1, 0, 0, 0, 0, 4},
      {"looping", 3, 0, 0, 1, SCRIPT_COMMAND_LOOPS, 0, 0, 2},
      {"looping, its fade hold ending", 3, 0, 0, -1, SCRIPT_COMMAND_LOOPS, 1, 1, 5},
      {"looping, its fade hold running", 3, 0, 0, -1, SCRIPT_COMMAND_LOOPS, 1, 2, 2},
      {"playing without a visible slot", 3, 0, 0, 1, 0, 0, 0, 1},
  };
  for (const Case& k : cases) {
    CommandHost c;
    c.push(1, 4, k.flags);
    ScriptHostSlot& s = c.slot(1);
    s.command_phase = k.phase;
    s.pause_count = k.pause;
    s.skip_countdown = k.skip;
    s.result_word = k.target;
    s.fade_held = k.fade_held;
    s.fade_hold_countdown = k.countdown;
    int32_t status = -1;
    ASSERT_EQ(script_host_player_status_get(&c.host, 1, &status), 0) << k.what;
    EXPECT_EQ(status, k.want) << k.what;
  }
  CommandHost c;
  c.slot(0).command_phase = 3;
  int32_t status = 0;
  EXPECT_EQ(script_host_player_status_get(&c.host, 0, &status), ZARN_ENODATA) << "running on an empty ring";
  EXPECT_EQ(script_host_player_status_get(&c.host, 2, &status), ZARN_EINVAL);
}

// Not empty is reported as ZARN_ENOTSUP, while a damaged ring or link gives ZARN_EINVAL. The head
// index is repaired before the link is broken, so that each damage is seen alone.
TEST(ScriptPlayerQueues, TheSecondaryRingAnswersWhetherItIsEmpty) {
  CommandHost c;
  EXPECT_EQ(script_host_secondary_ring_empty(&c.host), 0);
  c.push(1, 4);
  EXPECT_EQ(script_host_secondary_ring_empty(&c.host), ZARN_ENOTSUP);
  c.slot(1).ring.head = 9;
  EXPECT_EQ(script_host_secondary_ring_empty(&c.host), ZARN_EINVAL);
  c.slot(1).ring.head = 0;
  c.slot(1).host = nullptr;
  EXPECT_EQ(script_host_secondary_ring_empty(&c.host), ZARN_EINVAL);
}

// The first step passes over the empty group, retires it and starts movie 29. The second step
// looks for the command after the head, starts movie 30 ahead and records its position, 1, as the
// result word.
TEST(ScriptPlayerStep, AMovieHeadStartsThenTheNextCommandBecomesTheSkipTarget) {
  CommandHost c;
  ScriptFilterGroup groups[29] = {};
  c.host.filter.table.groups = groups;
  c.host.filter.table.count = 29;
  c.push(0, 4);  // an empty group: passed over and retired
  c.push(0, 29);
  c.push(0, 30);
  EXPECT_EQ(script_host_player_step(&c.host, 0, &c.frame), 0);
  EXPECT_EQ(c.count(0), 2u) << "the passed-over command is retired";
  EXPECT_EQ(c.head_number(0), 29);
  EXPECT_EQ(c.slot(0).command_phase, 2) << "a started movie is ready";
  EXPECT_EQ(c.slot(0).step_sub_phase, 1);
  EXPECT_EQ(script_host_player_step(&c.host, 0, &c.frame), 0);
  EXPECT_EQ(c.slot(0).result_word, 1);
  EXPECT_EQ(c.slot(0).step_sub_phase, 2);
  EXPECT_EQ(c.movie.opened.size(), 2u) << "the next movie is started ahead";
  EXPECT_EQ(script_host_player_step(&c.host, 0, &c.frame), 0) << "nothing more to do";
  c.host.filter.table.groups = nullptr;

  // A movie head taken from the one the game module plays is not started by this slot:
  // the slot waits for it to become ready.
  CommandHost other;
  other.host.filter.table.groups = groups;
  other.host.filter.table.count = 29;
  other.movie.playing = 1;
  other.push(0, 30);
  EXPECT_EQ(script_host_player_step(&other.host, 0, &other.frame), 0);
  EXPECT_EQ(other.slot(0).command_phase, 1);
  // The waiting slot goes on to look for a next command first. It finds none, so the result word
  // is -1, and the step after that makes the slot ready.
  EXPECT_EQ(script_host_player_step(&other.host, 0, &other.frame), 0);
  EXPECT_EQ(other.slot(0).result_word, -1) << "no next command";
  EXPECT_EQ(script_host_player_step(&other.host, 0, &other.frame), 0);
  EXPECT_EQ(other.slot(0).command_phase, 2) << "a movie head is ready on the next step";
  other.host.filter.table.groups = nullptr;

  CommandHost empty;
  // The empty ring is answered before the filter table is looked at. The same host fails as soon
  // as a command is waiting and there is still no table.
  EXPECT_EQ(script_host_player_step(&empty.host, 0, &empty.frame), 0) << "an empty ring";
  empty.push(0, 29);
  EXPECT_EQ(script_host_player_step(&empty.host, 0, &empty.frame), ZARN_ENODATA) << "no filter table";
  EXPECT_EQ(script_host_player_step(&empty.host, 2, &empty.frame), ZARN_EINVAL);
}

}  // namespace

namespace {

// An active word of 2 stands for no slot and always allows the skip, while 3 is an error. Flag 1
// marks a command that can be skipped. A looping or already skipping command is accepted with
// handle -1; one that is playing needs a handle to a visible slot, and 16 is the first number past
// them.
TEST(ScriptHostSkipQuery, WhenTheActiveSlotsCommandCanBeSkipped) {
  struct Case {
    const char* what;
    int32_t active, hold, phase;
    uint32_t flags;
    int32_t handle;
    uint8_t waiting;
    int32_t pause, skip;
    int want_rc;
    int32_t want;
  } cases[] = {
      {"no slot active", 2, 0, 3, 0, 1, 0, 0, 0, 0, 1},
      {"the hold ignores the skip", 0, 30, 3, 1, 1, 0, 0, 0, 0, 0},
      {"not running", 0, 0, 2, 1, 1, 0, 0, 0, 0, 0},
      {"not skippable", 0, 0, 3, 0, 1, 0, 0, 0, 0, 0},
      {"waiting for its next command", 0, 0, 3, 1, 1, 1, 0, 0, 0, 0},
      {"paused", 1, 0, 3, 1, 1, 0, 1, 0, 0, 0},
      {"looping", 1, 0, 3, 1 | SCRIPT_COMMAND_LOOPS, -1, 0, 0, 0, 0, 1},
      {"already skipping", 0, 0, 3, 1, -1, 0, 0, 1, 0, 1},
      {"playing in a visible slot", 0, 0, 3, 1, 4, 0, 0, 0, 0, 1},
      {"a handle past the visible slots", 0, 0, 3, 1, 16, 0, 0, 0, ZARN_ENOTSUP, 0},
      {"an active word past the slots", 3, 0, 3, 1, 1, 0, 0, 0, ZARN_ENODATA, 0},
  };
  for (const Case& k : cases) {
    CommandHost c;
    // Active words other than 1 put the command in slot 0, also for the rows where no slot or a
    // bad one is active.
    uint32_t slot = k.active == 1 ? 1 : 0;
    c.push(slot, 7, k.flags);
    script_host_ring_at(&c.slot(slot).ring, 0)->handle = k.handle;
    ScriptHostSlot& s = c.slot(slot);
    s.command_phase = k.phase;
    s.waiting_pause = k.waiting;
    s.pause_count = k.pause;
    s.skip_countdown = k.skip;
    c.host.active_slot.store(k.active);
    c.host.hold.store(k.hold);
    int32_t out = -1;
    EXPECT_EQ(script_host_skip_query(&c.host, &out), k.want_rc) << k.what;
    // Checked for the failing rows too: they expect 0, so the answer is written even when the call
    // returns an error.
    EXPECT_EQ(out, k.want) << k.what;
  }
}

}  // namespace

namespace {

// The setup is the one state that answers 1: slot 1 is active, its head is running, and the head's
// handle leads to visible slot 6, which is in use and holds the node. Each row then changes a
// single part of that chain, so any one broken link has to turn the answer to 0.
TEST(ScriptHostNodeIsCurrent, OnlyTheNodeOfTheActiveSlotsRunningHead) {
  struct Case {
    const char* what;
    void (*change)(CommandHost&);
    int want;
  } cases[] = {
      {"the running head's node", [](CommandHost&) {}, 1},
      {"no slot active", [](CommandHost& c) { c.host.active_slot.store(2); }, 0},
      {"the other slot active", [](CommandHost& c) { c.host.active_slot.store(0); }, 0},
      {"not running yet", [](CommandHost& c) { c.slot(1).command_phase = 2; }, 0},
      {"its visible slot free", [](CommandHost& c) { c.host.visible[6].in_use = 0; }, 0},
      {"another node", [](CommandHost& c) { c.host.visible[6].node = &c.host.nodes[1]; }, 0},
      {"a handle past the slots", [](CommandHost& c) { c.slot(1).ring.entries[0].handle = 16; }, 0},
      {"a movie head", [](CommandHost& c) { c.slot(1).ring.entries[0].number = 30; }, 0},
      {"an empty ring", [](CommandHost& c) { c.slot(1).ring.tail = 0; }, 0},
  };
  for (const Case& k : cases) {
    CommandHost c;
    ScriptObjectNode nodes[2] = {};
    c.host.nodes = nodes;
    c.push(1, 4);
    c.slot(1).ring.entries[0].handle = 6;
    c.slot(1).command_phase = 3;
    c.host.active_slot.store(1);
    c.host.visible[6].in_use = 1;
    c.host.visible[6].node = &nodes[0];
    k.change(c);
    EXPECT_EQ(script_host_node_is_current(&c.host, &nodes[0]), k.want) << k.what;
    c.host.nodes = nullptr;
  }
}

}  // namespace

namespace {

// The bad handle does not stop the retire. The call returns 0 with done set, the command is gone,
// and the fault is told only by the error and the cleared clean flag. Command 6 behind it is then
// retired with no error, so the report does not carry over.
TEST(ScriptCommandRing, ARetireReportsABadHandleOnceAndStillRemovesTheCommand) {
  struct Case {
    int32_t handle;
    int want;
  } cases[] = {{16, ZARN_ENODATA}, {3, ZARN_EINVAL}};  // past the visible slots; a free slot
  for (const Case& k : cases) {
    CommandHost c;
    c.push(0, 4);
    c.push(0, 6);
    c.slot(0).ring.entries[0].handle = k.handle;
    StepResult r;
    EXPECT_EQ(script_host_ring_retire(&c.host, 0, 1, &r), 0);
    EXPECT_EQ(r.done, 1u);
    EXPECT_EQ(r.error, k.want);
    EXPECT_EQ(r.clean, 0u);
    EXPECT_EQ(c.head_number(0), 6);
    EXPECT_EQ(script_host_ring_retire(&c.host, 0, 1, &r), 0);
    EXPECT_EQ(r.error, 0) << "reported once";
    EXPECT_EQ(c.count(0), 0u);
  }
}

}  // namespace
