/*
 * Plays the sound of a rider touching a world object, requests a spoken line for a sound trigger,
 * and tests a position against placed curve segments. A contact passes the listener choice and the
 * queue's hold test, lets the sound world pick bank and instrument, and pushes the started voice
 * to the queue under the key the hold test looks for. A trigger line is tested for mute, replay
 * and phase first and does the rest under the engine lock; the owner hooks lead into it from a
 * sound world request. The curve queries stand apart and use no sound state.
 */
#include "audio/game/rider/rider_object_contact.h"

#include "audio/engine/voice/sound_engine.h"
#include "audio/game/audio_services.h"
#include "audio/game/rider/rider_character.h"
#include "audio/game/rider/rider_grunts.h"
#include "audio/game/rider/rider_sound_tables.h"
#include "audio/game/rider/rider_sounds.h"
#include "audio/game/rider/rider_voice.h"
#include "audio/game/sound_queue.h"
#include "audio/game/sound_request.h"
#include "audio/game/sound_system.h"
#include "audio/game/speech/speech_runtime.h"
#include "audio/game/speech/speech_system.h"
#include "audio/game/world/sound_owner.h"
#include "audio/game/world/sound_triggers.h"
#include "files/gamedata/game_data.h"
#include "game/rider/contact/curve_search.h"
#include "game/actors/actor_math.h"
#include "game/actors/spline_cursor.h"
#include "game/actors/world_object.h"
#include "game/loop/game_module.h"
#include "game/loop/gameplay_blocks.h"
#include "game/loop/race_session.h"
#include "game/rider/record/rider_record.h"
#include "game/world/gameplay_services.h"
#include "host/common/status.h"
#include "host/float/float_math.h"
#include "host/float/x87.h"
#include "scene/camera/camera_view.h"

namespace {

// Indexed by place 0..5. The last entry breaks the run of doubling bits: place 5 gives 512, not
// 32.
constexpr uint32_t kPlaceMask[6] = {1, 2, 4, 8, 16, 512};
constexpr uint32_t kTriggerCode = 0x1000000u | (uint32_t)TRIGGER_LINE_CUE;

// Null when the host has no owner; callers turn that into ZARN_EINVAL before they lock.
SoundEngine* engine_of(SoundSystem* s) { return s->host.owner ? s->host.owner->engine : nullptr; }

GameModule* module_of(const RiderStepContext* ctx) { return ctx->context ? ctx->context->module : nullptr; }

// The length of the rider's velocity, truncated toward zero.
float rider_speed(const Rider* r) {
  const float* v = r->ground.velocity.v;
  // All four components count, the fourth included. The squares are summed in pairs, and
  // regrouping them could change the rounding and so the truncated speed.
  const float length = float_sqrt((v[0] * v[0] + v[1] * v[1]) + (v[2] * v[2] + v[3] * v[3]));
  return (float)x87_trunc64(length);
}

int32_t contact_volume(const AudioServices* a, const Rider* r) {
  SoundVolumeCurve curve;
  for (uint32_t k = 0; k < SPEECH_TUNING_CURVE; ++k) {
    curve.x[k] = a->speech_tuning.curve_distance[k];
    curve.y[k] = a->speech_tuning.curve_value[k];
  }
  const int64_t v = x87_trunc64(sound_volume_curve(&curve, rider_speed(r)));
  return v < 0 ? 0 : v > 127 ? 127 : (int32_t)v;
}

// For a call that failed but left its error at 0, so that the failure is not returned as success.
int io_or(int error) { return error != 0 ? error : ZARN_EIO; }

}  // namespace

// Bits 22..24 hold a value of 0..7, of which 1..3 select their own bit and the rest fall back to
// bit 0. Flags of 0x800000 hold 2 and give 4; a value of 5 gives 1.
uint32_t trigger_language_mask(uint32_t flags) {
  const uint32_t v = (flags >> 22) & 7u;
  return v >= 1 && v <= 3 ? 1u << v : 1u;
}

// A place outside 0..5 gives an empty mask rather than an error.
uint32_t trigger_place_mask(int32_t place) { return place >= 0 && place < 6 ? kPlaceMask[place] : 0u; }

int rider_object_contact_sound(SoundSystem* s, Rider* rider, WorldObject* object, int32_t index,
                               const RiderStepContext* ctx) {
  if (!s || !s->services || !rider || !object || !ctx) return ZARN_EINVAL;
  // An object without a sound description is silent by design of its data and counts as success;
  // one whose description lacks a list is an error.
  const WorldSoundDescription* d = object->sound;
  if (!d) return ZARN_OK;
  GameModule* module = module_of(ctx);
  if (!module || !d->list) return ZARN_ENODATA;
  const WorldSoundList* list = d->list;
  GameplayContext* g = ctx->context;
  void* set = nullptr;
  const uint32_t* replay = nullptr;
  int rc = gameplay_focus_records_get(g, &set, &replay);
  if (rc != 0) return rc;
  int32_t listener = -1;
  // Without a camera set the listener stays at -1 and the contact ends silently, as it does when
  // the pick finds no listener.
  if (set) {
    rc = sound_listener_pick(static_cast<const CameraViewSet*>(set), rider->position.bounds.position.v,
                             rider_sound_block(s)->tuning.sound_range, &listener);
    if (rc != 0) return rc;
  }
  if (listener < 0) return ZARN_OK;
  // A part beyond the list plays entry 0 and is held back under entry 0's key, so that the
  // find and the push agree on it.
  const bool listed = index >= 0 && (uint32_t)index < list->count;
  const int32_t key = listed ? index : 0;
  int32_t live = 0;
  // A contact still held in the queue ends here with 0, before any volume or sound is worked out.
  if ((rc = sound_queue_find_object(s, object, key, &live)) != 0 || live) return rc;
  const int32_t volume = contact_volume(s->services, rider);
  if (index < 0 || list->count == 0 || !list->ids) return ZARN_ENOTSUP;
  // With ids {7, 0, 9}, index 1 finds 0 and falls back to 7 but keeps key 1. Index 5 also plays 7,
  // under key 0, and so shares its hold with part 0.
  int32_t id = list->ids[listed ? index : 0];
  if (id == 0) id = list->ids[0];
  SoundWorld* world = s->services->sound_world;
  if (!world) return ZARN_ENODATA;
  SoundGameplayRequest request = {g, ctx->session, static_cast<ProfileState*>(ctx->profile),
                                  static_cast<SessionState*>(ctx->session_state)};
  int32_t bank = -1, instrument = -1;
  uint8_t ok = 0;
  rc = sound_world_query_object(world, &s->services->world_owner, &request, object, id, s->services->random, &bank,
                                &instrument, &ok);
  // ok left at 0 means the sound world chose nothing to play, which is not an error.
  if (rc != 0 || !ok) return rc;
  SoundRequest* sound_request = rider_sound_request(rider);
  if (!rider_voice_ref(rider) || !sound_request) return ZARN_ENODATA;
  int32_t voice = -1;
  rc = sound_request_play_snapshot(s, rider, bank, instrument, volume, &s->mix.bus[OBJECT_CONTACT_GAIN_BUS].final_gain,
                                   sound_request, &voice);
  // Without a started voice there is nothing to hold back, so the queue gets no entry.
  if (rc != 0 || voice < 0) return rc;
  SoundEngine* e = engine_of(s);
  if (!e) return ZARN_EINVAL;
  // The lock covers just the read of the tick count and is released again before the push.
  if ((rc = sound_engine_lock(e)) != 0) return rc;
  const int32_t now = static_cast<int32_t>(s->host.timers.tick_count);
  if ((rc = sound_engine_unlock(e)) != 0) return rc;
  // The entry carries the tick at which the hold ends, counted from the time just read, and the
  // key that sound_queue_find_object was asked for above.
  return sound_queue_push_object(s, object, nullptr, voice, now + OBJECT_CONTACT_HOLD_TICKS, 0, key);
}

namespace {

// The trigger line's work under the lock, from the voice-ready test on.
int trigger_line_locked(SoundSystem* s, const RiderStepContext* ctx, GameModule* module, uint32_t focus,
                        int32_t player, int32_t* done) {
  int32_t ready = 0;
  int rc = speech_voice_ready(&s->speech, 0, &ready);
  // A voice that is not ready returns 0 with *done still 0, so the caller can tell a line that may
  // be tried later from one that is settled.
  if (rc != 0 || !ready) return rc;
  int32_t kind = 0;
  if ((rc = rider_event_kind_get(s, ctx, &kind)) != 0) return rc;
  const uint8_t mode = module->play_kind;
  // Modes 0 and 5 take every kind, mode 4 takes none, and the other modes take kinds up to 4. Kind
  // 6 in mode 2 ends the line, while kind 3 in mode 2 goes on.
  if ((kind > 4 && mode != 0 && mode != 5) || (kind <= 4 && mode == 4)) {
    *done = 1;
    return ZARN_OK;
  }
  Rider* rider = nullptr;
  if ((rc = race_session_pick_sound_rider(ctx->session, (int32_t)focus, player, &rider)) != 0) return rc;
  if (!rider) return ZARN_ENODATA;
  int32_t character = 0, option = 0;
  // The third argument selects what is read: 1 the option here, 0 the character further down. A
  // nonzero option settles the trigger without a line.
  if ((rc = rider_sound_character(s, rider, 1, &option)) != 0) return rc;
  if (option != 0) {
    *done = 1;
    return ZARN_OK;
  }
  int32_t admitted = 0;
  // A refusal by the cue gate also sets *done, so the same trigger is not offered again; an error
  // leaves it at 0.
  rc = speech_cue_admit(&s->speech, 0, TRIGGER_LINE_CUE, nullptr, TRIGGER_LINE_SPEAKER, 1.0f, 0, 0, &admitted);
  if (rc != 0) return rc;
  if (!admitted) {
    *done = 1;
    return ZARN_OK;
  }
  GameOptions* options = nullptr;
  int error = 0;
  if (!game_data_get_options(s->services->game_data, &options, &error)) return io_or(error);
  if (!options) return ZARN_ENODATA;
  if ((rc = rider_sound_character(s, rider, 0, &character)) != 0) return rc;
  SpeechSystem* speech = s->services->speech_system;
  if (!speech) return ZARN_ENODATA;
  // Three mask words go with the cue code: language, character and place. option is 0 by this
  // point, since any other value returned above.
  SpeechEventRequest q = {};
  q.code = kTriggerCode;
  q.words[0] = (int32_t)trigger_language_mask(options->words[0]);
  q.words[1] = (int32_t)character_sound_mask(character, option);
  q.words[2] = (int32_t)trigger_place_mask(rider_place_get(rider));
  q.count = 3;
  int32_t queued = 0;
  // *done follows the request's status alone; queued is not consulted, so an accepted call settles
  // the trigger either way.
  if ((rc = speech_event_request(speech, &q, &queued)) != 0) return rc;
  *done = 1;
  return ZARN_OK;
}

}  // namespace

// *done becomes 1 when the trigger is settled, whether a line was requested or ruled out, and
// stays 0 on an error or while the voice is not ready. The cheap tests run before the engine lock
// is taken.
int trigger_rider_line(SoundSystem* s, const RiderStepContext* ctx, int32_t player, int32_t* done) {
  if (!done) return ZARN_EINVAL;
  *done = 0;
  if (!s || !ctx || !s->services || !s->services->owner_context || !engine_of(s)) return ZARN_EINVAL;
  int rc = rider_sound_gate(s);
  if (rc != 0) return rc;
  // A muted bus settles the trigger, so its line does not come late when the gain returns.
  if (s->mix.bus[TRIGGER_LINE_BUS].final_gain == 0.0f) {
    *done = 1;
    return ZARN_OK;
  }
  GameModule* module = module_of(ctx);
  if (!module || !ctx->session || !ctx->session_state) return ZARN_ENODATA;
  uint32_t focus = TRIGGER_LINE_FOCUS_NONE;
  void* set = nullptr;
  const uint32_t* replay = nullptr;
  if ((rc = gameplay_focus_records_get(ctx->context, &set, &replay)) != 0) return rc;
  if (replay) focus = *replay;
  // A replay view (1..9) or a module phase of 6..11 rules the line out. Without a replay record
  // focus keeps TRIGGER_LINE_FOCUS_NONE, which is also what the rider pick then receives.
  if ((focus >= 1 && focus <= 9) || (module->phase >= 6 && module->phase <= 11)) {
    *done = 1;
    return ZARN_OK;
  }
  SoundEngine* e = engine_of(s);
  if ((rc = sound_engine_lock(e)) != 0) return rc;
  // The work sits in its own function so that each of its early returns still reaches the unlock.
  // Its error takes precedence over one from the unlock.
  const int first = trigger_line_locked(s, ctx, module, focus, player, done);
  const int u = sound_engine_unlock(e);
  return first != 0 ? first : u;
}

// Always asks for player 1 and drops the done flag, so a caller sees errors only.
int trigger_rider_line_first(SoundSystem* s, const RiderStepContext* ctx) {
  int32_t done = 0;
  return trigger_rider_line(s, ctx, 1, &done);
}

namespace {

// The sound world's request as the rider code's step context.
RiderStepContext step_of(const SoundGameplayRequest* r) {
  // Fields without a counterpart in the request stay zero.
  RiderStepContext step = {};
  step.context = r->gameplay;
  step.session = r->session;
  step.profile = r->profile;
  step.session_state = r->state;
  return step;
}

int hook_first(SoundSystemOwner* owner, const SoundGameplayRequest* request) {
  if (!owner || !request) return ZARN_EINVAL;
  const RiderStepContext step = step_of(request);
  return trigger_rider_line_first(owner->system, &step);
}

int hook_trigger(SoundSystemOwner* owner, const SoundGameplayRequest* request, int32_t listener, int32_t* handled) {
  if (!owner || !request || !handled) return ZARN_EINVAL;
  const RiderStepContext step = step_of(request);
  return trigger_rider_line(owner->system, &step, listener, handled);
}

// The first hook is left null; the other two are the only ones provided here.
const SoundOwnerHooks kHooks = {nullptr, hook_first, hook_trigger};

// One segment's coefficient rows placed by the transform, against the query; a hit fills
// the record.
int segment_contact(const float coefficients[16], const float transform[16], const CurvePhysicsContext* physics,
                    const float position[4], float* best, int32_t* side, CurveContactRecord* record,
                    const WorldObject* object, const void* set, int32_t set_id, int32_t value) {
  SplineSegment placed;
  // mat4_premul works in place, so the transform is copied to leave the caller's matrix as it was
  // for the next segment.
  float m[16];
  for (int k = 0; k < 16; ++k) m[k] = transform[k];
  mat4_premul(m, coefficients);
  for (int k = 0; k < 16; ++k) placed.c[k / 4][k % 4] = m[k];
  int32_t hit = 0;
  // best and side belong to the caller and pass from segment to segment. Each hit fills the record
  // anew, so after a loop it describes the last hit.
  int rc = spline_closest_point(&placed, position, physics->three, physics->half, best, side, &record->point, &hit);
  if (rc != 0 || !hit) return rc;
  for (int k = 0; k < 4; ++k) {
    record->reference[k] = physics->reference[k];
    record->reference_copy[k] = physics->reference[k];
  }
  record->kind = CURVE_CONTACT_KIND;
  record->set_id = set_id;
  record->object = object;
  record->set = set;
  record->value = value;
  record->end = -1;
  return ZARN_OK;
}

}  // namespace

const SoundOwnerHooks* rider_sound_owner_hooks(void) { return &kHooks; }

// Does not reset closest_parameter or closest_side, so the caller sets them up first and can carry
// them across several sets.
int curve_set_contact_query(const CurveContactSet* set, const WorldObject* object, int32_t value,
                            const float transform[16], const CurvePhysicsContext* physics, const float position[4],
                            uint32_t mask, float* closest_parameter, int32_t* closest_side,
                            CurveContactRecord* record) {
  if (!set || !object || !transform || !physics || !position || !closest_parameter || !closest_side || !record)
    return ZARN_EINVAL;
  // With no mask bit in common, or with no segments, the query succeeds and leaves the record
  // untouched; a caller cannot learn of a hit from the return value.
  if (!(mask & set->contact_mask) || set->segment_count == 0) return ZARN_OK;
  const CurveContactSegment* seg = set->first;
  if (!seg) return ZARN_ENODATA;
  for (uint32_t i = 0; i < set->segment_count; ++i, seg = seg->next) {
    // A list shorter than segment_count ends in ZARN_ENODATA, though hits from earlier segments
    // stay in the record.
    if (!seg) return ZARN_ENODATA;
    int rc = segment_contact(seg->transform, transform, physics, position, closest_parameter, closest_side, record,
                             object, set, set->id, value);
    if (rc != 0) return rc;
  }
  return ZARN_OK;
}

// Runs the same segment test over a spline's nodes, with the spline as the record's set, its
// contact flags as the set id and the part as the value. No mask is tested here, so filtering is
// up to the caller.
int course_spline_contact_query(const CourseSpline* spline, const WorldObject* carrier, int32_t part,
                                const float transform[16], const CurveContactQuery* q, CurveContactRecord* record) {
  if (!spline || !carrier || !transform || !q || !q->physics || !q->position || !q->closest_parameter ||
      !q->closest_side || !record)
    return ZARN_EINVAL;
  const SplineNode* node = spline->first;
  for (uint32_t i = 0; i < spline->node_count; ++i, node = node->next) {
    if (!node) return ZARN_ENODATA;
    float c[16];
    // Packs the node's four vectors as consecutive rows, the layout segment_contact expects: h[2]
    // lands in c[6] and j[3] in c[15].
    for (int k = 0; k < 4; ++k) {
      c[k] = node->g[k];
      c[4 + k] = node->h[k];
      c[8 + k] = node->i[k];
      c[12 + k] = node->j[k];
    }
    int rc = segment_contact(c, transform, q->physics, q->position, q->closest_parameter, q->closest_side, record,
                             carrier, spline, (int32_t)spline->contact_flags, part);
    if (rc != 0) return rc;
  }
  return ZARN_OK;
}
