// A synthetic course dispatched tick by tick whose task handlers draw from the game random
// generator and, by the draw, call the real world natives over stub actors and recording
// doubles: constructors, retirement, emitters, controllers, attachments, queries, rider
// natives and sounds. Two runs from one seed give the same per-tick digests of the calls
// the doubles saw and the actors on the objects, every hundredth equal to a recorded list.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "game/loop/game_random.h"
#include "script/vm/script_challenge.h"
#include "tests/support/world_native_doubles.h"
#include "tests/support/lun_assembler.h"
#include "tests/support/script_challenge_doubles.h"
#include "tests/support/script_course_fixture.h"
#include "tests/support/step_digest.h"

namespace {

const uint32_t kTicks = 600;
const uint32_t kObjects = 12;
// These two ids are answered by course_native itself. Id 21 also appears in kPicks, but there it
// is looked up in the real natives' table, so the two do not clash.
const uint32_t kDraw = 20;
const uint32_t kAct = 21;

struct Run {
  // One generator serves the whole run, so the order in which handlers run decides which draw each
  // of them gets.
  GameRandom random;
  // Grows by four words per call and is emptied after each tick; the totals rely on that stride.
  std::vector<uint32_t> results;  // id, status, result type and word of each call
};

// A call of a real native: its id and the arguments the draw v picks.
struct Pick {
  uint32_t id;
  // Receives the draw already shifted down by 5. A draw has 16 bits, so v here is at most 2047 and
  // v >> 8 at most 7.
  void (*args)(uint32_t v, std::vector<ScriptNativeArg>* out);
};

// Stays within the objects run_course makes: v = 31 gives 31 % 12 = 7 and the handle 0x700.
uint32_t handle_of(uint32_t v) { return (v % kObjects) << 8; }
void target(uint32_t v, std::vector<ScriptNativeArg>* a) { a->push_back(wkey(0, (int32_t)handle_of(v))); }

// The draw picks an entry by its remainder, so adding, removing or moving one changes the calls
// and with them the recorded digests. With 24 entries, a draw of 1000 picks index 16, native 55,
// and passes on 1000 >> 5 = 31.
const Pick kPicks[] = {
    {3, [](uint32_t v, std::vector<ScriptNativeArg>* a) { target(v, a), a->push_back(wkey(3, (int32_t)(v >> 8 & 7))); }},
    {5, target},
    {6, target},
    {29, target},
    {10, target},
    {58, target},
    {11, [](uint32_t v, std::vector<ScriptNativeArg>* a) { a->push_back(wkey(8, (int32_t)handle_of(v))); }},
    {16, [](uint32_t v, std::vector<ScriptNativeArg>* a) {
       a->push_back(wkey(54, (int32_t)handle_of(v)));
       a->push_back(wkeyf(5, 1.0f));
       // The range runs from 0 to 3 against a mean of 1, so some calls go through the lowering of
       // the range to the mean.
       a->push_back(wkeyf(7, (float)(v >> 8 & 3)));
     }},
    {15, target},
    {17, [](uint32_t v, std::vector<ScriptNativeArg>* a) {
       target(v, a);
       // The second handle comes from overlapping bits of the same draw and may equal the first,
       // as it does for v = 0, so an object can be paired with itself.
       a->push_back(wkey(1, (int32_t)handle_of(v >> 4)));
     }},
    {23, [](uint32_t v, std::vector<ScriptNativeArg>* a) {
       target(v, a);
       a->push_back(wkey(1, (int32_t)(v >> 8) % 7));
       a->push_back(wkeyf(2, 1.5f));
     }},
    {21, target},
    {22, [](uint32_t v, std::vector<ScriptNativeArg>* a) { target(v, a), a->push_back(wkey(1, (int32_t)(v >> 9))); }},
    {97, target},
    {28, [](uint32_t v, std::vector<ScriptNativeArg>* a) { target(v, a), a->push_back(wkey(1, 100 + (v >> 8) % 4)); }},
    {52, target},
    {55, [](uint32_t v, std::vector<ScriptNativeArg>* a) { target(v, a), a->push_back(wkeyf(1, (float)((v >> 8) % 64))); }},
    {107, [](uint32_t v, std::vector<ScriptNativeArg>* a) {
       a->push_back(wkey(0, (int32_t)handle_of(v)));
       a->push_back(wkey(1, (int32_t)handle_of(v >> 4)));
       a->push_back(wkey(2, (int32_t)handle_of(v >> 8)));
     }},
    {65, target},
    {60, [](uint32_t, std::vector<ScriptNativeArg>*) {}},
    {30, [](uint32_t v, std::vector<ScriptNativeArg>* a) { target(v, a), a->push_back(wkey(1, (int32_t)(v >> 8))); }},
    {101, target},
    {88, [](uint32_t v, std::vector<ScriptNativeArg>* a) { target(v, a), a->push_back(wkey(1, (int32_t)(v >> 8) % 4)); }},
    {77, [](uint32_t, std::vector<ScriptNativeArg>* a) { a->push_back(wkeyf(1, 10.0f)); }},
};

int course_native(RecordingNatives* self, ScriptInstance* in, uint32_t id, ScriptNativeArg* args, uint32_t count,
                  ScriptValue* result) {
  Run* run = static_cast<Run*>(self->user);
  // Keeps the low 16 bits, so the script sees a whole number from 0 to 65535, never a negative
  // one.
  if (id == kDraw) {
    *result = script_value_int((int32_t)(random_next(&run->random) & 0xFFFF));
    return 0;
  }
  // Other ids, and an act without exactly one argument, succeed without touching the result or the
  // record.
  if (id != kAct || count != 1) return 0;
  const uint32_t v = script_value_low(&args[0].value);
  const Pick& p = kPicks[v % (sizeof kPicks / sizeof kPicks[0])];
  std::vector<ScriptNativeArg> a;
  p.args(v >> 5, &a);
  // Starts as nil so that a native which sets no result still records a defined type and word.
  ScriptValue r = script_value_nil();
  // The native's status goes into the record and is not returned. The hook answers 0 either way,
  // so a refused native does not fail the script that called it.
  const int rc = script_natives_table()->entries[p.id](nullptr, in, a.data(), (uint32_t)a.size(), &r);
  run->results.insert(run->results.end(), {p.id, (uint32_t)rc, r.type, script_value_low(&r)});
  return 0;
}

// Draws twice and acts on each draw.
std::vector<uint8_t> course_handler(void) {
  LunAsm as;
  // The draw lands in register 3 and is pushed as the single argument of the act, matching the
  // count the hook demands. The act's own result is not used.
  as.function(1).op("native", 3, kDraw, 0).op("push", 0, 3).op("native", 4, kAct, 1);
  as.op("native", 3, kDraw, 0).op("push", 0, 3).op("native", 4, kAct, 1).op("retnil");
  return as.bytes();
}

ScriptTaskLayout course_task(uint32_t id, uint32_t items) {
  ScriptTaskLayout s;
  s.id = id;
  s.items.resize(items);
  const uint32_t h = script_fh(1, 0);
  // The filled handler slots share function 1, the one course_handler assembles, so whichever of
  // them runs makes two draws and two acts.
  s.handlers[1] = s.handlers[3 + 1] = s.handlers[3 + 3] = h;
  for (ScriptItemLayout& item : s.items) item.handlers[1] = item.handlers[3 + 1] = item.handlers[2] = h;
  return s;
}

struct CourseLinks {
  // These serve by address alone: the course and the binding need distinct pointers to hold, and
  // the integers are never read here.
  int world = 0, link = 0, effects = 0, game = 0;
  ScriptOwnerBinding binding = {};
};

// What a run did in all: native calls, calls the doubles saw, refused calls.
struct RunTotals {
  // The created count is taken from log lines that begin with "create", so it depends on how the
  // doubles word their log.
  uint64_t calls = 0, recorded = 0, refused = 0, created = 0;
};

// A failed setup returns an empty list instead of asserting; the caller's check for kTicks digests
// is what reports it.
std::vector<uint64_t> run_course(uint32_t seed, RunTotals* totals = nullptr) {
  std::vector<uint64_t> digests;
  ScriptChallengeDoubles g;
  g.install();
  Run run;
  random_seed(&run.random, seed);
  CourseLinks l;
  std::unique_ptr<ScriptCourse> c(new ScriptCourse);
  std::unique_ptr<WorldNatives> w(new WorldNatives);
  script_challenge_instance_ops_fill(&c->d.ops);
  c->d.links = {&l.world, &l.link, &l.effects};
  c->d.tables[0] = {};
  // The doubles share the course's own table 0. This must come before the objects are made, so
  // that object i gets the index handle_of counts on.
  w->table = &c->d.tables[0];
  for (uint32_t i = 0; i < kObjects; ++i) w->object();
  // Some objects start with actors of their own; rider 0 has touched two of them.
  w->attach(&w->objects[1], 2, 4);
  w->attach(&w->objects[4], 3, 1);
  w->attach(&w->objects[7], 7, 9);
  w->riders[0].touched[0] = w->ids[&w->objects[2]];
  w->riders[0].touched[1] = w->ids[&w->objects[5]];
  w->riders[0].touched_count = 2;
  for (uint32_t i = 0; i < kObjects; ++i) w->positions[&w->objects[i]] = {100.0f * (float)i, 0, 0, 1};
  l.binding = {&l.world, &l.link, nullptr, &w->registry, &l.effects, &l.game, &c->in};
  if (script_instance_bind_owner(&c->in, &l.binding) != 0) return digests;
  c->in.player = 0;
  c->d.natives.user = &run;
  c->d.natives.hook = course_native;
  c->chunk_override[0] = course_handler();
  if (c->build(1, 1, {course_task(1, 3), course_task(2, 2), course_task(3, 4)}) != 0) return digests;
  for (uint32_t tick = 0; tick < kTicks; ++tick) {
    // Requeues finished tasks at tick 0 and each 50 ticks after, 12 times in a run, so the course
    // does not fall idle once its handlers return.
    if (tick % 50 == 0) {
      for (int32_t id = 1; id <= 3; ++id) {
        ScriptTask* t = script_task_find(c->in.inactive, id);
        // A task not in the inactive list is left alone. Unlinking comes before next is changed,
        // since next is also what holds the inactive list together.
        if (!t || !script_task_unlink(&c->in.inactive, t)) continue;
        t->start_error = 0;
        // Tasks are pushed at the head, so if all three are requeued at once they stand as 3, 2,
        // 1.
        t->next = c->in.pending;
        c->in.pending = t;
      }
    }
    // The rider moves along the objects.
    w->riders[0].position[0] = (float)(tick * 2);
    w->riders[0].position[3] = 1.0f;
    w->riders[0].velocity[0] = (float)(tick % 7);
    script_event1_post(&c->in);
    const int rc = c->dispatch();
    // The 64-bit FNV starting value. Each tick starts afresh, so a digest covers that tick's calls
    // and log and the actors present at its end, not earlier digests.
    uint64_t h = 0xcbf29ce484222325ull;
    h = fnv(h, &rc, sizeof rc);
    h = fnv(h, run.results.data(), run.results.size() * sizeof(uint32_t));
    if (totals) {
      totals->calls += run.results.size() / 4;
      for (size_t i = 0; i < run.results.size(); i += 4) totals->refused += run.results[i + 1] != 0;
      totals->recorded += w->log.size();
      for (const std::string& line : w->log) totals->created += line.rfind("create", 0) == 0;
    }
    run.results.clear();
    // The extra byte is the string's closing zero. It marks where a line ends, so "ab", "c" and
    // "a", "bc" give different digests.
    for (const std::string& line : w->log) h = fnv(h, line.data(), line.size() + 1);
    w->log.clear();
    for (const WorldObject& o : w->objects) {
      // An object without an actor adds 99 twice, so a lost or newly made actor shows even when no
      // call was logged.
      const uint32_t k[2] = {o.actor ? o.actor->kind : 99u, o.actor ? o.actor->klass : 99u};
      h = fnv(h, k, sizeof k);
    }
    c->d.natives.calls.clear();
    digests.push_back(h);
  }
  // w is declared after c and destroyed before it, while the binding points into w's registry. The
  // owner is dropped first so the instance keeps no way to it.
  c->in.owner = nullptr;
  return digests;
}

// Every hundredth digest of the seed-1 run.
const uint64_t kExpected[6] = {
    0xd445d863cad3f4cdull, 0x816eb854e4fda066ull, 0xa3831a2e1e22f195ull,
    0x0d0082258661264cull, 0x09e9f9b384f85bdcull, 0xa5aaa2c6e60e1cfeull,
};

TEST(ScriptNativeCourse, TwoRunsAgreeWithTheRecordedDigests) {
  RunTotals totals;
  std::vector<uint64_t> first = run_course(1, &totals);
  std::vector<uint64_t> second = run_course(1);
  // The course reaches the natives' doubles, and some calls are refused.
  EXPECT_GT(totals.calls, 1000u);
  // These bounds keep the comparison from passing on an idle course: two runs that did nothing
  // would agree as well.
  EXPECT_GT(totals.recorded, totals.calls / 4);
  EXPECT_GT(totals.created, totals.calls / 20);
  EXPECT_GT(totals.refused, totals.calls / 100);
  EXPECT_LT(totals.refused, totals.calls / 2);
  ASSERT_EQ(first.size(), kTicks);
  EXPECT_EQ(first, second);
  for (uint32_t i = 0; i < 6; ++i) {
    // The digest after 100 ticks is at index 99, hence the minus one. A mismatch prints the new
    // value in hexadecimal.
    EXPECT_EQ(first[(i + 1) * 100 - 1], kExpected[i]) << "tick " << (i + 1) * 100 << " 0x" << std::hex
                                                      << first[(i + 1) * 100 - 1];
  }
  std::vector<uint64_t> other = run_course(2);
  ASSERT_EQ(other.size(), kTicks);
  // A different seed must change the digests; otherwise they would not depend on the draws at all.
  EXPECT_NE(other, first);
}

}  // namespace
