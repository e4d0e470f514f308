// The product's entries over the gameplay cues: the rider's charge hum and its end, the
// empty-boost cue, the meter ticks of the crash recovery and the stored trick levels, the
// trick counter and loop, the boost's cues, the handplant and trick cues, the rising pitch's
// reset, the course reset's loop stop, the start-light beeps, the watch's main cue stop and
// pending words, a rider's sounds at its teardown, and the script's rider events with the
// trick scoring's combo line and sting. Every rider entry reaches its sound system
// through the rider's audio services; a rider without one plays nothing.
#include "audio/game/game_cue.h"
#include "audio/game/rider/rider_event_cues.h"
#include "audio/game/rider/rider_sound_teardown.h"
#include "audio/game/sound_queue.h"
#include "audio/game/sound_system.h"
#include "game/rider/control/rider_control.h"
#include "game/loop/course_reset.h"
#include "game/rider/control/rider_crash.h"
#include "game/rider/control/rider_dispatch.h"
#include "game/rider/physics/handplant_control.h"
#include "game/rider/control/rider_race_links.h"
#include "game/rider/record/rider_record.h"
#include "game/rider/roster/rider_roster.h"
#include "game/rider/scope/rider_scope.h"
#include "game/rider/tricks/trick_neighbours.h"
#include "game/rider/watch/watch_ops.h"
#include "host/common/results.h"
#include "host/common/status.h"
#include "programs/assembly/product_assembly.h"
#include "programs/assembly/product_internal.h"

namespace {

RiderControlOps g_control;
RiderAirOps g_air;
HandplantControlOps g_handplant;
RiderRosterOps g_roster;
RiderCrashOps g_crash;
RiderScopeOps g_scope;
TrickNeighbourOps g_tricks;

SoundSystem* live(void* audio) { return audio ? sound_system_live(static_cast<AudioServices*>(audio)) : nullptr; }

SoundSystem* rider_system(RiderControl* c) {
  void* audio = nullptr;
  return c && rider_sound_system(c, &audio) == ZARN_OK ? live(audio) : nullptr;
}

int charge_start(void*, RiderControl* c, int pressed) {
  SoundSystem* s = rider_system(c);
  return s ? game_cue_hold(s, &s->main_cue, c->rider, pressed) : ZARN_OK;
}

int charge_end(void*, RiderControl* c) {
  SoundSystem* s = rider_system(c);
  return s ? game_sound_charge_cue_end(s, c->rider, &c->charge_level) : ZARN_OK;
}

// The scope hands the live record it was given.
int scope_charge_end(void* sound_state, Rider* rider) {
  RiderControl* c = rider ? rider_control_of(rider) : nullptr;
  if (!sound_state || !c) return ZARN_EINVAL;
  return game_sound_charge_cue_end(static_cast<SoundSystem*>(sound_state), rider, &c->charge_level);
}

int recover_cue(void*, RiderControl* c, int full, float meter) {
  SoundSystem* s = rider_system(c);
  if (!s) return ZARN_OK;
  const int32_t player = c->rider->select.player_index;
  return full ? game_cue_meter_full(s, c->rider, player) : game_cue_meter(s, c->rider, player, meter);
}

int points_tick(void*, void* sound, Rider* rider, int32_t points) {
  SoundSystem* s = live(sound);
  return s ? game_cue_counter(s, rider, points) : ZARN_OK;
}

int empty_boost(void*, RiderControl* c) {
  SoundSystem* s = rider_system(c);
  return s ? game_cue_108_checked(s, &s->main_cue, c->rider) : ZARN_OK;
}

int trick_level(void*, void* sound, uint32_t which, float points) {
  return game_cue_meter_store(live(sound), which, points);
}

int handplant_cue(void*, RiderControl* c, const RiderControlContext*) {
  SoundSystem* s = rider_system(c);
  return s ? game_cue_97(s, c->rider) : ZARN_OK;
}

int trick_cue(void*, RiderControl* c) {
  SoundSystem* s = rider_system(c);
  return s ? game_cue_119(s, c->rider) : ZARN_OK;
}

int rising_reset(void*, RiderControl* c, void* sound) {
  SoundSystem* s = live(sound);
  return s && c ? game_cue_rising_reset(s, c->rider, c->rider->select.player_index) : ZARN_OK;
}

// The script's rider events: index and value as the rider code gives them.
int rider_event(void*, RiderControl* c, int32_t index, float value) {
  SoundSystem* s = rider_system(c);
  return s ? game_sound_play_rider_event(s, c->rider, index, value) : ZARN_OK;
}

int combo_cue(void*, void* sound, Rider* rider) {
  SoundSystem* s = live(sound);
  return s ? rider_event_line_local(s, rider) : ZARN_OK;
}

int uber_cue(void*, void* sound, Rider* rider, int32_t trick_count, int32_t run_count) {
  SoundSystem* s = live(sound);
  return s ? rider_trick_event_sound(s, rider, trick_count, run_count) : ZARN_OK;
}

int loop_start(void*, void* sound, Rider* rider) {
  SoundSystem* s = live(sound);
  return s ? game_sound_loop_start(s, rider) : ZARN_OK;
}

int loop_stop(void*, void* sound, Rider* rider) {
  SoundSystem* s = live(sound);
  return s ? game_sound_loop_stop(s, rider) : ZARN_OK;
}

// The boost's delayed cue with its line, and its end.
int boost_start(void*, void* sound, Rider* rider) {
  SoundSystem* s = live(sound);
  return s ? game_cue_107_delayed(s, rider) : ZARN_OK;
}

int boost_end(void*, void* sound, Rider* rider) {
  SoundSystem* s = live(sound);
  return s ? game_cue_105(s, rider) : ZARN_OK;
}

int course_loop_stop(void*, AudioServices* sound) { return game_sound_loop_stop(live(sound), nullptr); }

int lights_step(void*, AudioServices* sound, int32_t* done) { return game_cue_start(live(sound), done); }

int lights_finish(void*, AudioServices* sound, StepResult* out) { return game_cue_start_finish(live(sound), out); }

// The rider's own sound system; a rider whose services have no live record has no sounds.
int release_rider(void*, Rider* rider, StepResult* out) {
  if (out) *out = {};
  if (!rider || !out) return ZARN_EINVAL;
  SoundSystem* s = live(rider->embedded.params.sound_system);
  if (!s) {
    out->done = 1;
    return ZARN_OK;
  }
  return rider_sound_teardown(s, rider, rider_sound_teardown_record(rider), out);
}

int main_cue_stop(void*, void* sound, StepResult* out) { return game_cue_main_stop(live(sound), out); }

// First: an eviction of the command ring waits; second: the main cue slot holds a start
// that has not been cleaned up.
int pending_words(void*, void* sound, uint32_t* first, uint32_t* second) {
  SoundSystem* s = live(sound);
  if (first) *first = s ? static_cast<uint32_t>(sound_queue_pending(s)) : 0u;
  if (second) *second = s && s->main_cue.active ? 1u : 0u;
  return s ? ZARN_OK : ZARN_EINVAL;
}

}  // namespace

void product_game_cue_install(ProductState* p) {
  g_control = *rider_control_ops();
  g_control.charge_cue_start = charge_start;
  g_control.charge_cue_end = charge_end;
  g_control.boost_gain_accent = rising_reset;
  g_control.empty_boost_cue = empty_boost;
  g_control.sound_rider_event = rider_event;
  rider_control_ops_install(&g_control);
  g_crash = *rider_crash_ops();
  g_crash.sound_recover_cue = recover_cue;
  rider_crash_ops_install(&g_crash);
  g_scope = *rider_scope_ops();
  g_scope.charge_cue_end = scope_charge_end;
  rider_scope_ops_install(&g_scope);
  g_tricks = *trick_neighbours();
  g_tricks.points_tick = points_tick;
  g_tricks.loop_start = loop_start;
  g_tricks.loop_stop = loop_stop;
  g_tricks.boost_start = boost_start;
  g_tricks.boost_end = boost_end;
  g_tricks.trick_level_set = trick_level;
  g_tricks.combo_cue = combo_cue;
  g_tricks.uber_cue = uber_cue;
  trick_neighbours_install(&g_tricks);
  g_air = *rider_air_ops();
  g_air.trick_cue = trick_cue;
  rider_air_ops_install(&g_air);
  g_handplant = *handplant_control_ops();
  g_handplant.start_cue = handplant_cue;
  handplant_control_ops_install(&g_handplant);
  g_roster = *rider_roster_ops();
  g_roster.sound_release_rider = release_rider;
  rider_roster_ops_install(&g_roster);
  p->course_reset.sound_loop_stop = course_loop_stop;
  p->race_flow.lights_sound_step = lights_step;
  p->race_flow.lights_sound_finish = lights_finish;
  p->watch.gameplay_cue_stop = main_cue_stop;
  p->watch.sound_pending = pending_words;
}
