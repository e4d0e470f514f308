// Which rider a sound is about, which of the two split-screen listeners hears it, and how
// loud and how high it sounds from there: the rider's voice reference (a counted handle a
// voice holds while it follows the rider's position), the sound rider pick, the listener
// choice, and the positional formulas the sound slots and the speech launch run every frame.
//
// Engine thread, except the reference count, which a voice may drop from wherever its sound
// slot is stopped. Every float operation goes through host/float, so each build gives the
// same pan, pitch and volume.
#pragma once

#include <stdint.h>

struct CameraView;
struct CameraViewSet;
struct GameplayContext;
struct RaceSession;
struct Rider;
struct SoundFocus;
struct SoundParams;

struct RiderVoiceRef;
typedef void (*RiderVoiceRelease)(void* argument, RiderVoiceRef* handle);

// Kept in the rider's embedded voice reference bytes. The source block (position copy,
// counter link, position link) is what a voice keeps as its source: the position is read
// through the position link, the reference given back through the counter link.
struct RiderVoiceRef {
  Rider* rider;            // null once closed
  int64_t count;           // atomic only; 1 after open (the rider's own), 0 dead, -1 full
  RiderVoiceRelease release;  // run by whoever drops the count to 0
  void* argument;          // the handle itself
  float position_copy[4];  // zero here; other voice sources copy a position into it
  int64_t* counter_link;   // &count
  const float* position_link;  // the rider's world position (x, y, z, w)
  int32_t closing;         // set while the rider leaves: checked retains are refused
};

// The rider's handle, null for no rider.
RiderVoiceRef* rider_voice_ref(Rider* rider);
// 22 for a null argument or a handle that already names a rider.
int rider_voice_ref_open(RiderVoiceRef* handle, Rider* rider);
// The release routine's work: clears the rider, counter and position links.
void rider_voice_ref_reset(RiderVoiceRef* handle);
// 16 for null or closing (also when closing came between the increment and its check: the
// reference is given back), 22 without a release routine or on a dead count, 132 full.
int rider_voice_ref_retain(RiderVoiceRef* handle);
// The same without the closing checks; 22 for null.
int rider_voice_ref_retain_any(RiderVoiceRef* handle);
// Drops one reference (null: nothing); the last one runs the release routine.
void rider_voice_ref_release(RiderVoiceRef* handle);
// 22 for null; with references left sets closing (0); with none 0 when the rider link is
// already clear, else 22.
int rider_voice_ref_mark_closing(RiderVoiceRef* handle);
// Takes the rider's own reference back (1 to 0, by compare-and-swap only). 0 when closed or
// already closed, 16 while other holders remain (closing is then set), 22 for null or a dead
// count that still names a rider.
int rider_voice_ref_close(RiderVoiceRef* handle);

// ---- the rider a sound refers to ------------------------------------------------------------

// A focus value a of 1..9 (or any negative one) answers the session's focus rider; else
// b = -1 the leading local player (ties to slot 0), b = -2 the first local player, b >= 0
// the first rider with that player index; slot 0 when nothing matches. *out (possibly
// null) is written only on success. 22 null or not ready, 34 more than 6 riders or 2
// humans (or fewer than none), 120 an empty slot the walk reaches.
int race_session_pick_sound_rider(const RaceSession* session, int32_t a, int32_t b, Rider** out);

// A rider both human-controlled and active.
int rider_is_local_player(const Rider* rider);

// ---- listeners ------------------------------------------------------------------------------

// The listener that hears a rider: 0 without a context, a local player's own index, 0 with
// at most one active view, else 0 only when view 0 is strictly nearer (ties and unordered
// give 1). *out is 0 first. 22 null out or (with a context) null rider; 120 no view set,
// fewer than two views or an empty view.
int sound_listener_for_rider(const GameplayContext* context, const CameraViewSet* views, const Rider* rider,
                             int32_t* out);
// The same for a plain position (120 also for a null position).
int sound_listener_for_position(const GameplayContext* context, const CameraViewSet* views, const float position[4],
                                int32_t* out);

// Output modes of the sound system: 0 gives no direction (azimuth and elevation 0).
// The position in the view's space, offset and scaled to sound units: the azimuth in
// 1/65536 of a turn (side-fixed voices: 0x4000 for a non-zero side, 0xC000 for side 0),
// the elevation, and the distance, always computed. 22 for any null argument.
int sound_position_relative(const CameraView* view, const float position[4], int32_t output_mode, uint8_t side_fixed,
                            int32_t side, uint16_t* azimuth, int16_t* elevation, float* distance);

// The distance from the voice source of a parameter frame (its position link's position)
// to the frame's listener. 22 for bad arguments or missing frame arrays; 120 for a missing
// source or position, or a listener index that names no view.
int sound_params_voice_distance(const CameraViewSet* views, const SoundParams* params, int32_t frame,
                                int32_t output_mode, float* out);
// The same over the listeners of a sound focus record.
int sound_focus_voice_distance(const SoundFocus* focus, const SoundParams* params, int32_t frame, int32_t output_mode,
                               float* out);

// Volume V at distance D with range R: trunc(V x ((R - d) / R)^2) with d = max(D - 0.5, 0);
// 0 at or beyond the range, for an unordered d or a range at or below 0.
int32_t sound_distance_volume(int32_t volume, float distance, float range);
// The pitch factor (c + 8000) / 8000 of c = change / divisor clamped to +-894.07996. An
// unordered c (a step of 0 over no change, while a pause holds the slots) gives 1.0.
float sound_doppler_factor(float change, float divisor);
