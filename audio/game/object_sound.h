// Object sound events: sounds that course scripts, actors and riders hang on world objects
// (a door's creak, a machine's hum). Each of the 30 slots holds a counted record that keeps
// its object alive while the sound plays; the gameplay sound update moves the record's
// position with the object, or one bone of it, every frame.
//
// Engine thread only; the slot scans that can meet the mix thread run under the SoundEngine
// lock.
#pragma once

#include <stdint.h>

#include "audio/engine/voice/sound_play.h"
#include "host/common/results.h"

struct ScriptInstance;
struct SoundSlot;
struct SoundSystem;
struct WorldObject;

enum : uint32_t {
  OBJECT_SOUND_EVENTS = 30,
  OBJECT_SOUND_BUS = 5,
};

struct ObjectSoundEvent;
typedef void (*ObjectSoundEventRelease)(ObjectSoundEvent* record);

// One heap record, zero-filled; the last reference runs its release, which gives back the
// borrowed other object, releases the object and frees the record.
struct ObjectSoundEvent {
  int64_t refs;  // atomic; 1 at creation
  ObjectSoundEventRelease release;
  void* release_data;  // the record itself
  float position[4];
  ObjectSoundEvent* self;
  const float* position_link;  // what the sound's parameter frame reads the position through
  WorldObject* object;         // one reference
  ScriptInstance* script;      // the caller, until the trigger completes
  WorldObject* other;          // borrowed during the trigger, or null
  SoundInstanceList instances;
  SoundSlot* slot;
  int32_t handle;  // -1 none
  int32_t params_depth;
  uint32_t params_pushed;
  uint32_t play_issued;
  uint32_t slots_stopped;
  int32_t trigger_error;  // non-zero: the trigger did not complete
  int32_t stop_second_error;
  int32_t stop_error;
  uint32_t stopping;
  uint32_t forced;
  uint32_t waiting[2];
  const void* stopping_owner;  // the sound system or its event hold
};

struct ObjectSoundSlot {
  uint8_t live;
  int32_t handle;  // -1 none
  int32_t id;
  int32_t bone;  // -1 the object itself
  ObjectSoundEvent* record;
};

// A script's stop of one object's events of one id, which keeps the script instance and
// the object until it is finished or released.
struct ObjectSoundHold {
  WorldObject* object;     // one reference
  ScriptInstance* script;  // one borrow, its hold counter raised by one
  uint64_t call[2];        // the instance's call identity: outer call number and its owner
  int32_t id;
  uint32_t cursor;
  int32_t error;
  uint32_t finishing;
  StepResult result;
  ObjectSoundEvent* current;  // the record being stopped for the hold
};

// The force stop of the events whose trigger failed for one {script, other} pair.
struct ObjectSoundFailedStop {
  ScriptInstance* script;
  WorldObject* other;
  uint32_t cursor;
  uint32_t busy;
  StepResult result;
};

struct ObjectSoundEvents {
  ObjectSoundSlot slots[OBJECT_SOUND_EVENTS];
  ObjectSoundHold hold;
  ObjectSoundFailedStop failed;
  // The failed-trigger records dropped past their caps, reported when the gameplay sound stops.
  uint64_t position_lines_dropped;
  uint64_t play_lines_dropped;
};

// The bank slot and instrument an event id plays: 34 for a negative id.
int object_sound_event_instrument(int32_t id, int32_t* bank_slot, int32_t* instrument);

// The event's position from its object and bone (x, y, z, w): 120 without an actor (or its
// object), 129 for a bone on an actor kind above 10.
int object_sound_event_position(const WorldObject* object, int32_t bone, float out[4]);

// 0 also when nothing plays (id 0, a muted course entry, the menu music's handle in use, an
// object without actor, every slot live); 16 busy, 19 no game module, 34 bad id or bank
// slot, 132 a refused reference or borrow, else the failing step's code.
int object_sound_event_trigger(SoundSystem* system, WorldObject* object, uint32_t id, int32_t bone,
                               ScriptInstance* script, WorldObject* other);

// Resumable stop of slot 0..29 by owner (the system or its event hold): 0 when done (*out
// done), 16 or the code while not.
int object_sound_event_stop(SoundSystem* system, uint32_t slot, const void* owner, int forced, StepResult* out);
int object_sound_event_stop_forced(SoundSystem* system, uint32_t slot, StepResult* out);
// *done the stop's done flag; the stop's error when it is done with one.
int object_sound_event_stop_soft(SoundSystem* system, uint32_t slot, int32_t* done);

// Every event of the object (as object or other object); *waiting set while it waits
// without errors.
int object_sound_events_stop_for(SoundSystem* system, const WorldObject* object, const void* requester,
                                 int32_t* waiting, StepResult* out);
int object_sound_events_stop_failed(SoundSystem* system, ScriptInstance* script, WorldObject* other,
                                    StepResult* out);

// A script's stop of the object's events of one id; *done once every such event ended.
int object_sound_event_hold(SoundSystem* system, ScriptInstance* script, WorldObject* object, int32_t id,
                            int32_t* done);
int object_sound_event_hold_release(SoundSystem* system, StepResult* out);
// Only for the call that took the hold; done at once otherwise.
int object_sound_event_hold_release_for(SoundSystem* system, uint64_t call, const void* call_owner, StepResult* out);

// Live events whose object is it, and whose other object is it; under the SoundEngine lock.
int object_sound_event_count(SoundSystem* system, const WorldObject* object, uint64_t* as_object,
                             uint64_t* as_other);

// Each frame: every live event follows its object; an event whose object lost its actor is
// stopped. A failed trigger's event is left for its failed stop.
int object_sound_event_positions_update(SoundSystem* system);

// The two records' dropped-line counts, printed once and cleared (the gameplay sound stop).
void object_sound_event_lines_report(SoundSystem* system);
