/*
 * Drives the speech voices frame by frame and turns a chosen line into an item on a voice's
 * channel with a started sound slot. speech_update takes each voice through readiness, prefetch
 * and play, making the last two calls through AudioDataOps with the runtime lock released.
 * speech_play_line looks for the voice whose gate slot holds the line's cue and launches it there.
 * Cursors, stages and busy marks live in the runtime and voice records, so a failed pass resumes
 * where it stopped. A failed unlock or relock marks the runtime lost; from then on the lock is no
 * longer assumed held.
 */
#include "audio/game/speech/speech_update.h"

#include <stdio.h>
#include <string.h>

#include "audio/engine/bank/sound_params.h"
#include "audio/engine/bank/sound_slot.h"
#include "audio/engine/core/sound_neighbours.h"
#include "audio/game/audio_neighbours.h"
#include "audio/game/rider/rider_voice.h"
#include "audio/game/sound_system.h"
#include "audio/game/speech/speech_channel.h"
#include "audio/game/speech/speech_system.h"
#include "files/gamedata/game_data.h"
#include "game/loop/game_module.h"
#include "game/rider/record/rider_record.h"
#include "game/world/gameplay_services.h"
#include "host/common/status.h"

namespace {

// Each value is an index into log_used, so that array needs a place for every kind.
enum LogKind : uint32_t {
  LOG_STATE,
  LOG_PENDING,
  LOG_REQUEST,
  LOG_UPDATE,
  LOG_LAUNCH,
  LOG_REFUSAL,
};

// A busy speech system would print these every frame: each kind is capped per runtime.
bool log_take(SpeechRuntime* r, LogKind kind) {
  // A kind that has used up its cap does not silence the others; the refused prints of all kinds
  // add up in the single log_dropped count.
  if (r->log_used[kind] < SPEECH_LOG_CAP) {
    ++r->log_used[kind];
    return true;
  }
  ++r->log_dropped;
  return false;
}

// The number is a fixed tag chosen at the call, to be searched for in the source; it does not
// follow the code when lines move. The result is the same whether or not the message was still
// within its cap.
int refuse(SpeechRuntime* r, int line) {
  if (log_take(r, LOG_REFUSAL)) fprintf(stderr, "PLAYER_SPEECH_REFUSAL owner=sound line=%d\n", line);
  return ZARN_ENOTSUP;
}

// Ends a call that holds the lock: the lock is released whatever rc is, and an unlock error is
// returned only when there is no earlier error to report. It must not be used once the runtime is
// lost.
int finish(SpeechRuntime* r, int rc) {
  int u = speech_runtime_unlock(r);
  return rc != 0 ? rc : u;
}

// Re-takes the lock after a call made without it; losing it loses the runtime.
int relock(SpeechRuntime* r) {
  int rc = speech_runtime_lock(r);
  if (rc != 0) {
    r->lost = 1;
    r->lost_error = rc;
  }
  return rc;
}

// At the limit the count is left as it was instead of wrapping to 0, which would make a busy voice
// look idle. A caller that gets the overflow error must therefore not lower the count.
int busy_raise(SpeechVoice* v) {
  if (v->busy == SPEECH_BUSY_FULL) return ZARN_EOVERFLOW;
  ++v->busy;
  return 0;
}

// Falls back to the stored lock error and then to an I/O error, so that a lost runtime is not
// reported as success when rc is 0.
int lost_result(const SpeechRuntime* r, int rc) { return rc != 0 ? rc : (r->lost_error ? r->lost_error : ZARN_EIO); }

// A name without a backslash comes back whole, and one ending in a backslash gives an empty
// string. The pointer is into the caller's string, which must not be null.
const char* after_backslash(const char* name) {
  const char* slash = strrchr(name, '\\');
  return slash ? slash + 1 : name;
}

// Pops the voice's frame if it still holds one; the stack must stand where the push left it.
int frame_pop(SpeechRuntime* r, SpeechVoice* v) {
  // Having no frame counts as success, so error paths may call this without knowing how far the
  // launch got. If the push left depth at 3, the pop goes ahead only while depth reads 3; at 4
  // another frame lies on top and the voice keeps its mark for a later try.
  if (!v->params_pushed) return 0;
  if (!r->host) return ZARN_EINVAL;
  SoundParams* p = &r->host->params;
  if (p->depth != (int32_t)v->params_depth) return ZARN_EBUSY;
  int rc = sound_params_pop(p);
  if (rc == 0) v->params_pushed = 0;
  return rc;
}

// The reference is copied out first because the assignment wipes the record that holds it. Stage
// and error go back to their initial values, so the voice can take a new launch; the voice's own
// launch_ref is a separate reference and stays.
void launch_clear(SpeechVoice* v) {
  RiderVoiceRef* ref = v->launch.ref;
  v->launch = SpeechLaunch{};
  v->launch.item_id = -1;
  rider_voice_ref_release(ref);
}

// Null means either that no game module is current or that the module has no gameplay context.
GameplayContext* gameplay_of(void) {
  GameModule* m = game_module_current_get();
  return m ? m->gameplay_context : nullptr;
}

// Fractions are cut off, so 64.7 gives 64 and 0.9 gives 0. The upper bound of 127 is what lets
// launch_start store the result in an int8_t.
int32_t clamp_volume(float level) {
  if (level >= 127.0f) return 127;
  if (level > 0.0f) return (int32_t)level;
  return 0;  // also for a level that is not a number
}

// Stage 0: the class, the path and the slot's values.
int launch_classify(SpeechRuntime* r, SpeechVoice* v, const SpeechLine* line, const SpeechCueSlot* slot,
                    const char* bank_name) {
  SpeechLaunch* l = &v->launch;
  if (strlen(bank_name) <= 3) return refuse(r, 332);
  const char* base = after_backslash(bank_name);
  int32_t cls = speech_bank_class(base, 1);
  // The class was asked for as if in a race, so the front end case is settled here from the
  // gameplay context. Having no module at all is an error, not the front end.
  if (cls == SPEECH_CLASS_DJ) {
    GameModule* m = game_module_current_get();
    if (!m) return ZARN_ENODEV;
    // No gameplay context: the front end's announcer.
    if (!m->gameplay_context) cls = SPEECH_CLASS_FRONTEND;
  }
  l->speech_class = cls;
  r->last_class = (uint32_t)cls;
  if (cls == SPEECH_CLASS_CHARACTER && slot->speaker < 0) return refuse(r, 334);
  // The whole bank name, directory part included, goes into the path; only the class is judged
  // from the part after the backslash.
  uint32_t archive = speech_bank_archive(bank_name);
  int n = snprintf(l->path, sizeof l->path, "data/%s%s.dat", r->archive_names[archive], bank_name);
  if (n < 0 || n > (int)SPEECH_LAUNCH_PATH - 1) return ZARN_ENAMETOOLONG;
  // The launch takes its own reference beside the voice's launch_ref. If the retain fails the
  // pointer is cleared again, since launch_clear would otherwise release a reference that was not
  // taken.
  l->ref = v->launch_ref;
  if (l->ref) {
    int rc = rider_voice_ref_retain_any(l->ref);
    if (rc != 0) {
      l->ref = nullptr;
      return rc;
    }
  }
  l->rider_human = v->launch_ref_human;
  l->rider_index = v->launch_ref_index;
  l->line_offset = line->offset;
  l->level = slot->level;
  l->speaker = slot->speaker;
  v->speaker_index = slot->speaker;
  l->item_id = -1;
  // Set last, so a classification that fails leaves the stage at 0.
  l->stage = 1;
  return 0;
}

// Stages 5 and 6 into a pushed frame, then 7 and 8; the attachment lives until the slot
// took its copy.
int launch_start(SpeechRuntime* r, SpeechVoice* v) {
  SpeechLaunch* l = &v->launch;
  SoundParams* p = &r->host->params;
  float level = l->level;
  // Written as a negated comparison so that a level that is not a number also takes the tuning
  // value, along with zero and negative levels.
  if (!(level > 0.0f)) {
    int rc = sound_speech_tuning_get(static_cast<const SoundSystem*>(r->owner), l->rider_human ? 1 : 0, &level);
    if (rc != 0) return rc;
  }
  const float* position = l->ref ? l->ref->position_link : nullptr;
  GameplayContext* g = gameplay_of();
  int32_t listener = 0;
  if (position && g) {
    void* views = nullptr;
    const uint32_t* replay = nullptr;
    int32_t chosen = 0;
    // Fewer than two views: listener 0.
    if (gameplay_focus_records_get(g, &views, &replay) == 0 &&
        sound_listener_for_position(g, static_cast<const CameraViewSet*>(views), position, &chosen) == 0)
      listener = chosen;
  }
  // The tuning and listener lookups come before the push, so an error from the tuning lookup
  // leaves no frame to pop. From here on v->params_pushed tells frame_pop that this voice has one.
  int rc = sound_params_push(p);
  if (rc != 0) return rc;
  const int32_t d = p->depth;
  v->params_depth = (uint32_t)d;
  v->params_pushed = 1;
  const int32_t volume = clamp_volume(level);
  p->volume[d] = volume;
  p->frames[d].volume = (int8_t)volume;
  p->owner[d] = {SOUND_OWNER_SPEAKER, nullptr, l->speaker};
  SoundAttachment attachment = {};
  attachment.data.source = position;
  p->attachment[d] = position ? &attachment : nullptr;
  p->attachment_inline[d] = position ? 1 : 0;
  p->listener_index[d] = listener;
  l->stage = 6;

  // Stage 6: a human rider's line in a split screen is heard at that rider's own listener.
  if (l->ref && l->rider_human) {
    rc = speech_runtime_unlock(r);
    if (rc != 0) {
      r->lost = 1;
      r->lost_error = rc;
      return rc;
    }
    int32_t ready = 0;
    int error = 0;
    int got = game_data_is_ready(r->game_data, &ready, &error);
    rc = relock(r);
    if (rc != 0) return rc;
    if (error != 0 || got < 0) {
      p->attachment[d] = nullptr;
      return ZARN_EIO;
    }
    // Only rider indexes 0 and 1 replace the listener picked by position. With listener 0 chosen
    // and rider_index 1, the frame ends up with listener 1; with rider_index 2 it keeps 0.
    if (ready && g && listener >= 0 && l->rider_index >= 0 && l->rider_index <= 1) {
      p->listener_option[d] = 1;
      p->listener_index[d] = l->rider_index;
    }
  }
  l->stage = 7;
  SoundSlot* slot = nullptr;
  rc = sound_slot_start_speech(r->host, v->channels, v->channel, l->item_id, l->path, (int32_t)l->line_offset, &slot);
  // The attachment is a local of this function, so the frame must drop the pointer before the
  // start result is looked at; a failed start leaves the frame pushed for the caller to pop.
  p->attachment[d] = nullptr;
  p->attachment_inline[d] = 0;
  if (rc != 0) return rc;
  l->stage = 8;
  rc = frame_pop(r, v);
  if (rc != 0) return rc;
  l->stage = 9;
  return 0;
}

// The launch stages from wherever the record stands. *queued_item: the item went on the
// channel (the walk ends); the record is cleared at the end.
int launch_stages(SpeechRuntime* r, SpeechVoice* v, int32_t* out_item, int32_t* queued_item) {
  SpeechLaunch* l = &v->launch;
  *queued_item = 0;
  if (!r->timers || !r->mix || !r->host || !r->game_data || !v->channels || v->channel < 0) return ZARN_EINVAL;
  const uint64_t ch = (uint64_t)v->channel;
  int rc = 0;
  // Each stage number is stored only after its step succeeded, so the stage in the launch log
  // names the step that failed. Stage 4 points at queuing on the channel, 7 at starting the slot
  // and 8 at popping the frame.
  if (l->stage == 1) {
    SpeechItemState is{};
    rc = speech_channel_item_state(v->channels, ch, &is);
    if (rc != 0) return rc;
    l->remaining_ms = is.state == 2 ? (int32_t)is.remaining_ms : 0;
    l->stage = 2;
  }
  if (l->stage == 2) {
    SpeechStreamState st{};
    rc = speech_channel_stream_state(v->channels, ch, &st);
    if (rc != 0) return rc;
    // Read before this line is queued, so it tells whether something was already on the channel.
    // It decides whether the class level is set right away or a playback entry is scheduled at the
    // end.
    l->queued = st.queued >= 1;
    l->stage = 3;
  }
  if (l->stage == 3) {
    if (l->queued) {
      SpeechItemState is{};
      rc = speech_channel_item_state(v->channels, ch, &is);
      if (rc != 0) return rc;
      // This is a second reading, later than the one that gave remaining_ms. If the item stopped
      // in between, playing is 0 and the poll delay is used; if it started in between, playing is
      // 1 while remaining_ms is still 0.
      l->playing = is.state == 2;
    } else {
      const float* level = speech_class_level(r, l->speech_class, l->speaker);
      if (!level) return refuse(r, 360);
      rc = speech_channel_set_level(v->channels, ch, level);
      if (rc != 0) return rc;
    }
    l->stage = 4;
  }
  if (l->stage == 4) {
    rc = speech_runtime_unlock(r);
    if (rc != 0) {
      r->lost = 1;
      r->lost_error = rc;
      return rc;
    }
    SpeechQueueItem q{};
    q.item = -1;
    int queued = speech_channel_queue(v->channels, ch, l->path, l->line_offset, l->queued ? -1 : 0, &q);
    // The queue result is kept until the lock is back, since an early return here would leave the
    // caller to release a lock it does not hold.
    rc = relock(r);
    if (rc != 0) return rc;
    if (queued != 0) return queued;
    // A refused item is not an error: the launch is cleared, queued_item stays 0 and the walk goes
    // on to the next voice. An accepted item with a negative number ends the same way through
    // SPEECH_LAUNCH_NO_ITEM.
    if (!q.accepted) {
      launch_clear(v);
      return 0;
    }
    l->item_id = q.item;
    l->stage = q.item < 0 ? (uint32_t)SPEECH_LAUNCH_NO_ITEM : 5u;
  }
  if (l->stage == SPEECH_LAUNCH_NO_ITEM) {
    launch_clear(v);
    return 0;
  }
  if (l->stage == 5) {
    rc = launch_start(r, v);
    if (rc != 0) return rc;
  }
  if (l->stage == 9) {
    if (l->queued) {
      // Only a line that waits behind another needs this. If the current item had 850 ms left and
      // still plays, the entry is scheduled for 850 ms; otherwise the poll delay is used with the
      // other form of the call.
      const SpeechPlaybackPayload payload = {l->item_id, l->speech_class};
      int32_t scheduled = 0;
      rc = l->playing ? speech_playback_schedule(r, v, &payload, l->remaining_ms, 0, &scheduled)
                      : speech_playback_schedule(r, v, &payload, SPEECH_POLL_DELAY_MS, 1, &scheduled);
      if (rc != 0) return rc;
    }
    l->stage = SPEECH_LAUNCH_DONE;
  }
  *out_item = l->item_id;
  *queued_item = 1;
  launch_clear(v);
  return 0;
}

// The lowest active gate slot of this voice whose cue is the line's event word. The gate
// holds cue numbers while a line carries the whole event code, whose high half names its
// event table (0x0100 for 0x01000000 + cue): only the low half is the cue.
SpeechCueSlot* gate_slot(SpeechRuntime* r, uint32_t voice, uint32_t event) {
  const uint32_t cue = event & SPEECH_EVENT_CUE_MASK;
  for (uint32_t i = 0; i < SPEECH_GATE_SLOTS; ++i) {
    SpeechCueSlot* s = &r->gate.slots[i];
    if (s->active && s->voice == (int32_t)voice && (uint32_t)s->cue == cue) return s;
  }
  return nullptr;
}

// Success with item_id still -1 means that no voice took the line. On an error the cursor and
// play_active keep their values, so the next walk starts at the same voice, and the line passed
// then is the one tried there.
int launch_walk(SpeechRuntime* r, const SpeechLine* line, int32_t* item_id) {
  if (!line || !item_id || !r->voices) return ZARN_EINVAL;
  *item_id = -1;
  if (!r->play_active) {
    r->play_active = 1;
    r->play_cursor = 0;
  }
  const AudioDataOps* ops = audio_data_ops();
  for (; r->play_cursor < SPEECH_VOICES; ++r->play_cursor) {
    const uint32_t index = r->play_cursor;
    SpeechVoice* v = r->voices[index];
    if (!v) continue;
    if (v->stopping) return ZARN_EBUSY;
    // A stored launch error is returned again instead of starting a new launch on this voice. A
    // frame still buried under another one is reported first, as busy, so the pop is retried on
    // each walk.
    if (v->launch.error != 0) {
      int popped = frame_pop(r, v);
      return popped == ZARN_EBUSY ? popped : v->launch.error;
    }
    if (v->launch.stage == 0) {
      const char* name = nullptr;
      int rc = ops->speech_bank_name(ops->context, v, line->bank, &name);
      // A voice that cannot name the bank, or has no gate slot for the cue, is passed over without
      // an error, because the line may belong to a later voice.
      if (rc != 0 || !name) continue;
      SpeechCueSlot* slot = gate_slot(r, index, line->event);
      if (!slot) continue;
      if (slot->tag != 0) return refuse(r, 436);
      // The new reference is retained before the old one is released. When both are the same
      // object, the other order could drop its last reference while it is still needed.
      if (slot->voice_ref) {
        rc = rider_voice_ref_retain_any(slot->voice_ref);
        if (rc != 0) return rc;
      }
      rider_voice_ref_release(v->launch_ref);
      v->launch_ref = slot->voice_ref;
      Rider* rider = slot->voice_ref ? slot->voice_ref->rider : nullptr;
      v->launch_ref_human = rider ? (uint32_t)rider_is_local_player(rider) : 0;
      v->launch_ref_index = -1;
      if (rider) v->launch_ref_index = rider->select.player_index;
      rc = busy_raise(v);
      if (rc != 0) return rc;
      rc = launch_classify(r, v, line, slot, name);
      int32_t queued = 0;
      if (rc == 0) rc = launch_stages(r, v, item_id, &queued);
      // Once lost, the lock may not be held, so the voice is not touched any more and its busy
      // count stays raised.
      if (r->lost) return rc;
      --v->busy;
      if (rc != 0) {
        if (log_take(r, LOG_LAUNCH))
          fprintf(stderr, "PLAYER_SPEECH_LAUNCH event=%08x bank=%d voice=%u stage=%u path=%s frame=%u error=%d\n",
                  line->event, line->bank, index, v->launch.stage, v->launch.path, v->params_pushed, rc);
        v->launch.error = rc;
        // A pop that fails here does not hide the launch error; params_pushed stays set and the
        // next walk tries the pop again.
        int popped = frame_pop(r, v);
        (void)popped;
        return rc;
      }
      if (queued) {
        r->play_cursor = 0;
        r->play_active = 0;
        return 0;
      }
    }
  }
  r->play_cursor = 0;
  r->play_active = 0;
  return 0;
}

// The held form also reports a stored announcement error and refuses while announce_hold or
// frame_busy is set. The plain form does not test frame_busy, so it can be used from inside the
// play step of speech_update, which runs with the lock released.
int play_line(SpeechRuntime* runtime, const SpeechLine* line, int32_t* item_id, bool held) {
  if (item_id) *item_id = -1;
  if (!runtime) return ZARN_EINVAL;
  int rc = speech_runtime_lock(runtime);
  if (rc != 0) return rc;
  SpeechRuntime* r = runtime;
  if (held) {
    if (r->announce_phase >= 7 && r->announce_error != 0) return finish(r, r->announce_error);
    if (r->announce_hold || r->frame_busy) return finish(r, ZARN_EBUSY);
  }
  if (r->lost || r->stop_active || r->reset_active || r->play_busy || r->stopping) return finish(r, ZARN_EBUSY);
  r->play_busy = 1;
  rc = launch_walk(r, line, item_id);
  // No unlock here, and play_busy stays set: the runtime was not lost on entry, so the lock failed
  // during the walk.
  if (r->lost) return lost_result(r, rc);
  r->play_busy = 0;
  return finish(r, rc);
}

// Called with the lock held after a failed update. The kinds are capped separately, so pending
// slots and plan records can still be printed when the state line has used up its share.
void print_state(SpeechRuntime* r, const SpeechSystem* s, int error) {
  if (!s) return;
  if (log_take(r, LOG_STATE)) {
    uint32_t pending = 0;
    for (uint32_t i = 0; i < SPEECH_REQUEST_SLOTS; ++i) pending += s->slots[i].active ? 1 : 0;
    fprintf(stderr,
            "PLAYER_SPEECH_STATE update_cursor=%u play_cursor=%u dispatch_group=%d selected=%u requests=%u "
            "current=%u current_request=%u building=%u held=%d error=%d\n",
            r->update_cursor, r->play_cursor, s->words.dispatch_group, s->plan.group_count, pending,
            s->plan.group_cursor, s->plan.record_cursor, s->plan.prefetch_busy, s->plan.voice >= 0 ? 1 : 0, error);
  }
  uint32_t printed = 0;
  for (uint32_t i = 0; i < SPEECH_REQUEST_SLOTS; ++i) {
    const SpeechRequestSlot* q = &s->slots[i];
    if (!q->active) continue;
    if (log_take(r, LOG_PENDING))
      fprintf(stderr, "PLAYER_SPEECH_PENDING slot=%u event=%08x category=%u chained=%u next=%d parameters=%zu\n", i,
              q->code, (unsigned)q->voice, q->follow_up ? 1u : 0u,
              q->next == SPEECH_SLOT_NONE ? -1 : (int)q->next, (size_t)q->count);
  }
  for (uint32_t i = 0; i < s->plan.record_count && printed < SPEECH_REQUEST_RECORDS; ++i, ++printed) {
    const SpeechPlayRecord* q = &s->plan.records[i];
    if (log_take(r, LOG_REQUEST))
      fprintf(stderr, "PLAYER_SPEECH_REQUEST index=%u event=%08x bank=%d record=%u offset=%u length=%u\n", i, q->code,
              q->bank_slot, (unsigned)q->record, (unsigned)q->offset, (unsigned)q->size);
  }
}

// Hands rc back unchanged so a caller can log and return in one statement. Only the "ready" stage
// adds the prefetch mark.
int update_failed(SpeechRuntime* r, const char* stage, uint32_t voice, const SpeechVoice* v, int rc) {
  if (log_take(r, LOG_UPDATE)) {
    if (v && strcmp(stage, "ready") == 0)
      fprintf(stderr, "PLAYER_SPEECH_UPDATE stage=%s voice=%u prefetch=%u error=%d\n", stage, voice, v->prefetch_due,
              rc);
    else
      fprintf(stderr, "PLAYER_SPEECH_UPDATE stage=%s voice=%u error=%d\n", stage, voice, rc);
  }
  return rc;
}

// Around a call into the speech system: the voice is busy and the lock released.
template <typename Call>
int unlocked_call(SpeechRuntime* r, SpeechVoice* v, Call call) {
  // The busy count covers the time without the lock, when another call could otherwise take the
  // voice for idle. If either lock step fails the count is not lowered, and the caller must look
  // at r->lost before using the result.
  int rc = busy_raise(v);
  if (rc != 0) return rc;
  rc = speech_runtime_unlock(r);
  if (rc != 0) {
    r->lost = 1;
    r->lost_error = rc;
    return rc;
  }
  int called = call();
  rc = relock(r);
  if (rc != 0) return rc;
  --v->busy;
  return called;
}

// An error leaves cursor and stage in place. If prefetch fails for voice 3, the next pass starts
// at voice 3 with stage 2, without asking for readiness again, and voices 0 to 2 wait for the pass
// after it. The gate ticks only when the last voice has been dealt with, so an interrupted pass
// does not tick it.
int update_pass(SpeechRuntime* r, SpeechSystem* speech) {
  if (!r->voices) return ZARN_EINVAL;
  if (!r->update_active) {
    r->update_active = 1;
    r->update_cursor = 0;
    r->update_stage = 0;
  }
  const AudioDataOps* ops = audio_data_ops();
  while (r->update_cursor < SPEECH_VOICES) {
    const uint32_t index = r->update_cursor;
    SpeechVoice* v = r->voices[index];
    if (!v) {
      ++r->update_cursor;
      r->update_stage = 0;
      continue;
    }
    if (r->update_stage == 0) {
      int32_t ready = 0;
      int rc = speech_voice_ready(r, (int32_t)index, &ready);
      if (rc != 0) return update_failed(r, "ready", index, v, rc);
      if (!ready) {
        // A voice that is not ready gets its prefetch first when it next becomes ready, since
        // stage 0 picks stage 1 over stage 3 by this mark.
        v->prefetch_due = 1;
        ++r->update_cursor;
        continue;
      }
      r->update_stage = v->prefetch_due ? 1 : 3;
    }
    if (r->update_stage == 1) {
      if (!r->owner) {
        for (uint32_t t = 0; t < SPEECH_TRIGGERS; ++t)
          if (r->triggers[t]) return refuse(r, 532);
      }
      // The results commentary step runs here once the commentary exists; it leaves the
      // trigger bytes to it.
      r->update_stage = 2;
    }
    if (r->update_stage == 2) {
      int32_t prefetched = 0;
      int rc = unlocked_call(r, v, [&] { return ops->speech_prefetch(ops->context, speech, v, &prefetched); });
      if (r->lost) return rc;
      if (rc != 0) return update_failed(r, "prefetch", index, v, rc);
      if (prefetched) v->prefetch_due = 0;
      r->update_stage = 3;
    }
    if (r->update_stage == 3) {
      int32_t played = 0;
      int rc = unlocked_call(r, v, [&] { return ops->speech_play(ops->context, speech, r, v, &played); });
      if (r->lost) return rc;
      if (rc != 0) return update_failed(r, "process", index, v, rc);
      // Set whether or not a line was played, so the voice's next ready turn begins with a
      // prefetch.
      v->prefetch_due = 1;
    }
    ++r->update_cursor;
    r->update_stage = 0;
  }
  int rc = speech_gate_tick(r);
  // The pass is closed even when the gate tick failed; the next update then starts again at voice
  // 0.
  r->update_active = 0;
  r->update_cursor = 0;
  r->update_stage = 0;
  return rc;
}

// The forms share one play step on voice 0 and differ in what they demand: PLAY_NOW an idle frame
// and no hold, PLAY_HELD an owner and announcement phase 7, PLAY_TRIGGERED active commentary and
// no hold.
enum PlayForm { PLAY_NOW, PLAY_HELD, PLAY_TRIGGERED };

int play_now(SpeechRuntime* runtime, SpeechSystem* speech, int32_t* played, PlayForm form) {
  if (played) *played = 0;
  if (!runtime || !played) return ZARN_EINVAL;
  int rc = speech_runtime_lock(runtime);
  if (rc != 0) return rc;
  SpeechRuntime* r = runtime;
  if (r->announce_phase >= 7 && r->announce_error != 0) return finish(r, r->announce_error);
  if (form == PLAY_HELD) {
    if (!r->owner) return finish(r, ZARN_ENODATA);
    if (r->announce_phase != 7) return finish(r, ZARN_EBUSY);
    if (!r->announce_hold) {
      // The hold may begin only when no update, line walk or selected plan is unfinished.
      bool speech_holds = speech && (speech->plan.voice >= 0 || speech->plan.prefetch_busy);
      if (r->update_active || r->play_active || speech_holds) return finish(r, ZARN_EBUSY);
      // Set before the checks below, so a call they refuse as busy still keeps the hold, and the
      // next held call skips the idle test above.
      r->announce_hold = 1;
    }
  } else if (r->announce_hold) {
    return finish(r, ZARN_EBUSY);
  }
  if (form == PLAY_TRIGGERED && !r->commentary_active) return finish(r, ZARN_EPERM);
  SpeechVoice* v = r->voices ? r->voices[0] : nullptr;
  if (!v) return finish(r, ZARN_ENODATA);
  // Only the triggered form may run while frame_busy is set, that is, in the middle of a frame
  // update. A line walk under way stops all three forms.
  if (r->lost || r->stop_active || r->reset_active || r->play_busy || r->stopping || v->stopping ||
      (form != PLAY_TRIGGERED && r->frame_busy))
    return finish(r, ZARN_EBUSY);
  const AudioDataOps* ops = audio_data_ops();
  int32_t did = 0;
  rc = unlocked_call(r, v, [&] { return ops->speech_play(ops->context, speech, r, v, &did); });
  if (r->lost) return rc;
  if (rc == 0 && did) {
    v->prefetch_due = 1;
    *played = 1;
  }
  return finish(r, rc);
}

}  // namespace

// The prefixes are case sensitive and are looked for after the last backslash, so "x\PA_1" counts
// as PA. A null name or one without a known prefix gives the character class, for which
// launch_classify demands a speaker.
int32_t speech_bank_class(const char* name, int32_t in_race) {
  if (!name) return SPEECH_CLASS_CHARACTER;
  const char* base = after_backslash(name);
  if (strncmp(base, "DJ_", 3) == 0) return in_race ? SPEECH_CLASS_DJ : SPEECH_CLASS_FRONTEND;
  if (strncmp(base, "PA_", 3) == 0) return SPEECH_CLASS_PA;
  if (strncmp(base, "Arcade", 6) == 0) return SPEECH_CLASS_ARCADE;
  return SPEECH_CLASS_CHARACTER;
}

// The result indexes archive_names in launch_classify, so the order of the suffixes must match
// that array. A name ending in "_grm" gives 3; no known suffix gives 0. The length test keeps n -
// 4 from wrapping for short names.
uint32_t speech_bank_archive(const char* name) {
  static const char* const kSuffix[4] = {"_eng", "_frn", "_grm", "_spn"};
  size_t n = name ? strlen(name) : 0;
  if (n < 4) return 0;
  for (uint32_t i = 0; i < 4; ++i)
    if (memcmp(name + n - 4, kSuffix[i], 4) == 0) return i + 1;
  return 0;
}

int speech_update(SpeechRuntime* runtime, SpeechSystem* speech) {
  if (!runtime) return ZARN_EINVAL;
  int rc = speech_runtime_lock(runtime);
  if (rc != 0) return rc;
  SpeechRuntime* r = runtime;
  if (r->announce_phase >= 7 && r->announce_error != 0) return finish(r, r->announce_error);
  if (r->announce_hold || r->lost || r->stop_active || r->reset_active || r->frame_busy || r->play_busy ||
      r->stopping)
    return finish(r, ZARN_EBUSY);
  // Stays set while the calls into the speech system run without the lock, which turns away a
  // nested speech_update, reset or clear.
  r->frame_busy = 1;
  rc = update_pass(r, speech);
  // The state is printed while the lock is still held and before frame_busy is lowered, so it
  // shows the cursors where the pass stopped.
  if (rc != 0 && !r->lost) print_state(r, speech, rc);
  if (r->lost) return lost_result(r, rc);
  r->frame_busy = 0;
  return finish(r, rc);
}

int speech_play_line(SpeechRuntime* runtime, const SpeechLine* line, int32_t* item_id) {
  return play_line(runtime, line, item_id, false);
}

int speech_play_line_held(SpeechRuntime* runtime, const SpeechLine* line, int32_t* item_id) {
  return play_line(runtime, line, item_id, true);
}

// The return value only tells whether the arguments were valid; the launch error comes back
// through *error, taken from the lowest voice that has one. A lost runtime reads as an I/O error
// whatever the stored lock error is.
int speech_launch_error(SpeechRuntime* runtime, int32_t* flag, int32_t* error) {
  if (flag) *flag = 0;
  if (error) *error = 0;
  if (!runtime || !error) return ZARN_EINVAL;
  if (runtime->lost) {
    *error = ZARN_EIO;
    return 0;
  }
  for (uint32_t i = 0; runtime->voices && i < SPEECH_VOICES; ++i) {
    const SpeechVoice* v = runtime->voices[i];
    if (v && v->launch.error != 0) {
      *error = v->launch.error;
      break;
    }
  }
  return 0;
}

// The selection is reset first, and only then are the voices checked. A busy result can therefore
// come after the selection is already gone; the queued requests are cleared only once no voice has
// a launch, a busy mark or a pushed frame. *done is 1 only when both steps succeeded.
int speech_selection_clear(SpeechRuntime* runtime, SpeechSystem* speech, int32_t* done) {
  if (done) *done = 0;
  if (!runtime || !done) return ZARN_EINVAL;
  int rc = speech_runtime_lock(runtime);
  if (rc != 0) return rc;
  SpeechRuntime* r = runtime;
  if (r->lost || r->frame_busy || r->play_busy || r->stopping) return finish(r, ZARN_EBUSY);
  const AudioDataOps* ops = audio_data_ops();
  rc = ops->speech_selection_reset(ops->context, speech);
  if (rc != 0) return finish(r, rc);
  for (uint32_t i = 0; r->voices && i < SPEECH_VOICES; ++i) {
    const SpeechVoice* v = r->voices[i];
    if (v && (v->launch.stage != 0 || v->busy || v->params_pushed)) return finish(r, ZARN_EBUSY);
  }
  if (r->play_active) return finish(r, ZARN_EBUSY);
  rc = ops->speech_system_clear(ops->context, speech);
  if (rc == 0) *done = 1;
  return finish(r, rc);
}

// Refuses during an update or a line walk, giving the stored first reset error if there is one and
// busy otherwise. The lock is released around speech_selection_clear because that function takes
// it itself.
int speech_reset(SpeechRuntime* runtime, SpeechSystem* speech, int32_t* done) {
  if (done) *done = 0;
  if (!runtime || !done) return ZARN_EINVAL;
  int rc = speech_runtime_lock(runtime);
  if (rc != 0) return rc;
  SpeechRuntime* r = runtime;
  if (r->lost || r->frame_busy || r->play_busy || r->stopping)
    return finish(r, r->reset_result.first_error ? r->reset_result.first_error : ZARN_EBUSY);
  r->reset_active = 1;
  rc = speech_runtime_unlock(r);
  if (rc != 0) {
    r->lost = 1;
    r->lost_error = rc;
    return rc;
  }
  // The results commentary ends here once it exists; then the selection.
  int32_t cleared = 0;
  r->reset_active = 0;  // the clear takes the lock and refuses while a reset is marked
  int cleared_rc = speech_selection_clear(r, speech, &cleared);
  rc = relock(r);
  if (rc != 0) return rc;
  if (cleared_rc != 0 || !cleared) return finish(r, cleared_rc != 0 ? cleared_rc : ZARN_EBUSY);
  // Tested again because an update or a line walk may have begun while the lock was free.
  if (r->frame_busy || r->play_busy) return finish(r, ZARN_EBUSY);
  // With update_active at 0 the next update_pass sets cursor and stage to 0 itself, so the stage
  // needs no reset here.
  r->update_cursor = 0;
  r->update_active = 0;
  r->reset_active = 0;
  *done = 1;
  return finish(r, 0);
}

int speech_play_now(SpeechRuntime* runtime, SpeechSystem* speech, int32_t* played) {
  return play_now(runtime, speech, played, PLAY_NOW);
}

int speech_play_held(SpeechRuntime* runtime, SpeechSystem* speech, int32_t* played) {
  return play_now(runtime, speech, played, PLAY_HELD);
}

int speech_play_triggered(SpeechRuntime* runtime, SpeechSystem* speech, int32_t* played) {
  return play_now(runtime, speech, played, PLAY_TRIGGERED);
}
