// The gameplay loader's entries that the landed libraries answer: the loader's own
// presentation record (open, staged load, close), the world close, the slot job's clear
// and the words of the context and the loader that those records keep.
#include <stdlib.h>

#include "game/actors/slot_job.h"
#include "game/course/course_ops.h"
#include "game/rider/body/rider_probes.h"
#include "game/world/debug_font.h"
#include "game/world/collision/terrain_sample_cache.h"
#include "gfx/world/light_table.h"
#include "gfx/world/lens_batch.h"
#include "game/course/gameplay_loader.h"
#include "game/loop/game_loop.h"
#include "game/loop/game_module.h"
#include "game/loop/race_session.h"
#include "game/world/world_holder.h"
#include "host/common/status.h"

namespace {

GameplayContext* ctx_of(GameplayLoader* l) { return l != nullptr ? l->load.link.context : nullptr; }

int presentation_open_entry(void*, GameplayLoader* l, GameplayCall, uint32_t, StepResult* out) {
  GameplayContext* ctx = ctx_of(l);
  if (ctx == nullptr) return ZARN_EINVAL;
  // What the presentation reads of the load: a finished players load on this context.
  CourseLoadRecord* load = &l->presentation.load;
  *load = CourseLoadRecord{};
  load->state = 10;
  load->context = ctx;
  load->session = ctx->session_link;
  load->from_replay_path = l->load.players.replay_requested ? 1u : 0u;
  l->presentation.record.context = ctx;
  int rc = presentation_open(&l->presentation.record, load, l->links.sound_system, l->links.script_resources);
  out->done = rc == 0 ? 1u : 0u;
  return rc;
}

int presentation_step_entry(void*, GameplayLoader* l, GameplayCall, uint32_t, StepResult* out) {
  int32_t done = 0;
  int rc = presentation_load_step(&l->presentation.record, &done);
  if (rc == 0 && done) {
    // The staged load has handed over: the presentation's initial phase is the ready one.
    l->presentation.initial_phase = GAMEPLAY_INITIAL_PHASE_READY;
    out->done = 1;
  }
  return rc;
}

int presentation_prepare_entry(void*, GameplayLoader* l, GameplayCall, uint32_t, StepResult* out) {
  int rc = presentation_close(&l->presentation.record);
  out->done = rc == 0 ? 1u : 0u;
  return rc;
}

int presentation_retire_entry(void*, GameplayLoader* l, GameplayCall, uint32_t, StepResult* out) {
  if (!l->presentation.record.open) {
    out->done = 1;
    return 0;
  }
  return presentation_close_step(&l->presentation.record, out);
}

int world_close_entry(void*, GameplayLoader* l, GameplayCall, uint32_t, StepResult* out) {
  GameplayContext* ctx = ctx_of(l);
  if (ctx == nullptr) return ZARN_EINVAL;
  if (ctx->course_slots.world == nullptr) {
    out->done = 1;
    return 0;
  }
  return world_close(ctx->course_slots.world, out);
}

int slot_clear_entry(void*, GameplayLoader* l, GameplayCall, uint32_t, StepResult* out) {
  GameplayContext* ctx = ctx_of(l);
  if (ctx == nullptr) return ZARN_EINVAL;
  if (ctx->slot_job == nullptr) {
    out->done = 1;
    return 0;
  }
  int clear = 0;
  int rc = slot_job_clear(ctx->slot_job, &l->slot_cursor, &clear);
  out->done = clear ? 1u : 0u;
  return rc;
}

// The close of a record the course load or build made here: 0 once it is gone (at once for
// one never made), else the record's own refusal.
int fog_destroy_entry(void*, GameplayLoader* l, GameplayCall, uint32_t, StepResult*) {
  return fog_pass_destroy(&l->load.course.fog);
}
int lens_destroy_entry(void*, GameplayLoader* l, GameplayCall, uint32_t, StepResult*) {
  GameplayContext* ctx = ctx_of(l);
  return ctx != nullptr ? lens_batch_destroy(&ctx->course_slots.lens) : ZARN_EINVAL;
}
int setting_close_entry(void*, GameplayLoader* l, GameplayCall, uint32_t, StepResult*) {
  return course_setting_close(&l->load.course.setting);
}
int debug_font_close_entry(void*, GameplayLoader* l, GameplayCall, uint32_t, StepResult*) {
  return gameplay_debug_font_close(&l->load.debug_font, course_ops()->debug_font_ops);
}
int handle_table_close_entry(void*, GameplayLoader* l, GameplayCall, uint32_t, StepResult*) {
  free(l->load.handle_table);
  l->load.handle_table = nullptr;
  return 0;
}
// The cell goes only once the archive it names is unmounted.
int archive_cell_free_entry(void*, GameplayLoader* l, GameplayCall, uint32_t, StepResult*) {
  void** cell = l->load.archive_cell;
  if (cell == nullptr) return 0;
  if (*cell != nullptr) return ZARN_EBUSY;
  free(cell);
  l->load.archive_cell = nullptr;
  return 0;
}

// The player-world record lets go of the holder (its contact borrow) before the world
// closes, and goes itself at the end of the retire.
int player_world_close_entry(void*, GameplayLoader* l, GameplayCall, uint32_t, StepResult*) {
  PlayerWorld* w = l->load.player_world;
  if (w == nullptr || l->load.player_world_state != 2) return 0;
  if (w->holder != nullptr) {
    int rc = world_holder_return(w->holder, WORLD_BORROW_CONTACT);
    if (rc != 0) return rc;
  }
  w->holder = nullptr;
  l->load.player_world_state = 1;
  return 0;
}
int player_world_free_entry(void*, GameplayLoader* l, GameplayCall, uint32_t, StepResult*) {
  PlayerWorld* w = l->load.player_world;
  if (w == nullptr) return 0;
  if (l->load.player_world_state == 2) return ZARN_EBUSY;  // still attached to a holder
  terrain_sample_cache_free(&w->cache);
  free(w);
  l->load.player_world = nullptr;
  l->load.player_world_state = 0;
  return 0;
}
// The module's world light table the course load loaded: 16 while its file's release goes on.
int lights_unload_entry(void*, GameplayLoader* l, GameplayCall, uint32_t, StepResult*) {
  GameplayContext* ctx = ctx_of(l);
  if (ctx == nullptr || ctx->module == nullptr || ctx->module->links == nullptr) return ZARN_EINVAL;
  WorldLights* lights = (WorldLights*)ctx->module->links->light_table;
  if (lights == nullptr) return 0;
  return world_lights_unload(lights) ? 0 : ZARN_EBUSY;
}

uintptr_t worker_word(void*, GameplayLoader* l, GameplayWord) {
  GameplayContext* ctx = ctx_of(l);
  GameModule* g = ctx != nullptr ? ctx->module : nullptr;
  return g != nullptr && g->links != nullptr && g->links->loop != nullptr ? (uintptr_t)g->links->loop->source : 0;
}
uintptr_t presentation_state_word(void*, GameplayLoader* l, GameplayWord) { return l->presentation.record.state; }
uintptr_t presentation_word(void*, GameplayLoader* l, GameplayWord) { return l->presentation.record.open; }
uintptr_t replay_word(void*, GameplayLoader* l, GameplayWord) { return l->load.players.replay_requested; }
uintptr_t pending_word(void*, GameplayLoader* l, GameplayWord) {
  GameplayContext* ctx = ctx_of(l);
  return ctx != nullptr ? ctx->pending : 0;
}
uintptr_t session_word(void*, GameplayLoader* l, GameplayWord) {
  GameplayContext* ctx = ctx_of(l);
  return ctx != nullptr && ctx->session_link != nullptr ? 1 : 0;
}
uintptr_t lens_word(void*, GameplayLoader* l, GameplayWord) {
  GameplayContext* ctx = ctx_of(l);
  return ctx != nullptr && ctx->course_slots.lens != nullptr ? 1 : 0;
}
uintptr_t slot_job_word(void*, GameplayLoader* l, GameplayWord) {
  GameplayContext* ctx = ctx_of(l);
  return ctx != nullptr && ctx->slot_job != nullptr ? 1 : 0;
}

GameplayLoadOps make_landed() {
  GameplayLoadOps o = *gameplay_load_ops_unbuilt();
  o.presentation_open = presentation_open_entry;
  o.presentation_load_step = presentation_step_entry;
  o.presentation_retire_prepare = presentation_prepare_entry;
  o.presentation_retire_step = presentation_retire_entry;
  o.world_close = world_close_entry;
  o.slot_job_clear = slot_clear_entry;
  o.fog_destroy = fog_destroy_entry;
  o.lens_destroy = lens_destroy_entry;
  o.course_setting_close = setting_close_entry;
  o.debug_font_close = debug_font_close_entry;
  o.handle_table_close = handle_table_close_entry;
  o.archive_cell_free = archive_cell_free_entry;
  o.player_world_close = player_world_close_entry;
  o.player_world_free = player_world_free_entry;
  o.lights_unload = lights_unload_entry;
  o.word_worker = worker_word;
  o.word_presentation_state = presentation_state_word;
  o.word_presentation = presentation_word;
  o.word_replay_load = replay_word;
  o.word_pending_state = pending_word;
  o.word_session = session_word;
  o.word_lens_present = lens_word;
  o.word_slot_job = slot_job_word;
  return o;
}

}  // namespace

const GameplayLoadOps* gameplay_load_ops_landed(void) {
  static const GameplayLoadOps landed = make_landed();
  return &landed;
}
