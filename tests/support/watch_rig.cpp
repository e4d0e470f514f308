/*
 * Replaces the watchers' operation table with functions that answer from one WatchDouble and log
 * many of the calls they get. WatchScope publishes its double and installs the table; a test then
 * sets fields of the double to script answers, failures and delays, and reads the log for the
 * order of calls. WatchRig builds the session, riders and profile those calls work on, and
 * registers itself as the source of the relation data. The functions reach both through file-level
 * pointers, so a scope has to be alive whenever the table is called.
 */
#include "tests/support/watch_rig.h"

#include <string.h>

#include "game/actors/actor.h"
#include "game/actors/world_object.h"
#include "game/rider/record/rider_attributes.h"
#include "game/rider/record/rider_utils.h"

namespace {

// Points at the double inside the current WatchScope and is null outside one; D() does not check
// it.
WatchDouble* g_double = nullptr;
WatchDouble& D() { return *g_double; }

int pace_values(void*, RaceSession*, float out[2]) {
  out[0] = D().pace[0];
  out[1] = D().pace[1];
  return 0;
}
// Set by the WatchRig constructor, so relations come from the rig built last.
WatchRig* g_rig = nullptr;
int relation_sources(void*, RaceSession*, const RiderStepContext*, RiderRelationSources* out) {
  if (!g_rig) return 120;
  *out = {g_rig->profile.profile.get(), g_rig->profile.session.get(), 4, g_rig->classes};
  return 0;
}
// A rider without a score entry gets 120 and no output, so a test makes the query fail by leaving
// the rider out.
int rider_score(void*, Rider* r, float* out) {
  auto it = D().score.find(r);
  if (it == D().score.end()) return 120;
  *out = it->second;
  return 0;
}
// Unlike the score, a missing entry is no failure: the map lookup adds it with progress 0.
int rider_progress(void*, Rider* r, float* out) {
  *out = D().progress[r];
  return 0;
}
int has_section(void*, const RiderStepContext*, uint32_t, int* out) {
  *out = D().has_section;
  return 0;
}
int event_params(void*, const RiderStepContext*, uint8_t* kind, uint8_t* style) {
  *kind = D().event_kind;
  *style = D().event_style;
  return 0;
}
// The state is written even when the scripted return code is an error.
int game_state(void*, GameplayContext*, uint32_t* out) {
  *out = D().game_state;
  return D().game_state_rc;
}
// The rider's own address stands for its sound system, so it is non-null for a real rider.
void* sound_system(void*, Rider* r) { return r; }
// Remembers whether the latest rank_speech call failed; sound_pending picks its pair of flags by
// it, and each new scope clears it.
bool failed_last = false;
// Logs the rank change and which neighbours were passed: a move from 3 to 2 with both present
// reads "speech 3>2 n p". The call is counted and logged even when it is scripted to fail.
int rank_speech(void*, void*, Rider* r, Rider* next, Rider* previous, int32_t old_rank, int32_t new_rank,
                const RiderStepContext*) {
  ++D().speech_calls;
  D().log.push_back("speech " + std::to_string(old_rank) + ">" + std::to_string(new_rank) + (next ? " n" : "") +
                    (previous ? " p" : ""));
  (void)r;
  failed_last = D().speech_rc != 0;
  return D().speech_rc;
}
int sound_pending(void*, void*, uint32_t* first, uint32_t* second) {
  const uint32_t* v = failed_last ? D().pending_after : D().pending_before;
  *first = v[0];
  *second = v[1];
  return 0;
}
// Shared by the speech stop (k = 0) and the cue stop (k = 1). With stop_not_done[k] at 2, the
// first two calls return stop_rc[k] and leave the output alone, and the third reports done with
// stop_error[k]. Each attempt is logged, so the log shows three lines.
int stop(int k, StepResult* out) {
  D().log.push_back(k == 0 ? "speech stop" : "cue stop");
  if (D().stop_not_done[k]) {
    --D().stop_not_done[k];
    return D().stop_rc[k];
  }
  out->done = 1;
  out->error = D().stop_error[k];
  return 0;
}
int speech_slot_stop(void*, void*, StepResult* out) { return stop(0, out); }
int gameplay_cue_stop(void*, void*, StepResult* out) { return stop(1, out); }
WorldObject* object_resolve(void*, RaceSession*, uint32_t id) {
  auto it = D().objects.find(id);
  return it == D().objects.end() ? nullptr : it->second;
}
// Searches the table backwards by pointer. An object that is not listed answers with its own group
// number, and null with UINT32_MAX.
uint32_t object_id(void*, const WorldObject* o) {
  for (auto& [id, object] : D().objects)
    if (object == o) return id;
  return o ? o->lit.group : UINT32_MAX;
}
int actor_state(void*, const Actor* a, WatchActorState* out) {
  auto it = D().actors.find(a);
  if (it == D().actors.end()) return 120;
  *out = it->second;
  return 0;
}
int avalanche_distance(void*, RaceSession*, const float*, float* out) {
  *out = D().avalanche;
  return 0;
}
int slope_settings(void*, RaceSession*, float* blend, float* threshold) {
  *blend = D().blend;
  *threshold = D().threshold;
  return 0;
}
// Hands out addresses of the double's counters, so a test can read the borrows there. The script
// world and the binding can be switched off, which gives null.
int borrow_targets(void*, RaceSession*, WatchBorrowTargets* out) {
  out->holder = &D().holder;
  out->object_counter = &D().object_counter;
  out->script_world = D().has_script_world ? &D().script_world : nullptr;
  out->binding = D().has_binding ? &D().binding : nullptr;
  return 0;
}
int holder_borrow(void*, void* h) {
  // A scripted failure returns before the counter moves, so a failed borrow leaves nothing to give
  // back.
  if (D().holder_rc) return D().holder_rc;
  ++*(uint32_t*)h;
  return 0;
}
int holder_return(void*, void* h) {
  // Returning more than was borrowed answers 22 instead of wrapping the counter below zero.
  if (*(uint32_t*)h == 0) return 22;
  --*(uint32_t*)h;
  return 0;
}
// No handler is a successful answer of -1. The kind is tested with count first, so that the lookup
// does not add an entry.
int handler_find(void*, void*, const WorldObject* o, uint32_t kind, int32_t* out) {
  *out = -1;
  auto it = D().handlers.find(o);
  if (it != D().handlers.end() && it->second.count(kind)) *out = it->second[kind];
  return 0;
}
// Both outputs are optional and are cleared before anything can fail. A scripted failure hits
// every kind when handler_rc_kind is 0, otherwise just that kind, and leaves no log line. A call
// without a registered handler is still logged but reports that nothing ran; handler4_answer is
// given only for kind 4.
int handler_run(void*, void*, WorldObject* o, uint32_t kind, int* ran, int32_t* answer) {
  if (ran) *ran = 0;
  if (answer) *answer = 0;
  if (D().handler_rc && (!D().handler_rc_kind || D().handler_rc_kind == kind)) return D().handler_rc;
  D().log.push_back("handler" + std::to_string(kind) + " " + std::to_string(object_id(nullptr, o)));
  int32_t fn = -1;
  handler_find(nullptr, nullptr, o, kind, &fn);
  if (fn >= 0) {
    if (ran) *ran = 1;
    if (answer && kind == 4) *answer = D().handler4_answer;
  }
  return 0;
}
// An actor without a listed counter succeeds with null; only activation_rc makes the call fail.
int activation(void*, Actor* a, int32_t** counter) {
  *counter = nullptr;
  if (D().activation_rc) return D().activation_rc;
  auto it = D().activations.find(a);
  if (it != D().activations.end()) *counter = it->second;
  return 0;
}
int retire_ready(void*, Actor*) { return D().retire_ready_rc; }
int retire(void*, Actor* a) {
  D().log.push_back("retire " + std::to_string(a->id));
  return 0;
}
int kind6_retire(void*, Actor* a) {
  D().log.push_back("kind6 retire " + std::to_string(a->id));
  return 0;
}
int spawn(void*, WorldObject*, uint32_t klass) {
  D().log.push_back("spawn " + std::to_string(klass));
  return 0;
}
int mode_restore(void*, Actor* a) {
  D().log.push_back("mode " + std::to_string(a->id));
  return 0;
}
int kind11_restart(void*, Actor* a) {
  D().log.push_back("kind11 " + std::to_string(a->id));
  return 0;
}
int sound_events_release(void*, void*, WorldObject* o, StepResult* out) {
  D().log.push_back("sound release " + std::to_string(object_id(nullptr, o)));
  // Answers 16 for the scripted number of calls, then reports done with the scripted error in the
  // output while the call itself returns 0.
  if (D().sound_release_not_done) {
    --D().sound_release_not_done;
    return 16;
  }
  out->done = 1;
  out->error = D().sound_release_rc;
  return 0;
}

}  // namespace

WatchDouble& watch_double() { return *g_double; }

WatchScope::WatchScope() {
  g_double = &d;
  failed_last = false;
  // Starts from the unbuilt table, so an operation not replaced below keeps that table's entry.
  ops = *watch_ops_unbuilt();
  ops.pace_values = pace_values;
  ops.relation_sources = relation_sources;
  ops.rider_score = rider_score;
  ops.rider_progress = rider_progress;
  ops.game_data_has_section = has_section;
  ops.event_params = event_params;
  ops.game_state = game_state;
  ops.rider_sound_system = sound_system;
  ops.rank_speech = rank_speech;
  ops.sound_pending = sound_pending;
  ops.speech_slot_stop = speech_slot_stop;
  ops.gameplay_cue_stop = gameplay_cue_stop;
  ops.object_resolve = object_resolve;
  ops.object_id = object_id;
  ops.actor_state = actor_state;
  ops.avalanche_distance = avalanche_distance;
  ops.slope_settings = slope_settings;
  ops.borrow_targets = borrow_targets;
  ops.holder_borrow = holder_borrow;
  ops.holder_return = holder_return;
  ops.handler_find = handler_find;
  ops.handler_run = handler_run;
  ops.activation = activation;
  ops.retire_ready = retire_ready;
  ops.retire = retire;
  ops.kind6_retire = kind6_retire;
  ops.spawn = spawn;
  ops.mode_restore = mode_restore;
  ops.kind11_restart = kind11_restart;
  ops.sound_events_release = sound_events_release;
  // Installed last, when the double is published and the entries are filled in; the previous table
  // is kept for the destructor.
  before = watch_ops_install(&ops);
}

WatchScope::~WatchScope() {
  // The old table goes back before the pointer is cleared, so the installed table does not outlive
  // its double.
  watch_ops_install(before);
  g_double = nullptr;
}

// Needs n of at most 6 and humans + group_b of at most n, since the slots are fixed and the
// subtractions are unsigned. With 6, 2 and 1, riders 0 and 1 are humans, 2 to 4 opponents and 5 an
// event rider, each group indexed from 0 in its own session list.
WatchRig::WatchRig(uint32_t n, uint32_t humans, uint32_t group_b)
    : gameplay(new GameplayContext()), module(new GameModule{}), profile(rider_profile_build()) {
  g_rig = this;
  session = &gameplay->session;
  session->context = gameplay.get();
  session->initialised = 1;
  gameplay->module = module.get();
  tracker_block_init(&rider_session_blocks(session)->tracker);
  static const int8_t kCharacters[6] = {1, 2, 4, 5, 6, 7};
  // All six players get a character even when fewer riders are built, so relation can name any
  // slot.
  for (uint32_t i = 0; i < 6; ++i) profile.player(i, {.port = (int32_t)i, .character = kCharacters[i]});
  for (uint32_t i = 0; i < n; ++i) {
    riders[i] = rider_build(i < humans ? RIDER_KIND_HUMAN : RIDER_KIND_COMPUTER);
    Rider* r = riders[i].get();
    r->links.race_session = session;
    r->select.selection = (int32_t)i;
    r->ground.rank = (int32_t)i;
    // A rider is paired with each other rider that exists, not with itself or an empty slot.
    for (uint32_t j = 0; j < 6; ++j) r->nearby.pair[j].pair_active = j != i && j < n;
    memset(r->select.contact_ids, 0xFF, sizeof r->select.contact_ids);
    session->riders[i] = r;
    if (i < humans)
      session->humans[i] = r;
    else if (i < n - group_b)
      session->opponents[i - humans] = r;
    else
      session->event_riders[i - (n - group_b)] = r;
  }
  session->rider_count = (int32_t)n;
  session->human_count = (int32_t)humans;
  session->opponent_count = (int32_t)(n - humans - group_b);
  session->event_rider_count = (int32_t)group_b;
  context.session = session;
  context.context = gameplay.get();
}

// Turns slots into characters through the same table as the constructor; the relation goes one
// way, from i to j.
void WatchRig::relation(uint32_t i, uint32_t j, uint8_t value) {
  static const int8_t kCharacters[6] = {1, 2, 4, 5, 6, 7};
  profile.relation(0, (uint32_t)kCharacters[i], (uint32_t)kCharacters[j], 0, value);
}
