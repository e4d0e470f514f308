// The fixture gameplay of the module restore target and its seeds: a gameplay whose Source
// actor this thread owns, with the scene world of the scene snapshot target for its 2D
// crowd and effect groups, and a restore table whose stream readers are the real ones this
// fixture can hold (the module record check of the preflight, the module stage read, the
// crowd's and the groups' restores and their undo) while the parts that need a whole
// course answer done without reading.
#pragma once

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "fuzz/scene_snapshot_world.h"
#include "game/actors/slot_job.h"
#include "game/loop/game_module.h"
#include "game/loop/race_session.h"
#include "host/common/bytes.h"
#include "host/runtime/native_actor.h"
#include "replay/module_snapshot.h"
#include "replay/replay_restore.h"
#include "replay/snapshot_stream.h"

struct ModuleRestoreWorld {
  SceneSnapshotWorld scene;
  GameplayContext* g = static_cast<GameplayContext*>(calloc(1, sizeof(GameplayContext)));
  GameModule* module = static_cast<GameModule*>(calloc(1, sizeof(GameModule)));
  ModuleLinks* links = static_cast<ModuleLinks*>(calloc(1, sizeof(ModuleLinks)));
  SlotJob* job = static_cast<SlotJob*>(calloc(1, sizeof(SlotJob)));
  NativeActor* actor = nullptr;
  NativeActorFrame update = {};
  FocusObjectSet set = {};
  int words[6] = {};
  SnapshotStream s;
  SaveNeighbours saves = {};
  const SaveNeighbours* saves_before = nullptr;
  ReplayRestoreParts parts = {};
  const ReplayRestoreParts* parts_before = nullptr;
  bool ready = false;

  static int forward_write(SnapshotStream* s, const void* data, uint64_t n) {
    return n > UINT32_MAX ? 34 : snapshot_stream_write(s, data, (uint32_t)n);
  }
  static int forward_read(SnapshotStream* s, void* data, uint64_t n) {
    return n > UINT32_MAX ? 34 : snapshot_stream_read(s, data, (uint32_t)n);
  }
  static int nothing(void*, ReplayRestoreContext*, int* done) {
    *done = 1;
    return 0;
  }
  static int services_skipped(void*, GameplayContext*, SnapshotStream*) { return 0; }
  // The module stage read as the apply reads it, into a scratch gameplay: its slot records
  // bounded as the check bounds them, then the record.
  static int module_stage(void*, ReplayRestoreContext* r, int* done) {
    *done = 0;
    GameplayContext* scratch = static_cast<GameplayContext*>(malloc(sizeof(GameplayContext)));
    if (!scratch) return 12;
    int rc = module_record_peek(r->gameplay, r->stream, scratch);
    free(scratch);
    if (rc != 0) return rc;
    for (uint32_t i = 0; i < MODULE_SLOT_RECORDS && rc == 0; ++i) {
      uint8_t head[MODULE_SLOT_RECORD_SIZE];
      rc = snapshot_stream_read(r->stream, head, sizeof head);
      for (uint32_t k = 0; rc == 0 && k < load_le32(head + MODULE_SLOT_RECORD_SIZE - 4); ++k) {
        uint8_t h[4];
        rc = snapshot_stream_read(r->stream, h, 4);
      }
    }
    uint8_t record[MODULE_RECORD_SIZE];
    if (rc == 0) rc = snapshot_stream_read(r->stream, record, sizeof record);
    *done = rc == 0;
    return rc;
  }

  ModuleRestoreWorld() {
    int error = 0;
    if (!g || !module || !links || !job || !native_actor_create(&actor, &error)) return;
    if (native_actor_frame_push(actor, &update, &words[0]) != 0) return;
    g->source_frame = &update;
    g->initialised = 1;
    g->source_parent = &words[0];
    g->source_actor = actor;
    g->module = module;
    module->links = links;
    module->host = reinterpret_cast<HostContext*>(&words[1]);
    links->services.game_data = reinterpret_cast<GameDataService*>(&words[2]);
    g->world_holder_link = &words[3];
    g->course = &words[4];
    g->session_link = &g->session;
    g->snapshot_words.script_state = &words[5];
    g->crowd2d = &scene.crowd;
    g->crowd3d = scene.crowd3d;
    g->effect_groups = &scene.groups;
    job->pending_slot = job->release_slot = -1;
    g->slot_job = job;
    set.record = &g->session.focus;
    g->snapshot_words.focus_objects = &set;
    g->current = 3;
    g->state_valid = 1;
    snapshot_stream_init(&s);
    saves = scene.table;
    saves.snapshot_stream_write = forward_write;
    saves.snapshot_stream_read = forward_read;
    saves_before = save_neighbours_install(&saves);
    const ReplayRestoreParts* real = replay_restore_parts_default();
    ReplayRestorePart* every[] = {
        &parts.riders_detach,  &parts.teardown,       &parts.crowd3d_destroy, &parts.quiesce,
        &parts.quiesce_cancel, &parts.silence,        &parts.process,         &parts.services,
        &parts.module_apply,   &parts.players,        &parts.avalanche_begin, &parts.avalanche_step,
        &parts.wscript,        &parts.crowd2d_begin,  &parts.crowd3d_read,    &parts.effects_read,
        &parts.bucket1_begin,  &parts.module_finish,  &parts.crowd2d_finish,  &parts.crowd3d_finish,
        &parts.effects_finish, &parts.bucket1_step,   &parts.bucket8,         &parts.focus,
        &parts.views,          &parts.rebuild,        &parts.module_cancel,   &parts.slot_clear,
        &parts.avalanche_cancel, &parts.crowd2d_cancel, &parts.crowd2d_release, &parts.crowd3d_cancel,
        &parts.effects_cancel, &parts.focus_cancel,   &parts.views_cancel,    &parts.focus_set_clear,
        &parts.inventory_cancel};
    for (ReplayRestorePart* p : every) *p = nothing;
    parts.services_check = services_skipped;
    parts.teardown = real->teardown;
    parts.module_apply = module_stage;
    parts.crowd2d_begin = real->crowd2d_begin;
    parts.crowd2d_finish = real->crowd2d_finish;
    parts.crowd2d_cancel = real->crowd2d_cancel;
    parts.crowd2d_release = real->crowd2d_release;
    parts.effects_read = real->effects_read;
    parts.effects_finish = real->effects_finish;
    parts.effects_cancel = real->effects_cancel;
    parts.slot_clear = real->slot_clear;
    parts_before = replay_restore_parts_install(&parts);
    ready = true;
  }
  ~ModuleRestoreWorld() {
    if (parts_before) replay_restore_parts_install(parts_before);
    if (saves_before) save_neighbours_install(saves_before);
    s.borrows = 0;
    snapshot_stream_release(&s);
    if (update.actor) native_actor_frame_pop(&update);
    int error = 0;
    if (actor) native_actor_destroy(&actor, &error);
    free(job);
    free(links);
    free(module);
    free(g);
  }
  // The stream a module snapshot of this gameplay starts with, up to the crowd: the empty
  // slot records and the gameplay's own module record.
  bool module_stage_bytes(std::vector<uint8_t>* out) {
    SnapshotStream w;
    snapshot_stream_init(&w);
    if (snapshot_stream_alloc(&w, 4096) != 0) return false;
    w.format = SNAPSHOT_FORMAT_CURRENT;
    bool ok = true;
    for (uint32_t i = 0; ok && i < MODULE_SLOT_RECORDS; ++i) {
      uint8_t head[MODULE_SLOT_RECORD_SIZE] = {};
      ok = snapshot_stream_write(&w, head, sizeof head) == 0;
    }
    ok = ok && module_record_transfer(g, &w, 0) == 0;
    if (ok) out->insert(out->end(), w.data, w.data + w.used);
    snapshot_stream_release(&w);
    return ok;
  }
  // The input as a content-0 stream of format 2.
  bool load(const uint8_t* data, size_t size) {
    if (snapshot_stream_alloc(&s, (uint32_t)(size ? size : 1)) != 0) return false;
    s.format = SNAPSHOT_FORMAT_CURRENT;
    s.content = SNAPSHOT_CONTENT_CAPTURE;
    return size == 0 || snapshot_stream_write(&s, data, (uint32_t)size) == 0;
  }
};
