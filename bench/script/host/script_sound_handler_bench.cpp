// One sound request of five parts with eight timed entries (four slot stops, four cue
// codes) and four instrument nodes, updated and ticked every frame over a sound side that
// answers at once: the handler's own cost. The target is under 0.5% of the 16.7 ms frame
// per request (0.083 ms).
#include <benchmark/benchmark.h>

#include <string.h>

#include <vector>

#include "script/host/script_handlers.h"
#include "script/host/script_host.h"

namespace {

// next numbers the instruments that are started, depth follows the parameter pushes and pops, and
// bank only lends its address as a non-null slot and bank pointer.
struct Quiet {
  int32_t next = 1;
  uint32_t depth = 0;
  uint64_t bank = 0;
};

Quiet* of(void* c) { return (Quiet*)c; }

ScriptSoundNeighbours quiet_table(Quiet* q) {
  // Starting from a copy of the unbuilt table gives every callback not replaced below a defined
  // entry. The lambdas capture nothing, so they reach their state through context, and q must
  // outlive the table.
  ScriptSoundNeighbours t = *script_sound_neighbours_unbuilt();
  t.context = q;
  t.game_sound_state = [](void*, AudioServices*, ScriptGameSoundState* s) {
    // Clearing first leaves every field not named below at zero.
    memset(s, 0, sizeof *s);
    s->system = s->owner_record = s->lock = s->on_owner = s->current_owner = 1;
    s->level_a = s->level_b = s->instrument_level = 1.0f;
    return 0;
  };
  t.script_users_add = [](void*, AudioServices*, int32_t) { return 0; };
  t.bank_slot_retain = [](void* c, SoundBankSlots*, uint32_t, void** slot) {
    *slot = &of(c)->bank;
    return 0;
  };
  t.bank_slot_release = [](void*, void*) { return 0; };
  t.bank_slot_bank = [](void* c, void*, void** bank, int32_t* index, int32_t* state) {
    *bank = &of(c)->bank;
    *index = 0;
    *state = 1;
    return 0;
  };
  t.game_sound_slot_stop = [](void*, AudioServices*, uint32_t) { return 0; };
  t.game_sound_lock_idle = [](void*, AudioServices*) { return 0; };
  t.sound_engine_lock = [](void*, AudioServices*) { return 0; };
  t.sound_engine_unlock = [](void*, AudioServices*) { return 0; };
  t.sound_engine_bank_count = [](void*, AudioServices*, uint32_t* n) {
    *n = 1;
    return 0;
  };
  // The reported depth follows push and pop: one push from 0 reads 1, and its pop brings back 0.
  // The counter is unsigned, so a pop without a push would wrap to 4294967295.
  t.sound_params_depth = [](void* c, AudioServices*, uint32_t* d) {
    *d = of(c)->depth;
    return 0;
  };
  t.sound_params_push = [](void* c, AudioServices*) {
    of(c)->depth++;
    return 0;
  };
  t.sound_params_volume = [](void*, AudioServices*, int32_t, float) { return 0; };
  t.sound_params_pop = [](void* c, AudioServices*) {
    of(c)->depth--;
    return 0;
  };
  // Each start gets a fresh id, counting up from 1, so no two playing instruments share one.
  t.sound_instrument_play = [](void* c, AudioServices*, void*, int32_t, uint32_t, SoundInstanceList*, int32_t* id) {
    *id = of(c)->next++;
    return 0;
  };
  t.sound_slot_acquire = [](void*, AudioServices*, int32_t, int32_t, int32_t) { return 0; };
  t.sound_slot_find = [](void*, AudioServices*, int32_t, int32_t* found) {
    *found = 1;
    return 0;
  };
  // Stops report done at once, so the handler has nothing to wait for.
  t.sound_slot_stop_by_id = [](void*, AudioServices*, int32_t, int32_t* done) {
    *done = 1;
    return 0;
  };
  t.sound_instance_list_stop = [](void*, AudioServices*, SoundInstanceList*, SoundListStop* out) {
    *out = SoundListStop{1, 0};
    return 0;
  };
  return t;
}

void BM_SoundRequestFrame(benchmark::State& state) {
  Quiet q;
  ScriptSoundNeighbours table = quiet_table(&q);
  const ScriptSoundNeighbours* before = script_sound_neighbours_install(&table);
  // The benchmark library may call this function several times with different iteration counts.
  // The host and the handler set are static and survive between calls, so both are initialised
  // again each time.
  static ScriptHost host;
  script_host_init(&host);
  // Only the addresses of these integers are used, cast to the pointer types the host and the
  // frame expect.
  uint64_t loader = 0, sound = 0, slots = 0;
  host.loader = (ScriptPackageQueue*)&loader;
  host.targets.sound = (SoundBankSlots*)&slots;
  static ScriptHandlerSet set;
  script_handler_set_init(&set);
  int status = 0;
  script_handlers_install(&set, &host, &status);
  ScriptFrameContext frame = {};
  frame.sound = (AudioServices*)&sound;
  host.frame = &frame;

  // The request: parts 1 and 2 with four entries each, four nodes on part 3.
  uint8_t payload[5] = {10, 0, 0, 0, 0};
  ScriptMasterElement element = {};
  element.payload = payload;
  element.payload_size = sizeof payload;
  ScriptTrackOwner owner = {};
  ScriptTimedEntry entries[8] = {};
  // The cursors refer to these pointer arrays and the arrays to the entries, so all of them must
  // live until the request is finished.
  const ScriptTimedEntry* output[2][4];
  for (uint32_t i = 0; i < 4; ++i) {
    entries[i].value = (int32_t)i;                        // slot stops
    // The four codes come out as 4, 11, 13 and 15.
    entries[4 + i].value = (int32_t)(i == 0 ? 4 : 9 + 2 * i);  // cue codes without effect
    output[0][i] = &entries[i];
    output[1][i] = &entries[4 + i];
  }
  // cursors[0] stays empty, so part 0 is a timed part that delivers nothing.
  ScriptEventCursor cursors[3] = {};
  cursors[1].output = output[0];
  cursors[1].output_count = 4;
  cursors[2].output = output[1];
  cursors[2].output_count = 4;
  uint8_t volume = 100;
  ScriptEventNode nodes[4] = {};
  for (uint32_t i = 0; i < 4; ++i) {
    nodes[i].slot = (uint16_t)i;
    nodes[i].value = (int32_t)i;
    nodes[i].payload = &volume;
    nodes[i].payload_length = 1;
    // Each node links to the one before it, so the chain runs 3, 2, 1, 0 and its head is nodes[3],
    // which the player takes as active below.
    nodes[i].next_active = i ? &nodes[i - 1] : nullptr;
  }
  ScriptEventPlayer players[2] = {};
  players[0].active = &nodes[3];
  players[0].active_count = 4;
  ScriptTrackPart parts[5] = {};
  for (uint32_t i = 0; i < 3; ++i) {
    parts[i].kind = SCRIPT_PART_TIMED;
    parts[i].cursor = &cursors[i];
  }
  parts[3].kind = SCRIPT_PART_EVENT1;
  parts[3].event_player = &players[0];
  parts[4].kind = SCRIPT_PART_EVENT2;
  // The second player has no active nodes; this part adds only the cost of looking at an empty
  // track.
  parts[4].event_player = &players[1];
  ScriptTrackSet request = {};
  request.active = &element;
  request.owner = &owner;
  request.parts = parts;
  request.part_count = 5;
  request.kind = SCRIPT_SOUND_SET_KIND;
  request.loaded = 1;

  script_sound_group_start(&set.sound_group, &request, 1, &status);
  // Frame 0 is even and carries no flags, frame 1 carries both the ended and the started flag, and
  // so on in turn.
  uint32_t frame_number = 0;
  for (auto _ : state) {
    // Every other frame the nodes end and start again: stops and four instrument starts.
    const uint32_t flags = (frame_number++ & 1) ? SCRIPT_EVENT_KIND1_ENDED | SCRIPT_EVENT_KIND1_STARTED : 0;
    int ok = script_sound_handler_update(&set.sound_member, &request, 0.0f, flags, &status);
    ok &= script_sound_handler_tick(&set.sound_member, &request, 0.0f, 1.0f, 0, &status);
    benchmark::DoNotOptimize(ok);
    if (flags) {
      // The node values are 0 to 3, so -2 matches none of them.
      for (ScriptSoundSlot& s : set.sound.slots) s.instrument = -2;  // a different sound next time
    }
  }
  StepResult result;
  // The loop below tests done before its first call, so the result must be cleared here. The
  // finish is repeated because it may take more than one call.
  step_result_clear(&result);
  while (!result.done) script_sound_group_finish(&set.sound_group, &request, 1, &result);
  // The static host outlives this local frame, so the pointer is dropped before returning.
  host.frame = nullptr;
  script_handlers_uninstall(&set, &host, &result);
  // The earlier table returns only after finish and uninstall, so sound calls made while closing
  // down still reach the quiet callbacks.
  script_sound_neighbours_install(before);
}
BENCHMARK(BM_SoundRequestFrame);

}  // namespace
