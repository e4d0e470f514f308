/*
 * Opens, lends, detaches and wipes a gameplay context, and runs the course transport as a state
 * machine that resumes where it stopped on the next call. The transport reaches game data, session
 * and event code through the shared table g_ops, which starts as kLanded. Borrow counts, view
 * slots and record pointers in the context decide whether it may be destroyed. The transport keeps
 * its state, first error and event hold in the streaming record, so its begin and finish both need
 * that record to be present.
 */
#include "game/world/gameplay_services.h"

#include <stdlib.h>
#include <string.h>

#include "files/gamedata/game_data.h"
#include "game/loop/game_loop.h"
#include "game/loop/game_module.h"
#include "game/loop/gameplay_state.h"
#include "game/loop/race_session.h"
#include "game/world/course_sections.h"
#include "game/world/world_holder.h"
#include "host/common/status.h"
#include "host/services/host_context.h"
#include "host/services/source_worker.h"

namespace {

// A null anywhere along the chain gives null, which the landed entries below report as
// ZARN_ENODATA.
GameDataService* data_of(GameplayContext* g) {
  return g && g->module && g->module->links ? g->module->links->services.game_data : nullptr;
}
// Turns the game data convention (nonzero is success, error through a pointer) into a status. A
// failure that left error at 0 becomes ZARN_EIO, so it can't read as success.
int coded(int ok, int error) { return ok ? 0 : (error ? error : ZARN_EIO); }

int has_section(void*, GameplayContext* g, uint32_t section, int32_t* present) {
  GameDataService* d = data_of(g);
  return d ? game_data_has_section(d, section, present) : ZARN_ENODATA;
}
// With the landed table a fresh course_transport_begin ends here, before t->state is set, so
// nothing is latched and nothing needs finishing.
int no_words(void*, GameplayContext*, GameplayEventWords*) { return ZARN_ENOTSUP; }
int set_context(void*, GameplayContext* g, uint32_t c) {
  GameDataService* d = data_of(g);
  int error = 0;
  return d ? coded(game_data_set_context(d, c, &error), error) : ZARN_ENODATA;
}
int no_transport(void*, GameplayContext*, uint32_t*, StepResult*) { return ZARN_ENOTSUP; }
int no_clear(void*, GameplayContext*) { return ZARN_ENOTSUP; }
int select_type(void*, GameplayContext* g, int32_t type) {
  GameDataService* d = data_of(g);
  int error = 0;
  int32_t available = 0;
  return d ? coded(game_data_select_event_type(d, type, &available, &error), error) : ZARN_ENODATA;
}
int select_slot(void*, GameplayContext* g, int32_t slot) {
  GameDataService* d = data_of(g);
  int error = 0;
  int32_t match = 0;
  return d ? coded(game_data_select_event_slot(d, slot, &match, &error), error) : ZARN_ENODATA;
}
int apply_setup(void*, GameplayContext* g) {
  GameDataService* d = data_of(g);
  int error = 0;
  return d ? coded(game_data_apply_event_setup(d, &error), error) : ZARN_ENODATA;
}
int no_begin(void*, GameplayContext*, uint32_t, const void*, StepResult*) { return ZARN_ENOTSUP; }
int no_end(void*, GameplayContext*, const void*, StepResult*) { return ZARN_ENOTSUP; }
int transition(void*, GameplayContext* g, uint32_t kind, uint32_t arg) { return gameplay_request_transition(g, kind, arg); }
int no_surfaces(void*, GameplayContext*, void*) { return ZARN_ENOTSUP; }
int no_lens(void*, LensBatch*, uint32_t) { return ZARN_ENOTSUP; }

// Positional, so the order must follow the fields of GameplayServiceOps. Some neighbours share a
// signature (no_clear and apply_setup, select_type and select_slot), and swapping those would
// still compile.
const GameplayServiceOps kLanded = {nullptr,     has_section, no_words,    set_context, no_transport,
                                    no_clear,    select_type, select_slot, apply_setup, no_begin,
                                    no_end,      transition,  no_surfaces, no_lens};
// Never null, because install replaces null with kLanded; callers dereference it without a test.
const GameplayServiceOps* g_ops = &kLanded;

bool open_context(const GameplayContext* g) { return g && g->course_slots.open; }

// The cast checks nothing: callers test g->streaming first.
CourseStreamingRecord* record_of(GameplayContext* g) { return (CourseStreamingRecord*)g->streaming; }

bool transport_area(int32_t area) { return area >= 14 && area <= 16; }

// Both tables are indexed by kind - 2 for kinds 2 to 6. Kind 4 gives type 2 and slot 3, kind 5
// gives type 3 and slot 2. Type 4 is missing here because areas 14 to 16 select it directly.
const int32_t kTypes[5] = {0, 1, 2, 3, 5};
const int32_t kSlots[5] = {0, 1, 3, 2, 4};

// Keeps the first failure and hands rc back so a state can return in one expression. The latched
// error answers later begins of the same kind until course_transport_finish clears it.
int latch(CourseTransport* t, int rc) {
  if (rc && !t->error) t->error = rc;
  return rc;
}

}  // namespace

const GameplayServiceOps* gameplay_service_ops_landed(void) { return &kLanded; }
const GameplayServiceOps* gameplay_service_ops_install(const GameplayServiceOps* ops) {
  const GameplayServiceOps* old = g_ops;
  // The pointer is kept, not a copy, so the table must outlive its installation. The returned
  // table lets a caller put the previous one back.
  g_ops = ops ? ops : &kLanded;
  return old;
}
const GameplayServiceOps* gameplay_service_ops(void) { return g_ops; }

int gameplay_course_slots_open(GameplayContext* g) {
  if (!g) return ZARN_EINVAL;
  // A second open would wipe live borrow counts and record pointers, so it is refused before the
  // memset.
  if (g->course_slots.open) return ZARN_EBUSY;
  memset(&g->course_slots, 0, sizeof g->course_slots);
  g->course_slots.course_row = GAMEPLAY_COURSE_ROW_NONE;
  g->course_slots.open = 1;
  return 0;
}

int gameplay_context_create(GameplayContext* g) {
  if (!g) return ZARN_EINVAL;
  // Reads the context before zeroing it, so its storage must already hold defined values, either
  // zeroed or left by an earlier destroy.
  if (g->course_slots.open || g->initialised) return ZARN_EBUSY;
  memset((void*)g, 0, sizeof *g);
  return gameplay_context_setup(g);
}

int gameplay_context_busy(const GameplayContext* g) {
  if (!g) return 0;
  return g->transition_busy || g->overlay_closing || g->busy_word || g->replay_hold[0] || g->replay_hold[1];
}

int gameplay_context_detach(GameplayContext* g) {
  // The leaving flag must already be set; detach doesn't start the leaving itself.
  if (!open_context(g) || !g->bound || !g->module || !g->course_slots.leaving) return ZARN_EINVAL;
  GameModule* m = g->module;
  if (m->host && !host_context_is_owner(m->host)) return ZARN_EPERM;
  if (g->course_slots.world || g->session_link || g->ui_manager || g->view_set || g->overlay_layer)
    return ZARN_EBUSY;
  // A repeat succeeds while the module names no context. If it names one again, the answer is
  // ZARN_EBUSY and the module is left alone.
  if (g->course_slots.detached) return m->gameplay_context ? ZARN_EBUSY : 0;
  if (m->gameplay_context != g) return ZARN_EINVAL;
  m->gameplay_context = nullptr;
  // Lets destroy accept a module that no longer names this context.
  g->course_slots.detached = 1;
  return 0;
}

namespace {

// Any record of the course lifecycle still open.
bool slots_live(const GameplayContext* g) {
  const GameplayCourseSlots* s = &g->course_slots;
  // Borrow counters count as records too: one rider borrow not yet returned blocks destroy even
  // when each pointer is null.
  if (s->loader || s->lens || s->world || s->sky || s->surfaces || s->parked_surfaces || s->rider_borrows ||
      s->world_borrows)
    return true;
  for (uint32_t i = 0; i < GAMEPLAY_VIEWS; ++i)
    if (s->views[i]) return true;
  return g->streaming || g->effect_groups || g->crowd3d || g->crowd2d || g->replay_control || g->session_link ||
         g->replay_manager || g->slot_job || g->presentation_record;
}

}  // namespace

int gameplay_context_destroy(GameplayContext* g) {
  // Runs ahead of the null test below because gameplay_context_busy answers 0 for null and the
  // hold reads are guarded by g.
  if (g && (g->replay_restore_hold[0] || g->replay_restore_hold[1] || gameplay_context_busy(g)))
    return ZARN_EBUSY;
  if (!g) return ZARN_EINVAL;
  if (g->ui_manager || g->transition_busy || g->overlay_layer || g->view_set || g->script_host || slots_live(g))
    return ZARN_EBUSY;
  if (!g->course_slots.open) return 0;
  if (g->bound) {
    GameModule* m = g->module;
    if (!m) return ZARN_EINVAL;
    // Two cases are accepted: the module still names this context, or it names none and detach has
    // run. A module naming another context is refused, so that context's link is not cut.
    bool named = m->gameplay_context == g || (!m->gameplay_context && g->course_slots.detached);
    if (!named || (m->presentation && m->presentation != g)) return ZARN_EINVAL;
    m->gameplay_context = nullptr;
    m->presentation = nullptr;
  }
  // Also clears open, initialised and detached, so a repeated destroy returns 0 and create accepts
  // the same storage again.
  memset((void*)g, 0, sizeof *g);
  return 0;
}

int gameplay_focus_records_get(GameplayContext* g, void** view_set, const uint32_t** replay) {
  // Outputs are nulled before any check, so a refused caller is not left holding stale pointers.
  if (view_set) *view_set = nullptr;
  if (replay) *replay = nullptr;
  if (!open_context(g) || !view_set || !replay) return ZARN_EINVAL;
  // The replay manager's first word is its state: 0 until it is ready.
  if (g->replay_manager && g->replay_manager[0] == 0) return ZARN_EINVAL;
  *view_set = g->view_set;
  *replay = g->replay_manager;
  return 0;
}

CameraView* gameplay_view_get(const GameplayContext* g, uint32_t index) {
  return open_context(g) && index < GAMEPLAY_VIEWS ? g->course_slots.views[index] : nullptr;
}

void* const* gameplay_view_extras_get(const GameplayContext* g) {
  return open_context(g) ? g->course_slots.view_extras : nullptr;
}

int gameplay_module_starting_check(const GameplayContext* g) {
  if (!g || !g->module || !g->module->links || !g->module->links->loop) return 0;
  const GameplayLoaderLink* l = g->course_slots.loader;
  if (!l || l->context != g || !l->job || l->retiring) return 0;
  SourceWorker* worker = g->module->links->loop->source;
  // The loader must belong to the worker the loop uses now; a job from another worker does not
  // count as starting.
  if (!worker || worker != l->worker) return 0;
  return source_worker_job_is_current(worker, l->job) == 1;
}

int gameplay_lens_views_set(GameplayContext* g, uint32_t mode) {
  if (!g || mode >= GAMEPLAY_LENS_MODES || !g->course_slots.lens) return ZARN_EINVAL;
  return g_ops->lens_view_mode_set(g_ops->context, g->course_slots.lens, mode);
}

int gameplay_course_id_get(GameplayContext* g, int32_t* out) {
  if (!open_context(g) || !out || !g->module || !g->module->links || !data_of(g)) return ZARN_EINVAL;
  int32_t present = 0;
  int rc = g_ops->data_has_section(g_ops->context, g, 0, &present);
  if (rc) return rc;
  if (!present) return ZARN_ENODATA;
  *out = g->module->course_id;
  // Ids 0 to 22 pass. Negative ids are refused like 23 and above, so callers must check the status
  // before using *out as a row.
  return *out >= GAMEPLAY_COURSE_ROW_NONE || *out < 0 ? ZARN_ENOTSUP : 0;
}

int gameplay_player_borrow(GameplayContext* g) {
  if (!open_context(g)) return ZARN_EINVAL;
  GameplayCourseSlots* s = &g->course_slots;
  if (s->players_released) return ZARN_EBUSY;
  // Wrapping to 0 would make outstanding borrows look returned and let the parked surfaces go
  // while riders still use them.
  if (s->rider_borrows == UINT32_MAX) return ZARN_EOVERFLOW;
  s->rider_borrows++;
  return 0;
}

int gameplay_player_return(GameplayContext* g) {
  if (!open_context(g) || g->course_slots.rider_borrows == 0) return ZARN_EINVAL;
  GameplayCourseSlots* s = &g->course_slots;
  s->rider_borrows--;
  // With two borrows, the first return goes from 2 to 1 and leaves the parked set alone; the
  // second reaches 0 and destroys it. The memory is freed after a successful destroy, since
  // surfaces_destroy leaves it to the caller.
  if (s->rider_borrows == 0 && s->parked_surfaces) {
    int rc = g_ops->surfaces_destroy(g_ops->context, g, s->parked_surfaces);
    if (rc) return rc;
    free(s->parked_surfaces);
    s->parked_surfaces = nullptr;
  }
  return 0;
}

int gameplay_world_borrow(GameplayContext* g) {
  if (!open_context(g) || !g->course_slots.world) return ZARN_EINVAL;
  GameplayCourseSlots* s = &g->course_slots;
  // Tested before the holder is touched, so a refusal here leaves the holder's count and this one
  // in step.
  if (s->world_borrows == UINT32_MAX) return ZARN_EOVERFLOW;
  int rc = world_holder_borrow_avalanche(s->world);
  if (rc) return rc;
  s->world_borrows++;
  return 0;
}

int gameplay_world_return(GameplayContext* g) {
  if (!open_context(g) || !g->course_slots.world || g->course_slots.world_borrows == 0) return ZARN_EINVAL;
  // The holder goes first: if it refuses, the local count stays and still blocks destroy.
  int rc = world_holder_return_avalanche(g->course_slots.world);
  if (rc) return rc;
  g->course_slots.world_borrows--;
  return 0;
}

int gameplay_course_sections_request(GameplayContext* g, uint32_t row) {
  if (!g || !g->streaming) return ZARN_EINVAL;
  CourseStreamingRecord* r = record_of(g);
  if (r->initial_load) return ZARN_EBUSY;
  // Set before the load starts and left set if the load fails; gameplay_course_sections_close
  // clears it.
  r->section_busy = 1;
  return course_sections_load(&r->sections, row, 0, COURSE_SECTIONS_MODE_TABLE);
}

int gameplay_course_sections_close(GameplayContext* g, StepResult* result) {
  if (result) step_result_clear(result);
  if (!g || !result || !g->streaming) return ZARN_EINVAL;
  CourseStreamingRecord* r = record_of(g);
  int rc = course_sections_load_abort(&r->sections, (uint32_t)g->course_slots.course_row, 0,
                                      COURSE_SECTIONS_MODE_TABLE, result);
  // An unfinished abort keeps the busy mark, so the close must be called again until done is set.
  if (result->done) r->section_busy = 0;
  return rc;
}

int course_transport_begin(GameplayContext* g, uint32_t kind) {
  if (!open_context(g) || !g->streaming || !g->module || !g->module->links || !data_of(g) || !g->module->host)
    return ZARN_EINVAL;
  if (!host_context_is_owner(g->module->host)) return ZARN_EPERM;
  CourseTransport* t = &record_of(g)->transport;
  const GameplayServiceOps* o = g_ops;
  GameplayEventWords words{};
  // Resuming needs the same kind as the start. A latched error is repeated without running any
  // state again.
  if (t->state) {
    if (kind != t->kind) return ZARN_EBUSY;
    if (t->error) return t->error;
  } else {
    int32_t present = 0;
    int rc = o->data_has_section(o->context, g, 0, &present);
    if (rc) return rc;
    if (!present) return ZARN_ENODATA;
    rc = o->event_words(o->context, g, &words);
    if (rc) return rc;
    // Returns 0 without starting anything, leaving t->state at 0. Success here therefore does not
    // mean that a transport is under way.
    if (words.special || words.game_mode != 4 || kind == 1 || transport_area(t->area)) return 0;
    t->kind = kind;
    t->state = 1;
    step_result_clear(&t->result);
  }
  // Guards the kind - 2 index. Kinds such as 0 or 7 skip both selections in states 5 and 6 and go
  // on with the current event type and slot.
  const bool in_table = kind >= 2 && kind <= 6;
  // One call runs through as many states as it can, leaving the loop when a step waits, fails or
  // completes the transport.
  for (;;) {
    switch (t->state) {
      case 1: {
        int rc = o->data_set_context(o->context, g, 0);
        if (rc) return latch(t, rc);
        t->state = 2;
        break;
      }
      case 2:
        if (!g->session_link || !g->course_link) return latch(t, ZARN_ENODATA);
        // Leaving game state 4 drops the transport quietly; no event is held this early, so
        // resetting the state is enough.
        if (g->current != 4) {
          t->state = 0;
          return 0;
        }
        t->state = 3;
        break;
      case 3: {
        int rc = o->session_transport_step(o->context, g, &t->word, &t->result);
        if (rc) return latch(t, rc);
        // Waiting also returns 0, with the state still 3. The caller has to call again with the
        // same kind to move on.
        if (!t->result.done) return 0;
        t->state = 4;
        break;
      }
      case 4: {
        int rc = o->session_transport_clear(o->context, g);
        if (rc) return latch(t, rc);
        t->state = 5;
        break;
      }
      case 5:
        // The area wins over the table: area 15 with kind 3 selects type 4 and slot 12, not type 1
        // and slot 1. A start in areas 14 to 16 is turned away above, so this matters when t->area
        // has changed since.
        if (transport_area(t->area) || in_table) {
          int rc = o->data_select_event_type(o->context, g, transport_area(t->area) ? 4 : kTypes[kind - 2]);
          if (rc) return latch(t, rc);
        }
        t->state = 6;
        break;
      case 6:
        if (transport_area(t->area) || in_table) {
          int rc = o->data_select_event_slot(o->context, g, transport_area(t->area) ? 12 : kSlots[kind - 2]);
          if (rc) return latch(t, rc);
        }
        t->state = 7;
        break;
      case 7: {
        int rc = o->data_apply_event_setup(o->context, g);
        if (rc) return latch(t, rc);
        t->state = 8;
        break;
      }
      case 8: {
        // Read afresh because state 7 has just applied the set-up, and on a resumed call words is
        // still all zero.
        int rc = o->event_words(o->context, g, &words);
        if (rc) return latch(t, rc);
        if (words.event_position > 12) return latch(t, ZARN_ENOTSUP);
        StepResult r;
        step_result_clear(&r);
        rc = o->event_begin(o->context, g, words.event_position, t, &r);
        // A step can return 0 and still carry an error in its result; either field counts as
        // failure, error before error2.
        if (rc == 0 && (r.error || r.error2)) rc = r.error ? r.error : r.error2;
        if (rc) return latch(t, rc);
        // Marked before the done test, so finish ends the event even when its begin is incomplete.
        // Unlike the wait in state 3, an incomplete begin is latched and not retried.
        t->event_held = 1;
        if (!r.done) return latch(t, ZARN_EBUSY);
        t->state = 9;
        break;
      }
      case 9: {
        int rc = o->request_transition(o->context, g, 1, 1);
        if (rc) return latch(t, rc);
        step_result_clear(&t->result);
        // The state returns to 0 but event_held stays 1, so course_transport_finish still has an
        // event to end.
        t->state = 0;
        t->error = 0;
        return 0;
      }
      default:
        return latch(t, ZARN_ENOTSUP);
    }
  }
}

int course_transport_finish(GameplayContext* g, StepResult* result) {
  if (result) step_result_clear(result);
  if (!g || !result || !g->streaming || !g->module || !g->module->host) return ZARN_EINVAL;
  if (!host_context_is_owner(g->module->host)) return ZARN_EPERM;
  CourseTransport* t = &record_of(g)->transport;
  result->error = t->error;
  if (t->event_held) {
    StepResult r;
    step_result_clear(&r);
    // Passes t as owner, the same pointer event_begin was given.
    int rc = g_ops->event_end(g_ops->context, g, t, &r);
    if (r.error && !result->error) result->error = r.error;
    if (r.error2 && !result->error2) result->error2 = r.error2;
    // The hold, state and latched error survive an unfinished end, so calling finish again resumes
    // it.
    if (!r.done) return rc ? rc : ZARN_EBUSY;
    t->event_held = 0;
  }
  step_result_clear(&t->result);
  t->state = 0;
  t->error = 0;
  result->done = 1;
  // A latched transport error is reported in result->error alone; the return value carries error2
  // from the event's end.
  return result->error2;
}
