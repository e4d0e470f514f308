// A synthetic course dispatched tick by tick: three tasks and two challenges whose
// handlers draw from the game random generator through a native and, by the draw, post
// events, advance tasks, request challenges and store into their argument tables. Two runs
// from one seed give the same per-tick digests, every hundredth equal to a recorded list;
// a run written to a replay snapshot halfway and continued in a fresh instance gives the
// same digests as one that never stopped.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "game/loop/game_random.h"
#include "script/vm/script_challenge.h"
#include "script/vm/script_snapshot.h"
#include "tests/support/script_challenge_doubles.h"
#include "tests/support/script_course_fixture.h"
#include "tests/support/snapshot_stream_double.h"
#include "tests/support/step_digest.h"

namespace {

const uint32_t kTicks = 600;
const uint32_t kDraw = 20;
const uint32_t kAct = 21;

struct Run {
  GameRandom random;
  int32_t last_rc = 0;
};

// Native 20 draws; native 21 acts on its argument.
int course_native(RecordingNatives* self, ScriptInstance* in, uint32_t id, ScriptNativeArg* args, uint32_t count,
                  ScriptValue* result) {
  Run* run = static_cast<Run*>(self->user);
  if (id == kDraw) {
    *result = script_value_int((int32_t)(random_next(&run->random) & 0xFFFF));
    return 0;
  }
  if (id != kAct || count != 1) return 0;
  const uint32_t v = script_value_low(&args[0].value);
  int32_t out = 0;
  switch (v % 7) {
    case 0: run->last_rc = script_event1_post(in); break;
    case 1: {
      const uint8_t payload[8] = {(uint8_t)v, (uint8_t)(v >> 8), 1, 2, 3, 4, 5, 6};
      run->last_rc = script_event3_post(in, payload);
      break;
    }
    case 2: run->last_rc = script_task_request_full(in, 2, -1, &out); break;
    case 3: run->last_rc = script_task_request_full(in, 8 + (v % 2), (int32_t)v, &out); break;
    case 4:
      if (in->request_kind == 0) {
        in->request_kind = 5;
        in->request_argument = (int32_t)(1000 + (v % 2));
      }
      break;
    case 5: run->last_rc = script_task_request_full(in, 12 + (v % 4), -1, &out); break;
    default: break;
  }
  *result = script_value_int(out);
  return 0;
}

// Draws, acts on the draw and keeps it in the self table under key 7.
std::vector<uint8_t> course_handler(void) {
  LunAsm as;
  as.function(1).op("native", 3, kDraw, 0).op("push", 0, 3).op("native", 4, kAct, 1).load_int(5, 7);
  as.op("tset", 0, 5, 3).op("retnil");
  return as.bytes();
}

ScriptTaskLayout course_task(uint32_t id, uint32_t items) {
  ScriptTaskLayout s;
  s.id = id;
  s.items.resize(items);
  const uint32_t h = script_fh(1, 0);
  s.handlers[1] = s.handlers[3 + 1] = s.handlers[3 + 3] = h;
  for (ScriptItemLayout& item : s.items) item.handlers[1] = item.handlers[3 + 1] = item.handlers[2] = h;
  for (uint32_t& c : s.challenge_handlers) c = h;
  return s;
}

uint64_t task_digest(uint64_t h, const ScriptTask* t, uint32_t list) {
  h = fnv(h, &t->id, 4);
  h = fnv(h, &list, 4);
  h = fnv(h, &t->state, 4);
  h = fnv(h, &t->item_index, 4);
  for (int32_t i = 0; i < t->item_count; ++i) h = fnv(h, &t->items[i].state, 4);
  h = fnv(h, &t->start_error, 4);
  h = fnv(h, &t->cancel_code, 4);
  h = fnv(h, &t->completion_step, 4);
  h = fnv(h, &t->award, 4);
  const ScriptValue nil = script_value_nil(), key = script_value_int(7);
  const ScriptValue* v = t->arguments ? script_table_get(t->arguments, &key, &nil) : &nil;
  const uint32_t low = script_value_low(v);
  h = fnv(h, &v->type, 4);
  return fnv(h, &low, 4);
}

// What a replay snapshot gives back of the tasks: the active and pending ones with the
// items they reached (an item ahead is set to started when the task gets there, whatever
// it held; the award is only the completion's scratch word, set before each use), the
// inactive ones by id only (a start resets their state and index, and the list's order
// does not matter).
uint64_t replay_task_digest(uint64_t h, const ScriptTask* t, uint32_t list) {
  if (list == 0) return h + t->id * 0x9E3779B97F4A7C15ull;
  h = fnv(h, &t->id, 4);
  h = fnv(h, &list, 4);
  h = fnv(h, &t->state, 4);
  h = fnv(h, &t->item_index, 4);
  for (int32_t i = 0; i < t->item_count && i <= t->item_index; ++i) h = fnv(h, &t->items[i].state, 4);
  h = fnv(h, &t->start_error, 4);
  h = fnv(h, &t->cancel_code, 4);
  h = fnv(h, &t->completion_step, 4);
  const ScriptValue nil = script_value_nil(), key = script_value_int(7);
  const ScriptValue* v = t->arguments ? script_table_get(t->arguments, &key, &nil) : &nil;
  const uint32_t low = script_value_low(v);
  h = fnv(h, &v->type, 4);
  return fnv(h, &low, 4);
}

struct CourseLinks {
  int world = 0, link = 0, effects = 0, actors = 0, game = 0;
  ScriptOwnerBinding binding = {};
};

// A course of the test's tasks bound to its world; 0 on success.
int course_open(ScriptCourse* c, CourseLinks* l, Run* run) {
  script_challenge_instance_ops_fill(&c->d.ops);
  c->d.links = {&l->world, &l->link, &l->effects};
  l->binding = {&l->world, &l->link, nullptr, &l->actors, &l->effects, &l->game, &c->in};
  int rc = script_instance_bind_owner(&c->in, &l->binding);
  if (rc != 0) return rc;
  c->d.natives.user = run;
  c->d.natives.hook = course_native;
  c->chunk_override[0] = course_handler();
  return c->build(1, 1, {course_task(1, 3), course_task(2, 2), course_task(3, 4)},
                  {course_task(1000, 2), course_task(1001, 3)});
}

// With a split tick, the instance is written to a snapshot before that tick and the run
// goes on in a fresh instance that read it; replay_view digests what a snapshot restores.
std::vector<uint64_t> run_course(uint32_t seed, uint32_t split = kTicks, bool replay_view = false) {
  std::vector<uint64_t> digests;
  ScriptChallengeDoubles g;
  g.install();
  Run run;
  random_seed(&run.random, seed);
  CourseLinks links;
  std::unique_ptr<ScriptCourse> course(new ScriptCourse);
  if (course_open(course.get(), &links, &run) != 0) return digests;
  SnapshotStreamDouble stream;
  stream.install();
  for (uint32_t tick = 0; tick < kTicks; ++tick) {
    if (tick == split) {
      if (script_snapshot_write(&course->in, stream.stream()) != 0) return digests;
      course->in.owner = nullptr;
      course.reset();  // its doubles give the table back before the next course installs its own
      course.reset(new ScriptCourse);
      if (course_open(course.get(), &links, &run) != 0) return digests;
      if (script_snapshot_read(&course->in, stream.stream()) != 0) return digests;
    }
    ScriptCourse& c = *course;
    // The game's side: plain tasks that ended go back to pending every 50 ticks.
    if (tick % 50 == 0) {
      for (int32_t id = 1; id <= 3; ++id) {
        ScriptTask* t = script_task_find(c.in.inactive, id);
        if (!t || !script_task_unlink(&c.in.inactive, t)) continue;
        t->start_error = 0;
        t->next = c.in.pending;
        c.in.pending = t;
      }
    }
    if (tick % 3 == 0) script_event1_post(&c.in);
    // Between rounds the game starts and completes challenges (neither while a script runs).
    int32_t out = 0;
    int game_rc = 0;
    if (tick % 60 == 30) game_rc = script_challenge_start(&c.in, (int32_t)(1000 + (tick / 60) % 2), 0);
    if (tick % 90 == 45) game_rc = script_task_request_full(&c.in, 4, (int32_t)(1000 + (tick / 90) % 2), &out);
    const size_t calls_before = c.d.natives.calls.size();
    const int rc = c.dispatch();
    uint64_t h = 0xcbf29ce484222325ull;
    h = fnv(h, &rc, sizeof rc);
    h = fnv(h, &c.in.queued, 4);
    for (uint32_t i = 0; i < c.in.queued; ++i) h = fnv(h, &c.in.queue[i], sizeof c.in.queue[i]);
    h = fnv(h, &c.in.trigger_write, 4);
    h = fnv(h, c.in.triggers, sizeof c.in.triggers);
    h = fnv(h, &c.in.request_kind, 4);
    h = fnv(h, &c.in.player, 4);
    h = fnv(h, &run.last_rc, 4);
    h = fnv(h, &game_rc, sizeof game_rc);
    uint32_t list = 0;
    for (ScriptTask* head : {c.in.inactive, c.in.active, c.in.pending}) {
      for (ScriptTask* t = head; t; t = t->next)
        h = replay_view ? replay_task_digest(h, t, list) : task_digest(h, t, list);
      ++list;
    }
    for (size_t i = calls_before; i < c.d.natives.calls.size(); ++i) {
      const RecordedNativeCall& k = c.d.natives.calls[i];
      h = fnv(h, &k.id, 4);
      for (const ScriptValue& a : k.args) {
        const uint32_t low = script_value_low(&a);
        h = fnv(h, &low, 4);
      }
    }
    c.d.natives.calls.clear();
    h = fnv(h, g.slots.data(), g.slots.size() * sizeof(uint32_t));
    digests.push_back(h);
  }
  course->in.owner = nullptr;
  return digests;
}

// Every hundredth digest of the seed-1 run.
const uint64_t kExpected[6] = {
    0xeb58d9eab45ec2f7ull, 0x8e5d6cbd6bc22d3bull, 0x3ed64e9421ff7babull,
    0x5342e47ad39d9080ull, 0x8187700a32b0fcfeull, 0xc261e28275192da0ull,
};

TEST(ScriptDeterminism, TwoRunsAgreeWithTheRecordedDigests) {
  std::vector<uint64_t> first = run_course(1);
  std::vector<uint64_t> second = run_course(1);
  ASSERT_EQ(first.size(), kTicks);
  EXPECT_EQ(first, second);
  for (uint32_t i = 0; i < 6; ++i) {
    EXPECT_EQ(first[(i + 1) * 100 - 1], kExpected[i]) << "tick " << (i + 1) * 100 << " 0x" << std::hex
                                                      << first[(i + 1) * 100 - 1];
  }
  std::vector<uint64_t> other = run_course(2);
  ASSERT_EQ(other.size(), kTicks);
  EXPECT_NE(other, first);
}

TEST(ScriptDeterminism, ARunRestoredFromAReplaySnapshotGoesOnAsTheUninterruptedOne) {
  const std::vector<uint64_t> whole = run_course(1, kTicks, true);
  const std::vector<uint64_t> split = run_course(1, 300, true);
  ASSERT_EQ(split.size(), kTicks);
  for (uint32_t i = 0; i < kTicks; ++i) ASSERT_EQ(split[i], whole[i]) << "tick " << i;
}

}  // namespace
