// The players part of a module snapshot over a race of six riders (two humans, two
// riders in each computer group), each with a control record, an animation player with
// three queued clips, 24 bones, an airborne record, trick feedback and surface hints: the
// save into a ring slot, and the restore of that save. Bytes and allocations per call are
// reported; a save allocates nothing, a restore only the clip nodes it rebuilds.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <vector>

#include "bench/support/alloc_count.h"
#include "game/loop/game_module.h"
#include "game/loop/race_session.h"
#include "game/rider/anim/anim_player.h"
#include "game/rider/control/rider_control.h"
#include "game/rider/model/rider_visuals.h"
#include "game/rider/record/rider_record.h"
#include "game/rider/record/rider_utils.h"
#include "game/rider/scope/rider_scope.h"
#include "game/rider/tricks/trick_feedback.h"
#include "game/world/types/airborne_motion.h"
#include "gfx/model/model_pose.h"
#include "gfx/world/param_blend.h"
#include "replay/rider_state.h"
#include "replay/snapshot_stream.h"

namespace {

// Builds a race of six wired-up riders by hand, then times players_save and players_restore over
// it. Each BenchRider owns its records and links them by raw pointer, and Race files the riders in
// the session's lists, so neither may move or free anything while a session still refers to it.
// Both benchmarks make the Race and the ring-slot stream before taking the allocation baseline,
// loop until a call fails, and pass their totals to report. The restore benchmark makes one save
// up front and reads that same save on each pass.
enum : uint32_t { BONES = 24 };

struct BenchRider {
  std::unique_ptr<Rider> rider = std::make_unique<Rider>();
  std::unique_ptr<RiderControl> control = std::make_unique<RiderControl>();
  std::unique_ptr<ModelInstance> model = std::make_unique<ModelInstance>();
  std::unique_ptr<TrickFeedback> feedback = std::make_unique<TrickFeedback>();
  AnimModel anim_model = {};
  AnimPlayer* player = nullptr;
  AirborneMotion airborne = {};
  // The model holds these buffers as BONES rows of four floats, so resizing either vector would
  // leave its pointers dangling.
  std::vector<float> positions = std::vector<float>(4 * BONES, 1.0f);
  std::vector<float> rotations = std::vector<float>(4 * BONES, 0.5f);
  SurfaceHint* hints[2] = {};

  BenchRider(RaceSession* session, int32_t selection) {
    Rider* x = rider.get();
    const RiderCreateParams params = {};
    // Selections 0 and 1 are set up with 0, selections 2 to 5 with 1.
    rider_record_init(x, selection < 2 ? 0 : 1, &params);
    x->links.race_session = session;
    x->lifecycle.load_state = 7;
    x->physics_setup = x->physics_ready = 1;
    x->life.active = 1;
    x->select.selection = selection;
    x->visuals.visual_build_phase = RIDER_VISUAL_STEPS;
    RiderScope* scope = rider_scope_of(x);
    scope->initialised = 1;
    scope->rider = x;
    model->node_count = BONES;
    model->local_position = reinterpret_cast<float(*)[4]>(positions.data());
    model->local_rotation = reinterpret_cast<float(*)[4]>(rotations.data());
    anim_model.instance = model.get();
    const AnimRig rig = {{0, 0, 0, 1}, {0, 0, 0, 1}};
    anim_player_create(&player, &anim_model, &rig);
    // Puts one clip on each of layers 0 to 2, with ids 1 to 3 and two zeroed markers each. The
    // nodes and markers come from calloc and are linked into the player, and nothing in this
    // struct frees them directly.
    for (uint32_t k = 0; k < 3; ++k) {
      AnimNode* n = static_cast<AnimNode*>(calloc(1, sizeof(AnimNode)));
      n->id = k + 1;
      n->markers = static_cast<AnimMarker*>(calloc(2, sizeof(AnimMarker)));
      n->marker_count = 2;
      n->next = player->layers[k].head;
      player->layers[k].head = n;
      player->layers[k].count = 1;
    }
    control->rider = x;
    control->anim_player = player;
    control->model = model.get();
    control->airborne_motion = &airborne;
    x->attached.control = control.get();
    x->attached.trick_feedback = feedback.get();
    feedback->rider = x;
    surface_hints_create(hints);
    x->attached.surface_hints[0] = hints[0];
    x->attached.surface_hints[1] = hints[1];
  }
  // Runs before the members are destroyed, so the control, model and positions the player was
  // linked with still exist while it is torn down.
  ~BenchRider() {
    surface_hints_free(hints);
    anim_player_destroy(&player);
  }
};

// Takes the place of the restore's finish step and reports success, which keeps that work out of
// the timing.
int finish_nothing(Rider*) { return 0; }

struct Race {
  GameplayContext* g = static_cast<GameplayContext*>(calloc(1, sizeof(GameplayContext)));
  std::unique_ptr<GameModule> module = std::make_unique<GameModule>();
  // Points inside g's block, so g has to be declared before it and freed last.
  RaceSession* r = &g->session;
  int course = 0;
  RegionTable owner = {};
  ParamBlendSet sets[GAMEPLAY_BLEND_SETS] = {};
  // Held by pointer because a rider's control keeps the address of its airborne member and the
  // player was given the address of its anim_model; growing the vector then moves no BenchRider.
  std::vector<std::unique_ptr<BenchRider>> riders;
  Race() {
    g->course = &course;
    race_session_init(r, g);
    g->module = module.get();
    g->session_link = r;
    module->paths.active = 1;
    g->snapshot_words.blend_owner = &owner;
    for (uint32_t i = 0; i < GAMEPLAY_BLEND_SETS; ++i) {
      sets[i].owner = &owner;
      sets[i].kind = PARAM_KIND_LAST;
      g->snapshot_words.blend_sets[i] = &sets[i];
    }
    // Three parallel tables indexed by k / 2: riders 0 and 1 are humans, 2 and 3 opponents, 4 and
    // 5 event riders.
    Rider** lists[3] = {r->humans, r->opponents, r->event_riders};
    Rider** handles[3] = {r->human_handles, r->opponent_handles, r->event_rider_handles};
    int32_t* counts[3] = {&r->human_count, &r->opponent_count, &r->event_rider_count};
    for (uint32_t k = 0; k < 6; ++k) {
      riders.push_back(std::make_unique<BenchRider>(r, (int32_t)k));
      Rider* x = riders.back()->rider.get();
      // The group's count doubles as its next free index. For k = 3 the group is 1 and
      // opponent_count is already 1, so the rider goes to opponents[1] and the count becomes 2.
      lists[k / 2][*counts[k / 2]] = x;
      handles[k / 2][*counts[k / 2]] = x;
      ++*counts[k / 2];
      r->riders[k] = x;
    }
  }
  // Empties the lists and counts before the release, so the session no longer refers to riders
  // that the vector owns and destroys afterwards.
  ~Race() {
    memset(r->humans, 0, sizeof r->humans);
    memset(r->human_handles, 0, sizeof r->human_handles);
    memset(r->opponents, 0, sizeof r->opponents);
    memset(r->opponent_handles, 0, sizeof r->opponent_handles);
    memset(r->event_riders, 0, sizeof r->event_riders);
    memset(r->event_rider_handles, 0, sizeof r->event_rider_handles);
    memset(r->riders, 0, sizeof r->riders);
    r->human_count = r->opponent_count = r->event_rider_count = 0;
    race_session_release(r);
    free(g);
  }
};

void report(benchmark::State& state, uint64_t bytes, uint64_t calls, double before) {
  // Read first, so that allocations made by filling in the counters are not charged to the
  // benchmark.
  const double allocations = bench_allocations();
  state.counters["bytes"] = calls ? (double)bytes / (double)calls : 0;
  // A negative reading is passed on as -1. Otherwise a count going from 100 to 112 over 4 calls
  // gives 3 per call; with no calls the divisor is 1, which avoids dividing by zero.
  state.counters["allocations"] = allocations < 0 ? -1 : (allocations - before) / (double)(calls ? calls : 1);
  state.SetBytesProcessed((int64_t)bytes);
}

void BM_PlayersPartSave(benchmark::State& state) {
  Race race;
  SnapshotStream s;
  snapshot_stream_init(&s);
  snapshot_stream_alloc(&s, SNAPSHOT_RING_SLOT_BYTES);
  uint64_t bytes = 0, calls = 0;
  const double before = bench_allocations();
  for (auto _ : state) {
    // Each save starts afresh in the same slot buffer, so the loop needs no new stream.
    snapshot_stream_restart(&s);
    if (players_save(race.r, &s, 0) != 0) {
      state.SkipWithError("the save failed");
      break;
    }
    bytes += s.used;
    ++calls;
  }
  report(state, bytes, calls, before);
  snapshot_stream_release(&s);
}
BENCHMARK(BM_PlayersPartSave)->Unit(benchmark::kMicrosecond);

void BM_PlayersPartRestore(benchmark::State& state) {
  Race race;
  // The install call returns the previous function, which is put back at the end so that later
  // benchmarks in this process don't run with the stub.
  const RiderFinishFn before_finish = rider_restore_finish_install(finish_nothing);
  SnapshotStream s;
  snapshot_stream_init(&s);
  snapshot_stream_alloc(&s, SNAPSHOT_RING_SLOT_BYTES);
  // After this error the loop body doesn't run, so calls stays 0 and report has to cope with that.
  if (players_save(race.r, &s, 0) != 0) state.SkipWithError("the save failed");
  uint64_t bytes = 0, calls = 0;
  const double before = bench_allocations();
  for (auto _ : state) {
    // Rewinds to the start of the one save; without this the second pass would begin reading where
    // the first stopped.
    s.read_pos = s.data;
    if (players_restore(race.r, &s) != 0) {
      state.SkipWithError("the restore failed");
      break;
    }
    bytes += s.used;
    ++calls;
  }
  report(state, bytes, calls, before);
  snapshot_stream_release(&s);
  rider_restore_finish_install(before_finish);
}
BENCHMARK(BM_PlayersPartRestore)->Unit(benchmark::kMicrosecond);

}  // namespace
