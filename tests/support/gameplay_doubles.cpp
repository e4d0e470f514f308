/*
 * Surrounds a gameplay context with scripted neighbours so that game_tick can run against them.
 * Each function that needs the rig gets it back from the context pointer; many log their call
 * through named, which then looks up the return code, while others answer straight from rig
 * fields. The constructor wires host, loop, links, module and context together, and the destructor
 * undoes what needs undoing. A test sets the rig's fields, calls tick and then reads what was
 * called, and in which order.
 */
#include "tests/support/gameplay_doubles.h"

#include <string.h>

#include "host/common/status.h"
#include "host/runtime/native_actor.h"
#include "host/services/host_context.h"

namespace {

// Valid because the constructor stores the rig itself as the context of both tables.
GameplayRig* R(void* c) { return static_cast<GameplayRig*>(c); }

// The call is recorded before its answer is looked up, so one that is refused as busy or failing
// is recorded as well. The text doubles as the key into the busy and fail tables.
int named(void* c, const std::string& name) {
  GameplayRig* r = R(c);
  r->record(name);
  return r->answer(name);
}

std::string num(const char* name, uint32_t n) { return std::string(name) + " " + std::to_string(n); }

int clock_ns(void* c, uint64_t* out) {
  GameplayRig* r = R(c);
  *out = r->now_ns;
  // Time moves on with each read, after the value is handed out: from 1000 with a stage_ns of 50,
  // three reads give 1000, 1050 and 1100. It moves even when clock_error is returned.
  r->now_ns += r->stage_ns;
  return r->clock_error;
}
void stage_begin(void* c, GameplayContext*, uint32_t stage) { R(c)->stages.push_back(stage); }
int module_words(void* c, GameplayContext*, GameplayModuleWords* out) {
  *out = R(c)->words;
  return 0;
}
// Sections 7 and 0 answer from their own fields and any other section gives 1. The value is
// written even when the scripted code is an error. The key includes the section, as in "peek 7".
int data_peek(void* c, GameplayContext*, uint32_t section, int32_t* out) {
  GameplayRig* r = R(c);
  *out = section == 7 ? r->section7 : section == 0 ? r->section0 : 1;
  return named(c, num("peek", section));
}
int effects_update(void* c, GameplayContext*, uint32_t bucket, float) { return named(c, num("effects", bucket)); }
int effects_merge(void* c, GameplayContext*, uint32_t bucket) { return named(c, num("merge", bucket)); }
int effects_spatial(void* c, GameplayContext*, uint32_t bucket) { return named(c, num("spatial", bucket)); }
int start_gate_counts(void*, GameplayContext*, uint32_t* basic, uint32_t* stepped, uint64_t* steps) {
  *basic = 4;
  *stepped = 3;
  *steps = 77;
  return 0;
}
int crowd2d(void* c, GameplayContext*) { return named(c, "crowd2d"); }
int crowd3d(void* c, GameplayContext*) { return named(c, "crowd3d"); }
int groups(void* c, GameplayContext*) { return named(c, "effect_groups"); }
int view_count(void* c, GameplayContext*, uint32_t* count, uint32_t* capacity) {
  *count = R(c)->views;
  *capacity = R(c)->view_capacity;
  return 0;
}
int view_update(void* c, GameplayContext*, uint32_t view) { return named(c, num("camera", view)); }
// Answers from the field without recording anything, so these checks do not show up among the
// logged calls.
int d_shot_switching(void* c, GameplayContext*, uint32_t) { return R(c)->shot_switching; }
int shot_stop(void* c, GameplayContext*, uint32_t view, StepResult* out) {
  int rc = named(c, num("shot_stop", view));
  // A busy or failing stop reports not done along with its code, so one scripted as busy twice
  // finishes on the third call.
  out->done = rc == 0 ? 1 : 0;
  return rc;
}
// All three arguments are part of the key, so a scripted failure has to name them in full, as in
// "layout 2 1 -1".
int layout(void* c, GameplayContext*, uint32_t layout, uint32_t replay, int32_t view) {
  return named(c, "layout " + std::to_string(layout) + " " + std::to_string(replay) + " " + std::to_string(view));
}
int view_player(void* c, GameplayContext*, int32_t* out) {
  *out = R(c)->second_view_player;
  return 0;
}
int script_borrow(void* c, ScriptHost*) {
  int rc = named(c, "script_borrow");
  // A loan counts only when the borrow succeeded, so script_loans is the number still to be
  // returned.
  if (rc == 0) R(c)->script_loans++;
  return rc;
}
int script_return(void* c, ScriptHost*) {
  GameplayRig* r = R(c);
  int rc = named(c, "script_return");
  // A return without an open loan comes back as ZARN_EINVAL, which brings an unbalanced pair to
  // light. A scripted error goes first and leaves the loan open.
  if (rc == 0 && r->script_loans == 0) return ZARN_EINVAL;
  if (rc == 0) r->script_loans--;
  return rc;
}
int script_run(void* c, GameplayContext*) { return named(c, "script_run"); }
int script_state(void* c, GameplayContext*, GameplayScriptState* out) {
  *out = R(c)->script;
  return 0;
}
int course_script_run(void* c, GameplayContext*) { return named(c, "course_script"); }
int d_player_status(void* c, ScriptHost*, uint32_t, int32_t* out) {
  *out = R(c)->player_status;
  return named(c, "player_status");
}
int d_event_slot(void* c, GameplayContext*, int32_t, int32_t* slot) {
  *slot = R(c)->event_slot;
  return named(c, "event_slot");
}
// Slot and hash are both written in decimal, the hash as an unsigned number, and a key in the busy
// or fail table has to match that.
int event_call(void* c, GameplayContext*, int32_t slot, uint32_t hash) {
  return named(c, "event_call " + std::to_string(slot) + " " + std::to_string(hash));
}
int replay_admit(void* c, GameplayContext*, uint32_t type) { return named(c, num("admit", type)); }
int replay_admit_end(void* c, GameplayContext*, uint32_t type) { return named(c, num("admit_end", type)); }
int replay_step(void* c, GameplayContext*) { return named(c, "replay_step"); }
int d_capture_stopping(void* c, GameplayContext*) { return R(c)->capture_stopping; }
int d_playback(void* c, GameplayContext*) { return R(c)->playback; }
int course_input(void* c, GameplayContext*, int32_t* took) {
  *took = R(c)->course_input_took;
  return named(c, "course_input");
}
int riders_publish(void* c, GameplayContext*, uint32_t riders) { return named(c, num("riders_publish", riders)); }
int sound_borrow(void* c, GameplayContext*, AudioServices** out) {
  GameplayRig* r = R(c);
  int rc = named(c, "sound_borrow");
  if (rc == 0) {
    // The pointer handed out is just the address of a word in the rig. It serves as a non-null
    // identity and must not be used as an AudioServices object.
    r->sound_loans++;
    *out = reinterpret_cast<AudioServices*>(&r->sound_word);
  }
  return rc;
}
int sound_return(void* c, AudioServices*) {
  GameplayRig* r = R(c);
  int rc = named(c, "sound_return");
  // The same balance rule as script_return, kept with a separate count.
  if (rc == 0 && r->sound_loans == 0) return ZARN_EINVAL;
  if (rc == 0) r->sound_loans--;
  return rc;
}
int sound_world(void* c, GameplayContext*, uint32_t view) { return named(c, num("sound_world", view)); }
int player_frame(void* c, GameplayContext*, int32_t* done) {
  *done = R(c)->frame_done;
  return named(c, "player_frame");
}
int d_split_ok(void* c, GameplayContext*) { return R(c)->split_ok; }
int quiesce(void* c, GameplayContext*, StepResult* out) {
  int rc = named(c, "quiesce");
  // Follows the same rule as shot_stop: done is set exactly when the scripted code is 0.
  out->done = rc == 0 ? 1 : 0;
  return rc;
}
int position(void*, GameplayContext*, uint32_t* stage, uint32_t* index) {
  *stage = 2;
  *index = 1;
  return 0;
}
int flow_stop(void* c, GameplayContext*, uint32_t flow, StepResult* out) {
  int rc = named(c, num("flow_stop", flow));
  out->done = rc == 0 ? 1 : 0;
  return rc;
}
int stream_words(void*, GameplayContext*, int32_t words[9]) {
  // Nine different values, 1 to 9, so a word that lands in the wrong place can be told from its
  // neighbours.
  for (int i = 0; i < 9; ++i) words[i] = i + 1;
  return 0;
}
int streaming_op(void* c, GameplayContext*, uint32_t op, uint32_t arg, int32_t* out) {
  // The value is looked up by op alone, and an op without one gives 0. The logged name and the key
  // for busy or fail include the argument too.
  auto it = R(c)->streaming_values.find(op);
  *out = it == R(c)->streaming_values.end() ? 0 : it->second;
  return named(c, "streaming " + std::to_string(op) + " " + std::to_string(arg));
}
int ui_message(void* c, GameplayContext*, uint32_t screen, uint32_t message) {
  return named(c, "ui " + std::to_string(screen) + " " + std::to_string(message));
}

// Indexed by op number, so the names have to stand in the order of the ops. A name missing at the
// end would leave a null pointer there and still compile.
const char* const kOpNames[GAMEPLAY_OP_COUNT] = {
    "?",
    "STATE16_ENTRY",
    "LEAVE",
    "RACE_ENTRY",
    "PRE_EVENT",
    "PRE_EVENT_SKIP",
    "START_LIGHTS",
    "START_GATE",
    "RETURN_TO_ONE",
    "TRANSPORT_ENTRY",
    "TRANSPORT_FRAME",
    "STATE15_ENTRY",
    "STATE15_FRAME",
    "STATE13_ENTRY",
    "STATE13_FRAME",
    "FINISH",
    "RESULTS",
    "STATE7_ENTRY",
    "STATE12_ENTRY",
    "STATE1_FRAME",
    "STATE11_FRAME",
    "COURSE_PHASE_ENTRY",
    "COURSE_PHASE_FRAME",
    "COURSE_PHASE_ACCEPT",
    "CONTINUE_STATE7",
    "CONTINUE_STATE12",
    "CONTINUE_STATE5",
    "CONTINUE_STATE15",
    "CONTINUE_STATE14",
};

int entry_run(void* c, GameplayContext*, GameplayEntryOp op, uint32_t arg) {
  GameplayRig* r = R(c);
  std::string name = std::string("entry ") + gameplay_entry_op_name(op);
  // The log line carries the argument but the key for the answer does not: op 2 with argument 5 is
  // logged as "entry LEAVE 5", while busy or fail under "entry LEAVE" covers every argument.
  r->record(name + " " + std::to_string(arg));
  int rc = r->answer(name);
  auto it = r->entry_effect.find(op);
  // The effect runs only after an answer of 0, so a refused op leaves the rig as it was.
  if (rc == 0 && it != r->entry_effect.end()) it->second(r, arg);
  return rc;
}
int d_entry_in_progress(void* c, GameplayContext*, GameplayEntryOp op) {
  auto it = R(c)->entry_in_progress.find(op);
  return it == R(c)->entry_in_progress.end() ? 0 : it->second;
}

}  // namespace

const char* gameplay_entry_op_name(uint32_t op) { return op < GAMEPLAY_OP_COUNT ? kOpNames[op] : "?"; }

// Builds from the bottom up, since each object takes pointers to those made before it: actor,
// host, loop, links, module, the tables and last the context.
GameplayRig::GameplayRig() {
  int error = 0;
  native_actor_create(&actor, &error);
  host = std::make_unique<HostContext>();
  host_context_init(host.get(), actor);
  loop = std::make_unique<GameLoop>();
  // Wipes the whole object after its construction, so any field that must not be zero has to be
  // set after this line.
  memset(static_cast<void*>(loop.get()), 0, sizeof(GameLoop));
  loop->step_seconds = 1.0f / 60.0f;
  links = std::make_unique<ModuleLinks>();
  memset(static_cast<void*>(links.get()), 0, sizeof(ModuleLinks));
  links->loop = loop.get();
  // Only the address matters: data_word stands in as a non-null service and holds no
  // GameDataService.
  links->services.game_data = reinterpret_cast<GameDataService*>(&data_word);
  module = std::make_unique<GameModule>();
  // Has to come before platform_mutex_init, because clearing the module afterwards would wipe the
  // mutex.
  memset(static_cast<void*>(module.get()), 0, sizeof(GameModule));
  platform_mutex_init(&module->mutex);
  module->host = host.get();
  module->links = links.get();
  module->created = 1;
  module->course_id = 4;
  module->script_host = reinterpret_cast<ScriptHost*>(&script_host_word);

  // The tables keep the rig's own address and the context points at its members, so the rig must
  // stay where it was built. C++ wants designated initialisers in declaration order, so a new
  // entry goes in at its declared place.
  ops = GameplayNeighbourOps{
      .context = this,
      .clock_ns = clock_ns,
      .stage_begin = stage_begin,
      .module_words = module_words,
      .data_peek = data_peek,
      .effects_update = effects_update,
      .effects_merge = effects_merge,
      .effects_spatial = effects_spatial,
      .start_gate_counts = start_gate_counts,
      .crowd2d_update = crowd2d,
      .crowd3d_update = crowd3d,
      .effect_groups_update = groups,
      .view_count = view_count,
      .camera_view_update = view_update,
      .shot_switching = d_shot_switching,
      .shot_stop = shot_stop,
      .camera_view_set_layout = layout,
      .view_player = view_player,
      .script_borrow = script_borrow,
      .script_return = script_return,
      .script_host_run = script_run,
      .script_state = script_state,
      .course_script_run = course_script_run,
      .script_player_status = d_player_status,
      .world_event_slot = d_event_slot,
      .world_event_call = event_call,
      .replay_admit = replay_admit,
      .replay_admit_end = replay_admit_end,
      .replay_step = replay_step,
      .replay_capture_stopping = d_capture_stopping,
      .replay_playback = d_playback,
      .replay_course_input = course_input,
      .replay_riders_publish = riders_publish,
      .sound_borrow = sound_borrow,
      .sound_return = sound_return,
      .sound_world_update = sound_world,
      .player_frame_run_locked = player_frame,
      .player_frame_split_ok = d_split_ok,
      .player_frame_quiesce = quiesce,
      .player_frame_position = position,
      .flow_stop = flow_stop,
      .course_streaming_words = stream_words,
      .streaming_op = streaming_op,
      .ui_screen_message = ui_message,
  };
  entries = GameplayEntryOps{this, entry_run, d_entry_in_progress};
  neighbours = GameplayNeighbours{&ops, &entries, nullptr, nullptr, nullptr};

  ctx = std::make_unique<GameplayContext>();
  GameplayContext* g = ctx.get();
  gameplay_context_setup(g);
  gameplay_context_bind(g, module.get());
  g->neighbours = &neighbours;
  // Marked as initialised though nothing was loaded into it, which is why the destructor has to
  // clear the mark again.
  g->session.initialised = 1;
  // These links point at plain rig members to be non-null. Some share one: course and
  // world_holder_link have the same address, and so do the two crowds, so comparing addresses
  // cannot tell them apart.
  g->course = &world_word;
  g->world_holder_link = &world_word;
  g->replay_manager = &replay_state;
  g->view_set = &view_set_word;
  g->streaming = &streaming_word;
  g->crowd2d = &crowd_word;
  g->crowd3d = &crowd_word;
  g->script_host = module->script_host;
  g->course_phase = &course_phase;
  g->hud_flags = &hud;
  g->pending_finish = &pending_finish;
  g->ready = 1;
  g->state_valid = 1;
  g->current = 1;
  g->frame_known = 1;
  g->frame_counter = 100;
}

// The body runs before the members are destroyed, so the context and module are still there to be
// used. The mutex has to go before the module that holds it is freed.
GameplayRig::~GameplayRig() {
  // The session was never filled: nothing of it to release.
  ctx->session.initialised = 0;
  platform_mutex_destroy(&module->mutex);
  int error = 0;
  native_actor_destroy(&actor, &error);
}

// Busy answers are used up while a failure stays: with busy 2 and a fail code under one name, the
// first two calls give ZARN_EBUSY and each later one gives the fail code. A name in neither table
// succeeds.
int GameplayRig::answer(const std::string& name) {
  auto b = busy.find(name);
  if (b != busy.end() && b->second > 0) {
    b->second--;
    return ZARN_EBUSY;
  }
  auto f = fail.find(name);
  return f == fail.end() ? 0 : f->second;
}

std::vector<std::string> GameplayRig::calls(const std::string& prefix) const {
  std::vector<std::string> out;
  for (const std::string& s : log) {
    // A plain text prefix, so "streaming 1" also finds "streaming 12 0"; end it with a blank to
    // match the whole number. The order of the log is kept, and an empty prefix returns all of it.
    if (s.compare(0, prefix.size(), prefix) == 0) out.push_back(s);
  }
  return out;
}

int GameplayRig::tick(int32_t* completed) { return game_tick(ctx.get(), completed); }
