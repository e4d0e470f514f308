// The module restore's step machine, its cancel and its release.
#include "replay/replay_restore.h"

#include <stdio.h>
#include <string.h>

#include "files/boot/boot_neighbours.h"
#include "files/saves/game_data_snapshot.h"
#include "game/actors/slot_job.h"
#include "game/loop/game_module.h"
#include "game/loop/gameplay_module.h"
#include "game/loop/gameplay_module_neighbours.h"
#include "game/loop/race_session.h"
#include "game/rider/contact/rider_contact.h"
#include "game/rider/record/frame_session.h"
#include "host/common/status.h"
#include "host/runtime/native_actor.h"
#include "replay/rider_state.h"
#include "replay/snapshot_stream.h"
#include "replay/state_restore.h"
#include "replay/state_snapshot.h"
#include "scene/frame/effect_groups.h"

namespace {

// Answers null when the module or its links are missing. required_present turns that null into
// services=0 and refuses the step, so the default game-data parts run with a service to work on.
GameDataService* game_data(const GameplayContext* g) {
  return g->module && g->module->links ? g->module->links->services.game_data : nullptr;
}

// Leaves done at 0 and answers 129, which the stage runners latch as a failure. A stage cannot be
// passed while its part is still this one, unlike undo_not_built, which sets done so that the
// cancel moves on.
int not_built(void*, ReplayRestoreContext*, int*) { return ZARN_ENOTSUP; }

// A rebuilt stream's last stage: the rebuild that owns it runs its phases.
int default_rebuild(void*, ReplayRestoreContext* c, int* done) {
  ReplayRebuild* r = c->stream ? static_cast<ReplayRebuild*>(c->stream->owner) : nullptr;
  // The stream's owner pointer is untyped, so it counts as a rebuild only when the stream is that
  // rebuild's own member. A stream without an owner, or owned by something else, gives 22 before
  // any phase runs.
  if (!r || &r->own != c->stream) return ZARN_EINVAL;
  int rc = replay_rebuild_run(c->gameplay, r);
  if (rc == 0) *done = 1;
  return rc;
}
// An undo whose owner is not reachable yet ends at once with 129, so the cancel still
// completes and reports it as its second error.
int undo_not_built(void*, ReplayRestoreContext*, int* done) {
  *done = 1;
  return ZARN_ENOTSUP;
}

// The skip has to leave the copy's read position at the module record, because admit hands the
// same copy straight to module_restore_preflight.
int default_services_check(void*, GameplayContext* g, SnapshotStream* copy) {
  return game_data_snapshot_skip(game_data(g), copy);
}
// Finishes in one call or fails: done follows from rc being 0, so run_once cannot see a stall
// here. The services, players and script parts below use the same form.
int default_process(void*, ReplayRestoreContext* r, int* done) {
  int rc = game_data_snapshot_module_restore(game_data(r->gameplay), r->stream);
  *done = rc == 0;
  return rc;
}
int default_services(void*, ReplayRestoreContext* r, int* done) {
  int rc = game_data_snapshot_restore(game_data(r->gameplay), r->stream);
  *done = rc == 0;
  return rc;
}
int default_module_apply(void*, ReplayRestoreContext* r, int* done) {
  return module_restore_apply_step(&r->module, r->gameplay, r->stream, done);
}
int default_players(void*, ReplayRestoreContext* r, int* done) {
  int rc = players_restore(&r->gameplay->session, r->stream);
  *done = rc == 0;
  return rc;
}
// Passes the owner's unsigned flag on as the part's done. A wait must come back as 16 or 11; a
// plain 0 with the flag still 0 is latched by run_waiting as a stall.
int default_avalanche_step(void*, ReplayRestoreContext* r, int* done) {
  uint32_t d = 0;
  int rc = avalanche_replay_restore_step(&r->avalanche, &d);
  *done = d != 0;
  return rc;
}
int default_wscript(void*, ReplayRestoreContext* r, int* done) {
  int rc = game_data_snapshot_script_restore(game_data(r->gameplay),
                                             (ScriptState*)r->gameplay->snapshot_words.script_state, r->stream);
  *done = rc == 0;
  return rc;
}
int default_module_finish(void*, ReplayRestoreContext* r, int* done) { return module_restore_finish(&r->module, done); }
// Takes the tables held in the module restore's context, so that context must stay intact after
// module_finish has run at stage 16, until the focus has been read at stage 22.
int default_focus(void*, ReplayRestoreContext* r, int* done) {
  GameplayContext* g = r->gameplay;
  return focus_record_restore_step(&r->focus, &g->session.focus, g->snapshot_words.focus_objects, r->module.tables,
                                   r->stream, done);
}
// Once the undo is done, its outcome replaces the call's code: the module's first error, or its
// second when there was no first. If that equals the restore's first error, replay_restore_cancel
// does not count it again as a second one.
int default_module_cancel(void*, ReplayRestoreContext* r, int* done) {
  ModuleRestoreResult m = {};
  int rc = module_restore_cancel(&r->module, &m);
  *done = m.done != 0;
  if (m.done) return m.first_error ? m.first_error : m.second_error;
  return rc;
}
// The cursor in the context lets a later call go on where this one stopped. The default teardown
// moves the same cursor, which is why a starting cancel sets it back to 0.
int default_slot_clear(void*, ReplayRestoreContext* r, int* done) {
  return slot_job_clear(r->gameplay->slot_job, &r->slot_clear_cursor, done);
}
// Two errors can come back, the call's own and the one in the result; the call's own wins. done is
// set apart from both, so an abort that finished with an error still lets the cancel go on.
int default_avalanche_cancel(void*, ReplayRestoreContext* r, int* done) {
  StepResult out = {};
  int rc = avalanche_replay_restore_abort(&r->avalanche, &out);
  *done = out.done != 0;
  return rc ? rc : out.error;
}
// One attempt only: done is set even when the cancel reports an error, so the undo loop records
// the error and does not come back to this part.
int default_focus_cancel(void*, ReplayRestoreContext* r, int* done) {
  *done = 1;
  return focus_record_restore_cancel(&r->focus);
}

// The gameplay keeps the effect groups and the crowd as untyped pointers. The step checks both
// before any stage runs, and the cancel checks them again for the parts it has to undo.
EffectGroups* effects_of(const ReplayRestoreContext* r) { return static_cast<EffectGroups*>(r->gameplay->effect_groups); }
Crowd2d* crowd2d_of(const ReplayRestoreContext* r) { return static_cast<Crowd2d*>(r->gameplay->crowd2d); }

// The slot job's slots cleared, the crowds' actors released and the groups destroyed; a
// part that must wait is taken again on the next call.
int default_teardown(void* context, ReplayRestoreContext* r, int* done) {
  *done = 0;
  int rc = 0;
  // teardown_part remembers how far earlier calls came, so finished parts are not repeated. If the
  // crowd's release answers 16, for example, the next call enters at part 1 and leaves the slots
  // alone.
  if (r->teardown_part == 0) {
    int cleared = 0;
    rc = slot_job_clear(r->gameplay->slot_job, &r->slot_clear_cursor, &cleared);
    if (rc != 0) return rc;
    // Not finished yet is reported as 16, which stage 1 passes on without latching a failure.
    if (!cleared) return ZARN_EBUSY;
    r->teardown_part = 1;
  }
  if (r->teardown_part == 1) {
    if ((rc = crowd2d_release_actors(crowd2d_of(r)))) return rc;
    r->teardown_part = 2;
  }
  if (r->teardown_part == 2) {
    int finished = 0;
    // Looked up in the installed table, not in kDefaultParts, so a Crowd3d owner can be installed
    // while this default teardown stays in use.
    rc = replay_restore_parts()->crowd3d_destroy(context, r, &finished);
    if (rc != 0) return rc;
    if (!finished) return ZARN_EBUSY;
    r->teardown_part = 3;
  }
  // The groups go last and have no part number of their own: teardown_part stays at 3 until the
  // destroy succeeds, so a wait here repeats this call alone.
  if ((rc = effect_groups_destroy(effects_of(r)))) return rc;
  r->teardown_part = 0;
  *done = 1;
  return 0;
}
// The Crowd2d resolves its members through the same scene object tables and handle pool
// as the course's effect groups.
int default_crowd2d_begin(void*, ReplayRestoreContext* r, int* done) {
  const EffectGroups* e = effects_of(r);
  int rc = crowd2d_restore_begin(&r->crowd2d, crowd2d_of(r), e->world_tables, e->handles, r->stream);
  *done = rc == 0;
  return rc;
}
// The second half of the Crowd2d restore. It works on the context that crowd2d_restore_begin set
// up at stage 12 and runs at stage 17, after the module's finish.
int default_crowd2d_finish(void*, ReplayRestoreContext* r, int* done) {
  uint32_t d = 0;
  int rc = crowd2d_restore_step(&r->crowd2d, &d);
  *done = d != 0;
  return rc;
}
int default_crowd2d_cancel(void*, ReplayRestoreContext* r, int* done) {
  StepResult out = {};
  int rc = crowd2d_restore_discard(&r->crowd2d, &out);
  *done = out.done != 0;
  return rc ? rc : out.error;
}
int default_crowd2d_release(void*, ReplayRestoreContext* r, int* done) {
  *done = 1;
  return crowd2d_release_actors(crowd2d_of(r));
}
// Only takes the groups' data from the stream at stage 14. effect_groups_snapshot_resolve
// completes them at stage 19, without a stream, once the module and both crowds are finished.
int default_effects_read(void*, ReplayRestoreContext* r, int* done) {
  int rc = effect_groups_snapshot_read(effects_of(r), r->stream);
  *done = rc == 0;
  return rc;
}
int default_effects_finish(void*, ReplayRestoreContext* r, int* done) {
  int rc = effect_groups_snapshot_resolve(effects_of(r));
  *done = rc == 0;
  return rc;
}
int default_effects_cancel(void*, ReplayRestoreContext* r, int* done) {
  StepResult out = {};
  int rc = effect_groups_discard(effects_of(r), &out);
  *done = out.done != 0;
  return rc ? rc : out.error;
}

// Filled by position, so the order must match the members of ReplayRestoreParts exactly. Nearly
// all entries share one function type: a swapped or misplaced pair would still compile and run the
// wrong part at a stage. The leading null is the context handed to each part.
const ReplayRestoreParts kDefaultParts = {
    nullptr,
    default_services_check,
    not_built,  // riders_detach
    default_teardown,
    not_built,  // crowd3d_destroy
    not_built,  // quiesce
    not_built,  // quiesce_cancel
    not_built,  // silence
    default_process,
    default_services,
    default_module_apply,
    default_players,
    not_built,  // avalanche_begin
    default_avalanche_step,
    default_wscript,
    default_crowd2d_begin,
    not_built,  // crowd3d_read
    default_effects_read,
    not_built,  // bucket1_begin
    default_module_finish,
    default_crowd2d_finish,
    not_built,  // crowd3d_finish
    default_effects_finish,
    not_built,  // bucket1_step
    not_built,  // bucket8
    default_focus,
    not_built,  // views
    default_rebuild,
    default_module_cancel,
    default_slot_clear,
    default_avalanche_cancel,
    default_crowd2d_cancel,
    default_crowd2d_release,
    undo_not_built,  // crowd3d_cancel
    default_effects_cancel,
    default_focus_cancel,
    undo_not_built,  // views_cancel
    undo_not_built,  // focus_set_clear
    undo_not_built,  // inventory_cancel
};
// Read afresh on every step and cancel, so a table installed between two calls also takes over a
// restore already under way. The table is not copied and must live as long as it is installed.
const ReplayRestoreParts* g_parts = &kDefaultParts;
// Linked through next_active inside the callers' own contexts, with no memory taken. A context
// must therefore stay at its address from admission until its release.
ReplayRestoreContext* g_active = nullptr;  // engine thread only

void active_remove(ReplayRestoreContext* c) {
  // Walks the links rather than the contexts, so removing the head needs no case of its own. A
  // context that is not in the list changes nothing.
  for (ReplayRestoreContext** at = &g_active; *at; at = &(*at)->next_active) {
    if (*at == c) {
      *at = c->next_active;
      c->next_active = nullptr;
      return;
    }
  }
}

const ReplayRestoreContext* active_for(const GameplayContext* g) {
  for (const ReplayRestoreContext* c = g_active; c; c = c->next_active)
    if (c->gameplay == g) return c;
  return nullptr;
}

// Adapts the query to the module's callback form. A null module becomes a null gameplay, which
// answers 0 with both words 0.
int module_restore_query(void*, GameplayModule* m, int32_t* playing, int32_t* damaged) {
  return replay_restore_active(m ? &m->context : nullptr, playing, damaged);
}

// Both are needed: a token attached to the gameplay and the mark that it is held. The release and
// the cancel refuse to go on without them.
bool token_held(const GameplayContext* g) { return g->replay_token && g->replay_token_held; }

// A prepared simulation step, the registry's replay mode or a packet binding.
bool step_bound(const GameplayContext* g) {
  // One of the five is enough. The step asks this on every call, before it looks at the stage, so
  // a restore under way answers 16 and keeps its place without latching a failure.
  const GameplaySnapshotWords& w = g->snapshot_words;
  return w.state_stream || g->session.physics.record || w.registry_rate || w.session_packet || w.world_packet;
}

// Every condition is worked out before the verdict, so one printed line names all the absent
// parts. Some depend on others: with a course but no world holder it prints world=0 render=0
// registry=1.
bool required_present(const GameplayContext* g, bool print) {
  const GameModule* m = g->module;
  const bool links = m && m->links;
  const bool services = links && game_data(g);
  const bool owner = links && m->host;
  const bool world = g->world_holder_link != nullptr;
  const bool render = world && g->course;
  // Being set is not enough: the link must point at this gameplay's own session, the one the
  // players part restores into.
  const bool players = g->session_link == &g->session;
  const bool registry = g->course != nullptr;
  const bool script = g->snapshot_words.script_state != nullptr;
  const bool focus = g->snapshot_words.focus_objects != nullptr;
  const bool all = m && links && services && owner && world && render && players && registry && script &&
                   g->crowd2d && g->crowd3d && g->effect_groups && focus && g->slot_job;
  if (!all && print)
    fprintf(stderr,
            "REPLAY_RESTORE_ADMISSION_FAILURE process=%u frontend=%u services=%u renderer_owner=%u world=%u "
            "render=%u players=%u registry=%u script=%u crowd2d=%u crowd3d=%u effects=%u focus=%u surface=%u\n",
            m ? 1u : 0u, links ? 1u : 0u, services ? 1u : 0u, owner ? 1u : 0u, world ? 1u : 0u, render ? 1u : 0u,
            players ? 1u : 0u, registry ? 1u : 0u, script ? 1u : 0u, g->crowd2d ? 1u : 0u, g->crowd3d ? 1u : 0u,
            g->effect_groups ? 1u : 0u, focus ? 1u : 0u, g->slot_job ? 1u : 0u);
  return all;
}

// What must be at rest before a restore may begin.
bool gameplay_unsettled(const GameplayContext* g) {
  // Asked at admission only, so it does not hold up the later stages. The word restore[1], left by
  // a cancelled restore, is not looked at here; admit deals with it.
  const GameplaySnapshotWords& w = g->snapshot_words;
  if (w.restore[0] || w.deferred[0] || w.deferred[1]) return true;
  if (race_session_is_busy(const_cast<RaceSession*>(&g->session)) || g->session.busy_words[0] || g->session.busy_words[1] ||
      g->session.busy_words[2])
    return true;
  if (g->session.focus.busy || (w.focus_objects && w.focus_objects->busy)) return true;
  if (g->slot_job && g->slot_job->restoring) return true;
  // The scene's records mid-restore (the Crowd3d has no owner in this build).
  const Crowd2d* crowd = static_cast<const Crowd2d*>(g->crowd2d);
  if ((crowd && crowd->busy) || effect_groups_busy(static_cast<const EffectGroups*>(g->effect_groups))) return true;
  // Rider slots may be empty and are skipped. One pending contact on any rider is enough to put
  // the restore off.
  for (Rider* r : g->session.riders)
    if (r && rider_contact_pending(rider_contact_list(r))) return true;
  return false;
}

int restore_fail(ReplayRestoreContext* c, int rc) {
  // The first failure wins: later calls get the latched code back, print nothing and leave
  // first_error alone.
  if (c->latched) return c->latched;
  // latched 0 means no failure, so a failure reported with code 0 must take a nonzero one or the
  // restore would run on.
  if (!rc) rc = ZARN_EIO;
  const int32_t timing = c->stream ? c->stream->content : -1;
  const int32_t tick = c->stream ? c->stream->tick : -1;
  const uint32_t player_tick = c->gameplay ? c->gameplay->session.tick : 0;
  fprintf(stderr, "REPLAY_RESTORE_FAILURE stage=%u error=%d timing=%d tick=%d player_tick=%u\n", c->stage, rc, timing,
          tick, player_tick);
  if (!c->first_error) c->first_error = rc;
  c->latched = rc;
  return rc;
}

// A part that must finish in this call: an error or a stall fails the restore.
int run_once(ReplayRestoreContext* c, ReplayRestorePart part) {
  int done = 0;
  int rc = part(g_parts->context, c, &done);
  // A wait code gets no special treatment here: 16 from such a part is latched as the restore's
  // failure. A part that may need several calls has to be run through run_waiting.
  if (rc != 0) return restore_fail(c, rc);
  if (!done) return restore_fail(c, ZARN_EIO);
  return 0;
}

// A part with a context of its own: that context's latched error rather than the step's.
int run_latched(ReplayRestoreContext* c, ReplayRestorePart part, const int32_t* latched) {
  int done = 0;
  int rc = part(g_parts->context, c, &done);
  // The latched word is read after the part ran. If the step answers 22 while the part's own
  // context has latched 5, the restore fails with 5; with nothing latched it fails with 22.
  if (rc != 0) return restore_fail(c, *latched ? *latched : rc);
  if (!done) return restore_fail(c, ZARN_EIO);
  return 0;
}

// A part that may wait: 16 or 11 without a latched failure sets the retry flag.
int run_waiting(ReplayRestoreContext* c, ReplayRestorePart part) {
  int done = 0;
  int rc = part(g_parts->context, c, &done);
  if (rc == ZARN_EBUSY || rc == ZARN_EAGAIN) {
    // Nothing is latched and the stage stays as it is, so the next step runs the same part again.
    // The flag makes replay_restore_waiting answer true until then.
    c->retry = 1;
    return rc;
  }
  if (rc != 0) return restore_fail(c, rc);
  if (!done) return restore_fail(c, ZARN_EIO);
  return 0;
}

// All refusals come before the context is claimed: stage stays 0 and the stream's borrow count is
// untouched, so the caller may simply try again. Success leaves a token in use, one borrow on the
// stream and stage 1.
int admit(ReplayRestoreContext* c, GameplayContext* g, SnapshotStream* s, ReplayPlaybackToken* token) {
  if (token) {
    // A token from the caller must be the one attached to this gameplay, not yet in use, with the
    // replay playing. Without one, the gameplay must have no token at all, since the restore opens
    // its own below.
    if (g->replay_token != token || token->gameplay != g || token->uses || !replay_is_playing(g)) return ZARN_EBUSY;
  } else if (g->replay_token || g->replay_token_held) {
    return ZARN_EBUSY;
  }
  if (gameplay_unsettled(g)) return ZARN_EBUSY;
  // The count is raised further down; at its maximum it would wrap to 0 and the stream would look
  // unborrowed.
  if (s->borrows == UINT32_MAX) return ZARN_EOVERFLOW;
  if (token && token->session && token->stream != s) return ZARN_EBUSY;
  // A replay session restores its own module snapshots; a rebuilt, saved-point or undo
  // stream is read only under the state restore job that owns it.
  const bool session_snapshot = token && token->session && s->content == SNAPSHOT_CONTENT_MODULE;
  // A capture passes with or without a token. Module content passes under a session token; in all
  // other cases a token is needed and the state restore job must accept the stream.
  if (s->content != SNAPSHOT_CONTENT_CAPTURE && !session_snapshot &&
      (!token || state_restore_accepts_stream(g, s) != 1))
    return ZARN_ENOTSUP;

  // A restore under the gameplay's own token may repair a gameplay a cancelled restore
  // left behind: only it lifts the cancelled word, and only for as long as it stands.
  uint32_t* cancelled = &g->snapshot_words.restore[1];
  // The old value is kept because every refusal from here on has to put it back.
  const uint32_t was_cancelled = *cancelled;
  if (token && was_cancelled) *cancelled = 0;
  // The copy shares the bytes but has its own read position, so the preflight can read ahead while
  // the real stream stays where it was.
  SnapshotStream copy = *s;
  copy.read_pos = copy.data;
  const char* phase = "services";
  int rc = g_parts->services_check(g_parts->context, g, &copy);
  if (rc == 0) {
    phase = "module";
    rc = module_restore_preflight(g, &copy);
  }
  if (rc != 0) {
    *cancelled = was_cancelled;
    // A wait is left unprinted because the caller will try again. Any other refusal is printed
    // once per context: preflight_reported stays set over repeated attempts until the context is
    // zeroed.
    if (rc != ZARN_EBUSY && rc != ZARN_EAGAIN && !c->preflight_reported) {
      fprintf(stderr, "REPLAY_RESTORE_PREFLIGHT_FAILURE phase=%s error=%d cursor=%zu bytes=%u\n", phase, rc,
              (size_t)(copy.read_pos - copy.data), s->used);
      c->preflight_reported = 1;
    }
    return rc;
  }
  if (!token) {
    rc = replay_playback_token_open(&c->own_token, g, c);
    if (rc != 0) {
      *cancelled = was_cancelled;
      return rc;
    }
    // Lets a cancel that comes through the token reach this context. If it cannot be set, the
    // token is closed again, so the gameplay is not left holding a token for a restore that never
    // began.
    rc = replay_playback_token_set_cancel(&c->own_token, replay_restore_cancel_callback, c);
    if (rc != 0) {
      replay_playback_token_close(&c->own_token);
      *cancelled = was_cancelled;
      return rc;
    }
    token = &c->own_token;
  }
  c->token = token;
  // The word is lifted only for a token the caller passed in, so a restore on its own token has
  // nothing to put back. The cancel reads this to mark the gameplay as cancelled again.
  c->lifted_cancelled = token != &c->own_token && was_cancelled;
  // Goes from 0 to 1 for a caller's token. replay_restore_release insists on exactly 1, so nobody
  // else may use the token while the restore runs.
  token->uses++;
  s->borrows++;
  c->stream_borrowed = 1;
  c->stage = 1;
  return 0;
}

int run_stages(ReplayRestoreContext* c, int* done) {
  GameplayContext* g = c->gameplay;
  const ReplayRestoreParts* p = g_parts;
  int rc = 0;
  // Runs on through as many stages as will finish in one call. The stage number moves only after
  // its part succeeded, so a later call repeats just the part that had to wait. The numbers go
  // from 2 to 4; a 3 would end in the default case as 22.
  for (;;) {
    switch (c->stage) {
      case 1: {
        // Stage 1 can be entered many times while the teardown waits, but the riders are detached
        // once.
        if (!c->stage1_done) {
          if (g->session.rider_count < 0 || (uint32_t)g->session.rider_count > RACE_MAX_RIDERS) return restore_fail(c, ZARN_ERANGE);
          if ((rc = run_once(c, p->riders_detach))) return rc;
          c->stage1_done = 1;
        }
        int finished = 0;
        rc = p->teardown(p->context, c, &finished);
        if (rc == ZARN_EBUSY || rc == ZARN_EAGAIN) return rc;
        if (rc) return restore_fail(c, rc);
        // Unlike in run_once, 0 without finishing counts here as a wait, since the teardown may
        // take several calls.
        if (!finished) return ZARN_EBUSY;
        c->stage = 2;
        break;
      }
      case 2: {
        // Set before the call, so that a cancel arriving during a wait or after a failure knows
        // the registry was already asked to settle.
        c->quiesce_in_flight = 1;
        int finished = 0;
        rc = p->quiesce(p->context, c, &finished);
        if (rc == ZARN_EBUSY || rc == ZARN_EAGAIN) {
          c->retry = 1;
          return rc;
        }
        if (rc) return restore_fail(c, rc);
        if (!finished) return restore_fail(c, ZARN_EIO);
        c->quiesce_in_flight = 0;
        // Takes over from quiesce_in_flight. Either flag keeps quiesce_owed true, so the cancel
        // runs the quiesce once more as its last part.
        c->registry_drained = 1;
        c->stage = 4;
        break;
      }
      case 4:
        if ((rc = run_once(c, p->silence))) return rc;
        // Each part from here reads on from where the one before stopped, so the stream has to
        // start at its first byte and the order of the stages must follow the order of the data.
        c->stream->read_pos = c->stream->data;
        c->stage = 5;
        break;
      case 5: if ((rc = run_once(c, p->process))) return rc; c->stage = 6; break;
      case 6: if ((rc = run_once(c, p->services))) return rc; c->stage = 7; break;
      case 7: if ((rc = run_latched(c, p->module_apply, &c->module.latched))) return rc; c->stage = 8; break;
      case 8: if ((rc = run_once(c, p->players))) return rc; c->stage = 9; break;
      case 9:
        // Marked before the part runs: if the begin fails halfway, the cancel still undoes it. The
        // crowds, effects, inventory, focus and views are marked the same way.
        c->avalanche_started = 1;
        if ((rc = run_once(c, p->avalanche_begin))) return rc;
        c->stage = 10;
        break;
      case 10: if ((rc = run_waiting(c, p->avalanche_step))) return rc; c->stage = 11; break;
      case 11: if ((rc = run_once(c, p->wscript))) return rc; c->stage = 12; break;
      case 12:
        c->crowd2d_touched = 1;
        if ((rc = run_once(c, p->crowd2d_begin))) return rc;
        c->stage = 13;
        break;
      case 13:
        c->crowd3d_touched = 1;
        if ((rc = run_once(c, p->crowd3d_read))) return rc;
        c->stage = 14;
        break;
      case 14:
        c->effects_touched = 1;
        if ((rc = run_once(c, p->effects_read))) return rc;
        c->stage = 15;
        break;
      case 15:
        c->inventory_started = 1;
        if ((rc = run_once(c, p->bucket1_begin))) return rc;
        c->stage = 16;
        break;
      // Stages 16 to 20 finish what 7, 12, 13, 14 and 15 began, in that order: module, Crowd2d,
      // Crowd3d, effects, bucket 1.
      case 16: if ((rc = run_latched(c, p->module_finish, &c->module.latched))) return rc; c->stage = 17; break;
      case 17: if ((rc = run_once(c, p->crowd2d_finish))) return rc; c->stage = 18; break;
      case 18: if ((rc = run_once(c, p->crowd3d_finish))) return rc; c->stage = 19; break;
      case 19: if ((rc = run_once(c, p->effects_finish))) return rc; c->stage = 20; break;
      case 20: if ((rc = run_waiting(c, p->bucket1_step))) return rc; c->stage = 21; break;
      case 21: if ((rc = run_once(c, p->bucket8))) return rc; c->stage = 22; break;
      case 22:
        c->focus_started = 1;
        if ((rc = run_latched(c, p->focus, &c->focus.latched))) return rc;
        c->stage = 23;
        break;
      case 23:
        c->views_started = 1;
        if ((rc = run_once(c, p->views))) return rc;
        c->stage = 24;
        break;
      case 24:
        // Other contents have no owning rebuild and pass straight on to the release.
        if (c->stream->content == SNAPSHOT_CONTENT_REBUILT && (rc = run_once(c, p->rebuild))) return rc;
        c->stage = 25;
        break;
      case 25:
        // Success zeroes the context, so nothing after it may read c; the pending mark is cleared
        // through g. A failed release leaves the context filled, which restore_fail needs for its
        // record.
        rc = replay_restore_release(c);
        if (rc) return restore_fail(c, rc);
        g->replay_restore_pending = 0;
        *done = 1;
        return 0;
      default: return restore_fail(c, ZARN_EINVAL);
    }
  }
}

// The undo parts in the cancel's order, each run only when its part was started.
struct UndoStep {
  // A member pointer rather than a function, so the cancel calls whatever the installed table
  // holds at that moment.
  ReplayRestorePart ReplayRestoreParts::*part;
  bool (*started)(const ReplayRestoreContext* c);
};

// Needs no flag in the restore's context: the module restore's own state says whether there is
// anything to undo.
bool module_started(const ReplayRestoreContext* c) { return c->module.state != 0; }
bool avalanche_started(const ReplayRestoreContext* c) { return c->avalanche_started != 0; }
bool crowd2d_touched(const ReplayRestoreContext* c) { return c->crowd2d_touched != 0; }
bool crowd3d_touched(const ReplayRestoreContext* c) { return c->crowd3d_touched != 0; }
bool effects_touched(const ReplayRestoreContext* c) { return c->effects_touched != 0; }
bool focus_started(const ReplayRestoreContext* c) { return c->focus_started != 0; }
bool views_started(const ReplayRestoreContext* c) { return c->views_started != 0; }
bool registry_drained(const ReplayRestoreContext* c) { return c->registry_drained != 0; }
bool inventory_started(const ReplayRestoreContext* c) { return c->inventory_started != 0; }
// True for a registry that settled and for one still settling when the cancel came.
bool quiesce_owed(const ReplayRestoreContext* c) { return c->registry_drained || c->quiesce_in_flight; }
// stage1_done is set before the teardown touches its first slot, so a teardown that stopped
// halfway is covered too.
bool slot_cleared(const ReplayRestoreContext* c) { return c->stage1_done != 0; }

// The order is part of the behaviour, and the context's undo field is an index into this table
// that lasts between calls. The Crowd2d has two rows under one condition: its restore is discarded
// first, then its actors are released.
const UndoStep kUndo[] = {
    {&ReplayRestoreParts::module_cancel, module_started},
    {&ReplayRestoreParts::slot_clear, slot_cleared},
    {&ReplayRestoreParts::avalanche_cancel, avalanche_started},
    {&ReplayRestoreParts::crowd2d_cancel, crowd2d_touched},
    {&ReplayRestoreParts::crowd2d_release, crowd2d_touched},
    {&ReplayRestoreParts::crowd3d_cancel, crowd3d_touched},
    {&ReplayRestoreParts::effects_cancel, effects_touched},
    {&ReplayRestoreParts::focus_cancel, focus_started},
    {&ReplayRestoreParts::views_cancel, views_started},
    {&ReplayRestoreParts::focus_set_clear, registry_drained},
    {&ReplayRestoreParts::inventory_cancel, inventory_started},
    {&ReplayRestoreParts::quiesce, quiesce_owed},
};
constexpr uint32_t kUndoCount = sizeof kUndo / sizeof kUndo[0];

}  // namespace

const ReplayRestoreParts* replay_restore_parts_default(void) { return &kDefaultParts; }

// Hands back the table it replaces, so a caller can reinstall that one afterwards.
const ReplayRestoreParts* replay_restore_parts_install(const ReplayRestoreParts* table) {
  const ReplayRestoreParts* before = g_parts;
  g_parts = table ? table : &kDefaultParts;
  return before;
}

const ReplayRestoreParts* replay_restore_parts(void) { return g_parts; }

int replay_restore_step(ReplayRestoreContext* c, GameplayContext* g, void* playback, void* rider_restore,
                        void* course_record, ReplayPlaybackToken* token, int* done) {
  if (!c || !g || !playback || !rider_restore || !course_record || !done || !g->initialised) return ZARN_EINVAL;
  *done = 0;
  if (token && token->kind == REPLAY_TOKEN_REBUILD) return ZARN_ENOTSUP;
  if (step_bound(g)) return ZARN_EBUSY;
  if (!g->source_parent || !g->source_actor) {
    fprintf(stderr, "REPLAY_RESTORE_ADMISSION_FAILURE provider=source_actor parent=%u actor=%u\n",
            g->source_parent ? 1u : 0u, g->source_actor ? 1u : 0u);
    return ZARN_ENODATA;
  }
  // Asked before the context is read or changed, so a call from the wrong thread gets 1 and leaves
  // the restore as it was.
  if (!native_actor_is_owner(g->source_actor)) return ZARN_EPERM;
  SnapshotStream* s = static_cast<SnapshotStream*>(playback);
  if (c->stage != 0) {
    // A restore that opened its own token is resumed with a null token, which here stands for that
    // own token. All other arguments must be those of the first call, or the answer is 16 and
    // nothing moves.
    const ReplayPlaybackToken* expected = token ? token : &c->own_token;
    if (c->gameplay != g || c->playback != playback || c->rider_restore != rider_restore ||
        c->course_record != course_record || c->token != expected || !replay_is_playing(g))
      return ZARN_EBUSY;
  }
  // Once the undo has begun the stages must not go on, even if the cancel itself is still waiting.
  // A latched failure likewise repeats its code without running a part.
  if (c->cancel_started) return ZARN_EBUSY;
  if (c->latched) return c->latched;
  c->retry = 0;
  if (c->stage == 0 && (s->format != SNAPSHOT_FORMAT_CURRENT || s->content == SNAPSHOT_CONTENT_STATE))
    return ZARN_ENOTSUP;
  // Asked again on every call, because a part can go away between frames. At stage 0 nothing has
  // been touched and 120 is a plain refusal; later the live state is already partly torn down, so
  // the loss is latched and needs a cancel.
  if (!required_present(g, true)) {
    if (c->stage == 0) return ZARN_ENODATA;
    restore_fail(c, REPLAY_RESTORE_LOST);
    return REPLAY_RESTORE_LOST;
  }
  if (c->stage == 0) {
    // The context's own fields are filled after admit succeeds, so a refused call leaves no stale
    // gameplay or stream in it. The stages then start within this same call.
    int rc = admit(c, g, s, token);
    if (rc != 0) return rc;
    c->gameplay = g;
    c->playback = playback;
    c->stream = s;
    c->rider_restore = rider_restore;
    c->course_record = course_record;
    c->next_active = g_active;
    g_active = c;
  }
  return run_stages(c, done);
}

bool replay_restore_waiting(const ReplayRestoreContext* c) {
  return c && c->stage != 0 && c->retry && !c->latched && !c->cancel_started;
}

int replay_restore_release(ReplayRestoreContext* c) {
  if (!c || !c->token || !c->gameplay) return ZARN_EINVAL;
  ReplayPlaybackToken* t = c->token;
  GameplayContext* g = c->gameplay;
  // Everything is checked before anything is given back, so a refused release leaves the token,
  // the stream and the context unchanged.
  if (t->uses != 1 || g->replay_token != t || !token_held(g) || !replay_is_playing(g)) return ZARN_EINVAL;
  if (c->stream_borrowed && (!c->stream || !c->stream->borrows)) return ZARN_EINVAL;
  // Given back before the own token is closed and taken again on each failing path, so the release
  // can be repeated. A caller's token loses just this use and stays open.
  t->uses--;
  if (t == &c->own_token) {
    if (t->session || t->stream) {
      t->uses++;
      return ZARN_EBUSY;
    }
    int rc = replay_playback_token_close(t);
    if (rc != 0) {
      t->uses++;
      return rc;
    }
  }
  if (c->stream_borrowed) c->stream->borrows--;
  active_remove(c);
  // Comes last, because the stream and the list link are still needed above. It also sets stage to
  // 0, which makes the context ready for a new restore.
  memset((void*)c, 0, sizeof *c);
  return 0;
}

int replay_restore_cancel(ReplayRestoreContext* c, StepResult* result) {
  if (result) *result = StepResult{};
  if (!c || !result || c->stage == 0 || !c->gameplay || !c->token) return ZARN_EINVAL;
  GameplayContext* g = c->gameplay;
  if (g->replay_token != c->token || !token_held(g) || !replay_is_playing(g)) return ZARN_EBUSY;
  // Stops a cancel that is called again from inside one of its own undo parts, for instance
  // through the token's callback. The flag is lowered whenever the cancel returns to wait.
  if (c->cancelling) return ZARN_EBUSY;
  // An undo part would work on objects that are gone. The check covers just what this restore
  // touched and comes before any change, so the context keeps its state.
  if (!g->course || (c->registry_drained && !g->snapshot_words.focus_objects) ||
      (c->crowd2d_touched && !g->crowd2d) || (c->crowd3d_touched && !g->crowd3d) ||
      (c->effects_touched && !g->effect_groups))
    return REPLAY_RESTORE_LOST;
  c->cancelling = 1;
  if (!c->cancel_started) {
    if (!c->first_error && c->latched) c->first_error = c->latched;
    // A quiesce that was still settling is called off first, once, in the call that starts the
    // cancel. Its error is kept as the second one and does not stop the undo.
    if (c->stage == 2 && c->quiesce_in_flight && !c->registry_drained) {
      int ignored = 0;
      int rc = g_parts->quiesce_cancel(g_parts->context, c, &ignored);
      if (rc && !c->second_error) c->second_error = rc;
    }
    c->cancel_started = 1;
    // The teardown may have left the cursor part way or at its end; from there the undo would pass
    // over slots filled since.
    c->slot_clear_cursor = 0;
  }
  // The index lives in the context, so a resumed cancel starts at the part that was not finished
  // and does not repeat the ones before it.
  for (; c->undo < kUndoCount; ++c->undo) {
    const UndoStep& u = kUndo[c->undo];
    if (!u.started(c)) continue;
    int finished = 0;
    int rc = (g_parts->*u.part)(g_parts->context, c, &finished);
    if (!finished) {
      // Busy: the same part again on the next call.
      c->cancelling = 0;
      if (rc == ZARN_EBUSY || rc == ZARN_EAGAIN) return rc;
      // A part that is neither finished nor waiting keeps its place as well: the error is
      // remembered and returned, and the next call tries the same part again.
      if (rc && !c->second_error) c->second_error = rc;
      return rc ? rc : ZARN_EBUSY;
    }
    // A finished part's error does not stop the undo. With first error 5, a Crowd3d undo that ends
    // with 129 makes 129 the second error and the remaining parts still run; one ending with 5
    // adds nothing.
    if (rc && rc != c->first_error && !c->second_error) c->second_error = rc;
  }
  g->replay_restore_pending = 1;
  // A repair that failed leaves the gameplay as cancelled as it found it.
  if (c->lifted_cancelled) g->snapshot_words.restore[1] = 1;
  // Copied out because the release zeroes the context that holds them. If the release fails, the
  // undo index is already at the end, so the next cancel goes directly to the release.
  const int32_t first = c->first_error, second = c->second_error;
  c->cancelling = 0;
  int rc = replay_restore_release(c);
  if (rc != 0) return rc;
  result->done = 1;
  result->error = first;
  result->error2 = second;
  // The return value tells how the undo went, not why the restore failed: 0 can stand beside a
  // nonzero error in the result.
  return second;
}

int replay_restore_cancel_callback(void* context, StepResult* result) {
  return replay_restore_cancel(static_cast<ReplayRestoreContext*>(context), result);
}

int replay_restore_active(const GameplayContext* g, int32_t* playing, int32_t* damaged) {
  if (playing) *playing = 0;
  if (damaged) *damaged = 0;
  // Both words are already 0 here, so a null gameplay or one without a restore needs no further
  // writes.
  const ReplayRestoreContext* c = g ? active_for(g) : nullptr;
  if (!c) return 0;
  if (playing) *playing = replay_is_playing(g) ? 1 : 0;
  if (damaged) *damaged = c->latched ? 1 : 0;
  return 1;
}

// Does not block, despite its name: it looks once and answers, and the caller asks again later. A
// failed restore still counts as running until its cancel has released it.
int replay_restore_wait(const GameplayContext* g, int32_t* done) {
  if (done) *done = 0;
  if (!g || !done) return ZARN_EINVAL;
  *done = active_for(g) ? 0 : 1;
  return 0;
}

void replay_restore_fill_module(GameplayModuleNeighbours* t) {
  if (t) t->replay_restore = module_restore_query;
}
