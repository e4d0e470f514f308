/*
 * Starts, tracks and stops the sounds of a rider's motion: take-off, landing, bail, one-shots and
 * two loops. Entry points pass rider_sound_gate first, then the focus or hearing tests they need,
 * then choose instrument and volume and hand a request to one of the mixer buses. The last
 * take-off and landing voices and the rail surface are shared through the system's
 * RiderSoundBlock, while loop voice ids live in each rider. A voice id is stored only after its
 * request succeeded, so a failed start leaves the earlier state in place.
 */
#include "audio/game/rider/rider_sounds.h"

#include <stddef.h>
#include <string.h>

#include "audio/engine/bank/sound_slot.h"
#include "audio/engine/voice/sound_engine.h"
#include "audio/engine/voice/sound_instance.h"
#include "audio/game/game_cue.h"
#include "audio/game/rider/rider_grunts.h"
#include "audio/game/rider/rider_sound_teardown.h"
#include "audio/game/rider/rider_voice.h"
#include "audio/game/sound_request.h"
#include "audio/game/sound_system.h"
#include "files/gamedata/game_data.h"
#include "game/loop/gameplay_blocks.h"
#include "game/loop/race_session.h"
#include "game/rider/record/rider_record.h"
#include "game/world/gameplay_services.h"
#include "host/common/status.h"
#include "host/float/x87.h"

namespace {

// Indexed by surface id + 1 for ids -1..19.
constexpr int8_t kSurfaceClass[21] = {0, 0, 2, 1, 1, 3, 0, 0, 7, 7, 5, 4, 8, 0, 1, 0, 0, 0, 0, 7, 0};

constexpr uint32_t kRailMode = 4;
constexpr uint32_t kBoardBus = 6;
constexpr uint32_t kImpactBus = 5;
constexpr float kLandingDistance = 30.0f;
constexpr float kLoopFade = 0.75f;
constexpr float kBigAirSeconds = 2.0f;

// Take impact speed to volume for landings. A speed of 1000 lies halfway between 800 and 1200 and
// gives 34 + 23 = 57.
const SoundVolumeCurve kLandingCurve = {{100.0f, 300.0f, 800.0f, 1200.0f, 2000.0f},
                                        {10.0f, 28.0f, 34.0f, 80.0f, 127.0f}};
// All five volumes are 127, so any ordered speed plays at full volume; only an unordered one gives
// 0.
const SoundVolumeCurve kBailCurve = {{100.0f, 800.0f, 1200.0f, 1400.0f, 1600.0f},
                                     {127.0f, 127.0f, 127.0f, 127.0f, 127.0f}};

int32_t clamp_volume(float v) {
  int32_t n = x87_low32(x87_f32_to_int(v));
  return n < 0 ? 0 : (n > 127 ? 127 : n);
}

// The loop voice ids sit after the teardown record in the rider's sound bytes, kept as
// id + 1 so that a zeroed rider has none.
constexpr size_t kLoopVoiceOffset = sizeof(RiderSoundTeardown);
// The ids begin where the teardown record ends, so clearing that record leaves them untouched.
// Growing either part must still fit the rider's byte array.
static_assert(kLoopVoiceOffset + 2 * sizeof(int32_t) <= sizeof(RiderEmbedded::sound_release),
              "the two loop voice ids fit beside the teardown record");

GameDataService* game_data_of(SoundSystem* s, Rider* rider) {
  // The rider's own service wins over the system's. A null rider is allowed, and the result may be
  // null, so callers test it.
  if (rider && rider->embedded.params.game_data) return rider->embedded.params.game_data;
  return s->services ? s->services->game_data : nullptr;
}

// The take-off and landing voices are forgotten by their slots once the instance is gone.
int stop_stale(SoundSystem* s, int32_t voice) {
  if (voice < 0) return ZARN_OK;
  SoundEngine* engine = s->host.owner ? s->host.owner->engine : nullptr;
  // Without an engine or an instance table no instance can be looked up, so the voice counts as
  // gone and its slot is released.
  bool gone = true;
  if (engine && s->host.banks.instances) {
    int rc = sound_engine_lock(engine);
    if (rc != 0) return rc;
    // The lookup needs the engine lock. Its pointer is only compared with null, so nothing from
    // the table is used after the unlock.
    gone = sound_instance_lookup_locked(s->host.banks.instances, voice) == nullptr;
    sound_engine_unlock(engine);
  }
  // A voice that is still sounding is left to finish; the new sound then plays beside it instead
  // of cutting it off.
  if (!gone) return ZARN_OK;
  SoundStopStatus st = {};
  return sound_slot_stop_by_id(&s->host, SOUND_SLOT_INSTANCE, voice, 0.0f, &st);
}

// Cue level by |value|: 0 below 0.25, 1 below 0.65, else 2.
int32_t cue_level(float value) {
  // No sign is removed here: world_cue has already turned away values not above 0, and the bail
  // cue passes a magnitude. The bounds belong to the upper level, so 0.25 gives 1 and 0.65 gives
  // 2.
  if (x87_compare_f32(value, 0.25f) == X87_LESS) return 0;
  if (x87_compare_f32(value, 0.65f) == X87_LESS) return 1;
  return 2;
}

int32_t cue_player(const Rider* rider, const RiderSoundFocus* f) {
  // A named focus uses player 0 whatever the rider's own index is, matching the player that
  // rider_sound_focus passes to the session.
  return f->named ? 0 : rider->select.player_index;
}

int world_cue(SoundSystem* s, int32_t player, float value, int32_t kind) {
  if (!s->world_player_made) return ZARN_OK;
  // Zero, negative and unordered values take the group link; only a value above 0 reaches the
  // levelled trigger.
  if (x87_compare_f32(value, 0.0f) != X87_GREATER) return sound_world_link_group(&s->world_player, player);
  return sound_world_link_trigger(&s->world_player, player, cue_level(value), kind);
}

int stop_loop(SoundSystem* s, Rider* rider, uint32_t index) {
  int32_t voice = rider_loop_voice(rider, index);
  if (voice < 0) return ZARN_OK;
  SoundStopStatus st = {};
  int rc = sound_slot_stop_by_id(&s->host, SOUND_SLOT_INSTANCE, voice, kLoopFade, &st);
  // The id is forgotten once the stop succeeded or reports finished. After any other outcome it
  // stays, so a later call can try the same voice again.
  if (rc == 0 || st.finished) rider_loop_voice_set(rider, index, -1);
  return rc;
}

// A one-shot of the rider control, heard as the bail impact is.
int one_shot(SoundSystem* s, Rider* rider, int32_t bank, int32_t instrument, int32_t volume, uint32_t bus) {
  if (!rider) return ZARN_EINVAL;
  int rc = rider_sound_gate(s);
  if (rc != 0) return rc;
  int32_t heard = 0;
  rc = rider_sound_heard(s, rider, rider_sound_block(s)->tuning.sound_range, &heard);
  if (rc != 0 || !heard) return rc;
  int32_t voice = -1;
  // The voice id is dropped: a one-shot runs out by itself and nothing here stops it later.
  return sound_request_play(s, rider, bank, instrument, volume, &s->mix.bus[bus].final_gain, nullptr,
                            rider_sound_request(rider), &voice);
}

}  // namespace

void rider_sound_block_init(RiderSoundBlock* b) {
  if (!b) return;
  *b = {};
  // Zero is a valid voice id, so the cleared block needs an explicit -1 for no voice; stop_stale
  // skips negative ids.
  b->takeoff_voice = -1;
  b->landing_voice = -1;
  b->mode4_surface = 0;
  RiderSoundTuning& t = b->tuning;
  t.sound_range = 100.0f;
  t.remote_sound_range = 100.0f;
  t.speech_range = 60.0f;
  t.big_air_time = 1.5f;
  t.grunt_volume = {{100.0f, 400.0f, 900.0f, 1500.0f, 2500.0f}, {70.0f, 85.0f, 100.0f, 115.0f, 127.0f}};
  t.grunt_distance_local = 30.0f;
  t.grunt_distance_other = 30.0f;
  t.contact_range = 40.0f;
  t.contact_volume = {{200.0f, 600.0f, 1200.0f, 2000.0f, 3000.0f}, {40.0f, 70.0f, 95.0f, 115.0f, 127.0f}};
  // -1 marks that no loop class has been recorded yet, since 0 is a real class.
  for (uint32_t v = 0; v < 2; ++v)
    for (uint32_t i = 0; i < BOARD_CURVE_PLAYERS; ++i) b->last_class[v][i] = -1;
  b->ready = 1;
}

RiderSoundBlock* rider_sound_block(SoundSystem* s) {
  if (!s) return nullptr;
  // The block sets itself up on first use, so callers need no separate init call. Clearing ready
  // would make the next access restore the defaults and forget the recorded voices.
  if (!s->rider_sounds.ready) rider_sound_block_init(&s->rider_sounds);
  return &s->rider_sounds;
}

int32_t rider_loop_voice(const Rider* rider, uint32_t index) {
  if (!rider || index > 1) return -1;
  int32_t stored = 0;
  memcpy(&stored, rider->embedded.sound_release + kLoopVoiceOffset + index * sizeof(int32_t), sizeof stored);
  // Undoes the shift by one: stored 0 reads as -1 for none, stored 1 as voice 0. memcpy is used
  // because the ids sit in a plain byte array.
  return stored - 1;
}

void rider_loop_voice_set(Rider* rider, uint32_t index, int32_t voice) {
  if (!rider || index > 1) return;
  // Every negative id is stored as 0, so all of them read back as -1.
  int32_t stored = voice < 0 ? 0 : voice + 1;
  memcpy(rider->embedded.sound_release + kLoopVoiceOffset + index * sizeof(int32_t), &stored, sizeof stored);
}

int rider_sound_gate(SoundSystem* s) {
  // Passing this test also proves s and s->services non-null, which later code relies on when it
  // uses them without a check of its own.
  if (!s || !s->services || !s->services->owner_context) return ZARN_EINVAL;
  // The thread is checked before the system's state is looked at, and the sound block is touched
  // only after both checks pass.
  if (!sound_services_on_owner(s->services)) return ZARN_EPERM;
  if (!sound_system_usable(s)) return ZARN_EBUSY;
  rider_sound_block(s);
  return ZARN_OK;
}

int rider_sound_focus(SoundSystem*, Rider* rider, const RiderStepContext* ctx, RiderSoundFocus* out) {
  if (!out) return ZARN_EINVAL;
  *out = {};
  out->word = RIDER_SOUND_FOCUS_NONE;
  if (!rider) return ZARN_EINVAL;
  // The step context's gameplay takes precedence over the rider's own. With neither, the focus
  // word stays at none and the session lookup below still runs.
  GameplayContext* g = ctx && ctx->context ? ctx->context : rider->embedded.params.gameplay;
  if (g) {
    void* set = nullptr;
    const uint32_t* replay = nullptr;
    int rc = gameplay_focus_records_get(g, &set, &replay);
    if (rc != 0) return rc;
    if (replay) out->word = *replay;
  }
  out->named = (int32_t)out->word >= 1 && (int32_t)out->word <= 9;
  out->session = ctx && ctx->session ? ctx->session : rider->links.race_session;
  if (!out->session) return ZARN_ENODATA;
  int32_t a = (int32_t)out->word;
  // The session picks the sound rider from the word and a player index. A named word such as 4
  // goes with player 0; otherwise a local rider passes its own index and any other rider -1.
  int32_t b = out->named ? 0 : (rider_is_local_player(rider) ? rider->select.player_index : -1);
  return race_session_pick_sound_rider(out->session, a, b, &out->sound_rider);
}

int rider_sound_side_fixed(SoundSystem* s, Rider* rider, const RiderSoundFocus* f, int has_section, int32_t* out) {
  if (!out) return ZARN_EINVAL;
  *out = 0;
  if (!s || !rider || !f) return ZARN_EINVAL;
  // A rider who is not local, or a named focus, needs no side: the answer is 0 without touching
  // the game data, so missing data is no error here.
  if (!rider_is_local_player(rider) || f->named) return ZARN_OK;
  GameDataService* gd = game_data_of(s, rider);
  if (!gd) return ZARN_ENODATA;
  int32_t ready = 0;
  if (has_section) {
    int rc = game_data_has_section(gd, 0, &ready);
    if (rc != 0) return rc;
  } else {
    int error = 0;
    if (!game_data_is_ready(gd, &ready, &error)) return error ? error : ZARN_EIO;
    ready = 1;
  }
  *out = ready && f->session && f->session->human_count == 2 ? 1 : 0;
  return ZARN_OK;
}

int rider_sound_heard(SoundSystem* s, Rider* rider, float range, int32_t* heard) {
  if (!heard) return ZARN_EINVAL;
  *heard = 0;
  if (!rider) return ZARN_EINVAL;
  // A local rider is heard without a distance test, so this path needs neither a gameplay context
  // nor listeners.
  if (rider_is_local_player(rider)) {
    *heard = 1;
    return ZARN_OK;
  }
  return rider_sound_heard_at(s, rider, range, heard);
}

int rider_sound_heard_at(SoundSystem*, Rider* rider, float range, int32_t* heard) {
  if (!heard) return ZARN_EINVAL;
  *heard = 0;
  if (!rider) return ZARN_EINVAL;
  GameplayContext* g = rider->embedded.params.gameplay;
  if (!g) return ZARN_ENODATA;
  void* set = nullptr;
  const uint32_t* replay = nullptr;
  int rc = gameplay_focus_records_get(g, &set, &replay);
  if (rc != 0) return rc;
  // No listener set means nobody hears the rider; that is a quiet success, not an error.
  if (!set) return ZARN_OK;
  int32_t listener = -1;
  rc = sound_listener_pick(static_cast<const CameraViewSet*>(set), rider->position.bounds.position.v, range,
                           &listener);
  if (rc != 0) return rc;
  *heard = listener >= 0 ? 1 : 0;
  return ZARN_OK;
}

int32_t rider_surface_class_of(int32_t surface) {
  // The table starts at surface -1, hence the + 1 below: surface 9 reads entry 10, class 5.
  // Callers test the out-of-range result as a negative number.
  if (surface < -1 || surface > 19) return RIDER_SOUND_NO_CLASS;
  return kSurfaceClass[surface + 1];
}

int32_t rider_sound_surface(SoundSystem* s, const Rider* rider) {
  if (!rider) return 0;
  // In rail mode the surface is the one last given to rider_sound_surface_record, by whichever
  // rider, instead of the rider's own ground surface.
  if (rider->mode.mode == (int32_t)kRailMode && s) return rider_sound_block(s)->mode4_surface;
  return rider->ground.surface_id;
}

int32_t rider_surface_class(SoundSystem* s, const Rider* rider) {
  int32_t c = rider_surface_class_of(rider_sound_surface(s, rider));
  // Folds the no-class result into class 0 for callers that index by class. Take-off and landing
  // do the same folding themselves.
  return c < 0 ? 0 : c;
}

int rider_sound_surface_record(SoundSystem* s, int32_t surface) {
  int rc = rider_sound_gate(s);
  if (rc != 0) return rc;
  rider_sound_block(s)->mode4_surface = surface;
  return ZARN_OK;
}

int rider_sound_takeoff(SoundSystem* s, Rider* rider, const RiderStepContext* ctx, const RiderSoundFacts* facts) {
  if (!rider || !facts) return ZARN_EINVAL;
  int rc = rider_sound_gate(s);
  if (rc != 0) return rc;
  RiderSoundFocus f;
  rc = rider_sound_focus(s, rider, ctx, &f);
  if (rc != 0) return rc;
  if (f.sound_rider != rider) return ZARN_OK;
  RiderSoundBlock* b = rider_sound_block(s);
  int32_t volume = clamp_volume(x87_store_f32(x87_mul_f32(x87_load_f32(rider->ground.speed_ratio), 127.0f)));
  // A slow take-off stays audible: a speed ratio of 0.25 gives about 32 and is raised to 64, while
  // a ratio of 1 gives 127.
  if (volume < 64) volume = 64;
  // The old voice is dealt with before the new id overwrites it; afterwards its slot could no
  // longer be found through the block.
  rc = stop_stale(s, b->takeoff_voice);
  if (rc != 0) return rc;
  int32_t cls = rider_surface_class_of(rider_sound_surface(s, rider));
  // Instruments come in groups of eight per surface class, with the take-off at offset 2: class 5
  // gives 42, and no class falls back to 2.
  int32_t instrument = cls >= 0 ? cls * 8 + 2 : 2;
  int32_t side_fixed = 0;
  rc = rider_sound_side_fixed(s, rider, &f, 0, &side_fixed);
  if (rc != 0) return rc;
  int32_t voice = -1;
  rc = sound_request_play_positional(s, rider, RIDER_SOUND_BANK_BOARD, instrument, volume,
                                     &s->mix.bus[kBoardBus].final_gain, side_fixed, rider->select.player_index,
                                     rider_sound_request(rider), &voice);
  if (rc != 0) return rc;
  b->takeoff_voice = voice;
  // The sound is already playing and recorded here, so an error returned from the air check does
  // not mean that the take-off was silent.
  return rider_sound_air_check(s, rider, ctx, facts);
}

int rider_sound_air_check(SoundSystem* s, Rider* rider, const RiderStepContext* ctx, const RiderSoundFacts* facts) {
  if (!rider || !facts) return ZARN_EINVAL;
  int rc = rider_sound_gate(s);
  if (rc != 0) return rc;
  if (!facts->has_jump) return ZARN_ENODATA;
  const int32_t slot = rider->select.selection;
  // The slot indexes player_sound_enabled, so both ends are tested before the first write.
  if (slot < 0 || slot >= (int32_t)RIDER_SOUND_PLAYERS) return ZARN_ERANGE;
  RiderSoundBlock* b = rider_sound_block(s);
  // Any jump state other than 1 or 3 sets the slot's byte back to 1 and ends the check; states 1
  // and 3 clear it and go on to the reaction line.
  if (facts->jump_state != 1 && facts->jump_state != 3) {
    b->player_sound_enabled[slot] = 1;
    return ZARN_OK;
  }
  b->player_sound_enabled[slot] = 0;
  rc = rider_reaction_big_air(s, rider, ctx, facts);
  if (rc != 0) return rc;
  RiderSoundFocus f;
  rc = rider_sound_focus(s, rider, ctx, &f);
  if (rc != 0) return rc;
  // Needs strictly more than the fixed two seconds, a threshold separate from tuning.big_air_time.
  // The reaction line above has already had its turn, so failing this test does not hold it back.
  if (f.sound_rider != rider || x87_compare_f32(facts->air_time, kBigAirSeconds) != X87_GREATER) return ZARN_OK;
  if (!s->world_player_made || !s->world_player.leaf) return ZARN_OK;
  const int32_t player = cue_player(rider, &f);
  // The index must fit both the world player's listener count and the two bytes of leaf_request.
  if (player < 0 || (uint32_t)player >= s->world_player.listeners || player >= 2) return ZARN_ERANGE;
  // A request that is still pending keeps the value it has.
  if (!b->leaf_request[player]) b->leaf_request[player] = 1;
  return ZARN_OK;
}

int rider_sound_landing(SoundSystem* s, Rider* rider, const RiderStepContext* ctx, float value) {
  if (!rider) return ZARN_EINVAL;
  int rc = rider_sound_gate(s);
  if (rc != 0) return rc;
  RiderSoundFocus f;
  rc = rider_sound_focus(s, rider, ctx, &f);
  if (rc != 0) return rc;
  // Only the sound rider drives the world cue. Other riders skip it but can still get a landing
  // sound below.
  if (f.sound_rider == rider) {
    rc = world_cue(s, cue_player(rider, &f), value, 0);
    if (rc != 0) return rc;
  }
  RiderSoundBlock* b = rider_sound_block(s);
  const bool local = rider_is_local_player(rider) != 0;
  if (!local) {
    int32_t heard = 0;
    rc = rider_sound_heard(s, rider, b->tuning.sound_range, &heard);
    if (rc != 0 || !heard) return rc;
  }
  const int32_t volume = clamp_volume(sound_volume_curve(&kLandingCurve, rider->ground.impact_speed));
  int32_t cls = rider_surface_class_of(rider_sound_surface(s, rider));
  if (cls < 0) cls = 0;
  // Riders who are not local use the second half of the class's eight instruments: class 5 gives
  // 41 for a local rider and 45 for another.
  const int32_t instrument = local ? cls * 8 + 1 : cls * 8 + 4 + 1;
  rc = stop_stale(s, b->landing_voice);
  if (rc != 0) return rc;
  int32_t side_fixed = 0;
  rc = rider_sound_side_fixed(s, rider, &f, 0, &side_fixed);
  if (rc != 0) return rc;
  int32_t voice = -1;
  rc = sound_request_play_ranged(s, rider, RIDER_SOUND_BANK_BOARD, instrument, volume,
                                 &s->mix.bus[kBoardBus].final_gain, side_fixed, rider->select.player_index,
                                 kLandingDistance, rider_sound_request(rider), &voice);
  if (rc != 0) return rc;
  b->landing_voice = voice;
  return ZARN_OK;
}

int rider_sound_bail_impact(SoundSystem* s, Rider* rider, const RiderStepContext* ctx) {
  if (!rider) return ZARN_EINVAL;
  int rc = rider_sound_gate(s);
  if (rc != 0) return rc;
  RiderSoundBlock* b = rider_sound_block(s);
  int32_t heard = 0;
  // Tested before the random draw below, so an unheard impact does not advance the generator.
  rc = rider_sound_heard(s, rider, b->tuning.sound_range, &heard);
  if (rc != 0 || !heard) return rc;
  const int32_t volume = clamp_volume(sound_volume_curve(&kBailCurve, rider->ground.impact_speed));
  int32_t bank = RIDER_SOUND_BANK_BOARD;
  int32_t instrument = 9;
  const int32_t surface = rider->ground.surface_id;
  // Surfaces 2 and 3 are both class 1 and keep instrument 9, the number a local landing on that
  // class uses. All others pick one of three loop-bank instruments.
  if (surface != 2 && surface != 3) {
    if (!s->services->random) return ZARN_ENODATA;
    const int32_t r = (int32_t)(random_next(s->services->random) & 0x7FFF);
    // Splits 0..32767 into three nearly equal parts: 10922 gives 0, 10923 gives 1 and 21845 gives
    // 2. Only 32767 itself gives 3, which the next step folds to 2, so the instrument stays within
    // 48..50.
    const int32_t pick = (r * 3) / 32767;
    bank = RIDER_SOUND_BANK_LOOPS;
    instrument = 48 + (pick < 2 ? pick : 2);
  }
  RiderSoundFocus f;
  rc = rider_sound_focus(s, rider, ctx, &f);
  if (rc != 0) return rc;
  int32_t side_fixed = 0;
  rc = rider_sound_side_fixed(s, rider, &f, 0, &side_fixed);
  if (rc != 0) return rc;
  int32_t voice = -1;
  return sound_request_play_positional(s, rider, bank, instrument, volume, &s->mix.bus[kImpactBus].final_gain,
                                       side_fixed, rider->select.player_index, rider_sound_request(rider), &voice);
}

int rider_sound_bail_cue(SoundSystem* s, Rider* rider, const RiderStepContext* ctx, float value) {
  if (!rider) return ZARN_EINVAL;
  int rc = rider_sound_gate(s);
  if (rc != 0) return rc;
  RiderSoundFocus f;
  rc = rider_sound_focus(s, rider, ctx, &f);
  if (rc != 0) return rc;
  if (f.sound_rider != rider) return ZARN_OK;
  // The sign is dropped because world_cue would send a negative value to the group link instead of
  // a level: -0.5 becomes 0.5, level 1.
  const float size = value < 0.0f ? -value : value;
  rc = world_cue(s, cue_player(rider, &f), size, 1);
  if (rc != 0) return rc;
  return rider_sound_ramp_reset(s, rider, ctx);
}

int rider_sound_press_creak(SoundSystem* s, Rider* rider) {
  return one_shot(s, rider, RIDER_SOUND_BANK_BOARD, RIDER_SOUND_CREAK, RIDER_SOUND_CREAK_VOLUME, kBoardBus);
}

int rider_sound_attack(SoundSystem* s, Rider* rider, int second) {
  // The second attack sound is the instrument right after the first; any non-zero flag selects it.
  return one_shot(s, rider, RIDER_SOUND_BANK_LOOPS, RIDER_SOUND_ATTACK + (second ? 1 : 0), RIDER_SOUND_ATTACK_VOLUME,
                  kImpactBus);
}

int rider_sound_on_reset(SoundSystem* s, Rider* rider) {
  return one_shot(s, rider, RIDER_SOUND_BANK_LOOPS, RIDER_SOUND_RESET, RIDER_SOUND_RESET_VOLUME, kBoardBus);
}

int rider_sound_loop_start(SoundSystem* s, Rider* rider, const RiderStepContext* ctx, uint32_t index) {
  if (!rider) return ZARN_EINVAL;
  int rc = rider_sound_gate(s);
  if (rc != 0) return rc;
  if (index > 1) return ZARN_EINVAL;
  // The stored id alone marks a running loop, so repeated calls start no second voice. The id must
  // be cleared by a stop before the loop can start again.
  if (rider_loop_voice(rider, index) >= 0) return ZARN_OK;
  int32_t heard = 0;
  rc = rider_sound_heard(s, rider, rider_sound_block(s)->tuning.sound_range, &heard);
  if (rc != 0 || !heard) return rc;
  const int32_t volume = clamp_volume(sound_volume_curve(&kBailCurve, rider->ground.impact_speed));
  RiderSoundFocus f;
  rc = rider_sound_focus(s, rider, ctx, &f);
  if (rc != 0) return rc;
  int32_t side_fixed = 0;
  rc = rider_sound_side_fixed(s, rider, &f, 1, &side_fixed);
  if (rc != 0) return rc;
  int32_t voice = -1;
  rc = sound_request_play_loop(s, rider, RIDER_SOUND_LOOP_FIRST + (int32_t)index, volume,
                               &s->mix.bus[kImpactBus].final_gain, side_fixed, rider->select.player_index,
                               rider_sound_request(rider), &voice);
  if (rc != 0) return rc;
  // Stored only on success, so after a failed or unheard start the next call tries again.
  rider_loop_voice_set(rider, index, voice);
  return ZARN_OK;
}

int rider_sound_loop_stop(SoundSystem* s, Rider* rider, const RiderStepContext*, uint32_t index) {
  if (!rider) return ZARN_EINVAL;
  int rc = rider_sound_gate(s);
  if (rc != 0) return rc;
  if (index > 1) return ZARN_EINVAL;
  // There is no hearing test on this path, so a loop can be stopped after its rider has moved out
  // of range.
  return stop_loop(s, rider, index);
}

int rider_sound_release(SoundSystem* s, Rider* rider, const RiderStepContext* ctx) {
  if (!rider) return ZARN_EINVAL;
  int rc = rider_sound_gate(s);
  if (rc != 0) return rc;
  RiderSoundFocus f;
  rc = rider_sound_focus(s, rider, ctx, &f);
  if (rc != 0) return rc;
  if (rider_is_local_player(rider) && !f.named) {
    rc = game_cue_123(s);
    if (rc != 0) return rc;
  }
  // Loops already stopped have no id and return at once, so a call repeated after an error passes
  // over them and carries on with the rest.
  for (uint32_t i = 0; i < 2; ++i) {
    rc = rider_sound_gate(s);
    if (rc == 0) rc = stop_loop(s, rider, i);
    if (rc != 0) return rc;
  }
  // The cue is released only while something holds it; with a count of 0 the step is skipped.
  if (s->main_cue.hold_count > 0) {
    rc = game_cue_release(s, &s->main_cue, rider);
    if (rc != 0) return rc;
  }
  // The ramp follows the rider of the unnamed view: the focus word or 15 with player -1.
  Rider* follow = nullptr;
  rc = race_session_pick_sound_rider(f.session, (int32_t)f.word, -1, &follow);
  if (rc != 0) return rc;
  return follow == rider ? rider_sound_ramp_reset(s, rider, ctx) : ZARN_OK;
}

int rider_sound_ramp_reset(SoundSystem* s, Rider* rider, const RiderStepContext*) {
  int rc = rider_sound_gate(s);
  if (rc != 0) return rc;
  // The rider is not tested before this point: a null one falls back to the services' game data.
  GameDataService* gd = game_data_of(s, rider);
  if (!gd) return ZARN_ENODATA;
  int32_t loaded = 0;
  rc = game_data_has_section(gd, 3, &loaded);
  if (rc != 0) return rc;
  rider_sound_block(s)->race_music_counter = 0;
  return ZARN_OK;
}

int rider_sound_wipeout_reset(SoundSystem* s, Rider* rider) {
  if (!rider) return ZARN_EINVAL;
  int rc = rider_sound_gate(s);
  if (rc != 0) return rc;
  const int32_t player = rider->select.player_index;
  // Player -1 has no meter and succeeds without a write; any other index outside 0..1 is an error.
  if (player == -1) return ZARN_OK;
  if (player < 0 || player > 1) return ZARN_ERANGE;
  return game_cue_meter_store(s, (uint32_t)player, 0.0f);
}
