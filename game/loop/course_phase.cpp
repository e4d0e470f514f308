/*
 * Borrows the module's script host into a CoursePhase record, walks the course entry sequence with
 * it and gives it back. The host must be held before course_phase_enter, which refuses a record
 * without one; course_phase_load borrows it if needed. entry_state keeps the progress, so a step
 * that fails is repeated by the next call. Calls to the rest of the game go through the record's
 * neighbour table, or the installed one when the record has none.
 */
#include "game/loop/course_phase.h"

#include <string.h>

#include "game/loop/course_phase_internal.h"
#include "game/loop/game_module.h"
#include "game/loop/gameplay_load.h"
#include "game/loop/race_session.h"
#include "host/common/status.h"

const CoursePhaseNeighbours* course_phase_ops(const CoursePhase* r) {
  return r->neighbours ? r->neighbours : course_phase_neighbours();
}

bool course_phase_waits(int rc) { return rc == ZARN_EAGAIN || rc == ZARN_EBUSY; }

// Each word keeps its earliest nonzero error: with *first at 5, a later 16 is dropped. The two
// words latch independently.
void course_phase_latch(int32_t* first, int32_t* second, int32_t error, int32_t error2) {
  if (error != 0 && *first == 0) *first = error;
  if (error2 != 0 && *second == 0) *second = error2;
}

// Turns an absent section into ZARN_ENODATA, so callers test one code for both a failed query and
// a missing section.
int course_phase_section(GameplayContext* ctx, CoursePhase* r, uint32_t section) {
  const CoursePhaseNeighbours* n = course_phase_ops(r);
  int32_t present = 0;
  int rc = n->has_section(n->context, ctx, section, &present);
  if (rc != 0) return rc;
  return present ? 0 : ZARN_ENODATA;
}

uint32_t course_phase_player_count(const GameplayContext* ctx) { return ctx->module->session; }

bool course_phase_special_kind(const GameplayContext* ctx) {
  return ctx->module->course_id >= 14 && ctx->module->course_id <= 16;
}

void course_phase_init(CoursePhase* r) {
  if (r == nullptr) return;
  // This also wipes the host pointer without lowering the borrow count, so a record that holds a
  // host must return it first.
  memset(static_cast<void*>(r), 0, sizeof(*r));
  r->phase_state = COURSE_PHASE_FINISHED;
  r->next_kind = COURSE_PHASE_INITIAL_KIND;
}

int course_phase_done(const CoursePhase* r, int32_t* out) {
  if (out == nullptr) return ZARN_EINVAL;
  *out = 0;
  // *out is already 0 here, so a null record still leaves the caller a defined answer.
  if (r == nullptr) return ZARN_EINVAL;
  *out = r->phase_state == COURSE_PHASE_FINISHED ? 1 : 0;
  return 0;
}

int course_phase_borrow_host(GameplayContext* ctx, CoursePhase* r) {
  if (ctx == nullptr || r == nullptr || r->host != nullptr || ctx->module == nullptr) return ZARN_EINVAL;
  if (r->release_words[0] != 0 || r->release_words[1] != 0) return ZARN_EBUSY;
  GameModule* m = ctx->module;
  const CoursePhaseNeighbours* n = course_phase_ops(r);
  // The lock spans the checks and the count change, so the host that was checked is the one that
  // gets counted.
  int rc = platform_mutex_lock(&m->mutex);
  if (rc != 0) return rc;
  CoursePhaseHostWords w{};
  if (m->pending_host != nullptr) {
    rc = ZARN_EBUSY;
  } else if (m->script_host == nullptr) {
    rc = ZARN_ENODATA;
  } else if ((rc = n->host_words(n->context, m->script_host, &w)) != 0) {
  } else if (w.ready == 0 || w.has_script_table == 0) {
    rc = ZARN_ENODATA;
  } else if (w.borrow_count == UINT32_MAX) {
    // One more borrow would wrap the count to 0, and the host would look unborrowed.
    rc = ZARN_EOVERFLOW;
  } else if ((rc = n->host_borrow_add(n->context, m->script_host, 1)) == 0) {
    // Stored only once the count has gone up, so a non-null host stands for one borrow this record
    // owes.
    r->host = m->script_host;
  }
  int unlock = platform_mutex_unlock(&m->mutex);
  return rc != 0 ? rc : unlock;
}

int course_phase_return_host(GameplayContext* ctx, CoursePhase* r) {
  if (ctx == nullptr || r == nullptr || ctx->module == nullptr || r->host == nullptr) return ZARN_EINVAL;
  GameModule* m = ctx->module;
  const CoursePhaseNeighbours* n = course_phase_ops(r);
  int rc = platform_mutex_lock(&m->mutex);
  if (rc != 0) return rc;
  CoursePhaseHostWords w{};
  if (m->script_host != r->host) {
    rc = ZARN_EINVAL;
  } else if ((rc = n->host_words(n->context, r->host, &w)) != 0) {
  } else if (w.borrow_count == 0) {
    rc = ZARN_EINVAL;
  } else if ((rc = n->host_borrow_add(n->context, r->host, -1)) == 0) {
    r->host = nullptr;
  }
  int unlock = platform_mutex_unlock(&m->mutex);
  // On a refusal the host and the progress words stay as they were, so the return can be tried
  // again.
  if (rc != 0) return rc;
  r->script_step = 0;
  r->entry_state = 0;
  // Without its host the record is taken by no hand-over.
  r->loaded = 0;
  r->entry_stage = 0;
  r->busy = 0;
  r->sub_step = 0;
  r->reset_mode = 0;
  memset(r->rider_setup, 0, sizeof(r->rider_setup));
  // The host is already given back, so an unlock failure is latched rather than returned; a caller
  // repeating the call would get ZARN_EINVAL.
  if (unlock != 0 && r->second_error == 0) r->second_error = unlock;
  return 0;
}

int course_phase_load(GameplayContext* ctx, CoursePhase* r) {
  if (ctx == nullptr || r == nullptr) return ZARN_EINVAL;
  // A record that already holds the host keeps it, so loading twice does not raise the borrow
  // count twice.
  if (r->host == nullptr) {
    int rc = course_phase_borrow_host(ctx, r);
    if (rc != 0) return rc;
  }
  r->loaded = 1;
  r->entry_stage = 0;
  r->next_kind = 0;
  return 0;
}

int course_phase_mark(CoursePhase* r, uint32_t entry_stage, uint32_t loaded) {
  if (r == nullptr || entry_stage > 3) return ZARN_EINVAL;
  r->entry_stage = entry_stage;
  r->loaded = loaded != 0 ? 1 : 0;
  return 0;
}

int course_phase_script_clear(CoursePhase* r) {
  if (r == nullptr) return ZARN_EINVAL;
  // Wipes the record's words only and makes no call to end the operation; course_phase_busy stops
  // counting it from here.
  memset(&r->script_op, 0, sizeof(r->script_op));
  return 0;
}

uint32_t course_phase_busy(const CoursePhase* r) {
  if (r == nullptr) return 0;
  return r->busy != 0 || r->release_words[0] != 0 || r->release_words[1] != 0 || r->sound_request_pending != 0 ||
                 r->event_end_pending != 0 || r->script_op.active != 0
             ? 1
             : 0;
}

namespace {

// The first-visit check of the special courses, run on the renderer's owner thread.
struct FirstVisit {
  GameplayContext* ctx;
  CoursePhase* record;
  // The check's own result, kept apart from on_owner's code, which tells only whether the call was
  // run.
  int rc;
};

void first_visit_run(void* p) {
  FirstVisit* a = static_cast<FirstVisit*>(p);
  const CoursePhaseNeighbours* n = course_phase_ops(a->record);
  CoursePhaseCareer career{};
  a->rc = n->career_selected(n->context, a->ctx, &career);
  if (a->rc != 0) return;
  // Kinds 0..2 and characters 0..9 pass; the pointer is tested here because it is read below.
  if (career.player_kind < 0 || career.player_kind > 2 || career.character < 0 || career.character >= 10 ||
      career.visited == nullptr) {
    a->rc = ZARN_ERANGE;
    return;
  }
  // Course 14 gives 0x4000. The shift stays in range because enter_state runs this check for
  // courses 14 to 16 only.
  uint32_t bit = 1u << static_cast<uint32_t>(a->ctx->module->course_id);
  // An already visited course ends with rc 0 and no sound call. The bit is only read here, not
  // set.
  if ((*career.visited & bit) != 0) return;
  AudioServices* sound = n->sound_system(n->context, a->ctx);
  a->rc = sound == nullptr ? ZARN_ENODATA : n->first_visit_set(n->context, sound);
}

int on_owner(GameplayContext* ctx, CoursePhase* r, void (*fn)(void*), void* args) {
  const CoursePhaseNeighbours* n = course_phase_ops(r);
  int status = 0;
  // Only 1 means the function ran; a refusal that leaves status at 0 becomes ZARN_EIO, so it
  // cannot pass for success.
  if (n->run_on_owner(n->context, ctx, fn, args, &status) != 1) return status != 0 ? status : ZARN_EIO;
  return 0;
}

int enter_state(GameplayContext* ctx, CoursePhase* r) {
  const CoursePhaseNeighbours* n = course_phase_ops(r);
  GameModule* m = ctx->module;
  int rc = 0;
  // Each case moves entry_state on only after its calls succeed, so a retry repeats the failed
  // step from its start.
  switch (r->entry_state) {
    case 0: {
      // Set-up progress is cleared only after a finished end sequence; otherwise the record keeps
      // it.
      if (r->end_state == COURSE_PHASE_ENDED) {
        r->end_state = 0;
        r->state_word = 0;
        r->setup_state = 0;
        r->setup_error = 0;
      }
      r->hold = 0;
      int32_t riders = 0;
      rc = n->rider_count(n->context, ctx, &riders);
      if (rc == 0) rc = n->replay_restart(n->context, ctx, riders);
      if (rc != 0) return rc;
      r->entry_state = 1;
      return 0;
    }
    case 1: {
      if (m->course_id < 0 || m->course_id > static_cast<int32_t>(COURSE_PHASE_LAST_COURSE)) return ZARN_ERANGE;
      char name[16] = {};
      uint32_t mark = 0;
      rc = n->course_table_entry(n->context, ctx, static_cast<uint32_t>(m->course_id), name, &mark);
      if (rc != 0) return rc;
      int code = 0;
      if (n->course_filter_load(n->context, ctx, r->host, name, &code) != 1) return code != 0 ? code : ZARN_EIO;
      r->entry_state = 2;
      return 0;
    }
    case 2:
      rc = course_phase_section(ctx, r, 0);
      if (rc != 0) return rc;
      r->hold = 0;
      r->two_player = static_cast<uint8_t>(course_phase_player_count(ctx));
      r->entry_two_player = r->two_player;
      r->entry_state = 3;
      return 0;
    case 3:
    case 4:
      // States 3 and 4 clear groups 0 and 1, one group per state, so a failure on the second does
      // not repeat the first.
      rc = n->group_places_clear(n->context, ctx, r->entry_state - 3);
      if (rc != 0) return rc;
      r->entry_state++;
      return 0;
    case 5: {
      uint32_t players = course_phase_player_count(ctx);
      // One or two players queue end commands, none leads to the first-visit check on special
      // courses, and any other count is refused.
      if (players == 1 || players == 2) {
        rc = n->queue_end_commands(n->context, r->host, players);
      } else if (players != 0) {
        rc = ZARN_ENOTSUP;
      } else if (course_phase_special_kind(ctx)) {
        FirstVisit check{ctx, r, 0};
        // The argument lives on this stack frame and its rc is read straight after, so the call
        // has to finish before on_owner returns.
        rc = on_owner(ctx, r, first_visit_run, &check);
        if (rc == 0) rc = check.rc;
      }
      if (rc != 0) return rc;
      // A fresh phase: its passes count from here.
      r->phase_state = 0;
      r->sub_step = 0;
      r->pass_count = 0;
      r->entry_state = COURSE_PHASE_ENTERED;
      return 0;
    }
    default:
      return 0;
  }
}

}  // namespace

int course_phase_enter(GameplayContext* ctx, CoursePhase* r) {
  if (ctx == nullptr || r == nullptr) return ZARN_EINVAL;
  GameModule* m = ctx->module;
  if (m == nullptr || m->links == nullptr || ctx->replay_manager == nullptr || ctx->session_link == nullptr ||
      ctx->course_record == nullptr || r->host == nullptr) {
    return ZARN_EINVAL;
  }
  if (m->links->services.game_data == nullptr) return ZARN_ENODATA;
  if (r->busy != 0 || r->entry_state > COURSE_PHASE_ENTERED) return ZARN_EBUSY;
  // Runs all remaining states in one call unless one fails: a record at state 2 makes four passes,
  // and one already entered does nothing and returns 0.
  while (r->entry_state < COURSE_PHASE_ENTERED) {
    int rc = enter_state(ctx, r);
    if (rc != 0) return rc;
  }
  return 0;
}

bool replay_source_pending(const GameplayContext* ctx) {
  const ReplaySource* s = ctx ? ctx->replay_source : nullptr;
  // A missing context, a missing source and a closed source all count as nothing pending.
  if (s == nullptr || s->closed) return false;
  return s->head != nullptr || s->tail == &s->inline_node.next;
}

bool course_phase_close_allowed(const GameplayContext* ctx) {
  if (ctx == nullptr || ctx->state_valid == 0 || ctx->current != 11 || ctx->previous != 4 ||
      ctx->course_phase_active != 0) {
    return false;
  }
  const CoursePhase* r = ctx->phase_record;
  // Without a record the installed table still answers the event question.
  const CoursePhaseNeighbours* n = r ? course_phase_ops(r) : course_phase_neighbours();
  if (!n->in_event(n->context, const_cast<GameplayContext*>(ctx))) return false;
  ScriptHost* held = r ? r->host : nullptr;
  // The state-one hold keeps the host with the record; without it nothing may be held.
  if (ctx->mode_flags[0] != 0) {
    // Holding some host is not enough: it must be the very one the context names, with no argument
    // pending.
    return ctx->course_phase_request == 10 && ctx->pending_arg == 0 && held != nullptr && held == ctx->script_host;
  }
  return ctx->course_phase_request == 10 && held == nullptr;
}
