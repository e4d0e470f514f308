// The product's entries over the sound system's command ring and its sound slots: the
// course reset's hold command (find, push, cancel), its flush of the riders' records and its
// slot stop, the watch's pending eviction and its completion, and the rider scope's voice
// tests and stops.
//
// Every entry is handed the audio services; the ring is the live record's.
#include "audio/engine/bank/sound_slot.h"
#include "audio/engine/voice/sound_instance.h"
#include "audio/game/sound_queue.h"
#include "audio/game/sound_system.h"
#include "game/loop/course_reset.h"
#include "game/rider/scope/rider_scope.h"
#include "game/rider/watch/watch_ops.h"
#include "host/common/results.h"
#include "host/common/status.h"
#include "programs/assembly/product_assembly.h"
#include "programs/assembly/product_internal.h"

namespace {

// The course reset's command is the session's hold marker: key 0, never stopped.
constexpr int32_t kCommandKey = 0;

RiderScopeOps g_scope;

SoundSystem* live(void* sound) { return sound ? sound_system_live(static_cast<AudioServices*>(sound)) : nullptr; }

int queue_find(void*, AudioServices* sound, uint32_t kind, int32_t* found) {
  return sound_queue_find(live(sound), static_cast<int32_t>(kind), kCommandKey, found);
}

int queue_push(void*, AudioServices* sound, uint32_t kind, int32_t voice, int32_t deadline) {
  return sound_queue_push(live(sound), static_cast<int32_t>(kind), voice, deadline, 0, kCommandKey);
}

// The course reset forgets the riders' records; each call leaves none.
int rider_flush(void*, AudioServices* sound) { return sound_queue_flush_riders(live(sound)); }

int queue_cancel(void*, AudioServices* sound) {
  return sound_queue_cancel(live(sound), SOUND_RING_KIND_MARKER, kCommandKey);
}

// Every kind 1 slot of that id; 16 until the stop has finished.
int stop_voice(SoundSystem* s, int32_t id, float fade, StepResult* out) {
  if (out) *out = {};
  if (!s) return ZARN_EINVAL;
  SoundStopStatus st = {};
  int rc = sound_slot_stop_by_id(&s->host, SOUND_SLOT_INSTANCE, id, fade, &st);
  if (out) {
    out->error = rc != 0 ? rc : st.first_error;
    out->done = st.finished ? 1u : 0u;
  }
  if (rc != 0) return rc;
  return st.finished ? ZARN_OK : ZARN_EBUSY;
}

int course_slot_stop(void*, AudioServices* sound, uint32_t id, float fade) {
  return stop_voice(live(sound), static_cast<int32_t>(id), fade, nullptr);
}

int scope_voice_stop(void* sound, int32_t id, StepResult* out) { return stop_voice(live(sound), id, 0.0f, out); }

int scope_voice_exists(void* sound, int32_t id) {
  SoundSystem* s = live(sound);
  SoundInstanceTable* t = s ? s->host.banks.instances : nullptr;
  return t && sound_instance_lookup_locked(t, id) ? 1 : 0;
}

int watch_eviction_finish(void*, void* sound, StepResult* out) {
  SoundQueueCompletion c = {};
  int rc = sound_queue_finish_pending(live(sound), &c);
  if (out) *out = StepResult{static_cast<uint32_t>(c.done), c.first_error, c.second_error, 0};
  return rc;
}

}  // namespace

void product_sound_queue_install(ProductState* p) {
  p->course_reset.sound_queue_find = queue_find;
  p->course_reset.sound_queue_push = queue_push;
  p->course_reset.sound_queue_cancel = queue_cancel;
  p->course_reset.rider_queue_flush = rider_flush;
  p->course_reset.sound_slot_stop_by_id = course_slot_stop;
  p->watch.speech_slot_stop = watch_eviction_finish;
  g_scope = *rider_scope_ops();
  g_scope.voice_exists = scope_voice_exists;
  g_scope.voice_stop = scope_voice_stop;
  rider_scope_ops_install(&g_scope);
}
