/*
 * Turns a meeting of two riders into contact sounds, grunts and spoken lines. A place change leads
 * to the pass lines, while a contact plays its sound first, then the grunt and lines, and last a
 * delayed cue for a strike that made the hit rider bail. On both paths a run of tests ends quietly
 * with success when nothing should be heard. Spoken lines are chosen and requested only while the
 * sound engine's lock is held, by helpers that expect their caller to have taken it. How the pair
 * stands to each other picks the cues.
 */
#include "audio/game/rider/rider_encounters.h"

#include "audio/engine/voice/sound_engine.h"
#include "audio/game/game_cue.h"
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
#include "game/loop/event_mode.h"
#include "game/loop/game_module.h"
#include "game/loop/gameplay_blocks.h"
#include "game/loop/race_flow.h"
#include "game/loop/race_session.h"
#include "game/rider/record/rider_attributes.h"
#include "game/rider/record/rider_record.h"
#include "game/world/gameplay_services.h"
#include "host/common/status.h"
#include "host/float/x87.h"
#include "host/float/float_math.h"
#include "host/float/x87_expr.h"
#include "scene/camera/camera_view.h"

namespace {

constexpr float kPassSlowest = 670.56f, kPassBandTwo = 1341.12f, kPassFastest = 1788.16f;

// One null result covers a missing step context, a missing gameplay context and a missing module,
// so callers need a single test.
GameModule* module_of(const RiderStepContext* ctx) {
  return ctx && ctx->context ? ctx->context->module : nullptr;
}

// The listener that hears the rider (-1 none).
int listener_of(Rider* rider, float range, int32_t* out) {
  *out = -1;
  GameplayContext* g = rider->embedded.params.gameplay;
  if (!g) return ZARN_ENODATA;
  void* set = nullptr;
  const uint32_t* replay = nullptr;
  int rc = gameplay_focus_records_get(g, &set, &replay);
  // A missing camera set is no failure: rc is 0 and *out stays -1, which callers read as nobody
  // hearing the rider.
  if (rc != 0 || !set) return rc;
  return sound_listener_pick(static_cast<const CameraViewSet*>(set), rider->position.bounds.position.v, range, out);
}

// Holds the engine lock from a successful lock() until unlock() or the end of the scope.
// Constructing it takes nothing, and a failed lock() leaves taken at 0, so the destructor then
// releases nothing.
struct EngineLock {
  SoundEngine* engine;
  int taken = 0;
  explicit EngineLock(SoundEngine* e) : engine(e) {}
  int lock() {
    int rc = engine ? sound_engine_lock(engine) : ZARN_EINVAL;
    taken = rc == 0;
    return rc;
  }
  int unlock() {
    if (!taken) return ZARN_OK;
    // Cleared before the engine call so that the destructor cannot release a second time, even
    // when this release reports an error.
    taken = 0;
    return sound_engine_unlock(engine);
  }
  // Covers returns that skip unlock(). An error from the release is lost here, which is why
  // callers that can report it unlock explicitly.
  ~EngineLock() { unlock(); }
};

// A host without an owner gives null, which EngineLock::lock turns into ZARN_EINVAL.
SoundEngine* engine_of(SoundSystem* s) { return s->host.owner ? s->host.owner->engine : nullptr; }

int first_of(int a, int b) { return a != 0 ? a : b; }

}  // namespace

int rider_pair_relation(const RiderStepContext* ctx, Rider* a, Rider* b, int32_t* out) {
  if (out) *out = 0;
  if (!ctx || !a || !b || !out) return ZARN_EINVAL;
  const RaceSession* session = ctx->session ? ctx->session : a->links.race_session;
  if (!session) return ZARN_ENODATA;
  // Decided before the module and profile are looked at, so a two-rider session or two local
  // players get 2 even when those are absent.
  if (session->rider_count == 2 || (rider_is_local_player(a) && rider_is_local_player(b))) {
    *out = 2;
    return ZARN_OK;
  }
  GameModule* module = ctx->context ? ctx->context->module : nullptr;
  if (!module) return ZARN_ENODATA;
  int rc = game_module_empty_text_ensure(module);
  if (rc != 0) return rc;
  const EventMode* mode = module->event_mode;
  if (!ctx->profile || !ctx->session_state || !mode) return ZARN_ENODATA;
  // src only points at this array, so it has to stay in scope until the last relation look-up
  // below.
  int32_t classes[EVENT_COURSES];
  for (uint32_t k = 0; k < EVENT_COURSES; ++k) classes[k] = (int32_t)mode->events.course_class[k];
  RiderRelationSources src = {};
  src.profile = static_cast<const ProfileState*>(ctx->profile);
  src.session = static_cast<const SessionState*>(ctx->session_state);
  src.course_index = (int32_t)mode->course_index;
  src.course_class = classes;
  const uint32_t i = (uint32_t)a->select.selection, j = (uint32_t)b->select.selection;
  int32_t ab = 0, ba = 0;
  if ((rc = rider_relation_get(&src, i, j, &ab)) != 0) return rc;
  // The relation is read in both directions because one side is enough: 2 from a to b and 0 from b
  // to a still makes the pair rivals.
  if ((rc = rider_relation_get(&src, j, i, &ba)) != 0) return rc;
  if (ab > 1 || ba > 1) {
    *out = 2;
    return ZARN_OK;
  }
  int32_t second = 0;
  // Read from a towards b only, so here the order of the two riders can change the answer. Callers
  // pass first the rider whose view counts.
  if ((rc = rider_relation_alt_get(&src, i, j, &second)) != 0) return rc;
  *out = second == 0 ? 0 : (second == 1 ? 1 : 2);
  return ZARN_OK;
}

int32_t rider_pass_band(float v) {
  // Both outer limits are excluded, and a compare result other than the wanted one gives no band.
  // 1000 gives 1, exactly 1341.12 gives 2, and exactly 1788.16 gives 0.
  if (x87_compare_f32(v, kPassSlowest) != X87_GREATER || x87_compare_f32(v, kPassFastest) != X87_LESS) return 0;
  return x87_compare_f32(v, kPassBandTwo) == X87_LESS ? 1 : 2;
}

// Works in two steps: the speech gate decides whether this rider may speak the cue now, then the
// speech system is asked to queue it. The step context is not used.
int rider_line_ex(SoundSystem* s, const RiderStepContext*, Rider* rider, int32_t cue, int32_t p0, int32_t p1,
                  int32_t p2, int three) {
  if (!s || !rider) return ZARN_EINVAL;
  RiderVoiceRef* ref = rider_voice_ref(rider);
  if (!ref || !ref->rider) return ZARN_ENODATA;
  int32_t character = 0;
  int rc = rider_sound_character(s, rider, 0, &character);
  if (rc != 0) return rc;
  int32_t admitted = 0;
  rc = speech_cue_admit(&s->speech, 0, cue, ref, character, 1.0f, 0, 0, &admitted);
  // A refusal returns 0, just like a line that went out, so a caller with a second line to send
  // goes on to it.
  if (rc != 0 || !admitted) return rc;
  SpeechSystem* speech = s->services->speech_system;
  if (!speech) return ZARN_ENODATA;
  SpeechEventRequest q = {};
  // The flag and the cue share one word: cue 8320 is 0x2080, so the code becomes 0x1002080.
  q.code = (uint32_t)RIDER_SPEECH_CODE | (uint32_t)cue;
  q.words[0] = p0;
  q.words[1] = p1;
  q.words[2] = three ? p2 : 0;
  q.count = three ? 3 : 2;
  int32_t queued = 0;
  // Whether the request was really queued is not passed on; the caller sees only errors.
  return speech_event_request(speech, &q, &queued);
}

namespace {

// The pass lines' work under the lock, from the voice test on.
int pass_lines_locked(SoundSystem* s, Rider* a, Rider* b, const RiderStepContext* ctx) {
  int32_t ready = 0;
  int rc = speech_voice_ready(&s->speech, 0, &ready);
  // A busy voice drops the exchange for good instead of failing; nothing is kept to be said later.
  if (rc == ZARN_EBUSY) return ZARN_OK;
  if (rc != 0 || !ready) return rc;
  const float range = rider_sound_block(s)->tuning.speech_range;
  int32_t la = -1, lb = -1;
  if ((rc = listener_of(a, range, &la)) != 0) return rc;
  if ((rc = listener_of(b, range, &lb)) != 0) return rc;
  // Testing la alone is enough for both riders, because lb must equal it.
  if (la < 0 || la != lb) return ZARN_OK;
  float c = 0.0f, sn = 0.0f;
  if (!x87_sincos_f32(b->path.path_heading, &c, &sn)) return ZARN_EDOM;
  const float* va = a->ground.velocity.v;
  const float* vb = b->ground.velocity.v;
  // The velocity difference is projected on the passed rider's heading, using the first two
  // components only. With heading 0, speeds of 1500 and 600 along the first axis give 900, which
  // is band 1. A passing rider that is the slower one gives a negative value and so no lines.
  const float closing = (va[0] - vb[0]) * c + (va[1] - vb[1]) * sn;
  const int32_t band = rider_pass_band(closing);
  if (band == 0) return ZARN_OK;
  int32_t relation = 0;
  if ((rc = rider_pair_relation(ctx, a, b, &relation)) != 0) return rc;
  int32_t ca = 0, oa = 0, cb = 0, ob = 0;
  // All four reads come before the first line, so a failed read for either rider leaves both
  // silent rather than giving half an exchange.
  if ((rc = rider_sound_character(s, a, 0, &ca)) != 0 || (rc = rider_sound_character(s, a, 1, &oa)) != 0) return rc;
  if ((rc = rider_sound_character(s, b, 0, &cb)) != 0 || (rc = rider_sound_character(s, b, 1, &ob)) != 0) return rc;
  const int32_t mask_a = (int32_t)character_speech_mask(ca, oa);
  const int32_t mask_b = (int32_t)character_speech_mask(cb, ob);
  // Rivals have cues of their own, sent with two words; no subject mask is built for them.
  if (relation == 2) {
    rc = rider_line_ex(s, ctx, a, RIDER_PASS_RIVAL_PASSING_CUE, mask_a, band, 0, 0);
    if (rc != 0) return rc;
    return rider_line_ex(s, ctx, b, RIDER_PASS_RIVAL_PASSED_CUE, mask_b, band, 0, 0);
  }
  // Tells the passing rider's line whom it is about. The answer of the passed rider carries no
  // subject.
  const int32_t subject = (int32_t)(character_sound_mask(cb, ob) | RIDER_PASSED_SUBJECT);
  rc = rider_line_ex(s, ctx, a, RIDER_PASS_PASSING_CUE, mask_a, band, subject, 1);
  if (rc != 0) return rc;
  return rider_line_ex(s, ctx, b, RIDER_PASS_PASSED_CUE, mask_b, band, 0, 0);
}

// Whether one of two riders may be heard: a local player, or else the rider the sound follows.
int one_followed(const RiderSoundFocus& f, Rider* a, Rider* b, bool* yes) {
  *yes = rider_is_local_player(a) || rider_is_local_player(b);
  if (*yes) return ZARN_OK;
  Rider* follow = nullptr;
  // The session is asked only when neither rider is a local player. If the look-up fails, *yes
  // ends up false and the error is returned.
  int rc = race_session_pick_sound_rider(f.session, (int32_t)f.word, -1, &follow);
  *yes = rc == 0 && follow && (follow == a || follow == b);
  return rc;
}

}  // namespace

int rider_pass_lines(SoundSystem* s, Rider* a, Rider* b, const RiderStepContext* ctx) {
  if (!s || !a || !b || !ctx) return ZARN_EINVAL;
  int rc = rider_sound_gate(s);
  if (rc != 0) return rc;
  // A silent speech bus ends the work with success before the module, focus or profiles are read.
  if (s->mix.bus[RIDER_SPEECH_BUS].final_gain == 0.0f) return ZARN_OK;
  GameModule* module = module_of(ctx);
  if (!module) return ZARN_ENODATA;
  int32_t word = 0;
  if ((rc = game_module_script_player_get(module, &word)) != 0) return rc;
  if (word != RIDER_SCRIPT_PLAYER_SPEAKS) return ZARN_OK;
  RiderSoundFocus f;
  if ((rc = rider_sound_focus(s, a, ctx, &f)) != 0) return rc;
  if (f.named) return ZARN_OK;
  int32_t option_a = 0, option_b = 0;
  if ((rc = rider_sound_character(s, a, 1, &option_a)) != 0 || (rc = rider_sound_character(s, b, 1, &option_b)) != 0)
    return rc;
  if (option_a != 0 || option_b != 0) return ZARN_OK;
  // At 599 ticks after the start the riders stay quiet; at 600 they may speak.
  if (race_session_tick_get(f.session) - s->race_start_tick < (uint32_t)RIDER_PASS_QUIET_TICKS) return ZARN_OK;
  // The rider record keeps no finish timer of its own: both riders are racing.
  bool heard = false;
  if ((rc = one_followed(f, a, b, &heard)) != 0 || !heard) return rc;
  // The tests above run without the engine lock; it is taken only once lines are really possible.
  EngineLock lock(engine_of(s));
  if ((rc = lock.lock()) != 0) return rc;
  rc = pass_lines_locked(s, a, b, ctx);
  // Both arguments are evaluated before the call, so the lock is released even when the lines
  // failed, and the lines' error wins over the release's.
  return first_of(rc, lock.unlock());
}

int rider_place_change_sounds(SoundSystem* s, Rider* rider, Rider* behind, Rider* ahead, int32_t old_place,
                              int32_t new_place, const RiderStepContext* ctx) {
  if (!s || !rider || !ctx || !ctx->context || !module_of(ctx)) return ZARN_EINVAL;
  RaceSession* session = ctx->session ? ctx->session : rider->links.race_session;
  if (!session) return ZARN_EINVAL;
  int rc = rider_sound_gate(s);
  if (rc != 0) return rc;
  RiderSoundFocus f;
  if ((rc = rider_sound_focus(s, rider, ctx, &f)) != 0) return rc;
  if (!rider_is_local_player(rider)) {
    Rider* follow = nullptr;
    rc = race_session_pick_sound_rider(f.session, (int32_t)f.word, -1, &follow);
    // When another rider is followed, rc is 0 here and the place change passes without a sound.
    if (rc != 0 || follow != rider) return rc;
  }
  if (session->human_count + session->opponent_count < 2) return ZARN_OK;
  // Only the new place is tested, so a call with both places 0 can start the leader cue too.
  if (new_place == 0) {
    int32_t live = 0;
    if ((rc = sound_queue_find(s, SOUND_RING_KIND_LEADER, 0, &live)) != 0) return rc;
    // A cue slot that is taken refuses the cue, which is no failure.
    const bool refused = s->main_cue.active || s->main_cue.finishing || s->timed_cue.active || s->cues.object_stop;
    if (!live && !f.named && !refused && (rc = game_cue_109_expiring(s)) != 0) return rc;
  }
  // A smaller place is better. Going from 3 to 1 makes this rider the passing one; going from 1 to
  // 3 swaps the roles, and the rider ahead is handed over as the passing one. One neighbour is
  // spoken to, however many places were jumped.
  if (new_place < old_place) return behind ? rider_pass_lines(s, rider, behind, ctx) : ZARN_OK;
  if (new_place > old_place) return ahead ? rider_pass_lines(s, ahead, rider, ctx) : ZARN_OK;
  return ZARN_OK;
}

namespace {

// The bump's listener test: the contact range finds a listener, and some listener within
// it is above the rider.
int bump_heard(const CameraViewSet* set, const float position[4], float range, bool* heard) {
  *heard = false;
  int32_t listener = -1;
  int rc = sound_listener_pick(set, position, range, &listener);
  if (rc != 0 || listener < 0) return rc;
  const float scaled = x87_store_f32(x87_mul_f32(x87_load_f32(range), 100.0f));
  // The limit is squared so that no root is needed below: a range of 5 becomes 500, then 250000.
  // Each step is stored back to 32 bits before it is used again.
  const float limit = x87_store_f32(x87_mul_f32(x87_load_f32(scaled), scaled));
  for (uint32_t i = 0; i < (uint32_t)set->view_count; ++i) {
    const float* eye = set->views[i]->params.eye;
    double sum = 0.0;
    // All four components enter the distance, so the fourth adds nothing only when it is equal in
    // the eye and the position.
    for (int k = 0; k < 4; ++k) {
      const float d = x87_store_f32(x87_sub_f32(x87_load_f32(position[k]), eye[k]));
      const double sq = x87_mul_f32(x87_load_f32(d), d);
      sum = k == 0 ? sq : x87_add(sum, sq);
    }
    // The third component is the height. An eye exactly level with the rider does not count, since
    // the test below is strict.
    const float above = x87_store_f32(x87_sub_f32(x87_load_f32(eye[2]), position[2]));
    if (x87_compare_f32(x87_store_f32(sum), limit) == X87_LESS && x87_compare_f32(above, 0.0f) == X87_GREATER) {
      *heard = true;
      return ZARN_OK;
    }
  }
  return ZARN_OK;
}

// The truncated length of the two riders' velocity sum.
float speed_sum(const Rider* a, const Rider* b) {
  float v[4];
  // The velocities are added, not subtracted: (200, 0) and (100, 400) give (300, 400), whose
  // length is 500. A fraction in the length is cut off, not rounded.
  for (int k = 0; k < 4; ++k) v[k] = a->ground.velocity.v[k] + b->ground.velocity.v[k];
  const float length = float_sqrt((v[0] * v[0] + v[1] * v[1]) + (v[2] * v[2] + v[3] * v[3]));
  return (float)x87_trunc64(length);
}

// The reactions' lines under the lock: one of the two heard, and for a strike that crashed
// the hit rider the hit rider's line, then the striking rider's.
int reaction_lines_locked(SoundSystem* s, Rider* striking, Rider* hit, const RiderStepContext* ctx, int strike,
                          int32_t bail) {
  int32_t ready = 0;
  int rc = speech_voice_ready(&s->speech, 0, &ready);
  if (rc == ZARN_EBUSY) return ZARN_OK;
  if (rc != 0 || !ready) return rc;
  const float range = rider_sound_block(s)->tuning.speech_range;
  int32_t ls = -1, lh = -1;
  if ((rc = listener_of(striking, range, &ls)) != 0 || (rc = listener_of(hit, range, &lh)) != 0) return rc;
  // One rider in hearing is enough here, and the two may have different listeners, unlike in the
  // pass lines.
  if (ls < 0 && lh < 0) return ZARN_OK;
  int32_t cs = 0, os = 0, ch = 0, oh = 0;
  if ((rc = rider_sound_character(s, striking, 0, &cs)) != 0 || (rc = rider_sound_character(s, striking, 1, &os)) != 0)
    return rc;
  if ((rc = rider_sound_character(s, hit, 0, &ch)) != 0 || (rc = rider_sound_character(s, hit, 1, &oh)) != 0) return rc;
  // Bumps and strikes that cause a bail end here without lines. The reads above have already run,
  // so their errors are still reported for such contacts.
  if (!strike || bail != 0) return ZARN_OK;
  int32_t relation = 0;
  // The hit rider goes first, so the second relation is taken from its side. The same value then
  // picks the striking rider's cue as well.
  if ((rc = rider_pair_relation(ctx, hit, striking, &relation)) != 0) return rc;
  const int32_t hit_cue =
      relation == 2 ? RIDER_HIT_RIVAL_CUE : relation == 1 ? RIDER_HIT_RELATION1_CUE : RIDER_HIT_RELATION0_CUE;
  rc = rider_line_ex(s, ctx, hit, hit_cue, (int32_t)character_speech_mask(ch, oh), RIDER_STRIKE_LINE_VALUE, 0, 0);
  if (rc != 0) return rc;
  // The hit rider has a cue for each of the three relations, but the striking rider has two:
  // relations 1 and 2 share one.
  const int32_t striker_cue = relation == 0 ? RIDER_STRIKER_RELATION0_CUE : RIDER_STRIKER_CUE;
  return rider_line_ex(s, ctx, striking, striker_cue, (int32_t)character_speech_mask(cs, os),
                       RIDER_STRIKE_LINE_VALUE, 0, 0);
}

}  // namespace

int rider_contact_sound(SoundSystem* s, Rider* a, Rider* b, const RiderStepContext* ctx, int bump) {
  if (!s || !a || !b) return ZARN_EINVAL;
  // Unlike the other contact functions, this one accepts a null step context and falls back to the
  // first rider's own gameplay link.
  GameplayContext* g = ctx && ctx->context ? ctx->context : a->embedded.params.gameplay;
  if (!g) return ZARN_EINVAL;
  void* set = nullptr;
  const uint32_t* replay = nullptr;
  int rc = gameplay_focus_records_get(g, &set, &replay);
  if (rc != 0) return rc;
  const RiderSoundTuning& t = rider_sound_block(s)->tuning;
  if (bump) {
    // Only a bump needs the cameras, so a strike goes on without a camera set and without a
    // listener test.
    if (!set) return ZARN_EINVAL;
    bool heard = false;
    rc = bump_heard(static_cast<const CameraViewSet*>(set), a->position.bounds.position.v, t.contact_range, &heard);
    if (rc != 0 || !heard) return rc;
  }
  if (!rider_is_local_player(a) && !rider_is_local_player(b)) return ZARN_OK;
  const int32_t kind = bump ? SOUND_RING_KIND_BUMP : SOUND_RING_KIND_STRIKE;
  int32_t live = 0;
  // A live record of the same kind skips this sound with success. Bumps and strikes are looked up
  // separately and do not hold each other back.
  if ((rc = sound_queue_find(s, kind, 0, &live)) != 0 || live) return rc;
  float* gain = &s->mix.bus[RIDER_CONTACT_GAIN_BUS].final_gain;
  int32_t voice = -1;
  if (bump) {
    // The bump's loudness follows the combined speed through the tuning curve, while a strike
    // plays at a fixed volume.
    const int32_t volume = (int32_t)sound_volume_curve(&t.contact_volume, speed_sum(a, b));
    rc = sound_request_play_ranged(s, a, RIDER_CONTACT_BANK_SLOT, RIDER_BUMP_INSTRUMENT, volume, gain, 0, 0,
                                   t.contact_range, rider_sound_request(a), &voice);
  } else {
    rc = sound_request_play(s, a, RIDER_CONTACT_BANK_SLOT, RIDER_STRIKE_INSTRUMENT, RIDER_STRIKE_VOLUME, gain,
                            nullptr, rider_sound_request(a), &voice);
  }
  // No voice is not a failure, but no ring record is pushed either, so the next contact is free to
  // sound.
  if (rc != 0 || voice < 0) return rc;
  // The lock covers just the reading of the tick counter and is given up before the record is
  // pushed.
  EngineLock lock(engine_of(s));
  if ((rc = lock.lock()) != 0) return rc;
  const int32_t now = static_cast<int32_t>(s->host.timers.tick_count);
  if ((rc = lock.unlock()) != 0) return rc;
  // A contact at tick 1000 leaves a record that runs to tick 1050.
  return sound_queue_push(s, kind, voice, now + RIDER_CONTACT_HOLD_TICKS, 0, 0);
}

int rider_contact_reactions(SoundSystem* s, Rider* striking, Rider* hit, const RiderStepContext* ctx, int strike,
                            int32_t bail) {
  if (!s || !striking || !hit || !ctx) return ZARN_EINVAL;
  if (s->mix.bus[RIDER_SPEECH_BUS].final_gain == 0.0f) return ZARN_OK;
  GameModule* module = module_of(ctx);
  if (!module) return ZARN_EINVAL;
  int32_t word = 0;
  int rc = game_module_script_player_get(module, &word);
  if (rc != 0) return rc;
  if (word != RIDER_SCRIPT_PLAYER_SPEAKS) return ZARN_OK;
  RiderSoundFocus f;
  if ((rc = rider_sound_focus(s, hit, ctx, &f)) != 0) return rc;
  if (f.named) return ZARN_OK;
  int32_t option_s = 0, option_h = 0;
  if ((rc = rider_sound_character(s, striking, 1, &option_s)) != 0 ||
      (rc = rider_sound_character(s, hit, 1, &option_h)) != 0)
    return rc;
  if (option_s != 0 || option_h != 0) return ZARN_OK;
  // The rider record keeps no finish timer of its own: both riders are racing.
  bool followed = false;
  if ((rc = one_followed(f, striking, hit, &followed)) != 0 || !followed) return rc;
  const RiderSoundFacts racing = {1, 0, 0.0f, -1.0f};
  // Comes before the strike test, so bumps reach it too. A failure here also cancels the lines.
  if ((rc = rider_grunt(s, hit, ctx, &racing, RIDER_GRUNT_BAIL, 1)) != 0) return rc;
  EngineLock lock(engine_of(s));
  if ((rc = lock.lock()) != 0) return rc;
  rc = reaction_lines_locked(s, striking, hit, ctx, strike, bail);
  return first_of(rc, lock.unlock());
}

int rider_contact_sounds(SoundSystem* s, Rider* hit, Rider* other, const RiderStepContext* ctx, int32_t kind,
                         int32_t bail) {
  if (!s || !hit || !other || !ctx || !ctx->context || !module_of(ctx)) return ZARN_EINVAL;
  if (!s->services || !s->services->owner_context) return ZARN_ENODATA;
  int rc = rider_sound_gate(s);
  if (rc != 0) return rc;
  // Any kind other than 1 is handled as a bump.
  const bool strike = kind == RIDER_CONTACT_STRIKE;
  // The first rider passed is the one the sound is played from, so the order flips: the striking
  // rider for a strike, the hit rider for a bump.
  rc = strike ? rider_contact_sound(s, other, hit, ctx, 0) : rider_contact_sound(s, hit, other, ctx, 1);
  if (rc != 0) return rc;
  if ((rc = rider_contact_reactions(s, other, hit, ctx, strike, bail)) != 0) return rc;
  // This complements the bail test in reaction_lines_locked: a strike leads either to the spoken
  // lines or to this delayed cue, never to both.
  return strike && bail ? game_cue_114_delayed(s, other) : ZARN_OK;
}
