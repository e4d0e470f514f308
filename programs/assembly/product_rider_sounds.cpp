// The product's entries over the rider motion sounds and grunts: the landings of the rider
// control and the wipe-out, the bail impact and cue, the wipe-out's grunt, stumble line,
// loop stops and rail surface, the wipe-out's meter reset and its end with the recover line, the course reset's
// look at a rider's loop voices, the ground stage's wall sound over the command ring, the
// board loops after a mode change, the press creak, attack and reset one-shots, the motion
// values the loop hooks read off the rider record and the avalanche rumble's sound side.
// Every rider entry reaches its sound system through the rider's audio services; a rider
// without one plays nothing.
#include "audio/engine/voice/sound_engine.h"
#include "audio/game/avalanche_sound.h"
#include "audio/game/rider/rider_grunts.h"
#include "audio/game/rider/rider_loop_requests.h"
#include "audio/game/rider/rider_sounds.h"
#include "audio/game/rider/rider_voice.h"
#include "audio/game/sound_queue.h"
#include "audio/game/sound_request.h"
#include "audio/game/sound_system.h"
#include "game/loop/course_reset.h"
#include "game/rider/control/rider_control.h"
#include "game/rider/control/rider_crash.h"
#include "game/rider/physics/ground_stage.h"
#include "game/rider/physics/rider_reset.h"
#include "game/rider/physics/submode_control.h"
#include "game/rider/record/rider_record.h"
#include "host/common/status.h"
#include "host/float/x87.h"
#include "programs/assembly/product_assembly.h"
#include "programs/assembly/product_internal.h"

namespace {

constexpr uint32_t kRiderBus = 6;
constexpr int32_t kWallBank = 0;

RiderControlOps g_control;
RiderCrashOps g_crash;
RiderResetOps g_reset;

SoundSystem* live(void* audio) { return audio ? sound_system_live(static_cast<AudioServices*>(audio)) : nullptr; }

SoundSystem* rider_system(RiderControl* c) {
  void* audio = nullptr;
  return c && rider_sound_system(c, &audio) == ZARN_OK ? live(audio) : nullptr;
}

// The rider code's facts: a racing rider whose jump record is the control's.
RiderSoundFacts facts_of(const RiderControl* c) {
  RiderSoundFacts f = {};
  f.has_jump = 1;
  f.jump_state = c->jump.active ? 1 : 0;
  f.air_time = 0.0f;
  f.finish_timer = -1.0f;
  return f;
}

int land(void*, RiderControl* c, float points) {
  SoundSystem* s = rider_system(c);
  return s ? rider_sound_landing(s, c->rider, nullptr, points) : ZARN_OK;
}

int wipeout_land(void*, RiderControl* c, int) {
  SoundSystem* s = rider_system(c);
  return s ? rider_sound_landing(s, c->rider, nullptr, 0.0f) : ZARN_OK;
}

int board_hit(void*, RiderControl* c, int, int) {
  SoundSystem* s = rider_system(c);
  return s ? rider_sound_bail_impact(s, c->rider, nullptr) : ZARN_OK;
}

int impact_voice(void*, RiderControl* c, float value) {
  SoundSystem* s = rider_system(c);
  return s ? rider_sound_bail_cue(s, c->rider, nullptr, value) : ZARN_OK;
}

// The wipe-out start's grunt is the bail's.
int grunt(void*, RiderControl* c) {
  SoundSystem* s = rider_system(c);
  if (!s) return ZARN_OK;
  const RiderSoundFacts f = facts_of(c);
  return rider_grunt(s, c->rider, nullptr, &f, RIDER_GRUNT_BAIL, 0);
}

int stumble(void*, RiderControl* c, int hard) {
  SoundSystem* s = rider_system(c);
  if (!s) return ZARN_OK;
  const RiderSoundFacts f = facts_of(c);
  return rider_reaction_stumble(s, c->rider, nullptr, &f, hard ? 1 : 0);
}

int loop_stop(void*, RiderControl* c, uint32_t slot) {
  SoundSystem* s = rider_system(c);
  return s ? rider_sound_loop_stop(s, c->rider, nullptr, slot) : ZARN_OK;
}

int surface_record(void*, RiderControl* c, int32_t surface) {
  SoundSystem* s = rider_system(c);
  return s ? rider_sound_surface_record(s, surface) : ZARN_OK;
}

int wipeout_start(void*, RiderControl* c, void*) {
  SoundSystem* s = rider_system(c);
  return s ? rider_sound_wipeout_reset(s, c->rider) : ZARN_OK;
}

// The rider code calls this only on an even session tick: both loops stop and the rider
// says it got over the wipe-out.
int wipeout_end(void*, RiderControl* c, void*) {
  SoundSystem* s = rider_system(c);
  if (!s) return ZARN_OK;
  int rc = rider_sound_loop_stop(s, c->rider, nullptr, 0);
  if (rc == 0) rc = rider_sound_loop_stop(s, c->rider, nullptr, 1);
  if (rc != 0) return rc;
  const RiderSoundFacts f = facts_of(c);
  return rider_reaction_recover(s, c->rider, nullptr, &f);
}

// The board loops after a mode change: in the air there is no board under the rider.
int board_update(SoundSystem* s, Rider* rider) {
  if (!s || !rider) return ZARN_OK;
  return rider_sound_board_update(s, rider, rider->mode.mode != RIDER_MODE_AIR);
}

int control_board_update(void*, RiderControl* c, void* sound) { return board_update(live(sound), c ? c->rider : nullptr); }

int block_board_sound(void*, RiderControl* c, const RiderControlContext*) {
  return board_update(rider_system(c), c ? c->rider : nullptr);
}

// The take-off leaves the ground: the board loops fall silent until the landing.
int ground_board_stop(void*, Rider* rider) {
  RiderControl* c = rider ? static_cast<RiderControl*>(rider->attached.control) : nullptr;
  SoundSystem* s = rider_system(c);
  return s ? rider_sound_board_update(s, rider, 0) : ZARN_OK;
}

// The course reset counts 0 as no voice.
int loop_voices(void*, Rider* rider, RaceSession** session, uint32_t ids[2]) {
  if (session) *session = nullptr;
  if (!rider || !session || !ids) return ZARN_EINVAL;
  *session = rider->links.race_session;
  for (uint32_t i = 0; i < 2; ++i) {
    const int32_t v = rider_loop_voice(rider, i);
    ids[i] = v < 0 ? 0u : (uint32_t)v;
  }
  return ZARN_OK;
}

int loop_voice_forget(void*, Rider* rider, uint32_t voice) {
  if (!rider || voice > 1) return ZARN_EINVAL;
  rider_loop_voice_set(rider, voice, -1);
  return ZARN_OK;
}

// ---- the one-shots of the rider control ----------------------------------------------------

int press_creak(void*, RiderControl* c, void* sound) {
  SoundSystem* s = live(sound);
  return s && c ? rider_sound_press_creak(s, c->rider) : ZARN_OK;
}

int attack(void*, RiderControl* c, int second) {
  SoundSystem* s = rider_system(c);
  return s ? rider_sound_attack(s, c->rider, second) : ZARN_OK;
}

int on_reset(void*, void* sound, RiderControl* c, const RiderControlContext*) {
  SoundSystem* s = live(sound);
  return s && c ? rider_sound_on_reset(s, c->rider) : ZARN_OK;
}

// ---- the loop hooks' motion values ---------------------------------------------------------

float unit(float v) {
  if (x87_compare_f32(v, 0.0f) != X87_GREATER) return 0.0f;  // a NaN too
  return x87_compare_f32(v, 1.0f) == X87_LESS ? v : 1.0f;
}

// The hooks' motion modes are the control's; an inactive rider (6) is silent as a crashed
// one (2). The speed fraction is the speed ratio, which the pitch input follows as well. The
// board's two loads are its press weight and its chatter, each half of the whole; the gap is
// below 0 while the board is on the snow or a rail and the height above the ground otherwise.
int loop_motion(void*, Rider* rider, RiderLoopMotion* out) {
  if (out) *out = {};
  if (!rider || !out) return ZARN_EINVAL;
  const int32_t mode = rider->mode.mode;
  if (mode < RIDER_MODE_GROUND || mode > RIDER_MODE_INACTIVE) return ZARN_ERANGE;
  out->mode = mode == RIDER_MODE_INACTIVE ? RIDER_MODE_BOARD : mode;
  out->speed_fraction = unit(rider->ground.speed_ratio);
  out->pitch_input = out->speed_fraction;
  out->load_a = x87_store_f32(x87_mul_f32(x87_load_f32(unit(rider->ground.press_weight)), 0.5f));
  out->load_b = x87_store_f32(x87_mul_f32(x87_load_f32(unit(rider->ground.chatter)), 0.5f));
  const bool on_board = mode == RIDER_MODE_GROUND || mode == RIDER_MODE_MODE4;
  const float height = rider->ground.ground_height;
  out->ground_gap = on_board ? -1.0f : (x87_compare_f32(height, 0.0f) == X87_GREATER ? height : 0.0f);
  out->player_slot = rider->select.selection;
  return ZARN_OK;
}

const RiderLoopOps kLoopMotion = {nullptr, loop_motion};

// ---- the wall sound ------------------------------------------------------------------------

int wall_pending(void*, void* sound, uint32_t kind, int* pending) {
  if (pending) *pending = 0;
  SoundSystem* s = live(sound);
  if (!s || !pending) return ZARN_OK;
  int32_t found = 0;
  int rc = sound_queue_find(s, (int32_t)kind, 0, &found);
  *pending = found ? 1 : 0;
  return rc;
}

int wall_play(void*, void* sound, void* voice, void* request, uint32_t instrument, float volume, uint32_t* handle) {
  if (handle) *handle = 0;
  SoundSystem* s = live(sound);
  if (!s) return ZARN_OK;
  RiderVoiceRef* ref = static_cast<RiderVoiceRef*>(voice);
  if (!ref || !ref->rider || !request || !handle) return ZARN_EINVAL;
  int32_t out = -1;
  int rc = sound_request_play(s, ref->rider, kWallBank, (int32_t)instrument, (int32_t)volume,
                              &s->mix.bus[kRiderBus].final_gain, nullptr, static_cast<SoundRequest*>(request), &out);
  *handle = out < 0 ? 0u : (uint32_t)out;
  return rc;
}

int wall_clock(void*, void* sound, uint32_t* clock) {
  if (clock) *clock = 0;
  SoundSystem* s = live(sound);
  if (!s || !clock) return ZARN_OK;
  SoundEngine* engine = s->host.owner ? s->host.owner->engine : nullptr;
  if (engine) {
    int rc = sound_engine_lock(engine);
    if (rc != 0) return rc;
  }
  *clock = s->host.timers.tick_count;
  return engine ? sound_engine_unlock(engine) : ZARN_OK;
}

int wall_push(void*, void* sound, uint32_t kind, uint32_t handle, uint32_t time) {
  SoundSystem* s = live(sound);
  return s ? sound_queue_push(s, (int32_t)kind, (int32_t)handle, (int32_t)time, 0, 0) : ZARN_OK;
}

}  // namespace

void product_rider_sounds_install(ProductState* p) {
  g_control = *rider_control_ops();
  g_control.sound_land = land;
  g_control.sound_wipeout_start = wipeout_start;
  g_control.sound_wipeout_end = wipeout_end;
  g_control.sound_board_update = control_board_update;
  g_control.sound_press_creak = press_creak;
  g_control.sound_attack = attack;
  rider_control_ops_install(&g_control);
  g_crash = *rider_crash_ops();
  g_crash.sound_wipeout_land = wipeout_land;
  g_crash.sound_board_hit = board_hit;
  g_crash.sound_impact_voice = impact_voice;
  g_crash.sound_grunt = grunt;
  g_crash.sound_stumble = stumble;
  g_crash.sound_loop_stop = loop_stop;
  g_crash.sound_surface_record = surface_record;
  rider_crash_ops_install(&g_crash);
  p->course_reset.rider_loop_voices = loop_voices;
  p->course_reset.rider_loop_voice_forget = loop_voice_forget;
  p->submode_blocks.board_sound = block_board_sound;
  p->ground.board_sound_stop = ground_board_stop;
  p->ground.sound_pending = wall_pending;
  p->ground.sound_play = wall_play;
  p->ground.sound_clock = wall_clock;
  p->ground.sound_queue_push = wall_push;
  g_reset = *rider_reset_ops_install(nullptr);
  g_reset.sound_on_reset = on_reset;
  rider_reset_ops_install(&g_reset);
  rider_loop_ops_install(&kLoopMotion);
  avalanche_sound_fill(&p->avalanche);
}
