// The module snapshot's full form into an 81,920-byte ring slot (the replay manager takes
// one every 60th frame, on the frame it is due, so it must stay well under 10% of the
// 16.7 ms frame) and its state form into a 0x40000 buffer. The game module, slot job,
// avalanche system, focus set and the players part are the real ones; the other parts
// write their sizes (the crowds and effect groups, which need a loaded course, and the
// two actor inventories at 24 bytes for each of 2,000 actors). Bytes written and
// allocations per snapshot are reported; the stages themselves allocate nothing.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <vector>

#include "bench/support/alloc_count.h"
#include "files/boot/boot_neighbours.h"
#include "files/gamedata/game_data.h"
#include "game/actors/class_records.h"
#include "game/actors/controller_neighbours.h"
#include "game/actors/slot_job.h"
#include "game/loop/game_module.h"
#include "game/loop/gameplay_state.h"
#include "game/loop/race_session.h"
#include "gfx/world/param_blend.h"
#include "host/runtime/native_actor.h"
#include "host/services/host_context.h"
#include "replay/module_snapshot.h"
#include "replay/replay_streams.h"
#include "replay/snapshot_stream.h"

namespace {

// The 2,000 actors are split by the bucket lambdas in Rig into 1,900 for bucket1 and 100 for
// bucket8, so at 24 bytes each they write 45,600 and 2,400 bytes, 48,000 together.
constexpr uint32_t kActors = 2000;
constexpr uint32_t kActorRecord = 24;
// Zeroed source bytes shared by every part that only writes its size. The largest single write is
// bucket1's 45,600 bytes, which fits in the 48,000 here.
uint8_t g_fill[kActors * kActorRecord];

// Passes the stream's own result back as the part's result. The size must not exceed sizeof
// g_fill, so raising a part's size past 48,000 means enlarging the array too.
int fill(SnapshotStream* s, uint32_t size) { return snapshot_stream_write(s, g_fill, size); }

// Many of these members hold addresses of other members (job, set, sets, links, dummy), and the
// installed tables are members too, so a Rig must stay where it was constructed and must not be
// copied or moved.
struct Rig {
  GameplayContext* g = static_cast<GameplayContext*>(calloc(1, sizeof(GameplayContext)));
  std::unique_ptr<GameModule> module = std::make_unique<GameModule>();
  ModuleLinks links = {};
  std::unique_ptr<GameDataService> data = std::make_unique<GameDataService>();
  NativeActor* actor = nullptr;
  HostContext host = {};
  SlotJob job = {};
  // Only an address to hand on: job.draw_record takes the address of this pointer, so it has to be
  // a member and not a local of the constructor.
  const WorldConstants* constants = reinterpret_cast<const WorldConstants*>(&job);
  FocusObjectSet set = {};
  RegionTable owner = {};
  ParamBlendSet sets[GAMEPLAY_BLEND_SETS] = {};
  ModuleSnapshotParts parts = {};
  ActorRecordStreamOps streams = {};
  ControllerNeighbourOps controller = {};
  int dummy[8] = {};
  int course = 0;

  Rig() {
    streams = *actor_record_stream_ops_unbuilt();
    replay_streams_fill_actor_records(&streams);
    actor_record_stream_ops_install(&streams);
    controller = *controller_neighbours_unbuilt();
    replay_streams_fill_controller(&controller);
    controller_neighbours_install(&controller);
    // Starts from the default table so that any part not replaced below keeps its default
    // function. The lambdas capture nothing, which lets them convert to plain function pointers.
    parts = *module_snapshot_parts_default();
    parts.process = [](void*, GameplayContext*, SnapshotStream* s) { return fill(s, 32); };
    parts.services = [](void*, GameplayContext*, SnapshotStream* s) { return fill(s, 4 + 629 + 4 + 60); };
    parts.wscript = [](void*, GameplayContext*, SnapshotStream* s) { return fill(s, 256); };
    parts.crowd2d = [](void*, GameplayContext*, SnapshotStream* s) { return fill(s, 512); };
    parts.crowd3d = [](void*, GameplayContext*, SnapshotStream* s) { return fill(s, 5 * 64); };
    parts.effect_groups = [](void*, GameplayContext*, SnapshotStream* s) { return fill(s, 4 * 64); };
    parts.bucket1 = [](void*, GameplayContext*, SnapshotStream* s) { return fill(s, (kActors - 100) * kActorRecord); };
    parts.bucket8 = [](void*, GameplayContext*, SnapshotStream* s) { return fill(s, 100 * kActorRecord); };
    module_snapshot_parts_install(&parts);
    int error = 0;
    native_actor_create(&actor, &error);
    host_context_init(&host, actor);
    g->course = &course;
    gameplay_context_setup(g);
    race_session_init(&g->session, g);
    module->host = &host;
    module->links = &links;
    links.services.game_data = data.get();
    ((AvalancheSystem*)(void*)module->avalanche)->initialised = 1;
    g->module = module.get();
    // Distinct non-null addresses for links whose real objects are not built here.
    g->world_holder_link = &dummy[0];
    g->session_link = &g->session;
    g->crowd2d = &dummy[2];
    g->crowd3d = &dummy[3];
    g->effect_groups = &dummy[4];
    g->snapshot_words.script_state = &dummy[5];
    g->snapshot_words.focus_objects = &set;
    g->snapshot_words.blend_owner = &owner;
    // Every blend set names the same owner as blend_owner above, so the sets and the context agree
    // on one RegionTable.
    for (uint32_t i = 0; i < GAMEPLAY_BLEND_SETS; ++i) {
      sets[i].owner = &owner;
      sets[i].kind = PARAM_KIND_LAST;
      g->snapshot_words.blend_sets[i] = &sets[i];
    }
    job.context = g;
    job.module = module.get();
    job.draw_record = &constants;
    // job was zero-initialised, so both slots would otherwise read as slot 0.
    job.pending_slot = -1;
    job.release_slot = -1;
    g->slot_job = &job;
    set.record = &g->session.focus;
  }
  // The parts table is a member, so it is uninstalled before it goes away. The session lives
  // inside g and must be released before free(g); the unique_ptr members are destroyed only after
  // this body.
  ~Rig() {
    module_snapshot_parts_install(nullptr);
    race_session_release(&g->session);
    int error = 0;
    native_actor_destroy(&actor, &error);
    free(g);
  }
};

void BM_ModuleSnapshotFull(benchmark::State& state) {
  Rig rig;
  SnapshotStream s;
  snapshot_stream_init(&s);
  snapshot_stream_alloc(&s, SNAPSHOT_RING_SLOT_BYTES);
  uint64_t bytes = 0, snapshots = 0;
  // Taken after the rig and the stream buffer exist, so their allocations are not charged to the
  // snapshots.
  const double before = bench_allocations();
  for (auto _ : state) {
    if (module_snapshot_capture(rig.g, &s) != 0) {
      state.SkipWithError("the capture failed");
      break;
    }
    bytes += s.used;
    snapshots++;
  }
  // Read before any counter is stored, because inserting into state.counters can itself allocate.
  const double allocations = bench_allocations();
  state.counters["bytes"] = snapshots ? (double)bytes / (double)snapshots : 0;
  // A negative reading is reported as -1 instead of a mean. With no snapshot taken the divisor
  // becomes 1, which avoids dividing by zero.
  state.counters["allocations"] = allocations < 0 ? -1 : (allocations - before) / (double)(snapshots ? snapshots : 1);
  state.SetBytesProcessed((int64_t)bytes);
  snapshot_stream_release(&s);
}
BENCHMARK(BM_ModuleSnapshotFull)->Unit(benchmark::kMicrosecond);

void BM_ModuleSnapshotState(benchmark::State& state) {
  Rig rig;
  SnapshotStream s;
  snapshot_stream_init(&s);
  snapshot_stream_alloc(&s, SNAPSHOT_STATE_BYTES);
  GameplaySnapshotWords& w = rig.g->snapshot_words;
  w.state_stream = &s;
  // Session and world share the one packet, so both of its ready flags are set. These words are
  // set once, before the loop, and are not renewed between iterations.
  w.session_packet = w.world_packet = &w.packet;
  w.packet.ready[0] = w.packet.ready[1] = 1;
  w.session_step_ready = 1;
  uint64_t bytes = 0, snapshots = 0;
  const double before = bench_allocations();
  for (auto _ : state) {
    // Unlike the full-form loop, this one restarts the stream itself before each write, as s.used
    // is added to the total after every pass.
    snapshot_stream_restart(&s);
    uint32_t length = 0;
    if (module_snapshot_write_state(rig.g, &s, &length) != 0) {
      state.SkipWithError("the state form failed");
      break;
    }
    bytes += s.used;
    snapshots++;
  }
  const double allocations = bench_allocations();
  state.counters["bytes"] = snapshots ? (double)bytes / (double)snapshots : 0;
  state.counters["allocations"] = allocations < 0 ? -1 : (allocations - before) / (double)(snapshots ? snapshots : 1);
  state.SetBytesProcessed((int64_t)bytes);
  snapshot_stream_release(&s);
}
BENCHMARK(BM_ModuleSnapshotState)->Unit(benchmark::kMicrosecond);

}  // namespace
