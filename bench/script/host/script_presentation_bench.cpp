// The host update over 600 frames while five commands present one after the other and
// five more visible slots loop beside them: ten nodes of 16 items each. The target is
// under 2% of the 16.7 ms frame per frame (0.33 ms).
#include <benchmark/benchmark.h>
#include <string.h>

#include <memory>
#include <vector>

#include "files/archive_index.h"
#include "game/loop/game_module.h"
#include "game/loop/race_session.h"
#include "gfx/renderer/screen_fade_process.h"
#include "gfx/renderer/screen_fades.h"
#include "host/common/status.h"
#include "script/host/script_handlers.h"
#include "script/host/script_host.h"
#include "script/host/script_host_commands.h"
#include "script/host/script_presentation.h"
#include "script/host/script_visible_slots.h"
#include "tests/support/script_master_writer.h"

namespace {

// ITEMS is the number of groups written into the master blob, and KIND is the one element kind
// that accept() takes.
enum : uint32_t { FRAMES = 600, ITEMS = 16, KIND = 8, COMMANDS = 5, LOOPING = 5 };

// These callbacks report 0 and do no work. Those with an out pointer still write it, so a caller
// never reads an unset value.
int quiet(void*, GameplayContext*) { return 0; }
int quiet_flag(void*, GameplayContext*, int32_t) { return 0; }
int quiet_out(void*, GameplayContext*, int32_t* out) {
  *out = 0;
  return 0;
}
int quiet_seconds(void*, GameplayContext*, float) { return 0; }
int quiet_mode(void*, GameplayContext*, const char*) { return 0; }
// The fade process at rest over its overlays, and the player view's random source.
struct Fades {
  // The benchmark points fade.overlays at this overlays member, so a Fades object must stay at one
  // address once it is wired up.
  OverlaySlots overlays;
  ScreenFadeProcess fade = {};
  GameRandom random;
};
Fades* g_fades = nullptr;
// The ops table is installed with a null context, so the fade objects are reached through g_fades,
// which must be set before the first host update.
int fade_get(void*, GameplayContext*, ScreenFadeProcess** fade, GameRandom** random) {
  *fade = &g_fades->fade;
  *random = &g_fades->random;
  return 0;
}
int quiet_sound(void*, AudioServices*) { return 0; }
int quiet_sound_out(void*, AudioServices*, int32_t* out) {
  *out = 0;
  return 0;
}
int no_skip(void*, RaceSession*, uint32_t, int32_t* down) {
  *down = 0;
  return 0;
}
int rider_slot(void*, const Rider*, int32_t* out) {
  *out = 0;
  return 0;
}
int slot_character(void*, void*, void*, uint32_t, int32_t* out) {
  *out = 0;
  return 0;
}

// Handler callbacks return 1 where the presentation callbacks above return 0. The time is summed
// into the float shared by all members, which gives the ticks a result that is used after the
// loop.
int tick(ScriptHandlerMember* m, ScriptTrackSet*, float time, float, uint32_t, int*) {
  *(float*)m->context += time;
  return 1;
}
int accept(ScriptHandlerMember*, ScriptTrackSet*, uint32_t type, int* ok, int*) {
  *ok = type == KIND;
  return 1;
}
int group_call(ScriptHandlerGroup*, ScriptTrackSet*, int32_t, int*) { return 1; }
// Reporting done on the first call means that a finish never has to be repeated for these members.
int member_finish(ScriptHandlerMember*, StepResult* r) {
  r->done = 1;
  return 1;
}

void BM_HostUpdatePresenting(benchmark::State& state) {
  // The table is filled by position, so the order must match the fields of ScriptPresentationOps.
  // Entries with the same signature, such as quiet and quiet_sound in their runs, can be swapped
  // without a compile error.
  const ScriptPresentationOps ops = {nullptr,      quiet_flag,  quiet_mode,  quiet,       quiet_seconds,
                                     quiet_seconds, quiet_flag,  quiet_out,   quiet_flag,  fade_get,
                                     quiet_sound_out, quiet_sound, quiet_sound, quiet_sound, quiet,
                                     quiet,        quiet_out,   quiet_flag,  quiet,       no_skip};
  // Both installs return the table that was in force. It is put back at the end, because the new
  // tables are locals of this function.
  const ScriptPresentationOps* old_ops = script_presentation_ops_install(&ops);
  auto fades = std::make_unique<Fades>();
  overlay_slots_init(&fades->overlays, nullptr);
  fades->fade.overlays = &fades->overlays;
  random_seed(&fades->random, 9);
  g_fades = fades.get();
  const ScriptHostNeighbours neighbours = {nullptr, rider_slot, slot_character};
  const ScriptHostNeighbours* old_neighbours = script_host_neighbours_install(&neighbours);

  uint8_t package[16] = {};
  ArchiveIndex* archive = nullptr;
  archive_index_build(&archive, package, sizeof package);
  MasterBlobBytes spec;
  for (uint32_t g = 0; g < ITEMS; ++g) {
    MasterGroupBytes group;
    for (uint32_t e = 0; e < 3; ++e) {
      MasterElementBytes el;
      el.kind = KIND;
      // Lengths are staggered so that items don't all end together: group 0 has 60, 67 and 74,
      // group 15 has 75, 82 and 89.
      el.length = 60 + 7 * e + g;
      group.elements.push_back(el);
    }
    spec.groups.push_back(group);
  }
  std::vector<uint8_t> blob = script_master_blob(spec);
  ScriptMasterObject object = {};
  int status = 0;
  if (!script_master_object_parse(&object, archive, blob.data(), blob.size(), 0, &status)) {
    state.SkipWithError("parse");
    return;
  }
  // The reference is set by hand because the object is bound directly through h->master.bindings
  // below.
  object.refs = 1;
  ScriptMasterEntry entry = {0, 1, nullptr};
  void* binding = &object;
  float seen = 0.0f;

  for (auto _ : state) {
    // The commands are used up by a run, so each iteration needs a new host. Building it is kept
    // out of the measured time.
    state.PauseTiming();
    auto host = std::make_unique<ScriptHost>();
    ScriptHost* h = host.get();
    script_host_init(h);
    h->open = 1;
    script_arena_create(&h->arena, &status);
    // The nodes live in one block from the host's own arena, so the block must be given back
    // before the arena is destroyed.
    script_arena_alloc_payload(&h->arena, SCRIPT_HOST_NODE_CHARGE, SCRIPT_HOST_NODES * sizeof(ScriptObjectNode),
                               &h->node_block, &status);
    h->nodes = (ScriptObjectNode*)h->node_block.data;
    memset(h->nodes, 0, SCRIPT_HOST_NODES * sizeof(ScriptObjectNode));
    // The test comes before the decrement, so the unsigned k visits the last index down to 0 and
    // stops without wrapping. Pushing at the front in this order leaves node 0 at the head: three
    // nodes would give 0, 1, 2. The head's prev stays null from the memset.
    for (uint32_t k = SCRIPT_HOST_NODES; k-- > 0;) {
      ScriptObjectNode* n = &h->nodes[k];
      n->index = k;
      n->id = -1;
      n->cached_length = -1;
      n->next = h->free_nodes;
      if (h->free_nodes) h->free_nodes->prev = n;
      h->free_nodes = n;
    }
    int32_t s32 = 0;
    script_host_casts_create(h, &s32);
    ScriptPackageQueue loader = {};
    h->loader = &loader;
    // The single entry and binding are declared outside the loop, so all hosts share the one
    // parsed object.
    h->master.entries = &entry;
    h->master.count = 1;
    h->master.bindings = &binding;
    h->master.binding_count = 1;
    ScriptHandlerMemberOps member_ops = {};
    member_ops.accept = accept;
    member_ops.tick = tick;
    member_ops.finish = member_finish;
    // There is one member for each host node. The vector has its full size before any address is
    // taken, so the pointers collected below stay valid.
    std::vector<ScriptHandlerMember> members(SCRIPT_HOST_NODES);
    std::vector<ScriptHandlerMember*> pointers;
    for (ScriptHandlerMember& m : members) {
      m.ops = &member_ops;
      m.entry = -1;
      m.context = &seen;
      pointers.push_back(&m);
    }
    ScriptHandlerGroupOps group_ops = {group_call, group_call, nullptr};
    ScriptHandlerGroup group = {};
    group.members = pointers.data();
    group.capacity = (uint32_t)pointers.size();
    group.slot = -1;
    group.ops = &group_ops;
    int32_t slot = -1;
    script_object_registry_add(&h->registry, &group, &slot, &status);
    auto handlers = std::make_unique<ScriptHandlerSet>();
    script_handler_set_init(handlers.get());
    // The rows point back to this iteration's host, so they are set after the handler set is
    // initialised and before any update.
    for (ScriptViewRow& row : handlers->rows) row.host = h;
    h->registry.owner = &handlers->owner;
    auto gameplay = std::make_unique<GameplayContext>();
    auto module = std::make_unique<GameModule>();
    int ui = 0, data = 0, sound = 0;
    GameplayHudFlags hud = {};
    gameplay->ready = 1;
    gameplay->script_host = h;
    gameplay->ui_manager = &ui;
    gameplay->hud_flags = &hud;
    gameplay->module = module.get();
    gameplay->sound = &sound;
    gameplay->session.initialised = 1;
    h->gameplay = gameplay.get();
    h->gameplay_enabled = 1;
    h->slots.host_open = 1;
    script_host_slots_init(&h->slots);
    h->slots_open = 1;
    ScriptFilterGroup groups[SCRIPT_COMMAND_GROUPS] = {};
    h->filter.table.groups = groups;
    h->filter.table.count = SCRIPT_COMMAND_GROUPS;
    GameRandom random;
    random_seed(&random, 3);
    ScriptFrameContext frame = {&gameplay->session, &data, &data, &random, (AudioServices*)&sound};
    // v receives the index of the visible slot that was started, and the play call needs that
    // index.
    for (uint32_t i = 0; i < LOOPING; ++i) {
      int32_t v = -1;
      script_visible_start(h, &gameplay->session, 0, nullptr, &v, &s32);
      script_visible_play(h, (uint32_t)v, 0, 1, &s32);
    }
    ScriptCommandRing* ring = &h->slots.slots[0].ring;
    for (uint32_t i = 0; i < COMMANDS; ++i) {
      script_host_ring_push(ring, 4, SCRIPT_COMMAND_SKIPPABLE, nullptr);
      // The ring starts empty, so the i-th push is found at position i. Each command names master
      // 0, the only entry in the table.
      script_host_ring_at(ring, i)->master = 0;
    }
    state.ResumeTiming();
    for (uint32_t f = 0; f < FRAMES; ++f) {
      ScriptHostSlot& s = h->slots.slots[0];
      // The player is stepped until its command is ready, then the command is started. With
      // commands queued, phase 2 and sub-phase 1 still steps; phase 2 and sub-phase 2 fails this
      // test and goes to the start call. Phase 2 with an empty ring goes there as well.
      if (s.command_phase < 3 && s.step_sub_phase != 2 && script_host_ring_count(&s.ring) > 0) {
        script_host_player_step(h, 0, &frame);
      } else if (s.command_phase == 2) {
        int32_t wait = 0;
        script_host_player_command_start(h, 0, 0, 1, &frame, &wait);
      }
      int rc = script_host_update(h, &frame);
      // ZARN_EBUSY is an accepted answer and the frame still counts; any other non-zero code ends
      // the run.
      if (rc && rc != ZARN_EBUSY) {
        state.SkipWithError("update");
        break;
      }
    }
    state.PauseTiming();
    for (uint32_t i = 0; i < SCRIPT_HOST_VISIBLE_SLOTS; ++i) {
      StepResult r = {};
      // A release may need several calls before it reports done. The limit of 8 keeps a slot that
      // never finishes from hanging the benchmark.
      for (int k = 0; k < 8 && h->visible[i].in_use && !r.done; ++k) script_visible_release(h, i, &r);
    }
    // Visible slots are released first, while their nodes still exist; then the casts, the node
    // block and last the arena that held it.
    script_host_casts_free(h);
    script_arena_free(&h->arena, &h->node_block);
    script_arena_destroy(&h->arena);
    // The groups array is destroyed before the host, which was declared earlier, so the host must
    // not keep a pointer to it.
    h->filter.table.groups = nullptr;
    state.ResumeTiming();
  }
  benchmark::DoNotOptimize(seen);
  // An inverted rate is time divided by count: an iteration of 60 ms over 600 frames shows as
  // 0.0001 s per frame.
  state.counters["per_frame_s"] =
      benchmark::Counter((double)FRAMES * state.iterations(), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  // The object goes only after the last host bound to it, and the archive it was parsed against
  // goes after the object.
  script_master_object_free(&object);
  archive_index_release(&archive);
  script_host_neighbours_install(old_neighbours);
  script_presentation_ops_install(old_ops);
  // fades is freed on return, so the global must not keep its address.
  g_fades = nullptr;
}
BENCHMARK(BM_HostUpdatePresenting)->Unit(benchmark::kMillisecond);

}  // namespace
