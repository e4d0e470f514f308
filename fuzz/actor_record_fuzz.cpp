// Feeds arbitrary bytes to the actor class record readers through a memory snapshot stream,
// in a small world of 16 objects (table 0, slots 0 to 15): the chain records of both
// variants, read from the stream and from memory, and the hidden spline set over four
// course splines of table 0, then every other class reader of the class table (the fade
// reader also under the state-only switch), the basic actors and the impulse prop with
// their attachment block read through the replays' test double. A record that restores
// must write back the bytes it was read from (the box is computed afresh and bits 8 and 9
// and the upper half of the state word stay the live object's; an attachment block comes
// back as its parts' readers rebuild it, so its rewrite must read back to itself), then
// step and retire without leaving a borrow, a particle or an actor behind; a refused one
// must leave the world as it was.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "game/actors/actor_neighbours.h"
#include "game/actors/basic_actor.h"
#include "game/actors/chain_actor.h"
#include "game/actors/class_records.h"
#include "game/actors/generic_actor.h"
#include "game/actors/sway_strip.h"
#include "game/actors/controller_neighbours.h"
#include "game/actors/hidden_splines.h"
#include "game/actors/impulse_prop.h"
#include "game/actors/script_actor_neighbours.h"
#include "game/actors/object_pool.h"
#include "game/loop/game_module.h"
#include "host/common/bytes.h"
#include "host/common/status.h"
#include "host/float/x87.h"
#include "tests/support/attachment_record_double.h"

namespace {

const uint32_t kObjects = 16;
const uint32_t kSplines = 4;
const uint32_t kSplineNodes = 3;

struct Stream {
  const uint8_t* data = nullptr;
  size_t size = 0;
  size_t at = 0;
  std::vector<uint8_t> out;
};

int stream_write(void*, void* s, const void* bytes, uint32_t length) {
  Stream* m = static_cast<Stream*>(s);
  const uint8_t* p = static_cast<const uint8_t*>(bytes);
  m->out.insert(m->out.end(), p, p + length);
  return ZARN_OK;
}
int stream_read(void*, void* s, void* bytes, uint32_t length) {
  Stream* m = static_cast<Stream*>(s);
  if (m->size - m->at < length) return ZARN_ENODATA;
  memcpy(bytes, m->data + m->at, length);
  m->at += length;
  return ZARN_OK;
}
int stream_remaining(void*, void* s, uint64_t* out) {
  Stream* m = static_cast<Stream*>(s);
  *out = m->size - m->at;
  return ZARN_OK;
}
bool stream_accepted(void*, void*) { return true; }
uint32_t g_state_only = 0;
int stream_mode(void*, void*, uint32_t* mode, uint32_t* state_only) {
  *mode = 2;
  *state_only = g_state_only;
  return ZARN_OK;
}
const ActorRecordStreamOps kStreamOps = {nullptr, stream_mode};

int g_script = 0;
int g_script_borrows = 0;
int script_borrow(void*, void*) {
  ++g_script_borrows;
  return ZARN_OK;
}
void script_return(void*, void*) { --g_script_borrows; }

bool octree_insert(void*, void*, void*, uint32_t, const float*) { return true; }
bool octree_remove(void*, void*, void*, uint32_t, const float*) { return true; }
bool octree_move(void*, void*, void*, uint32_t, const float*, const float*, bool* dropped) {
  *dropped = false;
  return true;
}
int g_light = 1;
void* light_lookup(void*, void*, uint32_t) { return &g_light; }

// Emitters keep their state on the heap; every model has one animated texture slot.
int emitter_spawn(void*, void*, const uint8_t*, void*, void** out) {
  *out = calloc(1, sizeof(EmitterStateView));
  return *out ? ZARN_OK : ZARN_ENOMEM;
}
int emitter_state(void*, void* e, EmitterStateView* out) {
  *out = *static_cast<EmitterStateView*>(e);
  return ZARN_OK;
}
int emitter_state_set(void*, void* e, const EmitterStateView* state) {
  *static_cast<EmitterStateView*>(e) = *state;
  return ZARN_OK;
}
void emitter_release(void*, void* e) { free(e); }
const int16_t kFrames[4] = {10, 11, 12, 13};
const TextureSlotDescriptor kSlot = {kFrames, 4, 1, 77, 1};
const TextureSlotDescriptor* const kSlots[1] = {&kSlot};
int texture_slots(void*, const WorldModel*, const TextureSlotDescriptor* const** slots, uint32_t* count) {
  *slots = kSlots;
  *count = 1;
  return ZARN_OK;
}
const WorldObjectTable* g_course_tables = nullptr;
const WorldObjectTable* course_tables(void*, const GameModule*) { return g_course_tables; }

struct World {
  ActorNeighbourOps actor_ops;
  ControllerNeighbourOps controller_ops;
  ScriptActorNeighbourOps script_ops;
  GameModule module = {};
  WorldModel model = {};
  WorldBindingRecord binding = {0x00050000u};
  WorldObjectWorld objects_world = {};
  int light_context = 0;
  WorldObject* objects[kObjects] = {};
  WorldObjectTable table = {};
  WorldOctreeRecord octree = {};
  WorldObjectPool pool = {};
  WorldConstants constants = {};
  ActorRegistryContext registry_context = {};
  ActorRegistry registry = {};
  ActorSpawnContext spawn = {};
  ActorScriptContext context = {};
  ParticleCounters counters = {};
  AttachmentRecordDouble blocks;
  uint32_t states[kObjects] = {};
  CourseSpline splines[kSplines] = {};
  CourseSpline* spline_table[kSplines] = {};
  SplineNode nodes[kSplines][kSplineNodes] = {};

  World() {
    actor_ops = *actor_neighbours_unbuilt();
    actor_ops.octree_insert = octree_insert;
    actor_ops.octree_remove = octree_remove;
    actor_ops.octree_move = octree_move;
    actor_ops.light_lookup = light_lookup;
    actor_ops.course_tables = course_tables;
    actor_neighbours_install(&actor_ops);
    controller_ops = *controller_neighbours_unbuilt();
    controller_ops.stream_write = stream_write;
    controller_ops.stream_read = stream_read;
    controller_ops.stream_remaining = stream_remaining;
    controller_ops.stream_accepted = stream_accepted;
    controller_ops.emitter_spawn = emitter_spawn;
    controller_ops.emitter_state = emitter_state;
    controller_ops.emitter_state_set = emitter_state_set;
    controller_ops.emitter_release = emitter_release;
    controller_ops.texture_slots = texture_slots;
    controller_neighbours_install(&controller_ops);
    script_ops = *script_actor_neighbours_unbuilt();
    script_ops.script_borrow = script_borrow;
    script_ops.script_return = script_return;
    script_actor_neighbours_install(&script_ops);
    actor_kind_ops_install(BASIC_ACTOR_KIND, basic_actor_kind_ops());
    actor_kind_ops_install(IMPULSE_PROP_KIND, impulse_prop_kind_ops());
    actor_kind_ops_install(CHAIN_ANCHORED, chain_kind_ops());
    actor_kind_ops_install(CHAIN_HANGING, chain_kind_ops());
    actor_kind_ops_install(GENERIC_ACTOR_KIND, generic_actor_kind_ops());
    actor_record_stream_ops_install(&kStreamOps);
    catmull_rom_basis_init(&module.curve_basis);
    for (uint32_t i = 0; i < kObjects; ++i) {
      uint8_t record[WORLD_OBJECT_RECORD_SIZE] = {};
      const float transform[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 100.0f * (float)i, 7.0f * (float)i, 50, 1};
      memcpy(record + 0x10, transform, sizeof transform);
      objects[i] = world_object_create();
      if (!objects[i] || !world_object_init(objects[i], record, sizeof record, &model, &binding, &light_context,
                                            &objects_world))
        abort();
      states[i] = objects[i]->lit.state;
    }
    table.objects = objects;
    table.object_count = kObjects;
    for (uint32_t i = 0; i < kSplines; ++i) {
      for (uint32_t k = 0; k < kSplineNodes; ++k) {
        nodes[i][k].ready = 1;
        nodes[i][k].in_octree = 1;
        nodes[i][k].next = k + 1 < kSplineNodes ? &nodes[i][k + 1] : nullptr;
      }
      splines[i].node_count = kSplineNodes;
      splines[i].ready = 1;
      splines[i].first = nodes[i];
      splines[i].refs = 1;
      spline_table[i] = &splines[i];
    }
    table.splines = spline_table;
    table.spline_count = kSplines;
    if (object_pool_init(&pool) != 0) abort();
    for (int i = 0; i < 4; ++i) constants.three[i] = 3.0f, constants.half[i] = 0.5f;
    registry_context.module = &module;
    if (actor_registry_open(&registry, &registry_context) != 0) abort();
    spawn.tables = &table;
    spawn.table_count = 1;
    g_course_tables = &table;
    spawn.octree = &octree;
    spawn.pool = &pool;
    spawn.constants = &constants;
    spawn.module = &module;
    context.spawn = &spawn;
    context.registry = &registry;
    context.script_instance = &g_script;
    context.counters = &counters;
  }

  bool empty() const {
    if (g_script_borrows || counters.all) return false;
    for (const ActorBucket& b : registry.buckets)
      if (b.active_head || b.pending_head) return false;
    for (uint32_t i = 0; i < kObjects; ++i)
      if (objects[i]->actor || objects[i]->borrows) return false;
    for (uint32_t i = 0; i < kSplines; ++i) {
      if (splines[i].hidden || splines[i].refs != 1) return false;
      for (uint32_t k = 0; k < kSplineNodes; ++k)
        if (!nodes[i][k].in_octree) return false;
    }
    return true;
  }

  // Every object as it was before the input.
  void reset_states() {
    for (uint32_t i = 0; i < kObjects; ++i) world_object_state_set(objects[i], states[i]);
  }
};

World& world() {
  static World w;
  return w;
}

// The rewrite of a restored chain against the record it came from.
void check_rewrite(Actor* chain, const uint8_t* record, size_t size) {
  Stream again;
  if (chain_replay_write(chain, &again) != ZARN_OK) abort();
  if (again.out.size() != size) abort();
  std::vector<uint8_t> expected(record, record + size);
  memcpy(expected.data() + 32, again.out.data() + 32, 32);  // the box is the chain's own
  uint32_t state = (load_le32(record + 12) & 0xFCFFu) | (load_le32(again.out.data() + 12) & ~0xFCFFu);
  store_le32(expected.data() + 12, state);
  if (again.out != expected) abort();
}

void settle(Actor* slot, bool restored) {
  if (restored)
    for (int s = 0; s < 3; ++s) chain_update(slot, 1.0f / 60.0f);
  if (slot && (chain_retire(&slot) != ZARN_OK || slot)) abort();
  World& w = world();
  if (!w.empty()) abort();
  w.reset_states();
}

// The bytes after an attachment block: the class's own tail.
size_t attached_tail(const Actor* a) {
  if (a->kind == IMPULSE_PROP_KIND) return 1 + KIND5_RECORD_STATE_SIZE;
  return a->klass == BASIC_CLASS_TAKEOVER ? 8 : 0;
}

// The rewrite of a restored class record against the bytes it came from: the state word
// keeps the live object's bits, and a break-apart comes back without its life. With
// block, the attachment block between the head and the tail is left to the second
// reading. Returns the rewrite.
std::vector<uint8_t> check_class_rewrite(Actor* a, const uint8_t* record, size_t size, bool block) {
  Stream again;
  if (actor_record_write(a, &again) != ZARN_OK) abort();
  if (again.out.size() != size || size < ACTOR_RECORD_HEADER_SIZE) abort();
  std::vector<uint8_t> expected(record, record + size);
  store_le32(expected.data() + 12, actor_record_state_merge(load_le32(record + 12), load_le32(again.out.data() + 12)));
  if (a->klass == GENERIC_CLASS_BREAK) store_le32(expected.data() + 16, x87_bits32(-1.0f));
  // A restored basic actor or impulse prop is flagged live; the state's padding words are zero.
  if (a->kind == BASIC_ACTOR_KIND || a->kind == IMPULSE_PROP_KIND)
    store_le16(expected.data() + 2, (uint16_t)(load_le16(record + 2) | 1u));
  if (a->kind == IMPULSE_PROP_KIND && size >= 27 + KIND5_RECORD_STATE_SIZE) {
    store_le32(expected.data() + size - KIND5_RECORD_STATE_SIZE + 44, 0);
    store_le32(expected.data() + size - KIND5_RECORD_STATE_SIZE + 60, 0);
  }
  if (block) {
    const size_t head = KIND5_RECORD_HEAD_SIZE, tail = attached_tail(a);
    if (size < head + ATTACHMENT_HEADER_SIZE + tail) abort();
    memcpy(expected.data() + head, again.out.data() + head, size - head - tail);
  }
  if (again.out != expected) abort();
  return again.out;
}

int retire_by_kind(Actor** slot) {
  if ((*slot)->kind == BASIC_ACTOR_KIND) return actor_kind6_retire(slot);
  if ((*slot)->kind == IMPULSE_PROP_KIND) return impulse_prop_retire(slot);
  return generic_actor_retire(slot);
}

void class_settle(Actor* slot) {
  if (slot && (retire_by_kind(&slot) != ZARN_OK || slot)) abort();
  World& w = world();
  if (!w.empty()) abort();
  w.reset_states();
}

void class_readers(const uint8_t* data, size_t size) {
  static const uint32_t kClasses[] = {GENERIC_CLASS_COUNTER, GENERIC_CLASS_PUSH,     SWAY_STRIP_CLASS,
                                      GENERIC_CLASS_WAVE,    GENERIC_CLASS_BREAK,    GENERIC_CLASS_MARKER16,
                                      GENERIC_CLASS_MARKER19, GENERIC_CLASS_FADE,     BASIC_CLASS_TAKEOVER,
                                      BASIC_CLASS_EMITTER,    BASIC_CLASS_PLAIN,      IMPULSE_PROP_CLASS};
  World& w = world();
  for (uint32_t klass : kClasses)
    for (uint32_t state_only = 0; state_only < (klass == GENERIC_CLASS_FADE ? 2u : 1u); ++state_only) {
      g_state_only = state_only;
      Stream s;
      s.data = data;
      s.size = size;
      Actor* slot = nullptr;
      int rc = actor_record_read(klass, &slot, &w.context, 1, &s);
      if (rc == ZARN_OK && !slot && !state_only) abort();
      if (rc != ZARN_OK && slot && slot->first_error != rc) abort();
      const bool block = rc == ZARN_OK && slot && (slot->kind == BASIC_ACTOR_KIND || slot->kind == IMPULSE_PROP_KIND) &&
                         s.at > 25 && data[25] == 1;
      std::vector<uint8_t> again;
      if (rc == ZARN_OK && slot) again = check_class_rewrite(slot, data, s.at, block);
      class_settle(slot);
      if (!block) continue;
      // The block as its readers rebuilt it reads back to itself.
      Stream second;
      second.data = again.data();
      second.size = again.size();
      slot = nullptr;
      if (actor_record_read(klass, &slot, &w.context, 1, &second) != ZARN_OK || !slot || second.at != again.size())
        abort();
      check_class_rewrite(slot, again.data(), again.size(), false);
      class_settle(slot);
    }
  g_state_only = 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  World& w = world();
  Stream s;
  s.data = data;
  s.size = size;
  Actor* slot = nullptr;
  int rc = chain_replay_read(&slot, &w.context, CHAIN_BUCKET, &s);
  if (rc == ZARN_OK) {
    if (!slot) abort();
    check_rewrite(slot, data, s.at);
  } else if (slot && slot->first_error != rc) {
    abort();
  }
  settle(slot, rc == ZARN_OK);

  slot = nullptr;
  rc = chain_record_read(&slot, &w.context, CHAIN_BUCKET, data, size);
  if (rc == ZARN_OK) check_rewrite(slot, data, size);
  settle(slot, rc == ZARN_OK);

  // A restored set writes back its record; retired, every spline is back in the octree.
  HiddenSplineSet* hidden = nullptr;
  uint64_t consumed = 0;
  rc = hidden_spline_set_replay_read(&hidden, &w.registry, &w.spawn, HIDDEN_SPLINE_BUCKET, data, size, &consumed);
  if (rc == ZARN_OK) {
    uint8_t again[HIDDEN_SPLINE_RECORD_SIZE];
    uint64_t written = 0;
    if (consumed != sizeof again || hidden_spline_set_replay_write(hidden, again, sizeof again, &written) != ZARN_OK ||
        written != sizeof again || memcmp(again, data, sizeof again) != 0)
      abort();
  } else if (hidden && hidden->actor.first_error != rc) {
    abort();
  }
  if (hidden && (hidden_spline_set_retire(hidden) != ZARN_OK || hidden)) abort();
  if (!w.empty()) abort();

  class_readers(data, size);
  return 0;
}
