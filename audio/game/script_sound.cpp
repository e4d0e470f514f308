// The course script's sequences and object sound over the sound system's blocks. Each call
// runs the steps it can and returns; a step that waits answers 16 and is tried again on
// the next call. A sequence holds one race-session borrow for its whole life; the object
// sound holds its object only during the call that hands the voice over (the command ring
// keeps its own reference while the sound is remembered).
#include "audio/game/script_sound.h"

#include <stdlib.h>

#include "audio/engine/bank/sound_params.h"
#include "audio/engine/bank/sound_slot.h"
#include "audio/engine/core/music_player.h"
#include "audio/engine/core/sound_neighbours.h"
#include "audio/engine/voice/sound_engine.h"
#include "audio/game/game_cue.h"
#include "audio/game/music_request.h"
#include "audio/game/rider/rider_event_cues.h"
#include "audio/game/rider/rider_sounds.h"
#include "audio/game/rider/rider_voice.h"
#include "audio/game/sound_queue.h"
#include "audio/game/sound_system.h"
#include "audio/game/ui_audio.h"
#include "files/gamedata/game_data.h"
#include "game/actors/world_object.h"
#include "game/loop/event_mode.h"
#include "game/loop/game_module.h"
#include "game/loop/race_session.h"
#include "game/world/gameplay_services.h"
#include "host/common/status.h"

namespace {

// Used for both the audible and the rolloff distance of an object sound.
constexpr float kRange = 300.0f;
constexpr int32_t kVolume = 127;
// Course indexes run 0 to 22; the check against this guards the read of course_sound_flags.
constexpr uint32_t kCourses = 23;
constexpr int32_t kCueSpeedLoopEnd = 8;
constexpr int32_t kCueEndPending = 39;
constexpr int32_t kResultsCue = 18;

ScriptSoundBlock& block_of(SoundSystem* s) { return s->script_sound; }

// The gameplay the sequences and the object sound work in.
struct Scene {
  GameModule* module;
  GameplayContext* gameplay;
  RaceSession* session;
};

// Clears the result first and then follows the chain from the current game module. On an error the
// scene may be half filled, so callers use it only after 0. The session is a member of the
// gameplay context, so after 0 its pointer is not null.
int scene_of(Scene* out) {
  *out = {};
  out->module = game_module_current_get();
  if (!out->module) return ZARN_ENODATA;
  out->gameplay = out->module->gameplay_context;
  if (!out->gameplay || !out->gameplay->replay_manager) return ZARN_ENODATA;
  out->session = &out->gameplay->session;
  return ZARN_OK;
}

// The order matters: the thread check needs the services, and a call off the owner thread is
// refused before any game state is read.
int common_checks(SoundSystem* s, Scene* scene) {
  if (!s->services) return ZARN_EINVAL;
  if (!sound_services_on_owner(s->services)) return ZARN_EPERM;
  if (!sound_system_usable(s)) return ZARN_EBUSY;
  return scene_of(scene);
}

int32_t focus_word(const Scene& scene) { return (int32_t)scene.gameplay->replay_manager[0]; }

// ---- sequences --------------------------------------------------------------------------------

int latch(ScriptSequenceBlock& q, int rc) {
  // The first error wins, but the caller gets this step's own code. Later calls get the latched
  // one from sequence_entry without running a step.
  if (rc != 0 && !q.latched_error) q.latched_error = rc;
  return rc;
}

// A waiting step's 16 goes back unlatched; anything else latches.
int step_fail(ScriptSequenceBlock& q, int rc) { return rc == ZARN_EBUSY ? rc : latch(q, rc); }

// A full borrow counter is refused before the block is touched, so the block stays idle and the
// same call can be made again. Otherwise the whole block is reset, so nothing of an earlier
// sequence carries over.
int sequence_begin(ScriptSequenceBlock& q, RaceSession* session, const ScriptInstance* script, uint32_t kind,
                   uint32_t step, int32_t value) {
  if (session->borrows == AUDIO_BORROWS_FULL) return ZARN_EOVERFLOW;
  ++session->borrows;
  q = {};
  q.session = session;
  q.requester = script;
  q.value = value;
  q.kind = kind;
  q.step = step;
  return ZARN_OK;
}

// The borrow goes back before the clear, because the clear drops the session pointer. Clearing
// also sets step and finish_phase to 0, which is what lets sequence_entry begin a new sequence.
int sequence_end(ScriptSequenceBlock& q) {
  if (q.session && q.session->borrows > 0) --q.session->borrows;
  q = {};
  return ZARN_OK;
}

// The player's music-cue flag: a cue kept for the player to send once its streams open.
bool player_cue_flag(const MusicPlayer* p) { return p && p->pending_cue >= 0; }
void player_cue_flag_clear(MusicPlayer* p) {
  if (p) p->pending_cue = -1;
}

bool player_playing(const MusicPlayer* p) { return p && p->attached && !p->retiring; }

// Loops 0 and 1 belong to the picked rider, loop 2 is the game's looped cue. The step context is
// fetched for all three, so a failure there also holds up loop 2.
int rider_step(SoundSystem* s, ScriptSequenceBlock& q, uint32_t loop) {
  RiderStepContext context = {};
  int rc = race_session_step_context_get(q.session, &context);
  if (rc != 0) return rc;
  if (loop < 2) return rider_sound_loop_stop(s, q.rider, &context, loop);
  return game_sound_loop_stop(s, nullptr);
}

// A step machine that runs until a step waits, fails or ends the sequence. q.step moves on only
// after a step's work is through, so the next call repeats the step that stopped. The path is 12,
// 1 to 6, then either 7, 8, 9 (a new track), 11 (the result's cue) or nothing more, and last 10.
int result_steps(SoundSystem* s, ScriptSequenceBlock& q, const Scene& scene) {
  ScriptSoundBlock& b = block_of(s);
  GameMusicState* m = game_music_state(s);
  MusicPlayer* p = s->music.player;
  for (;;) {
    int rc = 0;
    switch (q.step) {
      case 12: {
        int32_t idle = 0;
        rc = music_cues_idle(s, &idle);
        if (rc != 0) return step_fail(q, rc);
        q.stop_ready = idle;
        if (!idle) return ZARN_EBUSY;
        b.companion = 0;
        q.step = 1;
        break;
      }
      case 1: {
        Rider* rider = nullptr;
        rc = race_session_pick_sound_rider(q.session, focus_word(scene), -1, &rider);
        if (rc != 0) return latch(q, rc);
        // No rider counts as missing data, so steps 2 to 4 can use q.rider without a check.
        if (!rider) return latch(q, ZARN_ENODATA);
        q.rider = rider;
        q.step = 2;
        break;
      }
      case 2:
      case 3:
      case 4:
        // Steps 2, 3 and 4 stop loops 0, 1 and 2: at step 3, q.step - 2 is 1, the rider's second
        // loop.
        rc = rider_step(s, q, q.step - 2);
        if (rc != 0) return step_fail(q, rc);
        q.step = q.step == 4 ? 5 : q.step + 1;
        break;
      case 5: {
        const uint32_t mode = s->mix.game_sound_mode;
        // A cue still kept for the player is replaced by cue 8, but only in modes 0, 1 and 3. A 16
        // repeats this step; an error after the cue started latches; any other error is passed
        // over, and the kept cue is dropped all the same.
        if (player_cue_flag(p) && (mode == 0 || mode == 1 || mode == 3)) {
          int32_t started = 0;
          rc = game_sound_music_cue(s, kCueSpeedLoopEnd, &started);
          if (rc != 0 && started) return latch(q, rc);
          if (rc == ZARN_EBUSY) return rc;
        }
        player_cue_flag_clear(p);
        q.step = 6;
        break;
      }
      case 6: {
        // Chooses the rest of the path: mode 2 ends at once, a track that is playing goes to step
        // 7, and otherwise the result's music index is looked up for a cue.
        if (s->mix.game_sound_mode == 2) {
          q.step = 10;
          break;
        }
        if (p && game_music_state(s)->music_plays && player_playing(p)) {
          q.step = 7;
          break;
        }
        int32_t present = 0;
        rc = s->services->game_data ? game_data_has_section(s->services->game_data, SCRIPT_RESULT_SECTION, &present)
                                    : ZARN_ENODATA;
        if (rc != 0) return latch(q, rc);
        if (!present) return latch(q, ZARN_ENODATA);
        // Kept in the sound block and not in the sequence, since step 11 reads it later and the
        // sequence block is cleared at the end. The follow-up sequence sets it back to 0.
        b.music_index = script_result_music_index(scene.module->result_codes, scene.module->result_music, q.value);
        if (!p) {
          q.step = 10;
          break;
        }
        int32_t error = 0;
        // A failure latches only with bank_state 2. In other states the code goes back unlatched,
        // and the next call runs step 6 again from the mode check.
        if (!music_player_sequence_command(p, &error)) {
          rc = error ? error : ZARN_EIO;
          if (p->bank_state == 2) return latch(q, rc);
          return rc;
        }
        if (p->bank_state == 2) {
          q.step = 11;
          break;
        }
        player_cue_flag_clear(p);
        q.step = 10;
        break;
      }
      // The special cue is set only once the stop reports done, so a call that still waits leaves
      // it as it was.
      case 7: {
        int32_t done = 0;
        rc = music_cues_stop(s, &done);
        if (rc != 0) return step_fail(q, rc);
        q.stop_ready = done;
        if (!done) return ZARN_EBUSY;
        m->cues.special_cue = kResultsCue;
        q.step = 8;
        break;
      }
      case 8: {
        int32_t done = 0;
        // The progress of the change is held in q.track_change, so it has to stay untouched
        // between calls until done is set.
        rc = music_random_change(s, &q.track_change, &done);
        if (rc != 0) return step_fail(q, rc);
        if (!done) return ZARN_EBUSY;
        q.step = 9;
        break;
      }
      case 9: {
        int32_t current = 0;
        StepResult st = {};
        // The address of q identifies the requester, and game_sound_request_finish is later given
        // the same address.
        rc = game_music_request(s, 2, 0, 0, &q, &current, &st);
        // Recorded before any error is looked at, because every early return below relies on it:
        // the finish ends the music request only when this is set.
        if (current) q.request_begun = 1;
        q.request_status = rc;
        if (st.error) latch(q, st.error);
        // The second error is held back while the request still runs. It latches once the request
        // is done, with request_begun left at 1 so that the finish still closes the request.
        if (st.error2 && !q.stored.error2) q.stored.error2 = st.error2;
        if (q.latched_error) return q.latched_error;
        if (rc != 0) return step_fail(q, rc);
        if (!st.done) return ZARN_EBUSY;
        if (q.stored.error2) return latch(q, q.stored.error2);
        q.request_begun = 0;
        q.step = 10;
        break;
      }
      case 11: {
        const int32_t index = b.music_index;
        // Index 1 sends cue 33, 2 sends 34 and 3 sends 38. Any other index sends -1, including 0
        // for a value the table does not hold.
        const int32_t cue = index == 1 ? 33 : index == 2 ? 34 : index == 3 ? 38 : -1;
        int32_t started = 0;
        rc = game_sound_music_cue(s, cue, &started);
        if (rc != 0) return step_fail(q, rc);
        // Outlives this sequence: the follow-up's step 1 reads it and sends cue 39.
        b.end_cue_pending = 1;
        player_cue_flag_clear(s->music.player);
        q.step = 10;
        break;
      }
      case 10:
        return sequence_end(q);
      default:
        return latch(q, ZARN_EINVAL);
    }
  }
}

// The rider line and the leader cue latch a 16 too once a step left them part-way.
int followup_steps(SoundSystem* s, ScriptSequenceBlock& q, const Scene& scene) {
  ScriptSoundBlock& b = block_of(s);
  for (;;) {
    int rc = 0;
    switch (q.step) {
      case 1:
        // The pending flag is cleared only after cue 39 went through. A failure before the cue
        // started goes back unlatched with the flag still set, so the next call sends it again; a
        // failure after the start latches.
        if (b.end_cue_pending) {
          int32_t started = 0;
          rc = game_sound_music_cue(s, kCueEndPending, &started);
          if (rc != 0) return started ? latch(q, rc) : rc;
        }
        b.music_index = 0;
        b.end_cue_pending = 0;
        q.step = 2;
        break;
      case 2: {
        // The main cue slot is shared with the object sound. Waiting here until it is free means
        // that an active slot after game_cue_play was left so by this call.
        if (s->main_cue.active) return ZARN_EBUSY;
        int32_t handle = -1, started = 0;
        rc = game_cue_play(s, &s->main_cue, CUE_BANK_SLOT, CUE_LEADER, &s->mix.bus[CUE_GAIN_BUS].final_gain, &handle,
                           &started, 0, 0, -1);
        if (rc != 0) {
          if (s->main_cue.active) q.cue_left_active = 1;
          // A plain 16 with the slot free is just tried again. A 16 that left the slot active
          // latches instead, so the cue is not played onto a half-started slot, and the finish
          // stops it.
          return rc != ZARN_EBUSY || q.cue_left_active ? latch(q, rc) : rc;
        }
        q.step = 3;
        break;
      }
      case 3: {
        Rider* rider = nullptr;
        rc = race_session_pick_sound_rider(q.session, focus_word(scene), -1, &rider);
        if (rc != 0) return latch(q, rc);
        if (!rider) return latch(q, ZARN_ENODATA);
        rc = rider_state_line_step(s, rider, 1, &q.speech_state);
        // A 16 with speech_state still 0 means the line has not begun and can be tried again. With
        // any other state the 16 latches, and the script has to run the finish.
        if (rc != 0) return rc != ZARN_EBUSY || q.speech_state != 0 ? latch(q, rc) : rc;
        return sequence_end(q);
      }
      default:
        return latch(q, ZARN_EINVAL);
    }
  }
}

// Starts a sequence or resumes the one under way. The scene is looked up on each call, but the
// steps keep using the session borrowed at the start.
int sequence_entry(SoundSystem* s, ScriptInstance* script, uint32_t kind, int32_t value) {
  if (!s || !script) return ZARN_EINVAL;
  ScriptSequenceBlock& q = block_of(s).sequence;
  // Once the finish has begun, no step may run again, not even for the same script.
  if (q.finish_phase != 0) return ZARN_EBUSY;
  Scene scene;
  int rc = common_checks(s, &scene);
  if (rc != 0) return rc;
  if (q.step != 0) {
    // A resume must name the same kind, script and, for a result, value. If a result sequence runs
    // with value 5, a call with value 6 gets 16 and changes nothing.
    if (q.kind != kind || q.requester != script || (kind == SCRIPT_SEQUENCE_RESULT && q.value != value))
      return ZARN_EBUSY;
    if (q.latched_error) return q.latched_error;
  } else {
    rc = sequence_begin(q, scene.session, script, kind, kind == SCRIPT_SEQUENCE_RESULT ? 12 : 1, value);
    if (rc != 0) return rc;
  }
  return kind == SCRIPT_SEQUENCE_RESULT ? result_steps(s, q, scene) : followup_steps(s, q, scene);
}

// ---- the object sound ---------------------------------------------------------------------------

// A position the voice's slot keeps on its own: the block is cleared once the voice is
// handed over, and the object may go before the sound ends.
struct PositionCopy {
  // Must stay the first member: copy_release turns its address back into that of the whole block
  // and frees it.
  SoundAttachmentObject counted;
  float position[4];
};

void copy_release(SoundAttachmentObject* o) { free(reinterpret_cast<PositionCopy*>(o)); }

void copy_drop(PositionCopy* c) {
  // Gives back one reference. The block is freed here only if no one else raised the count;
  // otherwise the last holder's release frees it.
  if (c && c->counted.count > 0 && --c->counted.count == 0) copy_release(&c->counted);
}

int object_latch(ScriptObjectSound& o, int rc) {
  // A 16 is passed on but not latched; the first other error is kept for the requester.
  if (rc != 0 && rc != ZARN_EBUSY && !o.latched_error) o.latched_error = rc;
  return rc;
}

// Steps 10 on the main cue slot, under the engine lock.
int object_start(SoundSystem* s, ScriptObjectSound& o, int32_t bank_slot, int32_t instrument, int32_t listener) {
  CueSlot* c = &s->main_cue;
  SoundHost* host = &s->host;
  // The slot is marked active and the sound started before anything can fail, so that
  // game_sound_object_stop knows there is a half-started slot to stop. frame_pushed,
  // instances_live and slot below then record how far the start got.
  c->active = 1;
  c->instance = -1;
  o.started = 1;
  SoundParams* p = &host->params;
  int rc = sound_params_push(p);
  if (rc != 0) return rc;
  // After the push, depth is the index of the new frame. All the parallel arrays of the parameters
  // are filled at this same index.
  const int32_t d = p->depth;
  c->frame_index = d;
  c->frame_pushed = 1;
  SoundPlayParams* f = &p->frames[d];
  p->volume[d] = kVolume;
  f->volume = (int8_t)kVolume;
  float* gain = &s->mix.bus[SCRIPT_OBJECT_SOUND_BUS].final_gain;
  p->volume_scale[d] = gain;
  PositionCopy* copy = (PositionCopy*)calloc(1, sizeof *copy);
  if (!copy) return ZARN_ENOMEM;
  // This one reference belongs to object_start and is dropped in leave, on success as well as on
  // failure.
  copy->counted.count = 1;
  copy->counted.release = copy_release;
  for (int k = 0; k < 4; ++k) copy->position[k] = o.position_link[k];
  SoundAttachment attachment = {};  // the slot copies it
  attachment.data.source = copy->position;
  attachment.object = &copy->counted;
  // Points at a local variable, so every way out after this line must go through leave, which
  // clears the pointer before the function returns.
  p->attachment[d] = &attachment;
  p->attachment_inline[d] = 1;
  p->listener_index[d] = listener;
  p->reference_volume[d] = SCRIPT_OBJECT_SOUND_PRIORITY;
  p->audible_distance[d] = kRange;
  p->rolloff_distance[d] = kRange;
  auto leave = [&](int code) {
    p->attachment[d] = nullptr;
    p->attachment_inline[d] = 0;
    copy_drop(copy);
    return code;
  };
  rc = sound_params_scale_volume(p, *gain);
  if (rc != 0) return leave(rc);
  const BankSlot& b = host->banks.slots[bank_slot];
  // A bank slot whose state is not 1 goes on with bank -1 instead of failing here.
  const int32_t bank = b.state == 1 ? b.blob_index : -1;
  SoundResult res = {};
  sound_instrument_play(&res, host->blobs, host->banks.instances, host->listeners, host->random, bank,
                        (uint32_t)instrument, f, &c->instances);
  c->instances_live = 1;
  c->instance = res.code;
  o.handle = res.code >= 0 ? res.code : -1;
  if (res.error != 0) return leave(res.error);
  // SOUND_CODE_NOTHING is accepted as a start without a voice: the handle stays -1 and the call
  // goes on. Other negative codes without an error of their own become ZARN_EIO.
  if (res.code < 0 && res.code != SOUND_CODE_NOTHING) return leave(ZARN_EIO);
  // A sound slot is also taken without a voice when the frame does not close by itself. The
  // acquire may succeed and still give no slot, hence the null check below.
  if (o.handle >= 0 || !p->auto_close[d]) {
    SoundSlot* taken = nullptr;
    rc = sound_slot_acquire_core(host, p, o.handle, bank, instrument, kVolume, &taken);
    if (rc != 0) return leave(rc);
    if (taken) taken->bank = bank;
    c->slot = taken;
  }
  // Called for its cleanup only. It has to run before the pop, while index d is still this call's
  // frame.
  leave(0);
  rc = sound_params_pop(p);
  if (rc != 0) return rc;
  // The voice is handed over, so the main cue slot is emptied and the next cue or object sound can
  // use it.
  c->instances_live = 0;
  c->active = 0;
  c->frame_pushed = 0;
  c->slot = nullptr;
  return ZARN_OK;
}

// Steps 7 to 11, holding the lock; every failure latches.
int object_locked(SoundSystem* s, ScriptObjectSound& o, const Scene& scene, int32_t bank_slot, int32_t instrument) {
  // Elements 12 to 15 of the transform hold the position. It is copied into the block, and
  // position_link points at that copy, so object_start does not read the object itself.
  const float* m = o.object->lit.transform;
  for (int k = 0; k < 4; ++k) o.position[k] = m[12 + k];
  o.position_link = o.position;
  o.counter_link = nullptr;
  void* views = nullptr;
  const uint32_t* replay = nullptr;
  int rc = gameplay_focus_records_get(scene.gameplay, &views, &replay);
  if (rc != 0) return object_latch(o, rc);
  int32_t listener = 0;
  rc = sound_listener_for_position(scene.gameplay, static_cast<const CameraViewSet*>(views), o.position, &listener);
  if (rc != 0) return object_latch(o, rc);
  // The unsigned compare also turns away a negative slot, which would become a huge number.
  // object_start indexes the table without a check of its own.
  if (!s->host.banks.slots || (uint64_t)bank_slot >= s->host.banks.count) return object_latch(o, ZARN_ENODEV);
  rc = object_start(s, o, bank_slot, instrument, listener);
  if (rc != 0) {
    // What the slot's stop reports; a refused push is no failure of the sound.
    if (rc != ZARN_EBUSY) s->main_cue.latched_error = rc;
    return object_latch(o, rc);
  }
  // With started back at 0, a failing push below no longer makes the stop touch the main cue slot,
  // which is already free for others.
  o.done_marker = 1;
  o.started = 0;
  // The ring remembers the object for 50 ticks: a sound handed over at tick 1000 gets the deadline
  // 1050. game_sound_object_play looks the object up there and stays silent while it is found.
  const int32_t now = (int32_t)s->host.timers.tick_count;
  rc = sound_queue_push_object(s, o.object, nullptr, o.handle, now + SCRIPT_OBJECT_SOUND_HOLD_TICKS, 0, 0);
  return rc != 0 ? object_latch(o, rc) : ZARN_OK;
}

}  // namespace

int32_t script_result_music_index(const int32_t codes[SCRIPT_RESULT_ROWS][4], const int16_t music[SCRIPT_RESULT_CODES],
                                  int32_t value) {
  if (!codes || !music) return 0;
  for (int32_t row = 0; row < SCRIPT_RESULT_ROWS; ++row)
    for (int32_t k = 0; k < 4; ++k)
      if (codes[row][k] == value) return music[row * 4 + k];
  return 0;
}

int script_object_sound_instrument(SoundSystem* s, int32_t id, int32_t* bank_slot, int32_t* instrument) {
  if (!bank_slot || !instrument) return ZARN_EINVAL;
  *bank_slot = -1;
  *instrument = -1;
  if (id < 0) return ZARN_ENOTSUP;
  // Success with *bank_slot still -1 means there is nothing to play; callers must test the slot
  // and not just the code.
  if (id == 0) return ZARN_OK;
  if (id == 102) {
    if (!s || !s->services) return ZARN_EINVAL;
    int32_t present = 0;
    int rc = s->services->game_data ? game_data_has_section(s->services->game_data, 0, &present) : ZARN_ENODATA;
    if (rc != 0) return rc;
    // Missing data is no error here: without the section, or with the course's flag at 0, id 102
    // is simply silent.
    if (!present) return ZARN_OK;
    const GameModule* m = game_module_current_get();
    if (!m || !m->event_mode) return ZARN_ENODATA;
    const uint32_t course = m->event_mode->course_index;
    if (course >= kCourses) return ZARN_ERANGE;
    if (m->course_sound_flags[course] == 0) return ZARN_OK;
  }
  // The instrument is the offset in the id's range: 57 gives slot 2 instrument 57, 102 slot 8
  // instrument 2, 175 slot 9 instrument 25, and 230 slot 4 instrument 30.
  if (id < 100) *bank_slot = 2, *instrument = id;
  else if (id < 150) *bank_slot = 8, *instrument = id - 100;
  else if (id < 200) *bank_slot = 9, *instrument = id - 150;
  else *bank_slot = 4, *instrument = id - 200;
  return ZARN_OK;
}

int game_sound_music_cue(SoundSystem* s, int32_t cue, int32_t* started) {
  if (started) *started = 0;
  if (!s || !started) return ZARN_EINVAL;
  MusicPlayer* p = s->music.player;
  // Counting as started lets the steps that wait for a cue move on when there is no player.
  if (!p) {
    *started = 1;
    return ZARN_OK;
  }
  int32_t value = 0, error = 0;
  if (!music_player_cue(p, cue, 0, &value, started, &error)) return error ? error : ZARN_EIO;
  // An accepted cue that has not started is reported as 16, so the waiting step sends the cue
  // again on its next call.
  return *started ? ZARN_OK : ZARN_EBUSY;
}

int game_sound_script_result_sequence(SoundSystem* s, ScriptInstance* script, int32_t value) {
  return sequence_entry(s, script, SCRIPT_SEQUENCE_RESULT, value);
}

int game_sound_script_followup_sequence(SoundSystem* s, ScriptInstance* script) {
  return sequence_entry(s, script, SCRIPT_SEQUENCE_FOLLOWUP, 0);
}

// Ends what a sequence left open, in order: the music request, the main cue slot, then the borrow.
// Each part's flag is cleared once it is done, so a later call does not repeat it. The returned
// code can be an error even when done is 1; done tells whether to call again.
int game_sound_script_sequence_finish(SoundSystem* s, ScriptInstance* script, StepResult* out) {
  if (out) step_result_clear(out);
  if (!s || !script || !out) return ZARN_EINVAL;
  ScriptSequenceBlock& q = block_of(s).sequence;
  if (q.step == 0 || q.requester != script) {
    out->done = 1;
    return ZARN_OK;
  }
  if (!s->services || !sound_services_on_owner(s->services)) return ZARN_EPERM;
  if (q.finish_phase == 0) {
    // From here sequence_entry answers 16. The latched error goes in first, so errors met while
    // finishing cannot replace it.
    q.finish_phase = 1;
    q.stored.error = q.latched_error;
  }
  auto keep = [&](const StepResult& r) {
    if (r.error && !q.stored.error) q.stored.error = r.error;
    if (r.error2 && !q.stored.error2) q.stored.error2 = r.error2;
  };
  auto waiting = [&](int rc) {
    *out = q.stored;
    out->done = 0;
    // Never answers 0 while work is left: a stop that waits without a code is reported as 16.
    return rc != 0 ? rc : ZARN_EBUSY;
  };
  if (q.finish_phase == 1) {
    if (q.request_begun) {
      StepResult r = {};
      const int rc = game_sound_request_finish(s, &q, &r);
      keep(r);
      if (!r.done) return waiting(rc);
      q.request_begun = 0;
      q.request_status = 0;
    }
    q.finish_phase = 2;
  }
  // The slot is stopped only if this sequence left it active, since it may otherwise belong to an
  // object sound.
  if (q.cue_left_active) {
    StepResult r = {};
    const int rc = game_cue_slot_stop(s, &s->main_cue, &r);
    keep(r);
    if (!r.done) return waiting(rc);
    q.cue_left_active = 0;
  }
  if (!q.session || q.session->borrows == 0) {
    *out = q.stored;
    out->done = 0;
    return ZARN_EINVAL;
  }
  *out = q.stored;
  out->done = 1;
  // Has to come after the copy to *out, because it clears q.stored along with the rest.
  sequence_end(q);
  return out->error;
}

int game_sound_object_play(SoundSystem* s, ScriptInstance* script, WorldObject* object, int32_t id) {
  if (!s || !script || !object) return ZARN_EINVAL;
  Scene scene;
  int rc = common_checks(s, &scene);
  if (rc != 0) return rc;
  if (id == 0) return ZARN_OK;
  int32_t bank_slot = -1, instrument = -1;
  rc = script_object_sound_instrument(s, id, &bank_slot, &instrument);
  if (rc != 0) return rc;
  if (bank_slot < 0) return ZARN_OK;
  ScriptObjectSound& o = block_of(s).object;
  // The block belongs to one script until its sound is handed over or stopped. The latched error
  // is checked next, so its owner gets the error rather than 16.
  if (o.finishing || (o.active && o.requester != script)) return ZARN_EBUSY;
  if (o.latched_error) return o.latched_error;
  if (o.active) return ZARN_EBUSY;
  if (s->menu_music.reserved_handle >= 0) return ZARN_OK;
  int32_t remembered = 0;
  rc = sound_queue_find_object(s, object, 0, &remembered);
  if (rc != 0) return rc;
  if (remembered) return ZARN_OK;
  // The retain stands last in the condition, so a reference is taken only when the slot is free
  // and nothing has to be given back on this return.
  if (s->main_cue.active || !world_object_retain(object)) return ZARN_EBUSY;
  o = {};
  o.active = 1;
  o.requester = script;
  o.object = object;
  o.handle = -1;
  rc = game_sound_lock_idle(s);
  // Nothing has been started yet, so the reference and the block are undone here and the next call
  // begins afresh.
  if (rc != 0) {
    world_object_release(object);
    o = {};
    return rc;
  }
  rc = object_locked(s, o, scene, bank_slot, instrument);
  // The lock is given back before the result is looked at, so a failure does not keep it.
  const int unlocked = game_sound_lock_release(s);
  // After a failure the block stays active and keeps its object reference; game_sound_object_stop
  // gives both back.
  if (rc != 0) return rc;
  world_object_release(object);
  o = {};
  return unlocked;
}

int game_sound_object_stop(SoundSystem* s, ScriptInstance* script, StepResult* out) {
  if (out) step_result_clear(out);
  if (!s || !script || !out) return ZARN_EINVAL;
  ScriptObjectSound& o = block_of(s).object;
  if (!o.active || o.requester != script) {
    out->done = 1;
    return ZARN_OK;
  }
  if (!s->services || !sound_services_on_owner(s->services)) return ZARN_EPERM;
  // Taken once per stop, so repeated calls while the slot is still stopping keep the errors
  // gathered so far.
  if (!o.finishing) {
    o.finishing = 1;
    o.stored = {};
    o.stored.error = o.latched_error;
  }
  if (o.started) {
    StepResult r = {};
    const int rc = game_cue_slot_stop(s, &s->main_cue, &r);
    if (r.error && !o.stored.error) o.stored.error = r.error;
    if (r.error2 && !o.stored.error2) o.stored.error2 = r.error2;
    if (!r.done) {
      *out = o.stored;
      out->done = 0;
      return rc != 0 ? rc : ZARN_EBUSY;
    }
    o.started = 0;
  }
  // Reached only when the slot no longer needs stopping. The object pointer is read here, before
  // the block is cleared.
  world_object_release(o.object);
  *out = o.stored;
  out->done = 1;
  o = {};
  return out->error;
}

int script_sound_users_add(SoundSystem* s, int32_t delta) {
  if (!s) return ZARN_EINVAL;
  uint32_t& n = block_of(s).users;
  if (delta >= 0) {
    // Compares with the room left, so the sum itself cannot wrap. With n two below the maximum, a
    // delta of 3 is refused and n stays as it is.
    if (UINT32_MAX - n < (uint32_t)delta) return ZARN_EOVERFLOW;
    n += (uint32_t)delta;
    return ZARN_OK;
  }
  // Widened before the sign change, because the negative of -2147483648 does not fit in 32 bits;
  // here it becomes 2147483648.
  const uint32_t take = (uint32_t)(-(int64_t)delta);
  if (n < take) return ZARN_EINVAL;
  n -= take;
  return ZARN_OK;
}

namespace {

constexpr uint32_t kEndUiEvent = 14;

// Shared by the three challenge-end calls. It stands apart from common_checks and does not ask
// whether the system is usable, so a release is not refused for that.
int end_gate(SoundSystem* s) {
  if (!s) return ZARN_ENODATA;
  if (!s->services || !s->services->owner_context || !sound_services_on_owner(s->services)) return ZARN_EPERM;
  return ZARN_OK;
}

int end_step_body(SoundSystem* s, uint32_t step) {
  ScriptSoundBlock& b = block_of(s);
  switch (step) {
    case 1: {
      int32_t error = 0;
      if (!ui_sound_play(&s->menu_music, kEndUiEvent, &error)) return error ? error : ZARN_EIO;
      return ZARN_OK;
    }
    case 2:
    case 3: {
      RaceSession* session = b.end_session;
      // The first rider is read only when the session has one; steps 2 and 3 stop that rider's
      // loops 0 and 1.
      Rider* rider = session && session->rider_count > 0 ? session->riders[0] : nullptr;
      if (!rider) return ZARN_ENODATA;
      RiderStepContext context = {};
      int rc = race_session_step_context_get(session, &context);
      if (rc != 0) return rc;
      return rider_sound_loop_stop(s, rider, &context, step - 2);
    }
    case 4:
      return game_sound_loop_stop(s, nullptr);
    case 5: {
      int32_t started = 0;
      return game_sound_music_cue(s, kCueEndPending, &started);
    }
    default:
      return ZARN_EINVAL;
  }
}

}  // namespace

int game_sound_challenge_end_begin(SoundSystem* s, const ScriptInstance* script, int32_t* active) {
  if (active) *active = 0;
  if (!script || !active) return ZARN_EINVAL;
  int rc = end_gate(s);
  if (rc != 0) return rc;
  ScriptSoundBlock& b = block_of(s);
  const SoundOwnedCue& cue = s->cues.owned;
  if (b.busy || (b.end_requester && b.end_requester != script) || (cue.requester && cue.requester != script))
    return ZARN_EBUSY;
  // Success with *active 0: no count was taken, so there is nothing to release.
  if (!cue.active || cue.requester != script) return ZARN_OK;
  if (cue.finishing) return ZARN_EBUSY;
  Scene scene;
  rc = scene_of(&scene);
  if (rc != 0) return rc;
  // Both counters are checked before either is raised, so a refusal leaves neither one changed.
  if (scene.session->borrows == AUDIO_BORROWS_FULL || b.users == UINT32_MAX) return ZARN_EOVERFLOW;
  ++scene.session->borrows;
  ++b.users;
  b.end_requester = script;
  b.end_session = scene.session;
  *active = 1;
  return ZARN_OK;
}

int game_sound_challenge_end_step(SoundSystem* s, const ScriptInstance* script, uint32_t step) {
  int rc = end_gate(s);
  if (rc != 0) return rc;
  ScriptSoundBlock& b = block_of(s);
  if (!script || b.end_requester != script) return ZARN_EINVAL;
  if (b.busy) return ZARN_EBUSY;
  // Nothing else may take the game sound while a step runs.
  b.busy = 1;
  rc = end_step_body(s, step);
  // The step's work is a function of its own, so each of its returns comes back through here and
  // the busy word is not left set.
  b.busy = 0;
  return rc;
}

int game_sound_challenge_end_release(SoundSystem* s, const ScriptInstance* script) {
  int rc = end_gate(s);
  if (rc != 0) return rc;
  ScriptSoundBlock& b = block_of(s);
  // A script that holds nothing gets 0, so the release can be called again after it has finished.
  if (!script || b.end_requester != script) return ZARN_OK;
  if (b.busy) return ZARN_EBUSY;
  StepResult r = {};
  rc = game_cue_owned_finish(s, script, &r);
  // The session borrow and the user count are held until the cue's finish reports done. Until then
  // the requester stays set, and the script calls again.
  if (!r.done) return rc != 0 ? rc : ZARN_EBUSY;
  if (b.end_session && b.end_session->borrows > 0) --b.end_session->borrows;
  if (b.users > 0) --b.users;
  b.end_requester = nullptr;
  b.end_session = nullptr;
  return ZARN_OK;
}
