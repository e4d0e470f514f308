// The gameplay loader's entries that the landed libraries answer: the loader's own
// presentation record (open, staged load, close), the world close, the slot job's clear,
// the closes of the course-side records the course load opens, and the words of the
// context and the loader that those records keep.
#include <stdlib.h>

#include "files/file_service.h"
#include "game/actors/slot_job.h"
#include "game/course/course_load.h"
#include "game/course/course_ops.h"
#include "game/course/gameplay_checks.h"
#include "game/course/gameplay_loader.h"
#include "game/world/course_paths.h"
#include "game/world/course_sections.h"
#include "game/world/course_world.h"
#include "game/world/debug_font.h"
#include "game/world/gameplay_services.h"
#include "game/world/section_stream.h"
#include "game/world/world_emitters.h"
#include "gfx/world/lens_batch.h"
#include "gfx/world/light_table.h"
#include "game/loop/game_loop.h"
#include "game/loop/game_module.h"
#include "game/loop/race_session.h"
#include "game/world/world_holder.h"
#include "host/common/status.h"

namespace {

// Null both for a missing loader and for one whose course load has not linked a context yet. The
// entries below turn that null into code 22 when they act, and into a zero when they only report a
// word.
GameplayContext* ctx_of(GameplayLoader* l) { return l != nullptr ? l->load.link.context : nullptr; }

// Rebuilds the load record from scratch on each call, so nothing from an earlier opening is
// carried over. The record sits in the loader and not on the stack, because the presentation
// record can go on pointing at it after this call returns.
int presentation_open_entry(void*, GameplayLoader* l, GameplayCall, uint32_t, StepResult* out) {
  GameplayContext* ctx = ctx_of(l);
  if (ctx == nullptr) return ZARN_EINVAL;
  // What the presentation reads of the load: a finished players load on this context.
  CourseLoadRecord* load = &l->presentation.load;
  *load = CourseLoadRecord{};
  load->state = 10;
  load->context = ctx;
  load->session = ctx->session_link;
  // The flag is narrowed to exactly 0 or 1, whatever nonzero value the players load holds.
  load->from_replay_path = l->load.players.replay_requested ? 1u : 0u;
  l->presentation.record.context = ctx;
  int rc = presentation_open(&l->presentation.record, load, l->links.sound_system, l->links.script_resources);
  out->done = rc == 0 ? 1u : 0u;
  return rc;
}

// One call runs one step of the staged load. A return of 0 with out->done untouched means that the
// load is still going and the entry has to be called again; done is set only when the step both
// succeeded and reported its end.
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

// First half of taking the presentation down: this asks for the close, and
// presentation_retire_entry then steps it to its end. Done here means only that the request was
// accepted.
int presentation_prepare_entry(void*, GameplayLoader* l, GameplayCall, uint32_t, StepResult* out) {
  int rc = presentation_close(&l->presentation.record);
  out->done = rc == 0 ? 1u : 0u;
  return rc;
}

// A record that is not open counts as retired, so this can be called for a presentation that never
// opened, or again after the close has ended. Otherwise presentation_close_step fills in out
// itself.
int presentation_retire_entry(void*, GameplayLoader* l, GameplayCall, uint32_t, StepResult* out) {
  if (!l->presentation.record.open) {
    out->done = 1;
    return 0;
  }
  return presentation_close_step(&l->presentation.record, out);
}

// An empty world slot is the finished state, which makes a repeated call harmless. While a world
// is there, world_close decides both the code and out->done, so the close may be spread over
// several calls.
int world_close_entry(void*, GameplayLoader* l, GameplayCall, uint32_t, StepResult* out) {
  GameplayContext* ctx = ctx_of(l);
  if (ctx == nullptr) return ZARN_EINVAL;
  if (ctx->course_slots.world == nullptr) {
    out->done = 1;
    return 0;
  }
  return world_close(ctx->course_slots.world, out);
}

// The cursor is kept in the loader so that its value survives from one call to the next. Done
// follows the clear flag and not the return code, so a caller has to look at both.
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

// The word is the worker's address itself, not a 0 or 1 flag as in session_word. A gap anywhere in
// the chain from context to module to links to loop gives 0.
uintptr_t worker_word(void*, GameplayLoader* l, GameplayWord) {
  GameplayContext* ctx = ctx_of(l);
  GameModule* g = ctx != nullptr ? ctx->module : nullptr;
  return g != nullptr && g->links != nullptr && g->links->loop != nullptr ? (uintptr_t)g->links->loop->source : 0;
}
uintptr_t presentation_state_word(void*, GameplayLoader* l, GameplayWord) { return l->presentation.record.state; }
uintptr_t presentation_word(void*, GameplayLoader* l, GameplayWord) { return l->presentation.record.open; }
uintptr_t replay_word(void*, GameplayLoader* l, GameplayWord) { return l->load.players.replay_requested; }
// Returns the pending value unreduced, since it is compared with particular states: pending_ok in
// the checks wants one value for a replay load and another for a normal one.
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

// ---- the closes of the course-side records ----

WorldHolder* holder_of(GameplayLoader* l) {
  GameplayContext* ctx = ctx_of(l);
  return ctx != nullptr ? ctx->course_slots.world : nullptr;
}
// Null has two sources here: no holder in the context, or a holder whose stream has no world.
// Callers treat both as nothing streamed.
CourseWorld* streamed_world(GameplayLoader* l) {
  WorldHolder* h = holder_of(l);
  return h != nullptr ? h->stream.world.world : nullptr;
}
// The set is a member of the module, so a non-null result says only that the module is linked, not
// that any paths are loaded. It also means that the set's storage is not freed with the context.
CoursePathSet* paths_of(GameplayLoader* l) {
  GameplayContext* ctx = ctx_of(l);
  return ctx != nullptr && ctx->module != nullptr ? &ctx->module->paths : nullptr;
}
// The context's emitter set: the course's, or the one parked after the course was zeroed.
EmitterListenerSet* emitter_set_of(GameplayLoader* l) {
  // The course's own set wins when both are present; the parked pointer is looked at only once the
  // course has none. emitter_destroy_entry keeps to the same order, so the emitter words describe
  // the set that the next destroy will take.
  if (l->load.course.emitter_set != nullptr) return l->load.course.emitter_set;
  return (EmitterListenerSet*)l->parked_caches;
}
// Every close below answers 22 for a context that is not open.
bool open_ctx(GameplayLoader* l) {
  GameplayContext* ctx = ctx_of(l);
  return ctx != nullptr && ctx->course_slots.open;
}
// Turns a plain return code into the step form: 0 gives done 1, while 16 gives done 0 and is
// passed on. Entries that return an error directly, without coming through here, leave out->done
// as the caller set it.
int done_on(int rc, StepResult* out) {
  out->done = rc == 0 ? 1u : 0u;
  return rc;
}

// With no rider borrow the set is destroyed and freed; otherwise it is parked for the
// last rider's return (gameplay_player_return destroys it then).
int surface_close_entry(void*, GameplayLoader* l, GameplayCall, uint32_t, StepResult* out) {
  if (!open_ctx(l)) return ZARN_EINVAL;
  GameplayContext* ctx = ctx_of(l);
  GameplayCourseSlots* s = &ctx->course_slots;
  if (s->surfaces == nullptr) return done_on(0, out);
  // Borrowed surfaces may be moved aside only after the players have been released.
  if (s->rider_borrows != 0 && !s->players_released) return ZARN_EBUSY;
  // A course that still has its context and is not closing may be using the surfaces, so the close
  // waits for it.
  if (l->load.course.context != nullptr && !l->load.course.closing) return ZARN_EBUSY;
  if (s->rider_borrows != 0) {
    // There is a single parking place. Overwriting an occupied one would lose the only pointer to
    // the earlier set, so the close answers busy until it is empty. With 2 borrows, released
    // players and a free place, the set moves to parked_surfaces, the slot becomes null and the
    // close is done at once.
    if (s->parked_surfaces != nullptr) return ZARN_EBUSY;
    s->parked_surfaces = s->surfaces;
    s->surfaces = nullptr;
    return done_on(0, out);
  }
  const GameplayServiceOps* ops = gameplay_service_ops();
  int rc = ops->surfaces_destroy(ops->context, ctx, s->surfaces);
  // On failure the slot keeps its pointer, so the next call tries the same set again. The memory
  // is freed only after the destroy has succeeded, and the slot is cleared last so that a later
  // call finds it empty.
  if (rc != 0) return rc;
  free(s->surfaces);
  s->surfaces = nullptr;
  return done_on(0, out);
}

// The session goes only when nobody can still be working with it: the context is idle, the course
// is either unlinked or fully built, and the players load is either without a course or cancelled.
// Each of these answers busy, so the caller can simply come back later.
int race_session_close_entry(void*, GameplayLoader* l, GameplayCall, uint32_t, StepResult* out) {
  if (!open_ctx(l)) return ZARN_EINVAL;
  GameplayContext* ctx = ctx_of(l);
  RaceSession* session = ctx->session_link;
  if (session == nullptr) return done_on(0, out);
  if (gameplay_context_busy(ctx)) return ZARN_EBUSY;
  const Course* c = &l->load.course;
  // Any state other than the built one counts as still in progress while the course has its
  // context.
  if (c->context != nullptr && c->state != COURSE_BUILT) return ZARN_EBUSY;
  if (l->load.players.course != nullptr && !l->load.players.cancelled) return ZARN_EBUSY;
  int rc = race_session_release(session);
  if (rc != 0) return rc;
  // The link is cleared only after a successful release, so a refused one can be repeated. From
  // here on session_word reads 0, and paths_detach_entry would have no session to hand over, which
  // is why the paths have to be detached before this close.
  ctx->session_link = nullptr;
  return done_on(0, out);
}

// The course is taken from the world holder here, unlike the fog and lens entries, which look at
// the loader's own course record. Without a world or a course in it, nothing holds the sky back.
int sky_close_entry(void*, GameplayLoader* l, GameplayCall, uint32_t, StepResult* out) {
  if (!open_ctx(l)) return ZARN_EINVAL;
  // The sky waits while its course uses the world; a course that is closing lets it go.
  WorldHolder* h = holder_of(l);
  const Course* course = h != nullptr ? (const Course*)h->course : nullptr;
  if (ctx_of(l)->course_slots.sky != nullptr && course != nullptr && !course->closing) return ZARN_EBUSY;
  return done_on(course_sky_close(&ctx_of(l)->course_slots.sky, nullptr), out);
}

// The fog pass belongs to the loader's course record, so it waits for that course to be closing or
// to have lost its context. A course without a pass is never held up by this test.
int fog_destroy_entry(void*, GameplayLoader* l, GameplayCall, uint32_t, StepResult* out) {
  if (!open_ctx(l)) return ZARN_EINVAL;
  Course* c = &l->load.course;
  if (c->fog.pass != nullptr && c->context != nullptr && !c->closing) return ZARN_EBUSY;
  return done_on(fog_pass_destroy(&c->fog), out);
}

// The wait is the same as for the fog, but the batch itself is in the context's slot; the destroy
// gets the slot's address and not just the batch.
int lens_destroy_entry(void*, GameplayLoader* l, GameplayCall, uint32_t, StepResult* out) {
  if (!open_ctx(l)) return ZARN_EINVAL;
  Course* c = &l->load.course;
  if (ctx_of(l)->course_slots.lens != nullptr && c->context != nullptr && !c->closing) return ZARN_EBUSY;
  return done_on(lens_batch_destroy(&ctx_of(l)->course_slots.lens), out);
}

int player_world_close_entry(void*, GameplayLoader* l, GameplayCall, uint32_t, StepResult* out) {
  return done_on(player_world_close(&l->load), out);
}
// Kept apart from player_world_close_entry so that the two can run at different points of the
// retire. Both work on the whole load record, not on a single slot.
int player_world_free_entry(void*, GameplayLoader* l, GameplayCall, uint32_t, StepResult* out) {
  return done_on(player_world_free(&l->load), out);
}

int setting_close_entry(void*, GameplayLoader* l, GameplayCall, uint32_t, StepResult* out) {
  if (!open_ctx(l)) return ZARN_EINVAL;
  return done_on(course_setting_close(&l->load.course.setting), out);
}

int streaming_cancel_entry(void*, GameplayLoader* l, GameplayCall, uint32_t, StepResult* out) {
  return done_on(course_streaming_cancel(ctx_of(l)), out);
}

// A set with no session is already detached and is done at once. Otherwise the session passed
// along is the context's current one, so session_link must still be in place when this runs.
int paths_detach_entry(void*, GameplayLoader* l, GameplayCall, uint32_t, StepResult* out) {
  CoursePathSet* set = paths_of(l);
  if (!open_ctx(l) || set == nullptr) return ZARN_EINVAL;
  if (set->session == nullptr) return done_on(0, out);
  return done_on(course_path_set_detach_session(set, ctx_of(l)->session_link), out);
}
int paths_destroy_entry(void*, GameplayLoader* l, GameplayCall, uint32_t, StepResult* out) {
  CoursePathSet* set = paths_of(l);
  if (!open_ctx(l) || set == nullptr) return ZARN_EINVAL;
  return done_on(course_path_set_destroy(set), out);
}
int paths_close_mark_entry(void*, GameplayLoader* l, GameplayCall, uint32_t, StepResult* out) {
  CoursePathSet* set = paths_of(l);
  if (!open_ctx(l) || set == nullptr) return ZARN_EINVAL;
  return done_on(course_path_set_close_mark(set), out);
}

// A parked set was separated from its course, so it is destroyed without a registration flag or a
// world holder. The destroy works on a local copy of the pointer, and parked_caches is cleared
// only on success; after a failure the loader still has the set for another try.
int emitter_destroy_entry(void*, GameplayLoader* l, GameplayCall, uint32_t, StepResult* out) {
  if (!open_ctx(l)) return ZARN_EINVAL;
  Course* c = &l->load.course;
  if (c->emitter_set != nullptr) {
    return done_on(emitter_set_destroy(&c->emitter_set, &c->emitter_registered, holder_of(l)), out);
  }
  EmitterListenerSet* parked = (EmitterListenerSet*)l->parked_caches;
  int rc = emitter_set_destroy(&parked, nullptr, nullptr);
  if (rc == 0) l->parked_caches = nullptr;
  return done_on(rc, out);
}

// With no streamed world there is no section to finish, and the entry is done. It does not ask for
// an open context, since streamed_world already copes with a missing one.
int section_finish_entry(void*, GameplayLoader* l, GameplayCall, uint32_t, StepResult* out) {
  CourseWorld* w = streamed_world(l);
  return done_on(w != nullptr ? course_world_section_finish(w) : 0, out);
}

int handle_table_close_entry(void*, GameplayLoader* l, GameplayCall, uint32_t, StepResult* out) {
  if (!open_ctx(l)) return ZARN_EINVAL;
  return done_on(course_handle_table_close(&l->load), out);
}

int debug_font_close_entry(void*, GameplayLoader* l, GameplayCall, uint32_t, StepResult* out) {
  if (!open_ctx(l)) return ZARN_EINVAL;
  return done_on(gameplay_debug_font_close(&l->load.debug_font, course_ops()->debug_font_ops), out);
}

// Needs a context but not an open one. A table that is absent counts as unloaded; one that is
// still unloading answers busy and leaves out->done alone, so the caller repeats the call until
// the unload reports its end.
int lights_unload_entry(void*, GameplayLoader* l, GameplayCall, uint32_t, StepResult* out) {
  GameplayContext* ctx = ctx_of(l);
  if (ctx == nullptr) return ZARN_EINVAL;
  const CourseOps* ops = course_ops();
  WorldLights* lights = ops->light_table(ops->context, ctx);
  // The release of the file may take further calls.
  if (lights != nullptr && !world_lights_unload(lights)) return ZARN_EBUSY;
  return done_on(0, out);
}

int context_detach_entry(void*, GameplayLoader* l, GameplayCall, uint32_t, StepResult* out) {
  return done_on(gameplay_context_detach(ctx_of(l)), out);
}

// Stage 0 means nothing is bound. Past that, the unbind reports its own progress through out. If
// the course operations bring no bind table, the unbuilt one stands in, so the call always has a
// table to go through.
int host_unbind_entry(void*, GameplayLoader* l, GameplayCall, uint32_t, StepResult* out) {
  CourseScriptBind* bind = &l->load.script_bind;
  if (bind->stage == 0) return done_on(0, out);
  const CourseOps* ops = course_ops();
  return course_script_host_unbind(bind, ops->script_bind_ops ? ops->script_bind_ops : course_script_bind_ops_unbuilt(),
                                   out);
}

// The context's mounted course archive goes back to the file service; done once the cell
// is empty, the job's code kept for a cell the job emptied all the same.
int archive_unmount_entry(void*, GameplayLoader* l, GameplayCall, uint32_t, StepResult* out) {
  GameplayContext* ctx = ctx_of(l);
  if (ctx == nullptr) return ZARN_EINVAL;
  const CourseOps* course = course_ops();
  void** cell = course->archive_cell(course->context, ctx);
  if (cell == nullptr || *cell == nullptr) return done_on(0, out);
  // A temporary course carries just the file service and the cell, so the unmount does not depend
  // on what the loader's own course record still holds.
  Course temp{};
  temp.file_service = course->file_service(course->context, ctx);
  temp.archive_cell = cell;
  FileJob job{};
  job.kind = FILE_JOB_UNMOUNT;
  job.priority = COURSE_MOUNT_PRIORITY;
  job.target = *cell;
  int rc = course_archive_job(&temp, &job);
  // Done is read from the cell and not from rc: a job that failed but left the cell null gives
  // done 1 together with its error code.
  out->done = *cell == nullptr ? 1u : 0u;
  return rc;
}

// Must come after the unmount, which reads the archive through the cell and so needs it still
// there.
int archive_cell_free_entry(void*, GameplayLoader* l, GameplayCall, uint32_t, StepResult* out) {
  return done_on(course_archive_cell_free(&l->load), out);
}

// The records whose owners are not built: nothing opens them yet, so a close finds none and
// is done; one that is linked all the same still answers 129.
int absent_close_entry(void*, GameplayLoader* l, GameplayCall which, uint32_t, StepResult* out) {
  GameplayContext* ctx = ctx_of(l);
  if (ctx == nullptr) return ZARN_EINVAL;
  bool present = false;
  switch (which) {
    // This asks the installed table, not the landed one, so a table that supplies its own script
    // word changes the answer. The landed table keeps the unbuilt word, which is 0, and the close
    // is then done.
    case GC_COURSE_SCRIPT_CLOSE: present = gameplay_load_word(gameplay_load_ops(), l, GW_SCRIPT_OPEN) != 0; break;
    case GC_CROWD2D_CLOSE: present = ctx->crowd2d != nullptr; break;
    case GC_CROWD3D_DESTROY:
    case GC_CROWD3D_CLOSE: present = ctx->crowd3d != nullptr; break;
    case GC_EFFECT_GROUPS_DESTROY:
    case GC_EFFECT_GROUPS_CLOSE: present = ctx->effect_groups != nullptr; break;
    case GC_REPLAY_CONTROL_RETIRE: present = ctx->replay_control != nullptr; break;
    case GC_COURSE_CAMERAS_CLOSE:
      // A single view left in any place is enough to refuse the close.
      for (const CameraView* v : ctx->course_slots.views) present = present || v != nullptr;
      break;
    case GC_VIEW_SET_CLOSE: present = ctx->view_set != nullptr; break;
    case GC_REPLAY_MANAGER_CLOSE: present = ctx->replay_manager != nullptr; break;
    case GC_MENU_SKIN_DESTROY: present = gameplay_load_word(gameplay_load_ops(), l, GW_MENU_SKIN) != 0; break;
    case GC_STREAM_BLIT_DESTROY: present = ctx->course_slots.stream_blit != nullptr; break;
    default: break;  // the world actor list and the loading text have no link yet
  }
  if (present) return ZARN_ENOTSUP;
  out->done = 1;
  return 0;
}

uintptr_t emitter_set_word(void*, GameplayLoader* l, GameplayWord) { return (uintptr_t)emitter_set_of(l); }
uintptr_t emitter_records_word(void*, GameplayLoader* l, GameplayWord) {
  EmitterListenerSet* set = emitter_set_of(l);
  return set != nullptr ? (uintptr_t)set->attached : 0;
}
uintptr_t emitter_borrows_word(void*, GameplayLoader* l, GameplayWord) {
  EmitterListenerSet* set = emitter_set_of(l);
  return set != nullptr ? (uintptr_t)set->uses : 0;
}
// Reports 1 as long as the streamed world has a file entry; section_finish_entry acts on that same
// world.
uintptr_t section_word(void*, GameplayLoader* l, GameplayWord) {
  CourseWorld* w = streamed_world(l);
  return w != nullptr && w->file_entry != nullptr ? 1 : 0;
}
uintptr_t paths_session_word(void*, GameplayLoader* l, GameplayWord) {
  CoursePathSet* set = paths_of(l);
  return set != nullptr && set->session != nullptr ? 1 : 0;
}
// Goes through the cell linked in the load record, whereas archive_unmount_entry gets its cell
// from the course operations. A missing cell and an empty one both read as 0.
uintptr_t archive_word(void*, GameplayLoader* l, GameplayWord) {
  void** cell = l->load.archive_cell;
  return cell != nullptr && *cell != nullptr ? 1 : 0;
}

// Starts from a copy of the unbuilt table, so an entry not assigned below still refuses with 129,
// or reads 0 if it is a word; the sound and act entries are examples. The same check function
// fills all the check places because the dispatch passes the check number along. This must not ask
// for the current table: that would re-enter the static below while it is being built.
GameplayLoadOps make_landed() {
  GameplayLoadOps o = *gameplay_load_ops_unbuilt();
  o.check_begin_links = gameplay_check_entry;
  o.check_attach = gameplay_check_entry;
  o.check_starting = gameplay_check_entry;
  o.check_phase2 = gameplay_check_entry;
  o.check_ready_words = gameplay_check_entry;
  o.check_job_running = gameplay_check_entry;
  o.check_detach = gameplay_check_entry;
  o.check_activation_handover = gameplay_check_entry;
  o.check_activation_call = gameplay_check_entry;
  o.check_retire_call = gameplay_check_entry;
  o.check_retire_merge = gameplay_check_entry;
  o.check_retire_idle = gameplay_check_entry;
  o.presentation_open = presentation_open_entry;
  o.presentation_load_step = presentation_step_entry;
  o.presentation_retire_prepare = presentation_prepare_entry;
  o.presentation_retire_step = presentation_retire_entry;
  o.world_close = world_close_entry;
  o.slot_job_clear = slot_clear_entry;
  o.word_worker = worker_word;
  o.word_presentation_state = presentation_state_word;
  o.word_presentation = presentation_word;
  o.word_replay_load = replay_word;
  o.word_pending_state = pending_word;
  o.word_session = session_word;
  o.word_lens_present = lens_word;
  o.word_slot_job = slot_job_word;
  o.surface_set_close = surface_close_entry;
  o.race_session_close = race_session_close_entry;
  o.sky_close = sky_close_entry;
  o.fog_destroy = fog_destroy_entry;
  o.lens_destroy = lens_destroy_entry;
  o.player_world_close = player_world_close_entry;
  o.player_world_free = player_world_free_entry;
  o.course_setting_close = setting_close_entry;
  o.streaming_cancel = streaming_cancel_entry;
  o.paths_detach_session = paths_detach_entry;
  o.paths_destroy = paths_destroy_entry;
  o.paths_close_mark = paths_close_mark_entry;
  o.emitter_set_destroy = emitter_destroy_entry;
  o.section_finish = section_finish_entry;
  o.handle_table_close = handle_table_close_entry;
  o.debug_font_close = debug_font_close_entry;
  o.lights_unload = lights_unload_entry;
  o.context_detach = context_detach_entry;
  o.host_unbind = host_unbind_entry;
  o.archive_cell_free = archive_cell_free_entry;
  o.archive_unmount = archive_unmount_entry;
  o.course_script_close = absent_close_entry;
  o.crowd2d_close = absent_close_entry;
  o.crowd3d_close = absent_close_entry;
  o.crowd3d_destroy = absent_close_entry;
  o.effect_groups_destroy = absent_close_entry;
  o.effect_groups_close = absent_close_entry;
  o.replay_control_retire = absent_close_entry;
  o.course_cameras_close = absent_close_entry;
  o.view_set_close = absent_close_entry;
  o.replay_manager_close = absent_close_entry;
  o.stream_blit_destroy = absent_close_entry;
  o.actor_list_close = absent_close_entry;
  o.loading_text_close = absent_close_entry;
  o.menu_skin_destroy = absent_close_entry;
  o.word_emitter_set = emitter_set_word;
  o.word_emitter_records = emitter_records_word;
  o.word_emitter_audio_borrows = emitter_borrows_word;
  o.word_section_in_flight = section_word;
  o.word_paths_session = paths_session_word;
  o.word_archive_mounted = archive_word;
  return o;
}

}  // namespace

// Built on the first call and shared from then on. The unbuilt table it copies is filled during
// start-up, so the first call has to come after that.
const GameplayLoadOps* gameplay_load_ops_landed(void) {
  static const GameplayLoadOps landed = make_landed();
  return &landed;
}
