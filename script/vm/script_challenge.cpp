/*
 * Runs a script's challenges: starting, completing, ending and stopping them, and serving requests
 * put off until later. These are step machines whose position is kept in the instance or the task,
 * so a wait answered with 16 is resumed by calling again. Start, end and completion store a
 * failure and return it on later calls. The game is reached through a replaceable table that
 * answers 129 until one is installed. A start finishes by calling script_challenge_end, and a stop
 * unwinds both; completion and the deferred requests share one walk over the registry's challenge
 * handlers.
 */
#include "script/vm/script_challenge.h"

#include <string.h>

#include "script/vm/script_instance_neighbours.h"
#include "script/vm/script_interp.h"

namespace {

int unbuilt_view(void*, ScriptInstance*, ScriptGameView* out) {
  if (out) *out = ScriptGameView{};
  return 129;
}
int unbuilt_section(void*, ScriptInstance*, uint32_t, int32_t* have) {
  if (have) *have = 0;
  return 129;
}
int unbuilt_tables(void*, ScriptInstance*, ScriptChallengeTables* out) {
  if (out) *out = ScriptChallengeTables{};
  return 129;
}
int unbuilt_profile(void*, ScriptInstance*, ScriptProfileState** out) {
  if (out) *out = nullptr;
  return 129;
}
int unbuilt_reward(void*, ScriptInstance*, uint32_t, int32_t, int32_t) { return 129; }
int unbuilt_cue(void*, ScriptInstance*, int32_t) { return 129; }
int unbuilt_step(void*, ScriptInstance*) { return 129; }
int unbuilt_flags(void*, ScriptInstance*, int32_t* a, int32_t* b, int32_t* c) {
  if (a) *a = 0;
  if (b) *b = 0;
  if (c) *c = 0;
  return 129;
}
int unbuilt_begin(void*, ScriptInstance*, int32_t* active) {
  if (active) *active = 0;
  return 129;
}
int unbuilt_end_step(void*, ScriptInstance*, uint32_t) { return 129; }
int unbuilt_restart(void*, ScriptInstance*, uint32_t) { return 129; }

// Positional, so the order must follow ScriptChallengeGameOps. unbuilt_step stands at several
// places, for entries that take just the context and the instance.
const ScriptChallengeGameOps kUnbuilt = {
    nullptr,      unbuilt_view,  unbuilt_section, unbuilt_tables,   unbuilt_profile, unbuilt_reward,
    unbuilt_cue,  unbuilt_step,  unbuilt_flags,   unbuilt_step,     unbuilt_step,    unbuilt_begin,
    unbuilt_end_step, unbuilt_step, unbuilt_restart, unbuilt_step, unbuilt_step,
};

const ScriptChallengeGameOps* g_current = &kUnbuilt;

const ScriptChallengeGameOps* G() { return g_current; }

int game_view(ScriptInstance* in, ScriptGameView* v) {
  memset(v, 0, sizeof *v);
  if (!in->owner || !in->owner->game_module) return 22;
  return G()->game_view(G()->context, in, v);
}

// 0 when the game data has the section, 120 when not.
int section(ScriptInstance* in, uint32_t s) {
  int32_t have = 0;
  int rc = G()->has_section(G()->context, in, s, &have);
  if (rc != 0) return rc;
  return have ? 0 : 120;
}

// Turns a challenge id into its index, the one used for the flag words and for the linked and
// tiers tables. The first match wins; an unknown id gives 34 and leaves *c alone, a missing id
// table gives 120.
int challenge_index(ScriptInstance* in, int32_t id, uint32_t* c) {
  ScriptChallengeTables t = {};
  int rc = G()->tables(G()->context, in, &t);
  if (rc != 0) return rc;
  if (!t.ids) return 120;
  for (uint32_t i = 0; i < SCRIPT_CHALLENGE_IDS; ++i) {
    if ((int32_t)t.ids[i] == id) {
      *c = i;
      return 0;
    }
  }
  return 34;
}

// Gives a pointer into the profile's own slot, not a copy: writing through *word changes the
// current player's stored flags at once. index may be null.
int flags_of(ScriptInstance* in, int32_t id, uint32_t** word, uint32_t* index) {
  uint32_t c = 0;
  int rc = challenge_index(in, id, &c);
  if (rc != 0) return rc;
  ScriptProfileState* profile = nullptr;
  uint32_t* flags = nullptr;
  void* data = nullptr;
  rc = script_challenge_table_get(in, &profile, &flags, &data);
  if (rc != 0) return rc;
  *word = &flags[c];
  if (index) *index = c;
  return 0;
}

// The current item's task wins, even when that item has none and current_task is set. This is the
// task an id of -1 stands for in the requests.
ScriptTask* context_task(const ScriptInstance* in) {
  if (in->current_item) return in->current_item->task;
  return in->current_task;
}

ScriptTask* find_any(ScriptInstance* in, int32_t id) {
  ScriptTask* t = script_task_find(in->active, id);
  return t ? t : script_task_find(in->inactive, id);
}

// A task that is not on the active list is left alone; pushing it anyway could link it into the
// inactive list twice.
void to_inactive(ScriptInstance* in, ScriptTask* t) {
  if (!script_task_unlink(&in->active, t)) return;
  t->next = in->inactive;
  in->inactive = t;
}

// Runs function 0 of a source with self as its self table.
int source_run(ScriptInstance* in, const ScriptFunctionSource* source, ScriptTable* self) {
  if (!source->chunk) return 0;
  ScriptChunkSource cs = {source->module, source->chunk, source->size};
  ScriptFuncRef* funcref = nullptr;
  int rc = script_prototype_get(&in->prototypes, &cs, &funcref);
  if (rc != 0) return rc;
  ScriptValue result = script_value_nil();
  rc = script_call(in, funcref, 0, self, &result);
  script_value_clear(&result);
  return rc;
}

// A task request run with the player index set for its duration.
int request_as(ScriptInstance* in, uint32_t type, int32_t id, uint32_t player) {
  // The old player index is put back whether or not the request succeeds. The answer in out is
  // dropped, so this suits requests that act, not those that query a flag.
  const uint32_t saved = in->player;
  in->player = player;
  int32_t out = 0;
  int rc = script_task_request_full(in, type, id, &out);
  in->player = saved;
  return rc;
}

void start_clear(ScriptInstance* in) {
  in->cstart_step = 0;
  in->cstart_player_saved = 0;
  in->cstart_error = 0;
  in->cstart_id = 0;
  in->cstart_player_arg = 0;
  in->cstart_saved_player = 0;
  in->cstart_task = nullptr;
}

// Keeps the error and puts the player back, but leaves cstart_step and the borrow as they are.
// Later calls with the same arguments return this error until script_challenge_stop clears the
// start.
int start_fail(ScriptInstance* in, int rc) {
  in->cstart_error = rc;
  if (in->cstart_player_saved) in->player = in->cstart_saved_player;
  return rc;
}

int serve_any(void*, ScriptInstance* in) {
  return in->request_kind == 1 ? script_deferred_request1_serve(in) : script_deferred_request_serve(in);
}
int release_entry(void*, ScriptInstance* in, StepResult* r) { return script_challenge_release(in, r); }
int stop_entry(void*, ScriptInstance* in, StepResult* r) { return script_challenge_stop(in, r); }
int complete_entry(void*, ScriptInstance* in, ScriptTask* t) { return script_challenge_complete(in, t); }
int complete_step_entry(void*, ScriptInstance* in, ScriptTask* t) { return script_challenge_complete_step(in, t); }

}  // namespace

const ScriptChallengeGameOps* script_challenge_game_unbuilt(void) { return &kUnbuilt; }
// Keeps the pointer, so the table must outlive its use; null goes back to the unbuilt one.
const ScriptChallengeGameOps* script_challenge_game_install(const ScriptChallengeGameOps* ops) {
  const ScriptChallengeGameOps* before = g_current;
  g_current = ops ? ops : &kUnbuilt;
  return before;
}
const ScriptChallengeGameOps* script_challenge_game(void) { return g_current; }

void script_challenge_instance_ops_fill(ScriptInstanceNeighbourOps* ops) {
  if (!ops) return;
  ops->deferred_request_serve = serve_any;
  ops->challenge_release = release_entry;
  ops->challenge_stop = stop_entry;
  ops->challenge_complete = complete_entry;
}

void script_challenge_vm_ops_fill(ScriptVmNeighbourOps* ops) {
  if (ops) ops->challenge_complete_step = complete_step_entry;
}

// The outs are cleared up front and set together at the end, so a failure does not leave a partial
// answer.
int script_challenge_table_get(ScriptInstance* in, ScriptProfileState** profile, uint32_t** flags, void** data) {
  if (profile) *profile = nullptr;
  if (flags) *flags = nullptr;
  if (data) *data = nullptr;
  if (!in || !profile || !flags || !data) return 22;
  ScriptGameView v;
  int rc = game_view(in, &v);
  if (rc != 0) return rc;
  if (!v.services || !v.game_data) return 120;
  rc = section(in, 10);
  if (rc != 0) return rc;
  ScriptProfileState* p = nullptr;
  rc = G()->profile(G()->context, in, &p);
  if (rc != 0) return rc;
  if (!p || !p->slots) return 120;
  if (p->current_player >= SCRIPT_PROFILE_PLAYERS) return 34;
  // Two lookups, both bounded: the current player picks a slot number, the slot picks a block of
  // words. With slot 2 the flags start at p->slots + 2 * SCRIPT_PROFILE_SLOT_WORDS +
  // SCRIPT_PROFILE_FLAGS_WORD.
  const uint32_t slot = p->player_slots[p->current_player];
  if (slot >= SCRIPT_PROFILE_SLOTS) return 34;
  *profile = p;
  *flags = p->slots + (uint64_t)slot * SCRIPT_PROFILE_SLOT_WORDS + SCRIPT_PROFILE_FLAGS_WORD;
  *data = v.game_data;
  return 0;
}

// Serves one request by its type number: flag queries put their answer in *out, which other types
// leave at 0, while task requests act on the task with that id. A return of 0 does not prove that
// something happened: a wrong game mode or, for several types, a missing task also gives 0.
int script_task_request_full(ScriptInstance* in, uint32_t type, int32_t id, int32_t* out) {
  if (out) *out = 0;
  if (!in || !out || !in->owner || !in->owner->game_module) return 22;
  if (type == 5) return script_challenge_start(in, id, -1);
  ScriptGameView v;
  int rc = game_view(in, &v);
  if (rc != 0) return rc;
  if (!v.services || !v.game_data) return 120;
  rc = section(in, 0);
  if (rc != 0) return rc;
  // Types 15 and 19 are answered in other game modes too. For the rest, another mode or a rider
  // count other than 1 returns 0 before the type is looked at, so even type 25 gives 0 there, but
  // 129 in a challenge with one rider.
  if (type != 15 && type != 19) {
    if (!v.gameplay || !v.session) return 120;
    if (v.game_mode != SCRIPT_GAME_MODE_CHALLENGES || v.rider_count != 1) return 0;
    if (type >= 20) return 129;
  }
  switch (type) {
    case 6:
    case 7:
    case 10:
      return 0;
    case 8:
    case 9:
    case 11:
      if (!v.replay_manager) return 120;
      // While the replay is in states 1 to 9 the trigger is dropped, yet the request succeeds.
      if (v.replay_state >= 1 && v.replay_state <= 9) return 0;
      if (in->trigger_write >= SCRIPT_TRIGGER_RING) return 34;
      in->triggers[in->trigger_write] = ScriptTrigger{id, type, in->player};
      in->trigger_write = (in->trigger_write + 1) % SCRIPT_TRIGGER_RING;
      return 0;
    case 12:
    case 13:
    case 14:
    case 15:
    case 16:
    case 19: {
      ScriptTask* t = id == -1 ? context_task(in) : find_any(in, id);
      if (!t || !t->challenge) return 0;
      uint32_t* f = nullptr;
      uint32_t c = 0;
      rc = flags_of(in, (int32_t)t->id, &f, &c);
      if (rc != 0) return rc;
      switch (type) {
        // Each type reads one bit. With flags 9, binary 1001, types 13 and 15 give 1 from bits 0
        // and 3, while 12 and 14 give 0 from bits 1 and 2. Type 16 reads bit 4, but answers 0
        // during a kind 1 request or an active kind 2.
        case 12: *out = (*f >> 1) & 1; break;
        case 13: *out = *f & 1; break;
        case 14: *out = (*f >> 2) & 1; break;
        case 15: *out = (*f >> 3) & 1; break;
        case 16: *out = in->request_kind != 1 && !script_challenge_kind2_active(in) ? (*f >> 4) & 1 : 0; break;
        default: {
          ScriptChallengeTables tables = {};
          rc = G()->tables(G()->context, in, &tables);
          if (rc != 0) return rc;
          *out = tables.linked && tables.linked[c] == -1 ? 1 : 0;
        }
      }
      return 0;
    }
    case 0:
    case 1:
    case 2:
    case 3:
    case 4:
    case 17:
    case 18: {
      ScriptTask* t = nullptr;
      if (id == -1) {
        t = context_task(in);
      } else {
        // Type 1 starts a task, so it looks among the inactive ones; the others look among the
        // active, with types 3 and 17 trying the inactive list next.
        t = script_task_find(type == 1 ? in->inactive : in->active, id);
        if (!t && (type == 3 || type == 17)) t = script_task_find(in->inactive, id);
      }
      if (type == 3 || type == 4) {
        if (in->execution_depth) return 129;
        rc = section(in, 10);
        if (rc != 0) return rc;
        if (!t || !t->challenge) return 0;
      }
      if (t) {
        // Ending and starting run with t as the current task, so it is swapped in around them and
        // put back before rc is tested, on failure as well.
        ScriptTask* saved = in->current_task;
        switch (type) {
          case 0:
            in->current_task = t;
            rc = script_task_end(in, t);
            in->current_task = saved;
            break;
          case 1:
            in->current_task = t;
            rc = script_task_start(in, t);
            in->current_task = saved;
            break;
          case 2:
            rc = script_task_advance(in, (int32_t)t->id);
            break;
          case 3:
            rc = script_task_restart(in, t);
            if (rc == 0) rc = G()->challenge_cue(G()->context, in, (int32_t)t->id);
            break;
          case 4:
            rc = script_challenge_complete(in, t);
            break;
          case 17:
            if (!t->challenge) return 129;
            rc = script_task_handler_run(in, t, nullptr, &t->challenge_handlers[3]);
            break;
          default:
            script_task_end_silent(in, t);
            break;
        }
        if (rc != 0) return rc;
      }
      // Reached also when no task was found: the answer is then 0 as long as the game data has
      // section 10, otherwise 120.
      return section(in, 10);
    }
    default:
      return 129;
  }
}

// a is the task id or -1 for the context task, b the player index or -1 to keep the current one.
// The steps set the started flag, run a handler, silently end a task that is still updating and
// end the running challenge. While that last step waits it answers 16, to be called again with the
// same a and b.
int script_challenge_start(ScriptInstance* in, int32_t a, int32_t b) {
  if (!in) return 22;
  if (in->stop_running || in->challenge_stop_running) return 16;
  ScriptGameView v;
  int rc = game_view(in, &v);
  if (rc != 0) return rc;
  if (!v.owner_thread) return 1;
  if (!v.gameplay || !v.session || !v.services || !v.game_data || !v.sound) return 120;
  if (in->cstart_step) {
    if (in->cstart_id != a || in->cstart_player_arg != b) return 16;
    if (in->cstart_error) return in->cstart_error;
  } else {
    if (in->continuation || in->dispatch_busy || in->request_step) return 16;
    if (in->execution_depth) return 129;
    rc = section(in, 0);
    if (rc != 0) return rc;
    if (v.game_mode != SCRIPT_GAME_MODE_CHALLENGES || v.rider_count != 1) return 0;
    const uint32_t saved = in->player;
    if (b != -1) in->player = (uint32_t)b;
    ScriptTask* t = a == -1 ? context_task(in) : script_task_find(in->active, a);
    rc = section(in, 10);
    if (rc == 0 && (!t || !t->challenge)) rc = 129;
    // The borrow is the last thing that can fail, so the exit below has just the player index to
    // put back.
    if (rc == 0) rc = script_instance_borrow(in);
    if (rc != 0) {
      in->player = saved;
      return rc;
    }
    in->cstart_step = 1;
    in->cstart_player_saved = 1;
    in->cstart_saved_player = saved;
    in->cstart_id = a;
    in->cstart_player_arg = b;
    in->cstart_task = t;
  }
  ScriptTask* t = in->cstart_task;
  for (;;) {
    switch (in->cstart_step) {
      case 1: {
        uint32_t* f = nullptr;
        rc = flags_of(in, (int32_t)t->id, &f, nullptr);
        if (rc != 0) return start_fail(in, rc);
        *f |= SCRIPT_FLAG_STARTED;
        in->cstart_step = 2;
        continue;
      }
      case 2: {
        // Handler 3 takes over when the task has no chunk for handler 2.
        const ScriptFunctionSource* s = t->challenge_handlers[2].chunk ? &t->challenge_handlers[2]
                                                                       : &t->challenge_handlers[3];
        rc = script_task_handler_run(in, t, nullptr, s);
        if (rc != 0) return start_fail(in, rc);
        in->cstart_step = 3;
        continue;
      }
      case 3:
        // Tested after the handler, which may itself have moved the task to another state.
        if (t->state == SCRIPT_TASK_UPDATING) script_task_end_silent(in, t);
        in->cstart_step = 4;
        continue;
      default:
        rc = script_challenge_end(in, 0);
        // A waiting end leaves cstart_step at 4, so the next call returns here. Inside a running
        // script, or with an error stored for the end, a 16 is taken as a failure and kept
        // instead.
        if (rc == 16 && !in->execution_depth && !in->cend_error) return 16;
        if (rc != 0) return start_fail(in, rc);
        script_instance_return(in);
        // Has to precede start_clear, which wipes the saved player index.
        if (in->cstart_player_saved) in->player = in->cstart_saved_player;
        start_clear(in);
        return 0;
    }
  }
}

// Takes the task through steps 0 to 10, with completion_step on the task as the position: end it,
// set the flag and award, pay, read the link, run handler 1, mark the linked challenge, walk the
// others, move the task to the inactive list, restart and end the replay, wait.
int script_challenge_complete(ScriptInstance* in, ScriptTask* t) {
  if (!in || !t || !t->challenge) return 22;
  // A failure is kept on the task and returned by later calls; nothing in this function clears it.
  if (t->cancel_code) return t->cancel_code;
  ScriptGameView v;
  int rc = game_view(in, &v);
  if (rc != 0) return rc;
  if (!v.gameplay || !v.session || !v.replay_manager || !v.services || !v.sound) return 120;
  for (;;) {
    switch (t->completion_step) {
      case 0:
        if (!script_task_find(in->active, (int32_t)t->id)) return 0;
        rc = script_task_end(in, t);
        break;
      case 1: {
        uint32_t* f = nullptr;
        rc = flags_of(in, (int32_t)t->id, &f, nullptr);
        if (rc != 0) break;
        // Stays 0 for a challenge that was completed before; step 2 still runs then and passes 0
        // on.
        t->award = 0;
        if (!(*f & SCRIPT_FLAG_COMPLETED)) {
          rc = section(in, 11);
          if (rc != 0) break;
          *f |= SCRIPT_FLAG_COMPLETED;
          uint32_t c = 0;
          ScriptChallengeTables tables = {};
          rc = challenge_index(in, (int32_t)t->id, &c);
          if (rc == 0) rc = G()->tables(G()->context, in, &tables);
          if (rc == 0 && !tables.tiers) rc = 120;
          if (rc != 0) break;
          t->award = tables.tiers[c] == 2 ? 4000 : tables.tiers[c] == 3 ? 6000 : 2000;
        }
        break;
      }
      case 2: {
        ScriptChallengeTables tables = {};
        ScriptProfileState* p = nullptr;
        rc = G()->tables(G()->context, in, &tables);
        if (rc == 0) rc = G()->profile(G()->context, in, &p);
        if (rc == 0 && (!p || !tables.reward_classes)) rc = 120;
        if (rc == 0 && p->rider_word >= SCRIPT_REWARD_CLASSES) rc = 34;
        if (rc != 0) break;
        t->reward_class = tables.reward_classes[p->rider_word];
        rc = G()->rider_reward(G()->context, in, in->player, t->reward_class, t->award);
        break;
      }
      case 3: {
        uint32_t* f = nullptr;
        uint32_t c = 0;
        ScriptChallengeTables tables = {};
        rc = flags_of(in, (int32_t)t->id, &f, &c);
        if (rc == 0) rc = G()->tables(G()->context, in, &tables);
        if (rc == 0 && !tables.linked) rc = 120;
        if (rc != 0) break;
        // Kept on the task for step 5, which runs after the handler; -1 means no linked challenge.
        t->linked_id = tables.linked[c];
        if (t->linked_id != -1) *f &= ~SCRIPT_FLAG_LINK_MARK;
        break;
      }
      case 4:
        rc = script_task_handler_run(in, t, nullptr, &t->challenge_handlers[1]);
        break;
      case 5:
        if (t->linked_id != -1) {
          uint32_t* f = nullptr;
          rc = flags_of(in, t->linked_id, &f, nullptr);
          // Trades MARK0 for MARK1 and LINK_MARK in one write. A linked challenge without MARK0
          // stays as it is, so doing this twice changes nothing more.
          if (rc == 0 && (*f & SCRIPT_FLAG_MARK0))
            *f = (*f & ~(SCRIPT_FLAG_MARK0 | SCRIPT_FLAG_MARK1 | SCRIPT_FLAG_LINK_MARK)) | SCRIPT_FLAG_MARK1 |
                 SCRIPT_FLAG_LINK_MARK;
        }
        break;
      case 6:
        rc = script_challenge_refresh_walk(in, &t->walk_row, &t->walk_entry);
        break;
      case 7:
        to_inactive(in, t);
        // Must follow the walk of step 6, which leaves out the challenge whose id is waiting_id;
        // reset earlier, that one's handler would run as well.
        in->waiting_id = -1;
        break;
      case 8:
        rc = G()->replay_restart(G()->context, in, v.rider_count);
        break;
      case 9:
        rc = G()->replay_end_request(G()->context, in);
        break;
      default: {
        rc = G()->challenge_wait(G()->context, in);
        // Waits as long as sound_flags reports hold without release; the step is not advanced, so
        // the next call asks again. Any other 16 falls through and is kept as a failure.
        if (rc == 16) {
          int32_t hold = 0, release = 0, ours = 0;
          if (G()->sound_flags(G()->context, in, &hold, &release, &ours) == 0 && hold && !release) return 16;
        }
        if (rc != 0) break;
        // Resets the position and the walk cursor so that the same task can be completed again
        // later.
        t->completion_step = 0;
        t->walk_row = 0;
        t->walk_entry = 0;
        return 0;
      }
    }
    if (rc != 0) {
      t->cancel_code = rc;
      return rc;
    }
    ++t->completion_step;
  }
}

int script_challenge_complete_step(ScriptInstance* in, ScriptTask* t) { return script_challenge_complete(in, t); }

// Runs steps 1 to 5 through the game's end_step and then the release; a silent end leaves out the
// hook for step 1. The instance stays borrowed until script_challenge_end_release succeeds.
int script_challenge_end(ScriptInstance* in, int silent) {
  if (!in) return 22;
  ScriptGameView v;
  int rc = game_view(in, &v);
  if (rc != 0) return rc;
  if (!v.owner_thread) return 1;
  if (!v.gameplay || !v.services || !v.sound) return 120;
  const uint8_t a = silent ? 1 : 0;
  if (in->cend_step) {
    if (!in->cend_sound) return 1;
    // A silent end and one that is not cannot be merged: the second to ask gets 16 while the first
    // is under way.
    if (in->cend_argument != a) return 16;
    if (in->cend_error) return in->cend_error;
  } else {
    int32_t active = 0;
    // With nothing active the call is done. Once a begin has reported active, a failure before the
    // steps start has to call end_release, as below, to undo it.
    rc = G()->end_begin(G()->context, in, &active);
    if (rc != 0) return rc;
    if (!active) return 0;
    if (!v.session || v.rider_count < 1) rc = 120;
    if (rc == 0) rc = script_instance_borrow(in);
    if (rc != 0) {
      G()->end_release(G()->context, in);
      return rc;
    }
    in->cend_step = 1;
    in->cend_argument = a;
    in->cend_sound = static_cast<AudioServices*>(v.sound);
    in->cend_session = v.session;
  }
  for (;;) {
    // A failed release leaves the step at 6, so the next call goes straight to it again; its error
    // is not stored in cend_error.
    if (in->cend_step >= 6) return script_challenge_end_release(in);
    rc = 0;
    if (in->cend_step != 1 || !a) rc = G()->end_step(G()->context, in, in->cend_step);
    if (rc == 16) return 16;
    if (rc != 0) {
      in->cend_error = rc;
      return rc;
    }
    ++in->cend_step;
  }
}

int script_challenge_end_release(ScriptInstance* in) {
  if (!in || !in->cend_step || !in->cend_sound || !in->cend_session) return 22;
  // The game's release comes first: when it fails, the borrow and the state are untouched and the
  // call can be repeated.
  int rc = G()->end_release(G()->context, in);
  if (rc != 0) return rc;
  script_instance_return(in);
  in->cend_sound = nullptr;
  in->cend_session = nullptr;
  in->cend_step = 0;
  in->cend_error = 0;
  in->cend_argument = 0;
  return 0;
}

int script_challenge_release(ScriptInstance* in, StepResult* result) {
  if (!result) return 22;
  step_result_clear(result);
  if (!in) return 22;
  if (in->cend_step) {
    // Read before the release, which sets cend_error to 0 when it succeeds.
    result->error = in->cend_error;
    int rc = script_challenge_end_release(in);
    // 16 and 1 mean not finished, so done stays 0 and the caller repeats the call. Another failure
    // goes into result->error, unless the end left one there, and counts as done.
    if (rc == 16 || rc == 1) return rc;
    if (rc != 0 && !result->error) result->error = rc;
  }
  result->done = 1;
  return 0;
}

// Unwinds a start in four steps of its own: release a pending end, stop the sound, stop the sound
// object, then give back the borrow and the player. With no start running it finishes at once.
int script_challenge_stop(ScriptInstance* in, StepResult* result) {
  if (!result) return 22;
  step_result_clear(result);
  if (!in) return 22;
  if (!in->challenge_stop_running) {
    step_result_clear(&in->challenge_stop_result);
    // Saved on the first call because start_clear wipes cstart_error before the result is handed
    // out.
    in->challenge_stop_result.error = in->cstart_error;
    in->challenge_stop_running = 1;
    in->challenge_stop_step = 0;
  }
  if (in->cstart_step) {
    if (in->execution_depth || in->continuation) return 16;
    ScriptGameView v;
    int rc = game_view(in, &v);
    if (rc == 0 && !v.sound) rc = 120;
    if (rc != 0) return rc;
    for (; in->challenge_stop_step < 4; ++in->challenge_stop_step) {
      StepResult r = {};
      switch (in->challenge_stop_step) {
        case 0:
          rc = script_challenge_release(in, &r);
          if (rc == 0 && !r.done) rc = 16;
          break;
        case 1:
          rc = G()->sound_stop(G()->context, in);
          break;
        case 2:
          rc = G()->sound_object_stop(G()->context, in);
          break;
        default:
          if (in->borrows > 0) script_instance_return(in);
          if (in->cstart_player_saved) in->player = in->cstart_saved_player;
          start_clear(in);
          break;
      }
      if (rc != 0) return rc;
    }
  }
  *result = in->challenge_stop_result;
  result->done = 1;
  in->challenge_stop_running = 0;
  in->challenge_stop_step = 0;
  step_result_clear(&in->challenge_stop_result);
  return 0;
}

// Runs handler 3 of each challenge in the registry except the one with waiting_id. row and entry
// are the caller's cursor: a failing handler leaves them on its entry, so the next call tries it
// again. A finished walk leaves row at the end, and the caller must zero both before another.
int script_challenge_refresh_walk(ScriptInstance* in, uint64_t* row, uint64_t* entry) {
  if (!in || !row || !entry) return 22;
  if (!in->modules || !in->modules->registry) return 120;
  const ScriptInstanceNeighbourOps* ops = script_instance_neighbours();
  uint32_t rows = 0;
  int rc = ops->registry_rows(ops->context, in->modules->registry, &rows);
  if (rc != 0) return rc;
  if (rows > SCRIPT_MODULE_ROWS) return 120;
  for (; *row < rows; ++*row, *entry = 0) {
    ScriptTaskDescs descs = {};
    rc = script_task_desc_read_challenges(&descs, in->modules->registry, (uint32_t)*row);
    if (rc != 0) return rc;
    for (; *entry < descs.count; ++*entry) {
      const ScriptTaskDesc* d = &descs.entries[*entry];
      if ((int32_t)d->id == in->waiting_id) continue;
      ScriptTable* self = nullptr;
      // Each handler gets a fresh self table, let go again whether the run succeeds or not, so
      // nothing set on it carries over to the next.
      rc = script_table_create(&self, SCRIPT_TABLE_BUCKETS_MESSAGE);
      if (rc == 0) rc = source_run(in, &d->challenge_handlers[3], self);
      script_table_release(&self);
      // A break and not a return, so that the descriptors are freed first.
      if (rc != 0) break;
    }
    script_task_desc_free(&descs);
    if (rc != 0) return rc;
  }
  // After a finished walk context_task gives null, so a request with id -1 finds no task until
  // something sets one.
  in->event_object = nullptr;
  in->event_payload = nullptr;
  in->current_task = nullptr;
  in->current_item = nullptr;
  return 0;
}

// Kinds 3 and 4 act on the task, walk and then end silently; 5 and 6 act and then walk; kind 2 is
// a restart with its cue. request_step is advanced after a step succeeds, so a repeated call goes
// on with the one that did not.
int script_deferred_request_serve(ScriptInstance* in) {
  if (!in) return 22;
  const uint32_t kind = in->request_kind;
  const int32_t arg = in->request_argument;
  int rc = 0;
  for (;;) {
    const uint32_t step = in->request_step;
    if (kind == 3 || kind == 4) {
      if (step == 0)
        rc = kind == 3 ? request_as(in, 18, arg, 0) : request_as(in, 5, arg, 0);
      else if (step == 1)
        rc = script_challenge_refresh_walk(in, &in->request_row, &in->request_entry);
      else if (step == 2)
        rc = script_challenge_end(in, 1);
      else
        break;
    } else if (kind == 5 || kind == 6) {
      // Kind 6 has no work here; the empty step keeps its numbering equal to that of kind 5.
      if (step == 0)
        rc = kind == 5 ? G()->replay_ready(G()->context, in) : 0;
      else if (step == 1)
        rc = kind == 5 ? request_as(in, 1, arg, 1) : request_as(in, 18, arg, 0);
      else if (step == 2)
        rc = script_challenge_refresh_walk(in, &in->request_row, &in->request_entry);
      else
        break;
    } else if (kind == 2) {
      if (step == 0) {
        // The start plays the challenge cue itself: one that succeeds here is the whole
        // request. Only a start held by this instance's own challenge sound retries the cue.
        rc = request_as(in, 3, arg, 0);
        if (rc == 16) {
          int32_t hold = 0, release = 0, ours = 0;
          if (G()->sound_flags(G()->context, in, &hold, &release, &ours) == 0 && ours) {
            // Step 2 makes the next call play the cue alone, without restarting the task again.
            // Any other 16 leaves the step at 0, and the whole request is repeated.
            in->request_step = 2;
            return 16;
          }
        }
      } else if (step == 2) {
        rc = G()->challenge_cue(G()->context, in, arg);
      }
      if (rc != 0) return rc;
      break;
    } else {
      return 129;
    }
    if (rc != 0) return rc;
    ++in->request_step;
  }
  // Cleared on completion alone. script_challenge_start refuses a new start with 16 while
  // request_step is set, and the next walk needs a zeroed cursor.
  in->request_step = 0;
  in->request_row = 0;
  in->request_entry = 0;
  return 0;
}

int script_deferred_request1_serve(ScriptInstance* in) {
  if (!in) return 22;
  // Looked up on each call: first in the inactive list, where the request of step 1 also looks,
  // then in the active one, which serves a call resumed after the task was started.
  ScriptTask* t = script_task_find(in->inactive, in->request_argument);
  if (!t) t = script_task_find(in->active, in->request_argument);
  if (!t) return 120;
  int rc = 0;
  for (; in->request_step < 4; ++in->request_step) {
    switch (in->request_step) {
      case 0:
        rc = script_challenge_refresh_walk(in, &t->walk_row, &t->walk_entry);
        // The cursor belongs to the task and is shared with script_challenge_complete, whose walk
        // would otherwise begin at the end and run nothing.
        if (rc == 0) t->walk_row = t->walk_entry = 0;
        break;
      case 1:
        rc = request_as(in, 1, in->request_argument, 0);
        break;
      case 2:
        rc = G()->challenge_cue(G()->context, in, in->waiting_id);
        break;
      default:
        rc = G()->replay_end_request(G()->context, in);
        break;
    }
    if (rc != 0) return rc;
  }
  in->request_step = 0;
  return 0;
}
