// Sound requests: how rider code starts one bank instrument that follows a rider (board,
// impact, grunt, trick, encounter, world-object and animation-event sounds). A start is one
// call: push a parameter frame and fill it for a positional voice, start the instrument
// silently, hand the voice to a sound slot that brings it up to its volume and owns it from
// then on, pop the frame. On success the record is zero again; a failed start keeps what it
// took (the rider reference, the frame, the instances, the count of requests in flight) and
// refuses every later start with its error until sound_request_finish has given it back.
//
// Both operations may be called from any thread: off the engine thread they are posted to
// it through the renderer's owner link and waited for. The record and the services' request
// count change on the engine thread only.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "audio/engine/core/sound_neighbours.h"
#include "audio/engine/voice/sound_play.h"
#include "host/common/results.h"

struct Rider;
struct RiderVoiceRef;
struct SoundSlot;
struct SoundSystem;

struct SoundRequest {
  SoundSystem* owner;
  RiderVoiceRef* rider_ref;  // retained by the start
  SoundSlot* slot;           // null until taken
  int32_t instance;          // the started instrument's handle, -1 before
  int32_t frame_index;       // the depth of the frame the start pushed
  int32_t latched_error;     // the first error of a failed start
  int32_t start_error;       // the same; a start refuses while it is set
  SoundInstanceList instances;
  uint32_t active;  // from the reference taken until the record is cleared
  uint32_t frame_pushed;
  uint32_t instance_started;
  uint32_t finishing;
  StepResult finish_result;  // {done, first error, second error, flag}
};
static_assert(sizeof(SoundRequest) == 112, "the request fills the rider's room for it");

// What a rider hands a start so that it may take its reference while the voice reference
// is closing (animation events and the generic play only).
struct SoundRequestLink {
  uint32_t valid;
  Rider* rider;
  RiderVoiceRef* rider_ref;
};

enum : uint32_t {
  SOUND_REQUEST_TAKE_SLOT = 0x001,   // a slot even when no instance started
  SOUND_REQUEST_RIDER_OWNER = 0x002, // owner kind 1 with the rider, for the teardown's stop
  SOUND_REQUEST_SNAPSHOT = 0x004,    // the rider's position copied once at start
  SOUND_REQUEST_CURVE = 0x008,       // a rider volume curve, chosen by the next two bits:
  SOUND_REQUEST_CURVE_B = 0x010,     //   character_local_hook
  SOUND_REQUEST_CURVE_A = 0x020,     //   character_three_hook (before bit 4); neither: board_base_hook
  SOUND_REQUEST_FIXED_HOOK = 0x040,  // instrument51_hook for instrument 51, else plain_sound_hook
  SOUND_REQUEST_DISTANCE_CURVE = 0x080,  // character_other_hook; bits 6, 3, 7 apply in that order
  SOUND_REQUEST_NO_LISTENER = 0x100,  // the frame keeps listener 0
  SOUND_REQUEST_FLAGS = 0x1FF,
};

enum : int32_t {
  SOUND_REQUEST_HOOK_INSTRUMENT = 51,
  SOUND_REQUEST_EVENT_FIRST = 80,
  SOUND_REQUEST_EVENT_LAST = 82,
  SOUND_REQUEST_EVENT_BUS = 5,
  SOUND_REQUEST_FULL = -1,  // the request count's full mark
};

// What a sound slot that follows a rider counts: while any slot holds it, it holds one
// reference on the rider's voice reference, so that the rider's close waits for the voice.
struct SoundRequestHold {
  SoundAttachmentObject object;  // first: the slot's counted object
  RiderVoiceRef* rider_ref;      // null while free
};

enum : uint32_t { SOUND_REQUEST_HOLDS = 16 };

struct SoundRequestArgs {
  int32_t bank_slot;
  int32_t instrument;
  int32_t volume;
  float* gain;  // required: the value that scales the voice
  const SoundRequestLink* link;
  int32_t positional;
  int32_t side_fixed;
  int32_t side;
  const void* owner_value;  // null: none; else owner kind 2 with this value
  const float* distance;    // null: none; else both distance fields
  uint32_t flags;
};

// 22 null out, rider, request or gain, negative bank slot or instrument, a slot index past
// the table, unknown flag bits, a link record that does not match; the request's start error
// while it is set; 16 active, not the live usable system; 120 no services, owner context,
// rider reference or one naming another rider; 1 off the engine thread without an owner link
// (or the hand-off's error, 5 without one); 19 no current game module; 132 requests full; else the voice
// reference's, the frame's, the instrument's (5 for a code alone) or the slot's error.
// *out_handle is -1 on every failure (and for an instrument that did not start).
int sound_request_start(SoundSystem* system, Rider* rider, RiderVoiceRef* rider_ref, const SoundRequestArgs* args,
                        SoundRequest* request, int32_t* out_handle);

// Resumable: call again until out->done. 16 (or the step's error) while a step waits; done
// returns the second error. 22 for null arguments, or when the count of requests in flight
// is already 0 (the record is kept).
int sound_request_finish(SoundRequest* request, StepResult* out);

// The start forms. The generic form passes the rider's own link record when it has one.
int sound_request_play(SoundSystem* system, Rider* rider, int32_t bank_slot, int32_t instrument, int32_t volume,
                       float* gain, const SoundRequestLink* link, SoundRequest* request, int32_t* out_handle);
int sound_request_play_snapshot(SoundSystem* system, Rider* rider, int32_t bank_slot, int32_t instrument,
                                int32_t volume, float* gain, SoundRequest* request, int32_t* out_handle);
int sound_request_play_positional(SoundSystem* system, Rider* rider, int32_t bank_slot, int32_t instrument,
                                  int32_t volume, float* gain, int32_t side_fixed, int32_t side,
                                  SoundRequest* request, int32_t* out_handle);
int sound_request_play_ranged(SoundSystem* system, Rider* rider, int32_t bank_slot, int32_t instrument,
                              int32_t volume, float* gain, int32_t side_fixed, int32_t side, float distance,
                              SoundRequest* request, int32_t* out_handle);
int sound_request_play_owned(SoundSystem* system, Rider* rider, int32_t bank_slot, int32_t instrument,
                             int32_t volume, float* gain, int32_t side_fixed, int32_t side, const void* owner_value,
                             float distance, SoundRequest* request, int32_t* out_handle);
int sound_request_play_loop(SoundSystem* system, Rider* rider, int32_t instrument, int32_t volume, float* gain,
                            int32_t side_fixed, int32_t side, SoundRequest* request, int32_t* out_handle);
// Events 80, 81, 82 of a local player play instruments 81, 80, 82 at 127 on mix bus 5; other
// events and riders play nothing (0). 22 null rider, 120 null system.
int sound_request_anim_event(SoundSystem* system, Rider* rider, int32_t event, const SoundRequestLink* link,
                             SoundRequest* request, int32_t* out_handle);

// The rider's embedded request (null for no rider).
SoundRequest* rider_sound_request(Rider* rider);

// The fixed per-frame callbacks of flag 0x40 sounds and of the speed loop: nothing to do,
// settled at once. Their addresses are the keys the gameplay sound stop stops slots by.
uint64_t speed_loop_hook(void* system, SoundSlot* slot, float seconds);
uint64_t instrument51_hook(void* system, SoundSlot* slot, float seconds);
uint64_t plain_sound_hook(void* system, SoundSlot* slot, float seconds);
