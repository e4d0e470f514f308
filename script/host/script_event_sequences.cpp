// The game flow's end-of-event and award sequences, the release of a slot-1 sequence and
// the jump through slot 1's chain, with the entries of the sequences' table that the
// script host answers itself.
#include "files/gamedata/game_data.h"
#include "game/loop/game_module.h"
#include "game/loop/race_session.h"
#include "host/common/status.h"
#include "host/float/float_math.h"
#include "script/host/script_host_commands.h"
#include "script/host/script_presentation.h"
#include "script/host/script_sequences_internal.h"
#include "script/host/script_visible_slots.h"

namespace {

// Compared with the per-character counts in the event facts: a count of 0, 1 or 2 still lets the
// riders be shown, a count of 3 does not.
const int32_t kShownLimit = 3;
// end_award_push answers ZARN_ENODATA for every other layout, before it pushes a command or writes
// an award bit.
const int32_t kAwardLayout = 30;
// Highest index accepted into event_entries, 0 being the lowest; it is checked before the array is
// read.
const int32_t kLastEvent = 22;

// Movies and groups are ranges that meet at SCRIPT_COMMAND_GROUPS: numbers below it present
// through a visible slot, numbers from it up to and including SCRIPT_COMMAND_LAST_MOVIE as a
// movie. A negative number or one past the last movie is neither.
bool is_movie(int32_t n) { return n >= (int32_t)SCRIPT_COMMAND_GROUPS && n <= (int32_t)SCRIPT_COMMAND_LAST_MOVIE; }
bool is_group(int32_t n) { return n >= 0 && n < (int32_t)SCRIPT_COMMAND_GROUPS; }

// Keeps the first non-zero error, so the original cause survives retries and later failures: with
// 5 stored, latching 16 leaves 5, and latching 0 changes nothing.
void latch(int32_t* word, int32_t error) {
  if (*word == 0 && error != 0) *word = error;
}

// Gives the slot only when the slots are open, the slot is linked to this host and its ring is
// valid; callers answer ZARN_EINVAL for null. The index is not range checked, so pass a constant
// slot number as the callers here do.
ScriptHostSlot* linked_slot(ScriptHost* host, uint32_t index) {
  ScriptHostSlot* s = &host->slots.slots[index];
  if (!host->slots_open || s->host != host || !script_host_ring_valid(&s->ring)) return nullptr;
  return s;
}

// True while the slot is being run, ended or retired. The event end (outside its state 1) and the
// jump then answer ZARN_EBUSY instead of changing the ring in the middle of that work.
bool slot_runs(const ScriptHostSlot* s) { return s->run_state || s->running || s->ending_busy || s->retire_busy; }

// Whether the command at position is started and ready to present; a loading visible slot
// is refreshed first.
int target_ready(ScriptHost* h, ScriptHostSlot* s, int32_t position, int32_t* ready) {
  *ready = 0;
  // A negative position means no target and ends as ZARN_ENODATA; it must not reach the cast,
  // where -1 would become a huge ring position.
  ScriptCommand* c = position >= 0 ? script_host_ring_at(&s->ring, (uint32_t)position) : nullptr;
  if (!c) return ZARN_ENODATA;
  // A movie counts as ready as soon as it has a handle; no loading state is consulted for it.
  if (is_movie(c->number)) {
    *ready = c->handle != -1;
    return 0;
  }
  // For other commands the handle indexes h->visible, so it is checked first. A command that was
  // never started has handle -1 and is refused here.
  if (c->handle < 0 || c->handle >= (int32_t)SCRIPT_HOST_VISIBLE_SLOTS) return ZARN_ENODATA;
  ScriptVisibleSlot* v = &h->visible[c->handle];
  if (!v->in_use) return ZARN_EINVAL;
  // The refresh can change the slot's state, which is why the state is read again below through
  // the same pointer. A refusal without a status becomes ZARN_EIO, so it cannot pass for success.
  if (v->state == SCRIPT_VISIBLE_LOADING) {
    int32_t status = 0, loaded = 0;
    if (!script_visible_refresh(h, v->index, &loaded, &status)) return status ? status : ZARN_EIO;
  }
  *ready = v->state == SCRIPT_VISIBLE_READY;
  return 0;
}

// Adapter for the sequences' table; the first parameter is the table's context, which this entry
// does not need.
int real_start(void*, ScriptHost* host, uint32_t slot, int32_t fade, int32_t bind, ScriptFrameContext* frame,
               int32_t* movie_wait) {
  return script_host_player_command_start(host, slot, fade, bind, frame, movie_wait);
}

// A command pushed behind slot 1's running presentation starts as its skip target; when
// the head has nothing more to show (a finished movie of the game module, or a visible
// slot playing) while the target is not ready, the slot waits in the exclusive pause,
// which the slot's frame releases and advances from once the target is ready.
int real_prefetch(void*, ScriptHost* h, ScriptFrameContext* frame, uint32_t position, int32_t direct) {
  if (!h) return ZARN_EINVAL;
  ScriptHostSlot* s = linked_slot(h, 1);
  if (!s) return ZARN_EINVAL;
  // Phase 0 has no running presentation to start behind, so there is nothing to prefetch and the
  // call succeeds.
  if (s->command_phase == 0) return 0;
  // result_word is the ring position of the skip target, negative when there is none. Storing it
  // after a successful start keeps later calls from starting the same target again; a failed start
  // leaves it negative and is retried.
  if (s->result_word < 0) {
    int32_t p = -1;
    int rc = script_host_ring_start(h, 1, position, 0, frame, &p);
    if (rc) return rc;
    s->result_word = p;
  }
  // Past this point only the pause is decided. It concerns phase 3 with a started target, and a
  // slot already waiting must not be paused a second time.
  if (s->command_phase != 3 || s->waiting_pause || s->result_word < 0) return 0;
  ScriptCommand* c = script_host_ring_at(&s->ring, 0);
  if (!c) return 0;
  bool head_done = false;
  if (is_movie(c->number)) {
    // With direct set, a movie at the head is never asked whether it has finished, so head_done
    // stays false and the slot is not paused.
    if (!direct) {
      const ScriptPresentationOps* o = script_presentation_ops();
      int32_t finished = 0;
      int rc = o->movie_finished(o->context, h->gameplay, &finished);
      if (rc) return rc;
      head_done = finished != 0;
    }
  } else if (is_group(c->number) && c->handle >= 0 && c->handle < (int32_t)SCRIPT_HOST_VISIBLE_SLOTS) {
    head_done = h->visible[c->handle].in_use && h->visible[c->handle].state == SCRIPT_VISIBLE_RUNNING;
  }
  if (!head_done) return 0;
  int32_t ready = 0;
  // Asked only once the head has nothing more to show. A target that fails here returns its code
  // and the slot is left unpaused.
  int rc = target_ready(h, s, s->result_word, &ready);
  if (rc) return rc;
  return ready ? 0 : script_host_player_pause(h, 1, 1, 1);
}

// Follows gameplay, module and links to the game data service. A null on the way gives
// ZARN_ENODATA with *present already 0.
int real_section(void*, GameplayContext* gameplay, uint32_t section, int32_t* present) {
  *present = 0;
  const GameModule* m = gameplay ? gameplay->module : nullptr;
  GameDataService* data = m && m->links ? m->links->services.game_data : nullptr;
  if (!data) return ZARN_ENODATA;
  return game_data_has_section(data, section, present);
}

// Turns an absent section into ZARN_ENODATA, so that callers have one code to test for both a
// failed query and a missing section.
int section_needed(GameplayContext* g, uint32_t section) {
  const ScriptSequenceNeighbours* n = script_sequence_neighbours();
  int32_t present = 0;
  int rc = n->has_section(n->context, g, section, &present);
  if (rc) return rc;
  return present ? 0 : ZARN_ENODATA;
}

// The facts are cleared before the null test, so a refused call does not leave the previous
// rider's values in *out.
int rider_of(const Rider* rider, ScriptRiderFacts* out) {
  *out = ScriptRiderFacts{};
  if (!rider) return ZARN_ENODATA;
  const ScriptSequenceNeighbours* n = script_sequence_neighbours();
  return n->rider_facts(n->context, rider, out);
}

// The profile character of a rider: its character slot (above 5: 34) read through the
// host's neighbours.
int character_of(const ScriptFrameContext* frame, const Rider* rider, int32_t* character) {
  *character = -1;
  const ScriptHostNeighbours* h = script_host_neighbours();
  int32_t slot = -1;
  int rc = h->rider_slot(h->context, rider, &slot);
  if (rc) return rc;
  // The slot is passed on as unsigned, so a negative one has to be refused before the cast.
  if (slot < 0 || slot > 5) return ZARN_ERANGE;
  return h->profile_slot_character(h->context, frame->game_data_state, frame->game_data_record, (uint32_t)slot,
                                   character);
}

// The command that shows the riders of the event's cast.
int end_command_choose(GameplayContext* g, const ScriptFrameContext* frame, const int32_t cast[3], int32_t* command) {
  const RaceSession* s = &g->session;
  bool human[3] = {};
  for (int k = 0; k < 3; ++k) {
    // -1 is an empty place; it stays non-human in the choice below. Other entries index riders
    // directly and must have been bounded by the caller, as end_riders_push does.
    if (cast[k] < 0) continue;
    ScriptRiderFacts f;
    int rc = rider_of(s->riders[cast[k]], &f);
    if (rc) return rc;
    human[k] = f.human != 0;
  }
  // A human in the third place settles the choice alone, whoever holds the first two.
  if (cast[2] >= 0 && human[2]) {
    *command = 8;
    return 0;
  }
  static const int32_t kByClass[4] = {9, 7, 8, 6};
  // Class 3 is a first place that is empty or not human, 1 is humans in the first two places, 0 is
  // a human in the first only. So cast {2, 5, -1} with both human gives command 7, and with only
  // rider 2 human gives 9.
  const int32_t cls = cast[0] < 0 || !human[0] ? 3 : (cast[1] >= 0 && human[1] ? 1 : 0);
  *command = kByClass[cls];
  // Only the lone human's command depends on the character: a class byte of 10 to 20, or 28,
  // replaces 9 by 10.
  if (cls != 0) return 0;
  int32_t character = -1;
  int rc = character_of(frame, s->riders[cast[0]], &character);
  if (rc) return rc;
  const ScriptSequenceNeighbours* n = script_sequence_neighbours();
  int32_t byte = 0;
  rc = n->character_class(n->context, g, character, &byte);
  if (rc) return rc;
  if ((byte >= 10 && byte <= 20) || byte == 28) *command = 10;
  return 0;
}

// State 2: the command that shows the riders, for a human whose character has not yet
// been shown three times.
int end_riders_push(GameplayContext* g, ScriptHostSlot* slot0, const ScriptEventFacts& e,
                    const ScriptFrameContext* frame) {
  const RaceSession* s = &g->session;
  bool show = false;
  // One human below the limit is enough, so the loop stops there and later humans are not looked
  // up. With no humans show stays false and nothing is pushed.
  for (int32_t i = 0; i < s->human_count && !show; ++i) {
    if (!s->humans[i]) return ZARN_ENODATA;
    int32_t character = -1;
    int rc = character_of(frame, s->humans[i], &character);
    if (rc) return rc;
    // The character indexes e.shown, which is why 0 to 9 is enforced here.
    if (character < 0 || character > 9) return ZARN_ERANGE;
    show = e.shown[character] < kShownLimit;
  }
  if (!show) return 0;
  int32_t cast[3];
  for (int k = 0; k < 3; ++k) {
    const int32_t r = e.chosen[k];
    // A chosen rider outside the rider list becomes an empty place and the command is still
    // pushed; an index inside the list with a null rider is an error.
    cast[k] = r >= 0 && r < s->rider_count ? r : -1;
    if (cast[k] >= 0 && !s->riders[cast[k]]) return ZARN_ENODATA;
  }
  int32_t command = 0;
  int rc = end_command_choose(g, frame, cast, &command);
  if (rc) return rc;
  script_host_ring_push(&slot0->ring, command, SCRIPT_COMMAND_SKIPPABLE, cast);
  return 0;
}

// State 3: the award of the event entry, shown once per character and variant.
int end_award_push(GameplayContext* g, ScriptHostSlot* slot0, const ScriptEventFacts& e) {
  // The award depends on section 1, unlike the riders' command, for which the event sequence asks
  // for section 0.
  int rc = section_needed(g, 1);
  if (rc) return rc;
  const ScriptSequenceNeighbours* n = script_sequence_neighbours();
  ScriptAwardFacts a;
  rc = n->award_facts(n->context, g, &a);
  if (rc) return rc;
  // Everything from here to the rider lookup is checked before the first push, so a refused call
  // leaves both the ring and the stored award word as they were.
  if (a.result_slot < 0 || a.result_slot > 5) return ZARN_ENOTSUP;
  if (a.character_slot < 0 || a.character_slot > 5) return ZARN_ERANGE;
  if (a.character < 0 || a.character > 9) return ZARN_ENODATA;
  if (a.layout != kAwardLayout) return ZARN_ENODATA;
  if (e.event_index < 0 || e.event_index > kLastEvent) return ZARN_ERANGE;
  const int32_t entry = e.event_entries[e.event_index];
  // Variant 2 is the empty slot; otherwise the lowest bit of the class word gives 0 or 1.
  const int32_t variant = a.slot_empty ? 2 : (int32_t)(a.slot_class_word & 1u);
  uint32_t word = 0;
  rc = n->award_word(n->context, g, a.character, variant, &word, 0);
  if (rc) return rc;
  bool seen = false;
  int32_t bit_a = -1;
  if (entry >= 0 && entry < 3) {
    // With entry 1, kind 0 uses bits 4 and 7 and any other kind bits 1 and 10. Either bit marks
    // the award as seen, but only bit_a is set afterwards. Entries 0 to 2 keep the bits within 0
    // to 11.
    bit_a = e.kind == 0 ? entry + 3 : entry;
    const int32_t bit_b = e.kind != 0 ? entry + 9 : entry + 6;
    seen = ((word >> bit_a) & 1u) || ((word >> bit_b) & 1u);
  }
  int32_t byte = 0;
  rc = n->character_class(n->context, g, a.character, &byte);
  if (rc) return rc;
  // Nothing to show is a success, not an error. Class 28, which end_command_choose treats like 10
  // to 20, does not suppress the award.
  if (seen || (byte >= 10 && byte <= 20)) return 0;
  const RaceSession* s = &g->session;
  // The first opponent is preferred, then the first event rider; with neither, the award is pushed
  // with three empty places.
  Rider* rider = s->opponent_count > 0 ? s->opponents[0] : (s->event_rider_count > 0 ? s->event_riders[0] : nullptr);
  int32_t cast[3] = {-1, -1, -1};
  if (rider) {
    ScriptRiderFacts f;
    rc = rider_of(rider, &f);
    if (rc) return rc;
    // The index goes into the cast, which refers to riders of the session, so it must lie within
    // the rider list.
    if (f.index < 0 || f.index >= s->rider_count) return ZARN_ERANGE;
    cast[0] = f.index;
  }
  // The two commands belong together and share a cast; the second also carries the passed-on-skip
  // flag.
  script_host_ring_push(&slot0->ring, 24, SCRIPT_COMMAND_SKIPPABLE, cast);
  script_host_ring_push(&slot0->ring, 25, SCRIPT_COMMAND_SKIPPABLE | SCRIPT_COMMAND_PASSED_ON_SKIP, cast);
  // An entry outside 0 to 2 has no bit, so its award is pushed without being recorded and nothing
  // here stops it from being shown again.
  if (bit_a < 0) return 0;
  word |= 1u << bit_a;
  // The last argument 1 stores the word, where 0 above fetched it. The commands are already in the
  // ring if storing fails.
  return n->award_word(n->context, g, a.character, variant, &word, 1);
}

// Every human rider at or under the speed limit.
int humans_slow(const RaceSession* s, bool* slow) {
  *slow = true;
  for (int32_t i = 0; i < s->human_count; ++i) {
    ScriptRiderFacts f;
    int rc = rider_of(s->humans[i], &f);
    if (rc) return rc;
    const float* v = f.velocity;
    // Length over all four components: a velocity of 3, 4, 0, 0 has speed 5. The first human above
    // the limit ends the loop, and with no humans the answer stays slow.
    if (float_sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2] + v[3] * v[3]) > SCRIPT_EVENT_END_SPEED_LIMIT) {
      *slow = false;
      return 0;
    }
  }
  return 0;
}

}  // namespace

// Builds the frame afresh from the gameplay at each call; a null gameplay gives an all-zero frame,
// and without a module random is null.
ScriptFrameContext script_sequence_frame(GameplayContext* g) {
  ScriptFrameContext f = {};
  if (!g) return f;
  f.session = &g->session;
  f.game_data_state = g->session_state;
  f.game_data_record = g->profile;
  GameModule* m = g->module;
  f.random = m ? &m->random : nullptr;
  // The module's linked sound system has precedence; the gameplay's own is used when any link on
  // the way is missing.
  f.sound = m && m->links && m->links->sound_system ? m->links->sound_system : (AudioServices*)g->sound;
  return f;
}

// Writes only the two presentation entries. The fill below writes a different one, so the two may
// run in either order on the same table.
void script_sequence_presentation_fill(ScriptSequenceNeighbours* table) {
  if (!table) return;
  table->player_command_start = real_start;
  table->secondary_prefetch = real_prefetch;
}

void script_sequence_game_data_fill(ScriptSequenceNeighbours* table) {
  if (!table) return;
  table->has_section = real_section;
}

// Resumable: r->state holds the next step and any non-zero answer leaves it there for the
// following call. State 0 checks and claims the record, 1 runs slot 0, 2 pushes the riders, 3
// pushes the award, and 5 steps the ring until it is done. At the end only finished remains set,
// and further calls answer ZARN_EALREADY.
int script_host_event_end_sequence(GameplayContext* g, ScriptHost* h, ScriptEventEndRecord* r) {
  if (!g || !h || !r) return ZARN_EINVAL;
  if (r->finished) return ZARN_EALREADY;
  // A record under way belongs to one gameplay and host; another pair must not continue it.
  if (r->state && (r->gameplay != g || r->host != h)) return ZARN_EBUSY;
  if (h->gameplay != g || g->script_host != h) return ZARN_EINVAL;
  if (!h->gameplay_enabled) return ZARN_EBUSY;
  ScriptHostSlot* slot0 = linked_slot(h, 0);
  if (!slot0) return ZARN_EINVAL;
  // State 1 runs slot 0 itself.
  if (r->state != 1 && (slot_runs(slot0) || slot0->end_phase)) return ZARN_EBUSY;
  const RaceSession* s = &g->session;
  // The helpers loop over and index by these counts without testing them again, so they are
  // bounded here on every call.
  if (s->human_count < 0 || s->human_count > (int32_t)RACE_MAX_HUMANS || s->opponent_count < 0 ||
      s->opponent_count > (int32_t)RACE_MAX_GROUP || s->event_rider_count < 0 ||
      s->event_rider_count > (int32_t)RACE_MAX_GROUP || s->rider_count < 0 || s->rider_count > (int32_t)RACE_MAX_RIDERS) {
    return ZARN_ERANGE;
  }
  const ScriptSequenceNeighbours* n = script_sequence_neighbours();
  ScriptEventFacts e;
  int rc = n->event_facts(n->context, g, &e);
  if (rc) return rc;
  if (r->state == 0) {
    // Remembered at once, so a later failure in state 0 does not make the next call look for the
    // section again.
    if (!r->section0_seen) {
      rc = section_needed(g, 0);
      if (rc) return rc;
      r->section0_seen = 1;
    }
    bool slow = true;
    // A demo skips the speed test and counts as slow.
    if (!e.demo) {
      rc = humans_slow(s, &slow);
      if (rc) return rc;
    }
    // The sequence is dropped, not postponed: the record is finished without having started, and
    // calling again does not retest the speed.
    if (!slow || (e.kind != 4 && e.mode_first && !e.mode_second)) {
      r->finished = 1;
      return 0;
    }
    r->gameplay = g;
    r->host = h;
    r->started = 1;
    r->state = 1;
  }
  // State 2 is entered only after the run succeeds, so a busy slot 0 is run again by the next
  // call.
  if (r->state == 1) {
    rc = script_host_slot_run_latched(h, 0);
    if (rc) return rc;
    r->state = 2;
  }
  ScriptFrameContext frame = script_sequence_frame(g);
  if (r->state == 2) {
    rc = section_needed(g, 0);
    if (rc) return rc;
    const bool show = e.kind != 4 && e.kind_byte == 0 && e.mode_first && g->mode == 1;
    if (show) {
      rc = end_riders_push(g, slot0, e, &frame);
      if (rc) return rc;
    }
    // Without the riders the award is passed over as well, since state 3 is reached only when show
    // is true.
    r->state = show ? 3 : 5;
  }
  if (r->state == 3) {
    if (e.kind < 4) {
      rc = end_award_push(g, slot0, e);
      if (rc) return rc;
    }
    r->state = 5;
  }
  // Nothing was pushed or everything has been shown. The record is cleared before finished is set,
  // so no owner or state is left behind.
  if (!script_host_ring_count(&slot0->ring)) {
    *r = ScriptEventEndRecord{};
    r->finished = 1;
    return 0;
  }
  // A step that answers 0 ends the sequence. Any other code goes to the caller with the record
  // still in state 5, so the next call steps again.
  rc = script_host_player_step(h, 0, &frame);
  if (rc == 0) {
    *r = ScriptEventEndRecord{};
    r->finished = 1;
  }
  return rc;
}

// Resumable like the event end: states 1 to 4 fill slot 1's ring, 5 steps it, 6 starts the player
// command and 7 waits for the sound request. *done becomes 1 only on the call that completes state
// 7; errors other than ZARN_EBUSY stay in the record.
int script_host_award_sequence(GameplayContext* g, ScriptHost* h, ScriptSequenceRecord* r, uint32_t a, uint32_t b,
                               int32_t* done) {
  if (done) *done = 0;
  if (!g || !h || !r || !done || a > 1 || b > 1) return ZARN_EINVAL;
  const RaceSession* session = &g->session;
  if (!session->initialised || session->human_count > (int32_t)RACE_MAX_HUMANS) return ZARN_ENODATA;
  // A latched error is returned on every later call until the record is cleared, which
  // script_host_sequence_release does.
  if (r->error || r->error2) return r->error ? r->error : r->error2;
  ScriptHostSlot* s = linked_slot(h, 1);
  if (!s) return ZARN_EINVAL;
  // The arguments are fixed when the sequence starts, because the commands already pushed were
  // chosen by them.
  if (r->state && (r->args[0] != (int32_t)a || r->args[1] != (int32_t)b || r->gameplay != g || r->host != h)) {
    return ZARN_EBUSY;
  }
  if (h->frame || r->stopping) return ZARN_EBUSY;
  if (!r->state) {
    if (s->step_sub_phase != 0) return ZARN_EBUSY;
    *r = ScriptSequenceRecord{};
    // b decides whether the first command, 18 or 12, is pushed at all; without it the sequence
    // begins at state 2.
    r->state = b ? 1 : 2;
    r->args[0] = (int32_t)a;
    r->args[1] = (int32_t)b;
    r->gameplay = g;
    r->host = h;
    r->master = -1;
  }
  ScriptFrameContext frame = script_sequence_frame(g);
  const ScriptSequenceNeighbours* n = script_sequence_neighbours();
  const int32_t single = session->human_count == 1 ? 1 : 0;
  int rc = 0;
  // The state moves on only after success, so a retry resumes at the failed step and does not push
  // earlier commands twice.
  while (rc == 0 && r->state >= 1 && r->state <= 4) {
    switch (r->state) {
      case 1:
        rc = script_host_secondary_push_choose(h, 1, r, &frame, a ? 18 : 12, SCRIPT_COMMAND_SKIPPABLE, 1);
        break;
      case 2:
        rc = script_host_secondary_push_choose(h, 1, r, &frame, a ? 19 : 13, 0, a ? 0 : 1);
        break;
      case 3:
        if (!a) rc = n->course_presentation_set(n->context, g);
        break;
      default:
        // With a 0 this pushes 14 for a single human and 15 for several; with a 1 it pushes 20 or
        // 21.
        rc = script_host_secondary_push_choose(h, 1, r, &frame, a ? 21 - single : 15 - single, SCRIPT_COMMAND_LOOPS,
                                               single && !a ? 1 : 0);
        break;
    }
    if (rc == 0) r->state++;
  }
  if (rc == 0 && r->state == 5) {
    rc = script_host_player_step(h, 1, &frame);
    if (rc == 0) r->state = 6;
  }
  if (rc == 0 && r->state == 6) {
    int32_t wait = 0;
    rc = n->player_command_start(n->context, h, 1, 0, 1, &frame, &wait);
    if (rc == 0) {
      r->state = 7;
      r->sub_state = 6;  // the sound request is held from here; the release quiesces it
    }
  }
  if (rc == 0 && r->state == 7) {
    int32_t value = 0;
    StepResult res = {};
    rc = n->sound_request(n->context, frame.sound, r, 20, &value, &res);
    latch(&r->error, res.error);
    latch(&r->error2, res.error2);
    if (rc == 0 && (r->error || r->error2)) return r->error ? r->error : r->error2;
    // Completion clears the whole record, so the same record can start a new award sequence.
    if (rc == 0 && res.done) {
      *r = ScriptSequenceRecord{};
      *done = 1;
      return 0;
    }
    if (rc == 0) {
      // A clean answer with a non-zero value means still under way, so the caller is to call
      // again. Any other unfinished answer without an error becomes ZARN_EIO and is latched below.
      if (res.clean && value != 0) return ZARN_EBUSY;
      rc = ZARN_EIO;
    }
  }
  if (rc && rc != ZARN_EBUSY) latch(&r->error, rc);
  return rc;
}

// Stops in two stages, first the sound request and then slot 1, and answers ZARN_EBUSY until both
// are done. Progress is kept in sub_state and claimed, so each call resumes at the stage that had
// to wait. The result reports the record's latched errors, after which the record is cleared.
int script_host_sequence_release(ScriptSequenceRecord* r, StepResult* result) {
  if (result) *result = StepResult{};
  if (!r || !result) return ZARN_EINVAL;
  ScriptHost* h = r->host;
  // With no host, or with no state, claim or sound stage reached, there is nothing to stop and the
  // release completes at once.
  if (!h || (!r->state && !r->claimed && r->sub_state != 6 && r->sub_state != 7)) {
    result->done = 1;
    result->error = r->error;
    result->error2 = r->error2;
    result->clean = !r->error && !r->error2;
    *r = ScriptSequenceRecord{};
    return 0;
  }
  // From here script_host_award_sequence answers ZARN_EBUSY, so the sequence cannot move on while
  // its release is waiting.
  r->stopping = 1;
  if (r->sub_state == 6) {
    const ScriptSequenceNeighbours* n = script_sequence_neighbours();
    ScriptFrameContext frame = script_sequence_frame(r->gameplay);
    StepResult q = {};
    int rc = n->sound_quiesce(n->context, frame.sound, r, &q);
    latch(&r->error, q.error);
    latch(&r->error2, q.error2);
    if (!q.done) {
      // Only busy, or 0 without done, waits. A hard failure is latched and the release goes on, so
      // a broken sound request does not keep slot 1 claimed.
      if (rc == ZARN_EBUSY || rc == 0) return ZARN_EBUSY;
      latch(&r->error, rc);
    }
    r->sub_state = 7;
  }
  StepResult run = {};
  int rc = 0;
  if (!r->claimed) {
    int still = 0;
    rc = script_host_slot_run(&h->slots, 1, r, &still, &run);
    if (!run.done && !still) return rc ? rc : ZARN_EBUSY;  // another owner holds slot 1
    // Once claimed, later calls continue the same run instead of asking for the slot again.
    r->claimed = 1;
  } else {
    rc = script_host_slot_continue(h, 1, r, &run);
  }
  latch(&r->error, run.error);
  latch(&r->error2, run.error2);
  // Errors of the run are latched above even when it is not finished, so they are still reported
  // by the call that completes it.
  if (!run.done) return rc ? rc : ZARN_EBUSY;
  result->done = 1;
  result->error = r->error;
  result->error2 = r->error2;
  result->clean = !r->error && !r->error2;
  *r = ScriptSequenceRecord{};
  return 0;
}

namespace {

// Steps of a jump, kept in ScriptJumpRecord so that a busy step can be taken up again. 0, which is
// not named here, is the idle record; JUMP_DONE makes script_host_secondary_jump clear it.
enum : int32_t {
  JUMP_DONE = -1,
  JUMP_RETIRE = 1,
  JUMP_STEP = 2,
  JUMP_RELEASE = 3,
  JUMP_UNPAUSE = 4,
  JUMP_START = 5,
  JUMP_FADE = 6,
  JUMP_END = 7,
  JUMP_ADVANCE = 8,
};

// How far a head command of 12..20 jumps ahead of the base; 15..17 do not jump.
const int32_t kJumpAhead[9] = {3, 2, 1, 0, 0, 0, 3, 2, 1};

// Releases the object the skip target started (a visible slot or a movie).
int jump_target_release(ScriptHost* h, ScriptHostSlot* s) {
  ScriptCommand* c = script_host_ring_at(&s->ring, (uint32_t)s->result_word);
  if (!c) return ZARN_ENODATA;
  if (c->handle != -1) {
    if (is_group(c->number)) {
      if (c->handle < 0 || c->handle >= (int32_t)SCRIPT_HOST_VISIBLE_SLOTS) return ZARN_ENODATA;
      StepResult res = {};
      int rc = script_visible_release(h, (uint32_t)c->handle, &res);
      // The handle is kept when the release has to wait, so the retry releases the same slot.
      if (!res.done) return rc ? rc : ZARN_EBUSY;
    } else if (is_movie(c->number)) {
      const ScriptPresentationOps* o = script_presentation_ops();
      int rc = o->movie_stop_now(o->context, h->gameplay);
      if (rc) return rc;
    }
    // Marks the command as holding nothing; result_word is dropped with it, so the object is not
    // released twice.
    c->handle = -1;
  }
  s->result_word = -1;
  return 0;
}

// The blocks run in order and fall through within one call. Outside phase 3 the path is retire,
// then step, or directly end; in phase 3 it is release, unpause, start, fade, then advance or end.
int jump_run(ScriptHost* h, ScriptHostSlot* s, ScriptFrameContext* frame, ScriptJumpRecord* r) {
  if (r->state == 0) {
    const uint32_t count = script_host_ring_count(&s->ring);
    if (!count) {
      r->state = JUMP_DONE;
      return 0;
    }
    int32_t number = script_host_ring_at(&s->ring, 0)->number;
    if (number > 28) number = 28;
    const int32_t u = number - 12;
    if (u < 0 || u > 8 || (u >= 3 && u <= 5)) {
      r->state = JUMP_DONE;
      return 0;
    }
    // A head of 12 with base 0 aims at position 3 and a head of 13 at 2. A skip target already
    // further on wins: with result_word 4 the jump goes to 4.
    int32_t target = s->jump_base + kJumpAhead[u];
    if (target < s->result_word) target = s->result_word;
    if (target < 0) return ZARN_ENOTSUP;
    r->target = target;
    r->phase_seen = s->command_phase;
    if (s->command_phase == 3) {
      s->jump_base = target;
      r->state = JUMP_RELEASE;
    } else {
      // Retiring removes commands from the front, so positions start again at 0 and the base goes
      // with them. A target at or past the ring's count has nothing to land on and ends the slot.
      s->jump_base = 0;
      r->left = target;
      r->state = target < (int32_t)count ? JUMP_RETIRE : JUMP_END;
    }
  }
  if (r->state == JUMP_RETIRE) {
    // left counts down in the record, so a retire that has to wait is resumed without removing too
    // many commands.
    while (r->left > 0) {
      StepResult res = {};
      int rc = script_host_ring_retire(h, 1, 1, &res);
      script_host_error_latch(h, &res);
      if (!res.done) return rc ? rc : ZARN_EBUSY;
      r->left--;
    }
    // The old skip target and step state refer to commands that have just been retired, so they
    // are reset before the slot is stepped.
    s->result_word = -1;
    s->command_phase = 0;
    s->step_sub_phase = 0;
    s->step_next = 0;
    s->step_current = 0;
    // phase_seen was noted before the reset above. A slot that had no presentation running is
    // moved forward but not started.
    r->state = r->phase_seen == 0 ? JUMP_DONE : JUMP_STEP;
  }
  if (r->state == JUMP_STEP) {
    // The step's start and its retire of what was passed over, then the next start.
    int rc = script_host_player_step(h, 1, frame);
    if (rc == 0 && s->step_sub_phase == 1) rc = script_host_player_step(h, 1, frame);
    if (rc) return rc;
    r->state = JUMP_DONE;
  }
  if (r->state == JUMP_RELEASE) {
    // Only a skip target short of the new one is released; one that already sits at the target is
    // kept for the start below.
    if (s->result_word > 0 && s->result_word < r->target) {
      int rc = jump_target_release(h, s);
      if (rc) return rc;
    }
    r->state = JUMP_UNPAUSE;
  }
  if (r->state == JUMP_UNPAUSE) {
    if (s->waiting_pause) {
      int rc = script_host_player_pause(h, 1, 0, 1);
      if (rc) return rc;
    }
    r->state = JUMP_START;
  }
  if (r->state == JUMP_START) {
    int32_t p = -1;
    int rc = script_host_ring_start(h, 1, (uint32_t)r->target, 0, frame, &p);
    if (rc) return rc;
    s->result_word = p;
    r->state = JUMP_FADE;
  }
  // A slot that is waiting again, a fade that was held, or a fade that has just started completes
  // the jump here. Only when no fade is involved is the slot advanced or ended directly.
  if (r->state == JUMP_FADE) {
    if (s->waiting_pause) {
      r->state = JUMP_DONE;
      return 0;
    }
    // Noted before the call, which works on the slot's fade and may change these fields.
    const bool held = s->fade_held && !s->hold_engaged;
    int32_t started = 0;
    int rc = script_host_slot_end_fade(h, 1, &started);
    if (rc) return rc;
    if (held || started) {
      r->state = JUMP_DONE;
      return 0;
    }
    r->state = s->result_word >= 0 ? JUMP_ADVANCE : JUMP_END;
  }
  if (r->state == JUMP_END || r->state == JUMP_ADVANCE) {
    int rc = r->state == JUMP_END ? script_host_slot_end_self(h, 1, 1) : script_host_slot_advance(h, 1);
    if (rc) return rc;
    r->state = JUMP_DONE;
  }
  return 0;
}

}  // namespace

// Checks the host and slot 1, then lets jump_run go as far as it can. ZARN_EBUSY means call again
// with the same record; other errors stick in r->error and are returned from then on.
int script_host_secondary_jump(ScriptHost* h, ScriptFrameContext* frame, ScriptJumpRecord* r) {
  if (!h || !frame || !r || !h->slots_open) return ZARN_EINVAL;
  if (r->error) return r->error;
  GameplayContext* g = h->gameplay;
  if (!g || !g->ready || g->script_host != h || h->frame) return ZARN_EBUSY;
  ScriptHostSlot* s = linked_slot(h, 1);
  if (!s) return ZARN_EINVAL;
  // The end of state 7 is the jump's own.
  if (slot_runs(s) || (s->end_phase && r->state != JUMP_END)) return ZARN_EBUSY;
  int rc = jump_run(h, s, frame, r);
  if (rc && rc != ZARN_EBUSY) r->error = rc;
  // Cleared on completion so the record can serve the next jump.
  if (rc == 0 && r->state == JUMP_DONE) *r = ScriptJumpRecord{};
  return rc;
}
