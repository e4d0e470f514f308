/*
 * Fills the course reset's table with scripted functions and lays further doubles over copies of
 * the actor, game, world and rider tables. Calls turn into names passed to the rig, which supplies
 * the code, while outputs come from its fields. The sound doubles share state: pushes, flushes and
 * forgotten voices change what later queries report. The constructor hooks the tables into the
 * fixture's context, run drives the reset over repeated calls, and the destructor unhooks them.
 */
#include "tests/support/course_reset_doubles.h"

#include <string.h>

#include <string>

#include "host/common/status.h"

namespace {

CourseResetRig* R(void* c) { return static_cast<CourseResetRig*>(c); }
// Builds names such as "stop 41", so one numbered call can be scripted apart from its siblings.
std::string num(const char* name, uint32_t n) { return std::string(name) + " " + std::to_string(n); }

int d_world_words(void* c, GameplayContext*, CourseResetWorldWords* out) {
  *out = R(c)->world_words;
  return R(c)->named("world_words");
}
int rewind(void* c, GameplayContext*, const void*, int32_t* owned, StepResult* out) {
  *owned = R(c)->rewind_owned;
  // The count drops before the test, so rewind_steps = 3 is done on the third call, and 0 or 1 on
  // the first. A call that is answered with a failure uses up a step too.
  out->done = --R(c)->rewind_steps <= 0 ? 1u : 0u;
  return R(c)->named("rewind");
}
int rewind_cancel(void* c, GameplayContext*, const void*) { return R(c)->named("rewind_cancel"); }
int script_step(void* c, GameplayContext*, uint32_t kind, const void*, StepResult* out) {
  // Done is set whatever the code, so a failure here arrives together with done = 1 and the caller
  // has to look at the code first.
  out->done = 1;
  return R(c)->named(num("script", kind));
}
int script_cancel(void* c, GameplayContext*, const void*) { return R(c)->named("script_cancel"); }
int world_db(void* c, GameplayContext*, const void*, StepResult* out) {
  out->done = 1;
  return R(c)->named("world_db");
}
int world_db_finish(void* c, GameplayContext*, const void*, StepResult* out) {
  out->done = 1;
  return R(c)->named("world_db_finish");
}
int view_reset(void* c, GameplayContext*, uint32_t view, uint32_t) { return R(c)->named(num("view_reset", view)); }
int cameras(void* c, GameplayContext*) { return R(c)->named("cameras"); }
int shot_reset(void* c, GameplayContext*, uint32_t view, uint32_t, int32_t* restored) {
  *restored = R(c)->shot_restored;
  return R(c)->named(num("shot_reset", view));
}
int scene(void* c, GameplayContext*, uint32_t which) { return R(c)->named(num("scene", which)); }
int silence(void* c, GameplayContext*) { return R(c)->named("silence"); }
int d_slot_release(void* c, ScriptHost*, uint32_t slot, const void*, int32_t* held, StepResult* out) {
  *held = R(c)->slot_release_holds;
  out->done = 1;
  return R(c)->named(num("slot_release", slot));
}
int d_sound_words(void* c, AudioServices*, CourseResetSoundWords* out) {
  *out = R(c)->sound_words;
  // The caller gets a copy of the words, so changes made by flush or push show up at its next
  // query. This call can't be made to fail.
  return 0;
}
int record(void* c, AudioServices*, RaceSoundQuiesce** out) {
  *out = &R(c)->quiesce;
  return 0;
}
int cue_clear(void* c, AudioServices*, uint32_t which) { return R(c)->named(num("cue_clear", which)); }
int loop_stop(void* c, AudioServices*) { return R(c)->named("loop_stop"); }
int duck(void* c, AudioServices*, uint32_t mode, float seconds, float level) {
  CourseResetRig* r = R(c);
  // The arguments are kept before the code is looked up, so they show the last attempt even if it
  // failed.
  r->duck_mode = mode;
  r->duck_seconds = seconds;
  r->duck_level = level;
  return r->named(num("duck", mode));
}
int stop_by_id(void* c, AudioServices*, uint32_t id, float fade) {
  CourseResetRig* r = R(c);
  int rc = r->named(num("stop", id));
  if (rc != 0) return rc;
  // Only successful stops are recorded. The two lists grow together, so fades[i] belongs to
  // stopped[i].
  r->stopped.push_back(id);
  r->fades.push_back(fade);
  return 0;
}
int queue_flush(void* c, AudioServices*) {
  CourseResetRig* r = R(c);
  int rc = r->named("flush");
  // One successful flush takes out one entry: with 2 queued, the count reaches 0 after two calls
  // and stays there.
  if (rc == 0 && r->sound_words.rider_queue_entries != 0) r->sound_words.rider_queue_entries--;
  return rc;
}
int queue_find(void* c, AudioServices*, uint32_t kind, int32_t* found) {
  *found = kind == 0 && R(c)->queued != 0 ? 1 : 0;
  return R(c)->named("find");
}
int queue_push(void* c, AudioServices*, uint32_t kind, int32_t a, int32_t b) {
  CourseResetRig* r = R(c);
  int rc = r->named("push " + std::to_string(kind) + " " + std::to_string(a) + " " + std::to_string(b));
  if (rc == 0 && kind == 0) r->queued++;
  // Any successful push, whatever its kind, can turn the ring busy for the next sound_words query.
  if (rc == 0 && r->ring_busy_after_push) r->sound_words.ring_busy = 1;
  return rc;
}
int queue_cancel(void* c, AudioServices*) { return R(c)->named("queue_cancel"); }
int loop_voices(void* c, Rider* rider, RaceSession** session, uint32_t ids[2]) {
  CourseResetRig* r = R(c);
  *session = r->rider_session != nullptr ? r->rider_session : &r->ctx()->session;
  auto it = r->voices.find(rider);
  // A rider without an entry has no voices, shown as id 0 twice.
  ids[0] = it != r->voices.end() ? it->second[0] : 0;
  ids[1] = it != r->voices.end() ? it->second[1] : 0;
  return 0;
}
int voice_forget(void* c, Rider* rider, uint32_t voice) {
  auto it = R(c)->voices.find(rider);
  if (it == R(c)->voices.end() || voice > 1) return ZARN_EPROTO;
  // Forgetting clears one id and keeps the other: {41, 42} with voice 0 becomes {0, 42} in the
  // next loop_voices answer. An unknown rider or a voice above 1 is an error.
  it->second[voice] = 0;
  return 0;
}

int settle(void* c, ActorRegistry* reg, uint32_t bucket, const void*, StepResult* out) {
  // The registry is a mere address to compare, so this catches a caller that passes anything but
  // what d_registry returned.
  if (reg != reinterpret_cast<ActorRegistry*>(&R(c)->registry_word)) return ZARN_EPROTO;
  out->done = 1;
  return R(c)->named(num("settle", bucket));
}
int retire_all(void* c, ActorRegistry* reg, uint32_t bucket, StepResult* out) {
  if (reg != reinterpret_cast<ActorRegistry*>(&R(c)->registry_word)) return ZARN_EPROTO;
  out->done = 1;
  return R(c)->named(num("retire", bucket));
}
ActorRegistry* d_registry(void* c, GameplayContext*) { return reinterpret_cast<ActorRegistry*>(&R(c)->registry_word); }
int riders_quiesce(void* c, RaceSession*, StepResult* out) {
  out->done = 1;
  return R(c)->named("riders_quiesce");
}
int stepping_close(void* c, ActorRegistry*, const void*, StepResult* out) {
  // One function serves both the actor and the world table, so closed_done holds back both and
  // they share the name "detach".
  out->done = R(c)->closed_done != 0 ? 1u : 0u;
  return R(c)->named("detach");
}

}  // namespace

CourseResetRig::CourseResetRig() {
  reset = CourseResetOps{
      .context = this,
      .world_words = d_world_words,
      .replay_rewind = rewind,
      .replay_rewind_cancel = rewind_cancel,
      .course_script_step = script_step,
      .course_script_cancel = script_cancel,
      .world_db_reset = world_db,
      .world_db_finish = world_db_finish,
      .camera_view_reset = view_reset,
      .course_cameras_reset = cameras,
      .camera_shot_reset = shot_reset,
      .scene_reset = scene,
      .sound_world_silence_loops = silence,
      .slot_release = d_slot_release,
      .sound_words = d_sound_words,
      .sound_quiesce_record = record,
      .sound_cue_clear = cue_clear,
      .sound_loop_stop = loop_stop,
      .sound_mix_duck = duck,
      .sound_slot_stop_by_id = stop_by_id,
      .rider_queue_flush = queue_flush,
      .sound_queue_find = queue_find,
      .sound_queue_push = queue_push,
      .sound_queue_cancel = queue_cancel,
      .rider_loop_voices = loop_voices,
      .rider_loop_voice_forget = voice_forget,
  };
  f.ops.reset = &reset;
  // The shared unbuilt table is copied and then changed, so the entries not replaced here keep its
  // behaviour and the original stays untouched.
  actors = *game_actors_unbuilt();
  actors.context = this;
  actors.actor_registry_bucket_settle = settle;
  actors.actor_registry_bucket_retire_all = retire_all;
  actors.actor_registry_stepping_close = stepping_close;
  game = *game_neighbours_unbuilt();
  game.actors = &actors;
  f.g.loop->neighbours = &game;
  sim = *sim_neighbours_unbuilt();
  // The world table is copied through sim before sim is pointed at the copy; the riders follow the
  // same order.
  world = *sim.world;
  world.context = this;
  world.registry = d_registry;
  world.stepping_close = stepping_close;
  sim.world = &world;
  riders = *sim.riders;
  riders.context = this;
  riders.quiesce = riders_quiesce;
  sim.riders = &riders;
  ctx()->sim_ops = &sim;
  ctx()->effect_groups = &f.g.crowd_word;
  event_mode = std::make_unique<EventMode>();
  event_record.stage = 1;
  event_mode->current = &event_record;
  module()->event_mode = event_mode.get();
  module()->category = 2;
  // The first rider starts with two loop voices, giving the reset something to stop.
  voices[ctx()->session.riders[0]] = {41, 42};
}

CourseResetRig::~CourseResetRig() {
  // These pointers lead to members of this rig, so they are cleared before the members are
  // destroyed and the fixture's own teardown can't follow them.
  module()->event_mode = nullptr;
  ctx()->sim_ops = nullptr;
  f.g.loop->neighbours = nullptr;
}

int CourseResetRig::run(const void* owner, StepResult* out, int calls) {
  int rc = 0;
  for (int i = 0; i < calls; ++i) {
    // The flag starts at 0 for each call and is not kept; progress between calls has to live in
    // the context. The loop ends at the first nonzero code or when done, and with calls = 0 out is
    // not touched.
    int32_t in_progress = 0;
    rc = gameplay_course_reset(ctx(), owner, &in_progress, out);
    if (rc != 0 || out->done != 0) break;
  }
  return rc;
}
