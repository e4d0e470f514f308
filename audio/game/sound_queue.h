// The sound system's ring of recently started sounds (rider/sound_command_ring.h holds its
// cells): a caller asks whether a record of its kind is still live before it starts a sound
// and pushes one with the new voice and a deadline after. Once per sound frame the ring
// drops records whose voice ended or whose deadline passed. A record may hold an object
// reference so the object lives while its sound is remembered.
//
// Engine thread only. Codes: 22 missing ring or arguments, 129 a corrupt ring (latched by
// the pass that meets it), 16 an eviction that could not finish (latched until
// sound_queue_finish_pending completes it), else the sound slots' own errors.
#pragma once

#include <stdint.h>

#include "audio/game/rider/sound_command_ring.h"

struct SoundSystem;

enum : int32_t {
  SOUND_RING_KIND_MARKER = 0,  // the session's hold marker; object records are kind 0 too
  SOUND_RING_KIND_LEADER = 1,
  SOUND_RING_KIND_GRUNT = 3,
  SOUND_RING_KIND_STRIKE = 5,
  SOUND_RING_KIND_PHYSICS = 6,
  SOUND_RING_KIND_BUMP = 7,
  SOUND_RING_NO_DEADLINE = -1,
};

// What the completion of a pending eviction reports.
struct SoundQueueCompletion {
  int32_t done;
  int32_t first_error;
  int32_t second_error;
  int32_t spare;
};

// *out 1 while a record of that kind (no object) with that key is live. A voice of 0 is
// live; a voice whose kind 1 slot has gone does not count.
int sound_queue_find(SoundSystem* system, int32_t kind, int32_t key, int32_t* out);
// The same over records whose first cell holds the object (22 for a null object).
int sound_queue_find_object(SoundSystem* system, const void* object, int32_t key, int32_t* out);

// Appends a record; when no whole record fits the oldest is evicted with its voice stopped.
int sound_queue_push(SoundSystem* system, int32_t kind, int32_t voice, int32_t deadline, int32_t stop,
                     int32_t key);
// Appends a kind 0 record holding a reference on the object: through the holder when the
// object has one (16 when its count is 0 or -1), else a world object reference (16 when
// refused). The reference is dropped again on every failing path.
int sound_queue_push_object(SoundSystem* system, void* object, SoundRefHolder* holder, int32_t voice,
                            int32_t deadline, int32_t stop, int32_t key);

// Completes a pending eviction (1 off the owner thread); done at once when none is pending.
int sound_queue_finish_pending(SoundSystem* system, SoundQueueCompletion* out);
// 1 while an eviction waits for its completion.
int sound_queue_pending(const SoundSystem* system);

// The per-frame pass, under the engine lock.
int sound_queue_expire(SoundSystem* system);
// Sets the deadline of every record of that kind (no object) with that key.
int sound_queue_set_deadline(SoundSystem* system, int32_t kind, int32_t deadline, int32_t key);
// Drops at once every record of that kind (no object) with that key: a command whose owner
// no longer wants it remembered.
int sound_queue_cancel(SoundSystem* system, int32_t kind, int32_t key);
// Drops every rider record (grunts, strikes, physics sounds and bumps) and keeps the others
// in order: a course reset forgets what the riders played. A pending eviction is completed
// first (16 until it is); its error, and a corrupt ring's 129, are returned.
int sound_queue_flush_riders(SoundSystem* system);
// Rider records held now (0 for a ring that is not whole).
uint32_t sound_queue_rider_count(const SoundSystem* system);
// Drops every record with its references and frees the cells.
void sound_queue_release(SoundSystem* system);
// Records held now (used cells / 5).
uint32_t sound_queue_count(const SoundSystem* system);
