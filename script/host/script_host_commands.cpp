/*
 * Drives the command rings of the script slots: it queues commands, starts them, retires them from
 * the head and steps a slot through its phases. A command is either a group, which gets a master
 * and a visible slot, or a movie, which goes through the installed movie table.
 * script_host_player_step starts the first command that can play, retires those passed over and
 * starts a follower early, while script_host_slot_step winds a slot down. Both are resumable: a
 * busy answer leaves the phase words where they are, and the caller has to call again.
 */
#include "script/host/script_host_commands.h"

#include <string.h>

#include "game/loop/race_session.h"
#include "host/common/status.h"
#include "script/host/script_host.h"
#include "script/host/script_presentation.h"
#include "script/host/script_visible_slots.h"

namespace {

int movie_unbuilt_out(void*, GameplayContext*, int32_t* out) {
  if (out) *out = 0;
  return ZARN_ENOTSUP;
}
int movie_open_unbuilt(void*, GameplayContext*, const char*, int32_t* opened) {
  if (opened) *opened = 0;
  return ZARN_ENOTSUP;
}
int movie_unbuilt(void*, GameplayContext*) { return ZARN_ENOTSUP; }
int movie_hard_unbuilt(void*, GameplayContext*) { return 0; }

const ScriptMovieOps kMovieUnbuilt = {nullptr,       movie_unbuilt_out, movie_open_unbuilt, movie_unbuilt,
                                      movie_hard_unbuilt, movie_unbuilt,     movie_unbuilt,      movie_unbuilt};
const ScriptMovieOps* g_movie = &kMovieUnbuilt;

// The first nonzero error wins: with 5 stored, a later 16 changes nothing.
void latch(int32_t* word, int32_t error) {
  if (*word == 0 && error != 0) *word = error;
}

void latch_pair(int32_t* first, int32_t* second, const StepResult& r) {
  latch(first, r.error);
  latch(second, r.error2);
}

bool is_movie(int32_t number) { return number >= (int32_t)SCRIPT_COMMAND_GROUPS && number <= (int32_t)SCRIPT_COMMAND_LAST_MOVIE; }
bool is_group(int32_t number) { return number >= 0 && number < (int32_t)SCRIPT_COMMAND_GROUPS; }

// The slot of a host whose command slots are open and whose back link names it.
ScriptHostSlot* open_slot(ScriptHost* h, uint32_t slot, uint32_t last) {
  // last is the highest slot the caller accepts: 0 for the queue functions, 1 for the player
  // functions, the last slot for starting and retiring.
  if (!h || slot > last || !h->slots_open) return nullptr;
  ScriptHostSlot* s = &h->slots.slots[slot];
  return s->host == h ? s : nullptr;
}

// The session comes from the frame context and is null without one. A failure that brings no
// status becomes ZARN_EIO, so it cannot read as success.
int visible_start(ScriptHost* h, uint32_t master, const int32_t* cast, int32_t* handle) {
  *handle = -1;
  int32_t status = 0;
  const RaceSession* session = h->frame ? h->frame->session : nullptr;
  if (script_visible_start(h, session, master, cast, handle, &status)) return 0;
  return status ? status : ZARN_EIO;
}
int visible_release(ScriptHost* h, uint32_t slot, StepResult* r) { return script_visible_release(h, slot, r); }
int visible_refresh(ScriptHost* h, uint32_t slot, int32_t* ready) {
  int32_t status = 0;
  if (script_visible_refresh(h, slot, ready, &status)) return 0;
  return status ? status : ZARN_EIO;
}

// Ends the head command's started object: 0 when it is gone, 16 while it stops, else a
// failure that leaves the command to be removed all the same (it names nothing to undo).
int head_end(ScriptHost* h, ScriptHostSlot* s, ScriptCommand* c) {
  // Nothing was started for this command, or its movie belongs to another owner and is left
  // running.
  if (c->handle == -1) return 0;
  if (is_group(c->number)) {
    if (c->handle < 0 || c->handle >= (int32_t)SCRIPT_HOST_VISIBLE_SLOTS) return ZARN_ENODATA;
    if (!h->visible[c->handle].in_use) return ZARN_EINVAL;
    StepResult r = {};
    int rc = visible_release(h, (uint32_t)c->handle, &r);
    latch_pair(&s->retire_error, &s->retire_error2, r);
    // Not done without a failure means still stopping, so 0 is turned into busy and the command
    // stays at the head.
    if (!r.done) return rc == ZARN_EBUSY || rc == 0 ? ZARN_EBUSY : rc;
    c->handle = -1;
    return 0;
  }
  if (!is_movie(c->number)) return ZARN_ENOTSUP;
  // stop_phase remembers that the cue has been stopped, so a call repeated after a busy movie_stop
  // goes straight to the movie.
  if (h->movie.stop_phase == 0) {
    int rc = g_movie->music_script_cue_stop(g_movie->context, h->gameplay);
    latch(&h->movie.stop_error, rc);
    h->movie.stop_phase = 1;
  }
  int rc = g_movie->movie_stop(g_movie->context, h->gameplay);
  if (rc == ZARN_EBUSY) return rc;
  // A failed stop goes into stop_error, or into stop_error2 when the cue has already taken the
  // first word. The command still counts as ended, and 0 is returned.
  if (rc) {
    if (h->movie.stop_error) latch(&h->movie.stop_error2, rc);
    else h->movie.stop_error = rc;
  }
  h->movie.stop_phase = 0;
  c->handle = -1;
  return 0;
}

// The ring must hold a command. With full left set, script_host_ring_count would go on answering
// the maximum.
void ring_pop(ScriptCommandRing* ring) {
  ring->full = 0;
  ring->head = (ring->head + 1) % SCRIPT_RING_COMMANDS;
}

// Starts a movie command: the request is recorded while the game module opens it.
int movie_start(ScriptHost* h, uint32_t slot, ScriptCommand* c, bool* started) {
  *started = false;
  // The start can take several calls: one opens the movie and records slot and command, later ones
  // step the opening until it no longer answers busy. There is one request for the whole host, so
  // a different movie command gets busy meanwhile.
  if (!h->gameplay) return ZARN_ENODATA;
  if (c->handle != -1) {
    *started = true;
    return 0;
  }
  // A hard failure blocks new movie starts from every slot until script_host_slot_step clears it
  // for the slot that made the request.
  if (h->movie.error) return h->movie.error;
  ScriptMovieRequest& m = h->movie;
  if (!m.active) {
    int32_t playing = 0;
    int rc = g_movie->movie_playing(g_movie->context, h->gameplay, &playing);
    if (rc) return rc;
    if (playing) {
      // Another owner's movie: taken as this command's without opening a second one.
      *started = true;
      return 0;
    }
    int32_t opened = 0;
    rc = g_movie->movie_open(g_movie->context, h->gameplay, script_movie_path(c->number), &opened);
    if (rc) return rc;
    if (!opened) return ZARN_EBUSY;
    m.active = 1;
    m.slot = (int32_t)slot;
    m.command = c->number;
  } else if (m.slot != (int32_t)slot || m.command != c->number) {
    return ZARN_EBUSY;
  }
  int rc = g_movie->movie_open_step(g_movie->context, h->gameplay);
  if (rc == ZARN_EBUSY) return rc;
  // The opening is over either way. A failure that is not hard leaves no error word behind, so a
  // later call can try to open again.
  m.active = 0;
  if (rc == 0) {
    // Marks the movie as started; for a movie this is no index into the visible slots.
    c->handle = 0;
    *started = true;
    return 0;
  }
  // A hard failure stays with the slot until its run machine retires it.
  if (g_movie->movie_hard_failed(g_movie->context, h->gameplay)) m.error = rc;
  return rc;
}

// Chooses and starts the master of a command 0..28; *started false passes it over.
int group_start(ScriptHost* h, uint32_t, ScriptCommand* c, bool* started) {
  *started = false;
  // A command that already has its visible slot is reported as started at once, so repeating a
  // start does not take a second slot.
  if (c->handle != -1) {
    if (c->handle < 0 || c->handle >= (int32_t)SCRIPT_HOST_VISIBLE_SLOTS || !h->visible[c->handle].in_use) {
      return ZARN_EINVAL;
    }
    *started = true;
    return 0;
  }
  // A master of 0 or more is used as it stands; below 0, one is drawn from the filter group with
  // the command's number.
  int32_t master = c->master;
  if (master >= 0) {
    if ((uint32_t)master >= h->master.count) return ZARN_ERANGE;
  } else {
    if ((uint32_t)c->number >= h->filter.table.count) return ZARN_ERANGE;
    const ScriptFilterGroup& g = h->filter.table.groups[c->number];
    // An empty group is no error: *started stays false and the search moves on to the next
    // command. A draw that finds no master ends the same way.
    if (!g.records || g.count <= 0) return 0;
    const RaceSession* session = h->frame ? h->frame->session : nullptr;
    if (!session) return ZARN_ENODATA;
    // An unused place of -1 passes. With 6 riders, index 6 is refused before the mask is built.
    for (int32_t rider : c->cast) {
      if (rider >= session->rider_count) return ZARN_ENOTSUP;
    }
    ScriptConditionMask mask;
    int32_t status = 0;
    if (!script_condition_mask_build(h->frame, c->cast, &mask, &status)) return status ? status : ZARN_EIO;
    int rc = script_host_filter_choose(h, (uint32_t)c->number, &mask, &master);
    if (rc) return rc;
    if (master < 0) return 0;
  }
  int32_t handle = -1;
  int rc = visible_start(h, (uint32_t)master, c->cast, &handle);
  // A slot taken by a failed start is the command's all the same, so its retire gives
  // it back.
  c->handle = handle;
  if (rc) return rc;
  *started = true;
  return 0;
}

bool slot_busy(const ScriptHostSlot* s) { return s->running || s->ending_busy || s->retire_busy; }

// The command at the head: 0..28 with a visible slot that has become ready after a
// refresh, or a movie. *ready 1 then.
int head_ready(ScriptHost* h, ScriptHostSlot* s, int32_t* ready) {
  *ready = 0;
  if (!script_host_ring_count(&s->ring)) return ZARN_ENODATA;
  ScriptCommand* c = script_host_ring_at(&s->ring, 0);
  if (!is_group(c->number)) {
    *ready = 1;
    return 0;
  }
  if (c->handle < 0 || c->handle >= (int32_t)SCRIPT_HOST_VISIBLE_SLOTS) return ZARN_EINVAL;
  int rc = visible_refresh(h, (uint32_t)c->handle, ready);
  return rc;
}

}  // namespace

const ScriptMovieOps* script_movie_ops(void) { return g_movie; }

const ScriptMovieOps* script_movie_ops_install(const ScriptMovieOps* table) {
  const ScriptMovieOps* old = g_movie;
  g_movie = table ? table : &kMovieUnbuilt;
  return old;
}

const ScriptMovieOps* script_movie_ops_unbuilt(void) { return &kMovieUnbuilt; }

// Commands outside 29 to 31 have no movie file and get null.
const char* script_movie_path(int32_t command) {
  switch (command) {
    case 29: return "data/movies/ABC1.mad";
    case 30: return "data/movies/DBC2.mad";
    case 31: return "data/movies/EBC3.mad";
    default: return nullptr;
  }
}

// A full ring drops the command without telling the caller. A null cast fills the three places
// with -1, and the master of -1 leaves the choice to the draw in group_start.
void script_host_ring_push(ScriptCommandRing* ring, int32_t number, uint32_t flags, const int32_t cast[3]) {
  if (!ring || ring->full || !script_host_ring_valid(ring)) return;
  ScriptCommand& c = ring->entries[ring->tail];
  c.number = number;
  c.master = -1;
  c.flags = flags;
  c.handle = -1;
  for (int i = 0; i < 3; ++i) c.cast[i] = cast ? cast[i] : -1;
  ring->tail = (ring->tail + 1) % SCRIPT_RING_COMMANDS;
  // Head equal to tail means full after a push but empty after a pop; the flag tells the two
  // apart.
  if (ring->tail == ring->head) ring->full = 1;
}

// Looks at the range of the two indices alone, so an empty ring is valid.
int script_host_ring_valid(const ScriptCommandRing* ring) {
  return ring && ring->head < SCRIPT_RING_COMMANDS && ring->tail < SCRIPT_RING_COMMANDS;
}

uint32_t script_host_ring_count(const ScriptCommandRing* ring) {
  if (!script_host_ring_valid(ring)) return 0;
  if (ring->full) return SCRIPT_RING_COMMANDS;
  // Adding the ring size first keeps the unsigned difference from wrapping: with head at the last
  // entry and tail at 1, the count is 2.
  return (ring->tail + SCRIPT_RING_COMMANDS - ring->head) % SCRIPT_RING_COMMANDS;
}

// Position 0 is the head. The pointer leads into the ring itself, so it must not be kept past a
// pop, after which the entry can be filled again.
ScriptCommand* script_host_ring_at(ScriptCommandRing* ring, uint32_t position) {
  if (position >= script_host_ring_count(ring)) return nullptr;
  return &ring->entries[(ring->head + position) % SCRIPT_RING_COMMANDS];
}

int script_host_ring_start(ScriptHost* h, uint32_t slot, uint32_t first, int32_t skip_mode, ScriptFrameContext* frame,
                           int32_t* position) {
  // Tries the commands from first onward and stops at the first that starts or fails, busy
  // included. A return of 0 with *position -1 means that none started. Nothing is removed here:
  // commands passed over stay queued until the caller retires them.
  if (position) *position = -1;
  ScriptHostSlot* s = open_slot(h, slot, SCRIPT_HOST_SLOTS - 1);
  if (!s || !position || !script_host_ring_valid(&s->ring)) return ZARN_EINVAL;
  // The filter draw reads the frame context; a command step outside an update lends one.
  ScriptFrameContext* lent = h->frame ? nullptr : frame;
  // Taken back after the loop, which is why the loop leaves with break: a frame left behind would
  // make the host refuse updates and closing.
  if (lent) h->frame = lent;
  int rc = 0;
  uint32_t count = script_host_ring_count(&s->ring);
  for (uint32_t p = first; p < count; ++p) {
    ScriptCommand* c = script_host_ring_at(&s->ring, p);
    if (skip_mode && (c->flags & SCRIPT_COMMAND_PASSED_ON_SKIP)) continue;
    bool started = false;
    if (is_movie(c->number)) {
      rc = movie_start(h, slot, c, &started);
    } else if (is_group(c->number)) {
      rc = group_start(h, slot, c, &started);
    } else {
      rc = ZARN_ENOTSUP;
    }
    if (rc) break;
    if (started) {
      *position = (int32_t)p;
      break;
    }
  }
  if (lent) h->frame = nullptr;
  return rc;
}

// Removes count commands from the head, or fewer if the ring runs empty, so SCRIPT_RING_COMMANDS
// clears it whatever it holds. After busy the call must be repeated with the same count. If the
// first of 3 goes and the second is busy, retire_remaining stays at 2 and the next call with 3
// removes those two.
int script_host_ring_retire(ScriptHost* h, uint32_t slot, int32_t count, StepResult* result) {
  if (result) *result = StepResult{};
  ScriptHostSlot* s = open_slot(h, slot, SCRIPT_HOST_SLOTS - 1);
  if (!s || !result || count < 1 || count > (int32_t)SCRIPT_RING_COMMANDS) return ZARN_EINVAL;
  result->error = s->retire_error;
  result->error2 = s->retire_error2;
  if (s->retire_busy) return ZARN_EBUSY;
  if (!script_host_ring_valid(&s->ring)) return ZARN_EINVAL;
  if (s->retire_pending && s->retire_requested != count) return ZARN_EBUSY;
  if (!s->retire_pending) {
    s->retire_pending = 1;
    s->retire_requested = count;
    s->retire_remaining = count;
  }
  // Refuses a nested retire of the same slot while head_end calls out.
  s->retire_busy = 1;
  int rc = 0;
  while (s->retire_remaining > 0 && script_host_ring_count(&s->ring) > 0) {
    ScriptCommand* c = script_host_ring_at(&s->ring, 0);
    rc = head_end(h, s, c);
    // A busy command stays at the head. Other failures are noted and the command is popped all the
    // same, so a bad handle cannot block the ring.
    if (rc == ZARN_EBUSY) break;
    latch(&s->retire_error, rc);
    rc = 0;
    ring_pop(&s->ring);
    s->retire_remaining--;
  }
  s->retire_busy = 0;
  result->error = s->retire_error;
  result->error2 = s->retire_error2;
  if (rc) return rc;
  result->done = 1;
  result->clean = s->retire_error || s->retire_error2 ? 0 : 1;
  s->retire_pending = 0;
  s->retire_requested = 0;
  s->retire_remaining = 0;
  // The errors have gone out in the result and must not count against the next retire.
  s->retire_error = 0;
  s->retire_error2 = 0;
  return 0;
}

// Winds a slot down through run states 0 to 3: collect errors, finish a partial retire and the
// movie request, release the sound, then end the presentation or empty the ring. run_state moves
// on when a part is through, so a call after busy resumes at that part. On completion the return
// value is the second error alone; the first has to be read from the result.
int script_host_slot_step(void* user, ScriptHostSlot* s, uint32_t index, StepResult* result) {
  ScriptHost* h = (ScriptHost*)user;
  if (!h || !s || !result) return ZARN_EINVAL;
  if (h->gameplay && script_host_transition_busy(h)) return ZARN_EBUSY;
  if (index >= SCRIPT_HOST_SLOTS || !h->slots_open) return ZARN_ENODATA;
  if (s->host != h) return ZARN_EINVAL;
  if (s->run_state == 0) {
    s->run_state = 1;
    latch(&s->error, s->start_error);
    // A host error is charged to the active slot; the other slots report their own.
    if ((int32_t)index == h->active_slot.load()) latch(&s->error, h->error);
  }
  if (s->run_state == 1) {
    // A partial retire has to finish with its own count, or the full one in run state 3 would be
    // refused as busy. A pending full retire is carried on there.
    if (s->retire_pending && s->retire_requested != (int32_t)SCRIPT_RING_COMMANDS) {
      StepResult r = {};
      int rc = script_host_ring_retire(h, index, s->retire_requested, &r);
      latch_pair(&s->error, &s->error2, r);
      if (!r.done) return rc ? rc : ZARN_EBUSY;
    }
    ScriptMovieRequest& m = h->movie;
    // A cleared request names slot 0 too, so active or error is needed to tell a real request of
    // slot 0 from none.
    if (m.slot == (int32_t)index && (m.active || m.error)) {
      latch(&s->error, m.error);
      int rc = g_movie->movie_retire(g_movie->context, h->gameplay);
      if (rc == ZARN_EBUSY) return rc;
      latch(&s->error2, rc);
      m.active = 0;
      m.slot = 0;
      m.command = 0;
      m.error = 0;
    }
    s->run_state = 2;
  }
  if (s->run_state == 2) {
    ScriptSoundRelease& r = h->sound_release;
    if (r.active && r.slot == (int32_t)index) {
      latch(&s->error, r.error);
      latch(&s->error2, r.error2);
      int rc = script_presentation_sound_quiesce(h);
      if (rc == ZARN_EBUSY) return rc;
      latch(&s->error2, rc);
      r = ScriptSoundRelease{};
      latch(&s->error2, script_presentation_state_off(h));
    }
    s->run_state = 3;
  }
  if (s->run_state == 3) {
    // The limit on index matters because SCRIPT_HOST_NO_SLOT is 2: without it, slot 2 would pass
    // for the active one whenever no slot is active.
    if (s->hold_engaged || s->pause_count > 0 || s->command_phase == 3 || s->end_phase || s->end_owner ||
        (index < 2 && (int32_t)index == h->active_slot.load())) {
      // A running presentation ends through its end sequence, which gives back what it
      // holds.
      int still = 0;
      StepResult r = {};
      int rc = script_host_slot_end(h, index, s->owner, 1, 1, &still, &r);
      latch_pair(&s->error, &s->error2, r);
      if (!r.done) return rc ? rc : ZARN_EBUSY;
    } else {
      if (!script_host_ring_valid(&s->ring)) return ZARN_EINVAL;
      StepResult r = {};
      int rc = script_host_ring_retire(h, index, SCRIPT_RING_COMMANDS, &r);
      latch_pair(&s->error, &s->error2, r);
      if (!r.done) return rc ? rc : ZARN_EBUSY;
      s->fade_hold_countdown = 0;
      s->jump_base = 0;
      s->pause_count = 0;
      s->skip_countdown = 0;
      s->command_phase = 0;
      s->waiting_pause = 0;
      s->fade_held = 0;
      // -1 says that no follower has been started behind the head.
      s->result_word = -1;
      s->step_sub_phase = 0;
      s->step_next = 0;
      s->step_current = 0;
      // Taken into the run errors above: reported once.
      s->start_error = 0;
    }
  }
  result->done = 1;
  result->error = s->error;
  result->error2 = s->error2;
  result->clean = 0;
  s->run_state = 0;
  s->error = 0;
  s->error2 = 0;
  return result->error2;
}

int script_host_slot_run_self(ScriptHost* h, uint32_t slot, StepResult* result) {
  if (result) *result = StepResult{};
  if (!h || !result) return ZARN_EINVAL;
  int still = 0;
  return script_host_slot_run(&h->slots, slot, h, &still, result);
}

int script_host_slot_continue(ScriptHost* h, uint32_t slot, void* owner, StepResult* result) {
  if (result) *result = StepResult{};
  if (!h || !owner || !result || slot >= SCRIPT_HOST_SLOTS) return ZARN_EINVAL;
  // A slot that has changed owner has nothing left to do for this one, so a call repeated after
  // the end reports done instead of failing.
  if (h->slots.slots[slot].owner != owner) {
    result->done = 1;
    result->clean = 1;
    return 0;
  }
  int still = 0;
  return script_host_slot_run(&h->slots, slot, owner, &still, result);
}

int script_host_slot_run_latched(ScriptHost* h, uint32_t slot) {
  StepResult r = {};
  int rc = script_host_slot_run_self(h, slot, &r);
  if (!h) return rc;
  script_host_error_latch(h, &r);
  // The slot step returns its second error, so the first is taken from the result here.
  if (r.done && r.error) return r.error;
  return rc;
}

// step_sub_phase goes 0, 3, 1, 2: start a command, retire those passed over, start the follower,
// rest. command_phase is 1 while the head loads and 2 once it is ready. Take a ring of 2, 3, 5
// where group 2 is empty: position 1 starts, one command is retired, 3 becomes the head in phase
// 1, and 5, now at position 1, is started and noted in result_word.
int script_host_player_step(ScriptHost* h, uint32_t slot, ScriptFrameContext* frame) {
  ScriptHostSlot* s = open_slot(h, slot, 1);
  if (!s || !script_host_ring_valid(&s->ring)) return ZARN_EINVAL;
  if (slot_busy(s) || s->run_state) return ZARN_EBUSY;
  // One refresh per call while the head loads. The return is 0 whether or not it became ready, so
  // command_phase has to be read for the answer.
  if ((s->step_sub_phase == 0 || s->step_sub_phase == 2) && s->command_phase == 1) {
    if (!script_host_ring_count(&s->ring)) return ZARN_ENODATA;
    ScriptCommand* c = script_host_ring_at(&s->ring, 0);
    if (!is_group(c->number)) {
      s->command_phase = 2;
      return 0;
    }
    int32_t ready = 0;
    int rc = head_ready(h, s, &ready);
    if (rc) return rc;
    if (ready) s->command_phase = 2;
    return 0;
  }
  if (s->hold_engaged || s->pause_count > 0 || s->command_phase == 3) return ZARN_ENOTSUP;
  if (s->step_sub_phase == 0) {
    if (s->command_phase != 0) return ZARN_ENOTSUP;
    if (!script_host_ring_count(&s->ring)) return 0;
    if (!h->filter.table.groups) return ZARN_ENODATA;
    int32_t p = -1;
    int rc = script_host_ring_start(h, slot, 0, 0, frame, &p);
    if (rc) return rc;
    // Every queued command was passed over, so the slot is wound down.
    if (p < 0) return script_host_slot_run_latched(h, slot);
    s->step_current = p;
    s->step_sub_phase = 3;
  }
  if (s->step_sub_phase == 3) {
    int32_t retire_error = 0;
    // Skipped at position 0, since a retire of fewer than 1 is refused. step_current is kept until
    // the retire is through, because a repeated call has to ask for the same count.
    if (s->step_current > 0) {
      // The commands passed over go first.
      StepResult r = {};
      int rc = script_host_ring_retire(h, slot, s->step_current, &r);
      script_host_error_latch(h, &r);
      if (!r.done) return rc ? rc : ZARN_EBUSY;
      retire_error = r.error ? r.error : r.error2;
    }
    ScriptCommand* c = script_host_ring_at(&s->ring, 0);
    // A command 0..28 reports ready through its visible slot's refresh; a movie once
    // it has started.
    s->command_phase = c && (is_group(c->number) || c->handle == -1) ? 1 : 2;
    s->step_sub_phase = 1;
    s->step_current = 0;
    // The phases have already moved on, so the call after this error goes on with the follower.
    return retire_error;
  }
  if (s->step_sub_phase == 1) {
    // The search begins behind the head. A failure or busy leaves sub phase 1 in place for another
    // try; with nothing to follow, -1 is stored.
    int32_t p = -1;
    int rc = script_host_ring_start(h, slot, 1, 0, frame, &p);
    if (rc) return rc;
    s->result_word = p;
    s->step_sub_phase = 2;
  }
  return 0;
}

// Queues command 5 in slot 0, with 4 ahead of it for variant 1. The slot must be in command_phase
// 0 with no run or retire going; commands still in its ring stay ahead of the new ones.
int script_host_player_queue_finish(ScriptHost* h, uint32_t variant) {
  if (!h || !h->slots_open || variant > 1) return ZARN_EINVAL;
  ScriptHostSlot* s = open_slot(h, 0, 0);
  if (!s || !script_host_ring_valid(&s->ring)) return ZARN_EINVAL;
  if (slot_busy(s) || s->run_state || s->retire_pending) return ZARN_EBUSY;
  if (s->command_phase) return ZARN_ENOTSUP;
  if (variant == 1) script_host_ring_push(&s->ring, 4, 3, nullptr);
  script_host_ring_push(&s->ring, 5, 0, nullptr);
  return 0;
}

// Variant 0 queues 2, 3, 5; variants 1 and 2 both queue 4, 5.
int script_host_player_queue_sequence(ScriptHost* h, uint32_t variant) {
  if (!h || !h->slots_open) return ZARN_ENODATA;
  if (variant > 2) return ZARN_ENOTSUP;
  ScriptHostSlot* s = open_slot(h, 0, 0);
  if (!s || !script_host_ring_valid(&s->ring)) return ZARN_EINVAL;
  if (slot_busy(s) || s->run_state || s->retire_pending) return ZARN_EBUSY;
  if (s->command_phase) return ZARN_ENOTSUP;
  if (variant == 0) {
    script_host_ring_push(&s->ring, 2, 0, nullptr);
    script_host_ring_push(&s->ring, 3, 3, nullptr);
  } else {
    script_host_ring_push(&s->ring, 4, 3, nullptr);
  }
  script_host_ring_push(&s->ring, 5, 0, nullptr);
  return 0;
}

// Numbers above 28 are reported as 28, so command 30 reads the same as command 28. A position
// behind the last command gives ZARN_ENOSPC, which lets a caller walk the ring to its end.
int script_host_player_command_kind_get(ScriptHost* h, uint32_t slot, uint32_t position, int32_t* kind) {
  if (kind) *kind = -1;
  ScriptHostSlot* s = open_slot(h, slot, 1);
  if (!s || !kind || !script_host_ring_valid(&s->ring)) return ZARN_EINVAL;
  ScriptCommand* c = script_host_ring_at(&s->ring, position);
  if (!c) return ZARN_ENOSPC;
  *kind = c->number > 28 ? 28 : c->number;
  return 0;
}

// 0 is not playing, 1 playing, 2 looping and 3 paused. 4 and 5 both stand for the end: 4 with a
// follower already started, 5 with result_word at -1. The pause is tested first and hides an end.
int script_host_player_status_get(ScriptHost* h, uint32_t slot, int32_t* status) {
  if (status) *status = 0;
  ScriptHostSlot* s = open_slot(h, slot, 1);
  if (!s || !status) return ZARN_EINVAL;
  if (s->command_phase != 3) return 0;
  int32_t at_end = s->result_word < 0 ? 5 : 4;
  if (s->pause_count > 0) {
    *status = 3;
  } else if (s->skip_countdown) {
    *status = at_end;
  } else {
    if (!script_host_ring_valid(&s->ring)) return ZARN_ENODATA;
    ScriptCommand* c = script_host_ring_at(&s->ring, 0);
    if (!c) return ZARN_ENODATA;
    // A loop reaches its end when the fade is held and the countdown is at 1 or below: a countdown
    // of 2 still answers 2, a countdown of 1 answers 4 or 5.
    if (c->flags & SCRIPT_COMMAND_LOOPS) {
      *status = s->fade_held && s->fade_hold_countdown <= 1 ? at_end : 2;
    } else {
      *status = 1;
      if (is_group(c->number) && c->handle >= 0 && c->handle < (int32_t)SCRIPT_HOST_VISIBLE_SLOTS &&
          h->visible[c->handle].in_use) {
        ScriptVisibleSlot& v = h->visible[c->handle];
        // Asking for the status also refreshes a loading slot, and a failed refresh becomes the
        // failure of this call.
        if (v.state == SCRIPT_VISIBLE_LOADING) {
          int32_t ready = 0;
          int rc = visible_refresh(h, v.index, &ready);
          if (rc) return rc;
        }
        if (v.state == SCRIPT_VISIBLE_RUNNING || v.state == SCRIPT_VISIBLE_HELD) {
          if (!v.node || v.node->slot != &v) return ZARN_ENODATA;
          if (v.node->state == SCRIPT_NODE_LAST_STEP) *status = at_end;
        }
      }
    }
  }
  return 0;
}

// 0 when slot 1 has nothing queued, ZARN_ENOTSUP when it has: an error code, to be tested against
// 0 and not as a yes or no.
int script_host_secondary_ring_empty(ScriptHost* h) {
  if (!h) return ZARN_EINVAL;
  ScriptHostSlot* s = &h->slots.slots[1];
  if (s->host != h || !script_host_ring_valid(&s->ring)) return ZARN_EINVAL;
  return script_host_ring_count(&s->ring) ? ZARN_ENOTSUP : 0;
}

// 1 when the node plays the head command of the active slot and that command is in phase 3. With
// no active slot the word is 2 and fails the range test.
int script_host_node_is_current(ScriptHost* h, const ScriptObjectNode* node) {
  if (!h || !node) return 0;
  int32_t active = h->active_slot.load();
  if (active < 0 || active > 1) return 0;
  ScriptHostSlot* s = &h->slots.slots[active];
  if (s->host != h || s->command_phase != 3) return 0;
  const ScriptCommand* c = script_host_ring_at(&s->ring, 0);
  if (!c || !is_group(c->number) || c->handle < 0 || c->handle >= (int32_t)SCRIPT_HOST_VISIBLE_SLOTS) return 0;
  const ScriptVisibleSlot& v = h->visible[c->handle];
  return v.in_use && v.node == node ? 1 : 0;
}
