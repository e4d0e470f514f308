// The replays' entries in the product: the snapshot stream entries of the controllers', the
// actor records', the script snapshot's and the saves' tables are the replays' own, the
// 64-bit lengths they cannot hold are refused before anything moves, the landed actors'
// records and the script snapshot share one real stream, and the gameplay's replay
// operations are admitted through the playback token's rules.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "files/saves/save_neighbours.h"
#include "game/actors/class_records.h"
#include "game/actors/controller_neighbours.h"
#include "game/actors/generic_actor.h"
#include "game/loop/gameplay_module.h"
#include "game/loop/gameplay_module_neighbours.h"
#include "game/loop/gameplay_neighbours.h"
#include "game/actors/slot_job.h"
#include "game/loop/game_module.h"
#include "game/loop/race_session.h"
#include "host/common/status.h"
#include "host/runtime/native_actor.h"
#include "programs/assembly/product_assembly.h"
#include "programs/assembly/product_internal.h"
#include "replay/module_snapshot.h"
#include "replay/replay_restore.h"
#include "scene/frame/crowd2d.h"
#include "scene/frame/effect_groups.h"
#include "replay/replay_token.h"
#include "replay/snapshot_stream.h"
#include "script/course/course_script_control.h"
#include "script/vm/script_chunk.h"
#include "script/vm/script_snapshot.h"
#include "tests/support/script_actor_rig.h"
#include "tests/support/script_course_fixture.h"

namespace {

struct Stream {
  SnapshotStream s;
  explicit Stream(uint32_t size = 65536) {
    snapshot_stream_init(&s);
    EXPECT_EQ(snapshot_stream_alloc(&s, size), 0);
  }
  ~Stream() { snapshot_stream_release(&s); }
  std::vector<uint8_t> bytes() const { return std::vector<uint8_t>(s.data, s.data + s.used); }
};

TEST(ProductReplay, TheStreamEntriesAreTheReplays) {
  ASSERT_EQ(product_assembly_install(), 0);
  const ControllerNeighbourOps* c = controller_neighbours();
  const ControllerNeighbourOps* cu = controller_neighbours_unbuilt();
  EXPECT_NE(c->stream_write, cu->stream_write);
  EXPECT_NE(c->stream_read, cu->stream_read);
  EXPECT_NE(c->stream_remaining, cu->stream_remaining);
  EXPECT_NE(actor_record_stream_ops()->mode, actor_record_stream_ops_unbuilt()->mode);
  const ScriptSnapshotOps* so = script_snapshot_ops();
  EXPECT_NE(so, script_snapshot_ops_unbuilt());

  Stream s(16);
  const uint8_t bytes[4] = {1, 2, 3, 4};
  uint8_t back[4] = {};
  // The controllers': write, unread bytes, read past the end.
  ASSERT_EQ(c->stream_write(c->context, &s.s, bytes, 2), 0);
  uint64_t left = 0;
  ASSERT_EQ(c->stream_remaining(c->context, &s.s, &left), 0);
  EXPECT_EQ(left, 2u);
  EXPECT_EQ(c->stream_read(c->context, &s.s, back, 3), ZARN_ENODATA);
  ASSERT_EQ(c->stream_read(c->context, &s.s, back, 2), 0);
  EXPECT_EQ(back[1], 2);
  // The records' mode is the stream's format, the state-only switch its legacy mark.
  uint32_t mode = 0, state_only = 9;
  s.s.legacy_mark = 1;
  ASSERT_EQ(actor_record_stream_ops()->mode(nullptr, &s.s, &mode, &state_only), 0);
  EXPECT_EQ(mode, SNAPSHOT_FORMAT_CURRENT);
  EXPECT_EQ(state_only, 1u);
  s.s.legacy_mark = 0;
  EXPECT_EQ(actor_record_stream_ops()->mode(nullptr, nullptr, &mode, &state_only), ZARN_EINVAL);
  ASSERT_EQ(so->stream_mode(so->context, &s.s, &mode), 0);
  EXPECT_EQ(mode, (uint32_t)SCRIPT_SNAPSHOT_STREAM_MODE);

  // The 64-bit entries: a length past 32 bits is refused before any byte moves.
  const SaveNeighbours* n = save_neighbours();
  const uint64_t huge = 0x100000000ull;
  EXPECT_EQ(n->snapshot_stream_write(&s.s, bytes, huge + 1), ZARN_ENOSPC);
  EXPECT_EQ(so->stream_write(so->context, &s.s, bytes, huge), ZARN_ENOSPC);
  EXPECT_EQ(s.s.used, 2u);
  uint8_t* at = s.s.read_pos;
  EXPECT_EQ(n->snapshot_stream_read(&s.s, back, huge), ZARN_ENODATA);
  EXPECT_EQ(so->stream_read(so->context, &s.s, back, huge + 2), ZARN_ENODATA);
  EXPECT_EQ(s.s.read_pos, at);
  ASSERT_EQ(n->snapshot_stream_write(&s.s, bytes, 4), 0);
  ASSERT_EQ(so->stream_write(so->context, &s.s, bytes, 4), 0);
  ASSERT_EQ(so->stream_remaining(so->context, &s.s, &left), 0);
  EXPECT_EQ(left, 8u);
  ASSERT_EQ(n->snapshot_stream_read(&s.s, back, 4), 0);
  EXPECT_EQ(back[3], 4);
  ASSERT_EQ(so->stream_read(so->context, &s.s, back, 4), 0);
  EXPECT_EQ(so->stream_write(so->context, &s.s, bytes, 7), ZARN_ENOSPC);  // 10 of 16 used

  // The script snapshot's function list is the stream's script table.
  ScriptPrototype prototype = {};
  ScriptFuncRef f = {};
  f.references = 1;
  f.prototype = &prototype;
  uint32_t id = 0;
  ASSERT_EQ(so->funcref_index(so->context, &s.s, &f, &id), 0);
  EXPECT_EQ(id, 1u);
  EXPECT_EQ(f.references, 2u);
  ScriptFuncRef* got = nullptr;
  ASSERT_EQ(so->funcref_get(so->context, &s.s, 1, &got), 0);
  EXPECT_EQ(got, &f);
  EXPECT_EQ(so->funcref_get(so->context, &s.s, 0, &got), ZARN_ENODATA);
  ASSERT_EQ(snapshot_stream_release(&s.s), 0);
  EXPECT_EQ(f.references, 1u);
}

// The rig's scripted world with the product's own stream entries in its controllers' table.
struct ActorWorld {
  ControllerNeighbourOps product;
  ScriptActorRig rig;
  ControllerNeighbourOps table;
  const ControllerNeighbourOps* before = nullptr;
  WorldObject* object = nullptr;
  ActorWorld() : product(*controller_neighbours()) {
    table = *controller_neighbours();
    table.stream_write = product.stream_write;
    table.stream_read = product.stream_read;
    table.stream_remaining = product.stream_remaining;
    before = controller_neighbours_install(&table);
    object = rig.object();
  }
  ~ActorWorld() {
    rig.retire_everything();
    controller_neighbours_install(before);
  }
};

void course_tasks(ScriptCourse* c) {
  ScriptTaskLayout a, b;
  a.id = 1;
  a.items.resize(2);
  b.id = 2;
  b.items.resize(1);
  ASSERT_EQ(c->build(1, 2, {a, b}), 0);
  ASSERT_EQ(script_value_table_slot_reset(&c->values, 3), 0);
  ScriptTable* t = script_value_table_get(&c->values, 3);
  ASSERT_NE(t, nullptr);
  ScriptValue k = script_value_int(5), v = script_value_int(77);
  ASSERT_EQ(script_table_set(t, &k, &v), 0);
}

TEST(ProductReplay, TheActorsRecordsAndTheScriptSnapshotShareOneStream) {
  ASSERT_EQ(product_assembly_install(), 0);
  std::vector<uint8_t> first;
  uint32_t after_actor = 0;
  {
    ActorWorld w;
    ScriptCourse c;
    course_tasks(&c);
    Actor* counter = nullptr;
    ASSERT_EQ(sequence_counter_create(&counter, &w.rig.context, w.object, 5), 0);
    ASSERT_EQ(sequence_counter_message(counter, 500, 3.0f), 0);
    Stream s;
    ASSERT_EQ(actor_record_write(counter, &s.s), 0);
    after_actor = s.s.used;
    ASSERT_EQ(script_snapshot_write(&c.in, &s.s), 0);
    first = s.bytes();
  }
  ASSERT_GT(after_actor, 0u);
  ASSERT_GT(first.size(), after_actor + (uint32_t)SCRIPT_SNAPSHOT_RECORD);
  ActorWorld w;
  ScriptCourse c;
  course_tasks(&c);
  Stream in((uint32_t)first.size());
  ASSERT_EQ(snapshot_stream_write(&in.s, first.data(), (uint32_t)first.size()), 0);
  Actor* back = nullptr;
  ASSERT_EQ(actor_record_read(GENERIC_CLASS_COUNTER, &back, &w.rig.context, 1, &in.s), 0);
  ASSERT_NE(back, nullptr);
  ASSERT_EQ(script_snapshot_read(&c.in, &in.s), 0);
  uint32_t left = 1;
  ASSERT_EQ(snapshot_stream_remaining(&in.s, &left), 0);
  EXPECT_EQ(left, 0u);
  Stream again;
  ASSERT_EQ(actor_record_write(back, &again.s), 0);
  ASSERT_EQ(script_snapshot_write(&c.in, &again.s), 0);
  EXPECT_EQ(again.bytes(), first);
}

// The game loop's replay operations (types 1 and 3) through the product's entries: the
// admission pushes a frame on the Source actor and the module's check follows the restore.
TEST(ProductReplay, TheGameplaysReplayOperationsAreAdmitted) {
  ASSERT_EQ(product_assembly_install(), 0);
  const GameplayNeighbourOps* o = gameplay_neighbours()->ops;
  GameplayModule* m = static_cast<GameplayModule*>(calloc(1, sizeof(GameplayModule)));
  ASSERT_NE(m, nullptr);
  GameplayContext* g = &m->context;
  NativeActor* actor = nullptr;
  int error = 0;
  ASSERT_TRUE(native_actor_create(&actor, &error));
  g->initialised = 1;
  // Without the Source actor: 120.
  EXPECT_EQ(o->replay_admit(o->context, g, 3), ZARN_ENODATA);
  g->source_parent = &m->header;
  g->source_actor = actor;
  ASSERT_EQ(o->replay_admit(o->context, g, 3), 0);
  EXPECT_NE(g->replay_admitted, nullptr);
  EXPECT_EQ(actor->top, &g->replay_admitted_frame);
  EXPECT_EQ(o->replay_admit(o->context, g, 1), ZARN_EBUSY);
  EXPECT_EQ(o->replay_admit_end(o->context, g, 1), ZARN_EINVAL);  // not the admitted one
  ASSERT_EQ(o->replay_admit_end(o->context, g, 3), 0);
  EXPECT_EQ(actor->top, nullptr);
  EXPECT_EQ(o->replay_admit(o->context, g, 0), ZARN_EINVAL);
  // The module's per-frame check: 127 while a restore is pending without a token.
  const GameplayModuleNeighbours* n = &product_state()->gameplay_module;
  EXPECT_EQ(n->replay_admission(n->context, m), 0);
  g->replay_restore_pending = 1;
  EXPECT_EQ(n->replay_admission(n->context, m), ZARN_ENOTRECOVERABLE);
  EXPECT_EQ(o->replay_admit(o->context, g, 1), ZARN_ENOTRECOVERABLE);
  native_actor_destroy(&actor, &error);
  free(m);
}

// The restore's parts for the product test: all succeed at once but the registry's quiesce,
// which waits on its first call.
int g_quiesce_waits = 0;
int part_done(void*, ReplayRestoreContext*, int* done) {
  *done = 1;
  return 0;
}
int part_quiesce(void*, ReplayRestoreContext*, int* done) {
  *done = g_quiesce_waits == 0;
  if (g_quiesce_waits == 0) return 0;
  --g_quiesce_waits;
  return ZARN_EBUSY;
}
int services_skipped(void*, GameplayContext*, SnapshotStream*) { return 0; }

// The gameplay module's restore query and the course script's wait follow a module restore
// from its admission to its release.
TEST(ProductReplay, TheModuleAndTheCourseScriptSeeARunningRestore) {
  ASSERT_EQ(product_assembly_install(), 0);
  const GameplayModuleNeighbours* n = &product_state()->gameplay_module;
  const CourseScriptVmOps* vm = course_script_vm_ops();
  EXPECT_NE(n->replay_restore, gameplay_module_neighbours_unbuilt()->replay_restore);
  EXPECT_NE(vm->replay_restore_wait, course_script_vm_ops_unbuilt()->replay_restore_wait);

  ReplayRestoreParts parts = {};
  parts.riders_detach = parts.teardown = parts.crowd3d_destroy = parts.quiesce =
  parts.quiesce_cancel = parts.silence = parts.process = parts.services = parts.module_apply =
  parts.players = parts.avalanche_begin = parts.avalanche_step = parts.wscript =
  parts.crowd2d_begin = parts.crowd3d_read = parts.effects_read = parts.bucket1_begin =
  parts.module_finish = parts.crowd2d_finish = parts.crowd3d_finish = parts.effects_finish =
  parts.bucket1_step = parts.bucket8 = parts.focus = parts.views = parts.rebuild =
  parts.module_cancel = parts.slot_clear = parts.avalanche_cancel = parts.crowd2d_cancel =
  parts.crowd2d_release = parts.crowd3d_cancel = parts.effects_cancel = parts.focus_cancel =
  parts.views_cancel = parts.focus_set_clear = parts.inventory_cancel = part_done;
  parts.services_check = services_skipped;
  parts.quiesce = part_quiesce;
  const ReplayRestoreParts* before = replay_restore_parts_install(&parts);

  GameplayModule* m = static_cast<GameplayModule*>(calloc(1, sizeof(GameplayModule)));
  GameModule* module = static_cast<GameModule*>(calloc(1, sizeof(GameModule)));
  ModuleLinks* links = static_cast<ModuleLinks*>(calloc(1, sizeof(ModuleLinks)));
  SlotJob* job = static_cast<SlotJob*>(calloc(1, sizeof(SlotJob)));
  ASSERT_TRUE(m && module && links && job);
  GameplayContext* g = &m->context;
  NativeActor* actor = nullptr;
  int error = 0;
  ASSERT_TRUE(native_actor_create(&actor, &error));
  // The update's call frame is the gameplay's current frame, as in a running frame.
  NativeActorFrame update = {};
  ASSERT_EQ(native_actor_frame_push(actor, &update, &m->header), 0);
  g->source_frame = &update;
  int words[8] = {};
  Crowd2d crowd = {};
  EffectGroups groups = {};
  FocusObjectSet set = {};
  g->initialised = 1;
  g->source_parent = &m->header;
  g->source_actor = actor;
  g->module = module;
  module->links = links;
  module->host = reinterpret_cast<HostContext*>(&words[0]);
  links->services.game_data = reinterpret_cast<GameDataService*>(&words[1]);
  g->world_holder_link = &words[2];
  g->course = &words[3];
  g->session_link = &g->session;
  g->snapshot_words.script_state = &words[4];
  g->crowd2d = &crowd;
  g->crowd3d = &words[6];
  g->effect_groups = &groups;
  g->slot_job = job;
  set.record = &g->session.focus;
  g->snapshot_words.focus_objects = &set;
  // The stream the preflight reads: empty slot records and the gameplay's own record.
  Stream s;
  for (uint32_t i = 0; i < MODULE_SLOT_RECORDS; ++i) {
    uint8_t head[MODULE_SLOT_RECORD_SIZE] = {};
    ASSERT_EQ(snapshot_stream_write(&s.s, head, sizeof head), 0);
  }
  ASSERT_EQ(module_record_transfer(g, &s.s, 0), 0);

  int32_t playing = 0, damaged = 0, done_word = 0;
  EXPECT_EQ(n->replay_restore(n->context, m, &playing, &damaged), 0);
  ASSERT_EQ(vm->replay_restore_wait(vm->context, g, &done_word), 0);
  EXPECT_EQ(done_word, 1);

  g_quiesce_waits = 1;
  ReplayRestoreContext c = {};
  int rider_restore = 0, course_record = 0, done = 0;
  ASSERT_EQ(replay_restore_step(&c, g, &s.s, &rider_restore, &course_record, nullptr, &done), ZARN_EBUSY);
  EXPECT_EQ(n->replay_restore(n->context, m, &playing, &damaged), 1);
  EXPECT_EQ(playing, 1);
  EXPECT_EQ(damaged, 0);
  ASSERT_EQ(vm->replay_restore_wait(vm->context, g, &done_word), 0);
  EXPECT_EQ(done_word, 0);
  // The course script's replay close waits on it for the owner of the script.
  CourseScriptControl control = {};
  int owner = 0;
  control.owner = &owner;
  StepResult out = {};
  EXPECT_EQ(course_script_replay_close(&control, g, &owner, &out), ZARN_EBUSY);

  ASSERT_EQ(replay_restore_step(&c, g, &s.s, &rider_restore, &course_record, nullptr, &done), 0);
  EXPECT_EQ(done, 1);
  EXPECT_EQ(n->replay_restore(n->context, m, &playing, &damaged), 0);
  ASSERT_EQ(vm->replay_restore_wait(vm->context, g, &done_word), 0);
  EXPECT_EQ(done_word, 1);

  replay_restore_parts_install(before);
  native_actor_frame_pop(&update);
  native_actor_destroy(&actor, &error);
  free(job);
  free(links);
  free(module);
  free(m);
}

}  // namespace
