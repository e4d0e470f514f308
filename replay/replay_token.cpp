/*
 * Grants playback exclusive use of a gameplay's source actor and admits replay operations to it.
 * Opening a token starts an exclusive region on the actor and links token and gameplay to each
 * other; a cancel handler can then be set, and cancelling or calling through the token runs work
 * on the actor under the token's identity until closing undoes both. Admission works beside this:
 * it pushes an actor frame for one operation and pops it at the end, and both sides read the same
 * gameplay fields to refuse conflicting work.
 */
#include "replay/replay_token.h"

#include <stdio.h>
#include <string.h>

#include "game/loop/gameplay_module.h"
#include "game/loop/gameplay_module_neighbours.h"
#include "game/loop/gameplay_neighbours.h"
#include "game/loop/race_session.h"
#include "host/common/status.h"

namespace {

// Field by field: the record's padding is whatever its maker left there.
bool all_zero(const ReplayPlaybackToken* t) {
  return !t->gameplay && !t->actor && !t->owner && !t->cancel && !t->cancel_context && !t->session && !t->stream &&
         !t->uses && !t->cancelling && !t->kind;
}

bool gameplay_ready(const GameplayContext* g) { return g->initialised != 0; }

bool handoff_busy(const GameplayContext* g) { return g->source_handoff_busy[0] != 0 || g->source_handoff_busy[1] != 0; }

bool operation_words(const GameplayContext* g) {
  return g->replay_operation[0] != 0 || g->replay_operation[1] != 0 || g->replay_operation[2] != 0 ||
         g->replay_operation_shared != 0;
}

bool session_busy(const RaceSession* s) { return s->busy_words[0] || s->busy_words[1] || s->busy_words[2]; }

// The link must hold from both sides: a zeroed token fails on its null gameplay, and a token that
// another has replaced fails on the address.
bool is_current(const ReplayPlaybackToken* t) {
  return t->gameplay && t->gameplay->replay_token == t && t->gameplay->replay_token_held != 0;
}

// The rebuild form's preconditions: a replay plays on a live world that the simulation
// steps at 90 through the gameplay's own packet record, and nothing is in flight.
int rebuild_check(const GameplayContext* g) {
  const RaceSession* s = &g->session;
  if (!s->staging.replay || !s->staging.playback || !s->initialised || !g->course) return ZARN_EBUSY;
  if (!g->replay_admitted || !g->sim.active) return ZARN_EBUSY;
  if (g->transition_busy || g->sim.pending_transition || g->sim.release_pending || g->sim.start_requested) {
    return ZARN_EBUSY;
  }
  if (g->replay_restore_pending || session_busy(s)) return ZARN_EBUSY;
  // A stale binding means the playback has moved on.
  if (s->staging.owner != &g->sim || g->sim.rate != 90) return ZARN_NOT_NOW;
  return 0;
}

// While demo playback links the gameplay, only its replay control in its linked state may
// take it over.
int demo_check(const GameplayContext* g, const void* owner) {
  // With no demo link there is nothing to protect. With one, owner must be that link's address; if
  // both links are set they must also be equal.
  if (!g->demo_link[0] && !g->demo_link[1]) return 0;
  const void* link = g->demo_link[0] ? g->demo_link[0] : g->demo_link[1];
  if (owner != link || !g->demo_linked) return ZARN_EBUSY;
  if (g->demo_link[1] && g->demo_link[0] && g->demo_link[1] != g->demo_link[0]) return ZARN_EBUSY;
  return 0;
}

// Where the exclusive region begins: below an admitted node's frame, at the gameplay's
// current call frame, or at the actor's head frame.
int exclusive_begin(GameplayContext* g, NativeActor* actor, const void* identity) {
  // A rebuild takes this branch, since rebuild_check has already required an admitted node.
  if (g->replay_admitted) {
    const NativeActorFrame* node = &g->replay_admitted_frame;
    if (!native_actor_frame_is_top(actor, node)) return ZARN_EBUSY;
    // The region starts at the frame after the node's own, or at the node itself when it is the
    // last one.
    NativeActorFrame* at = node->next ? node->next : const_cast<NativeActorFrame*>(node);
    return native_actor_exclusive_begin(actor, identity, at);
  }
  if (g->source_frame) {
    if (!native_actor_frame_is_top(actor, g->source_frame)) return ZARN_EBUSY;
    return native_actor_exclusive_begin(actor, identity, g->source_frame);
  }
  // With neither a node nor a call frame to start from, an operation word that is set refuses the
  // token.
  if (operation_words(g)) return ZARN_EBUSY;
  return native_actor_exclusive_begin_top(actor, identity);
}

int token_open(ReplayPlaybackToken* t, GameplayContext* g, void* owner, int32_t kind) {
  // The token must be all zero, so opening one that is already open is refused before its links
  // can be overwritten.
  if (!t || !g || !owner || !all_zero(t) || !gameplay_ready(g)) return ZARN_EINVAL;
  const RaceSession* s = &g->session;
  if (s->staging.prepared_world) return ZARN_EBUSY;
  if (kind == REPLAY_TOKEN_REBUILD) {
    if (int rc = rebuild_check(g)) return rc;
  } else if (s->staging.input) {
    return ZARN_EBUSY;  // bound to a simulation packet
  }
  if (g->replay_token || g->replay_token_held) return ZARN_EBUSY;
  if (int rc = demo_check(g, owner)) return rc;
  if (!g->source_parent || !g->source_actor) {
    // Each value is 1 when the pointer is present: parent=1 actor=0 means that the actor was the
    // one lacking.
    fprintf(stderr, "REPLAY_RESTORE_ADMISSION_FAILURE provider=source_actor parent=%u actor=%u\n",
            g->source_parent ? 1u : 0u, g->source_actor ? 1u : 0u);
    return ZARN_ENODATA;
  }
  NativeActor* actor = g->source_actor;
  if (!native_actor_is_owner(actor)) return ZARN_EPERM;
  if (handoff_busy(g)) return ZARN_EBUSY;
  // The last step that can fail. Nothing has been written to the token or gameplay yet, so a
  // refusal leaves both as they were. The token's address is the region's identity, so it must not
  // move while open.
  if (int rc = exclusive_begin(g, actor, t)) return rc;
  t->gameplay = g;
  t->actor = actor;
  t->owner = owner;
  t->kind = kind;
  g->replay_token = t;
  g->replay_token_held = 1;
  return 0;
}

struct CancelCall {
  ReplayPlaybackToken* token;
  StepResult* out;
  int rc;
};

void cancel_on_owner(void* data) {
  CancelCall* c = static_cast<CancelCall*>(data);
  ReplayPlaybackToken* t = c->token;
  // Tested here, inside the actor call, so the answer reflects the token's state when the handler
  // is about to run.
  if (!is_current(t) || !native_actor_exclusive_held(t->actor, t) || !t->cancel) {
    c->rc = ZARN_ENODATA;
    return;
  }
  // A handler that asks for its own cancel again gets busy instead of recursing.
  if (t->cancelling) {
    c->rc = ZARN_EBUSY;
    return;
  }
  // Kept in a local because closing the token inside the handler clears t->gameplay. The test
  // afterwards goes through g and compares only the address of t.
  GameplayContext* g = t->gameplay;
  t->cancelling = 1;
  c->rc = t->cancel(t->cancel_context, c->out);
  // The callback may have closed (and zeroed) the token; only a live one is touched.
  bool still = g->replay_token == t && g->replay_token_held != 0;
  if (still) t->cancelling = 0;
  // While the token is still open the operation is not over, whatever the callback said.
  if (still && c->rc == 0 && c->out->done) c->out->done = 0;
}

}  // namespace

int replay_playback_token_open(ReplayPlaybackToken* t, GameplayContext* g, void* owner) {
  return token_open(t, g, owner, REPLAY_TOKEN_PLAIN);
}

int replay_playback_token_open_rebuild(ReplayPlaybackToken* t, GameplayContext* g, void* owner) {
  return token_open(t, g, owner, REPLAY_TOKEN_REBUILD);
}

int replay_playback_token_close(ReplayPlaybackToken* t) {
  if (!t || !is_current(t) || !t->actor || !t->owner) return ZARN_EINVAL;
  // Users of the token must let go first; busy leaves it open, so the close can be tried again.
  if (t->uses || t->session || t->stream) return ZARN_EBUSY;
  // The region ends before the links are cleared. If that fails, the token stays current and can
  // still be closed later.
  if (int rc = native_actor_exclusive_end(t->actor, t)) return rc;
  t->gameplay->replay_token = nullptr;
  t->gameplay->replay_token_held = 0;
  *t = ReplayPlaybackToken{};
  return 0;
}

bool replay_is_playing(const GameplayContext* g) {
  if (!g || !g->replay_token || !g->replay_token_held) return false;
  const ReplayPlaybackToken* t = g->replay_token;
  // The links alone are not enough: the actor must also confirm that this token holds its region.
  return t->actor && native_actor_exclusive_held(t->actor, t) != 0;
}

int replay_playback_token_set_cancel(ReplayPlaybackToken* t, ReplayTokenCancelFn cancel, void* context) {
  if (!t || !cancel || !t->gameplay) return ZARN_EINVAL;
  // A handler can be set once per opening. Replacing it takes a close, which zeroes the token, and
  // a new open.
  if (!is_current(t) || !replay_is_playing(t->gameplay) || t->cancel || t->cancelling) return ZARN_EBUSY;
  t->cancel = cancel;
  t->cancel_context = context;
  return 0;
}

int replay_playback_token_run_cancel(ReplayPlaybackToken* t, StepResult* out) {
  if (out) *out = StepResult{};
  if (!t || !out || !t->actor || !t->gameplay) return ZARN_EINVAL;
  CancelCall call = {t, out, 0};
  int error = 0;
  // A zero return means the call did not run, the reverse of the result codes here. If no error
  // was given, an I/O error stands in, so the failure is not read as success.
  if (!native_actor_call_as(t->actor, t, cancel_on_owner, &call, &error)) return error ? error : ZARN_EIO;
  return call.rc;
}

int replay_playback_token_call(ReplayPlaybackToken* t, NativeActorFn fn, void* argument, int* error) {
  if (error) *error = 0;
  if (!t || !t->gameplay || t->gameplay->replay_token != t || !t->actor) {
    if (error) *error = ZARN_EINVAL;
    return 0;
  }
  return native_actor_call_as(t->actor, t, fn, argument, error);
}

int gameplay_replay_admission_check(const GameplayContext* g) {
  if (!g) return ZARN_EINVAL;
  // A held token passes only while its region is really held. A pending restore with no token held
  // is reported as not recoverable, not as busy.
  if (g->replay_token_held && !replay_is_playing(g)) return ZARN_EBUSY;
  if (g->replay_restore_pending && !g->replay_token_held) return ZARN_ENOTRECOVERABLE;
  return 0;
}

int gameplay_replay_admission_begin(GameplayContext* g, const void* node, uint32_t type) {
  if (!g || !node || type < 1 || type > REPLAY_OPERATION_TYPES || !gameplay_ready(g)) return ZARN_EINVAL;
  NativeActor* actor = g->source_actor;
  if (!g->source_parent || !actor) return ZARN_ENODATA;
  if (!native_actor_is_owner(actor)) return ZARN_EPERM;
  if (g->replay_admitted || handoff_busy(g)) return ZARN_EBUSY;
  if (int rc = gameplay_replay_admission_check(g)) return rc;
  bool frame = g->source_frame != nullptr;
  // A source frame that is not on top is tolerated only during playback and with no shared
  // operation.
  if (frame && !native_actor_frame_is_top(actor, g->source_frame) &&
      (!replay_is_playing(g) || g->replay_operation_shared)) {
    return ZARN_EBUSY;
  }
  const uint32_t* op = g->replay_operation;
  bool shared = !frame && g->replay_operation_shared;
  bool refused = false;
  switch (type) {
    case 1: refused = op[2] || op[1] || shared; break;
    case 2: refused = op[0] || op[1] || shared; break;
    default: refused = op[0] || op[2] || shared; break;
  }
  if (refused) return ZARN_EBUSY;
  g->replay_admitted_frame = NativeActorFrame{};
  // replay_admitted is set only after the push succeeds, so a non-null value means that the frame
  // is on the actor; exclusive_begin relies on this.
  if (int rc = native_actor_frame_push(actor, &g->replay_admitted_frame, node)) return rc;
  g->replay_admitted = node;
  return 0;
}

int gameplay_replay_admission_end(GameplayContext* g, const void* node) {
  if (!g || !node || g->replay_admitted != node) return ZARN_EINVAL;
  // If the pop fails, the node stays admitted and further admissions are refused.
  if (int rc = native_actor_frame_pop(&g->replay_admitted_frame)) return rc;
  g->replay_admitted = nullptr;
  return 0;
}

const void* gameplay_replay_operation_node(const GameplayContext* g, uint32_t type) {
  if (!g || type < 1 || type > REPLAY_OPERATION_TYPES) return nullptr;
  // The word's address serves as the node, not its value: type 3 gives the address of
  // replay_operation[2]. Begin and end thus agree without storing anything. A bad type gives null,
  // which both refuse.
  return &g->replay_operation[type - 1];
}

namespace {

int admit(void*, GameplayContext* g, uint32_t type) {
  return gameplay_replay_admission_begin(g, gameplay_replay_operation_node(g, type), type);
}

int admit_end(void*, GameplayContext* g, uint32_t type) {
  return gameplay_replay_admission_end(g, gameplay_replay_operation_node(g, type));
}

// Only asks whether admission is possible; no frame is pushed, so there is nothing to end.
int module_admission(void*, GameplayModule* m) { return m ? gameplay_replay_admission_check(&m->context) : ZARN_EINVAL; }

}  // namespace

void replay_token_fill_gameplay(GameplayNeighbourOps* t) {
  if (!t) return;
  t->replay_admit = admit;
  t->replay_admit_end = admit_end;
}

void replay_token_fill_module(GameplayModuleNeighbours* t) {
  if (t) t->replay_admission = module_admission;
}
