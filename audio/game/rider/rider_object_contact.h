// What a rider's touch of the world makes heard: the sound of a world object's touched part
// (held back per part for a second through the command ring), the announcer's line when a
// rider crosses a trigger line, and the curve contact query the actor contact code runs
// against an object's curve set. Engine thread only.
#pragma once

#include <stdint.h>

#include "game/rider/contact/curve_search.h"

struct Rider;
struct RiderStepContext;
struct SoundSystem;
struct SoundSystemOwner;
struct WorldObject;
struct CourseSpline;

enum : int32_t {
  OBJECT_CONTACT_GAIN_BUS = 7,
  OBJECT_CONTACT_HOLD_TICKS = 1000,
  TRIGGER_LINE_CUE = 8388,
  TRIGGER_LINE_SPEAKER = 11,
  TRIGGER_LINE_BUS = 3,
  TRIGGER_LINE_FOCUS_NONE = 15,
  CURVE_CONTACT_KIND = 2,
};

// The object's sound for the touched part `index`: nothing for an object without a sound
// description, a rider no listener hears (the game module's sound range) or a part whose
// ring record is still live. The part's key is the index, or 0 for an index at or beyond
// the list's count (entry 0 plays then); an entry id of 0 plays entry 0's id. The sound
// world resolves the id; the rider's request plays it at the object contact curve's volume
// for the rider's speed on bus 7, and the part is held back for 1000 ticks.
// 22 null rider, object or step context (or system); 120 no game module, a description
// without its list, no sound world, voice reference or request; 129 a negative index, an
// empty list or no id array; else the listener's, ring's, world's or request's error.
int rider_object_contact_sound(SoundSystem* system, Rider* rider, WorldObject* object, int32_t index,
                               const RiderStepContext* context);

// The announcer's line for a rider crossing a trigger line, resumable: *done 1 tells the
// caller to stop polling. Done at once with bus 3 silent, a named focus, a closing phase
// (6..11) or an event whose mode says nothing; without done while voice 0 is not ready.
// The line is cue 8388 by speaker 11, requested as 0x10020C4 with the language, subject and
// place masks. 22 null arguments or no SoundEngine; 1 off the owner thread; 16 not usable;
// 120 no game module, session, player records, rider or options; 34 an event index above
// 22; else the readiness, options, admission or request error (5 for a read without one).
int trigger_rider_line(SoundSystem* system, const RiderStepContext* context, int32_t player, int32_t* done);
// The same for player 1, its done flag dropped (the sound world's trigger 77).
int trigger_rider_line_first(SoundSystem* system, const RiderStepContext* context);

// The language mask of the options' first flag word (bits 22..24: 1, 2, 3 give 2, 4, 8; any
// other value 1) and the place mask of a place (0..5: 1, 2, 4, 8, 16, 512; else 0).
uint32_t trigger_language_mask(uint32_t flags);
uint32_t trigger_place_mask(int32_t place);

// The sound world's rider hooks over trigger_rider_line, for the services' world owner.
struct SoundOwnerHooks;
const SoundOwnerHooks* rider_sound_owner_hooks(void);

// A curve set as the actor contact code hands it over: segments, each a cubic's coefficient
// rows (t^3, t^2, t, 1) in the set's space, chained by their links.
struct CurveContactSegment {
  alignas(16) float transform[16];
  const CurveContactSegment* next;
};
struct CurveContactSet {
  uint32_t contact_mask;
  int32_t id;
  uint32_t segment_count;
  const CurveContactSegment* first;
};
// The physics context's vectors the query reads: the reference vector the record copies,
// and the two constant vectors of the closest-point search.
struct CurvePhysicsContext {
  alignas(16) float reference[4];
  alignas(16) float three[4];
  alignas(16) float half[4];
};
struct CurveContactRecord {
  alignas(16) float reference[4];
  alignas(16) float reference_copy[4];
  int32_t kind;  // 2
  int32_t set_id;
  const WorldObject* object;
  const void* set;
  int32_t value;
  int32_t end;    // -1
  RailContact point;  // the closest point's place, tangent and parameter
};
// What the carried splines' contact test takes as its query: the physics context, the
// position and the running closest parameter and side of the search.
struct CurveContactQuery {
  const CurvePhysicsContext* physics;
  const float* position;
  float* closest_parameter;
  int32_t* closest_side;
};

// Every segment of the set (up to its count) placed by the transform, against the
// position: a hit fills the record (a later hit overwrites it). Nothing for a mask without a
// bit of the set's or a set without segments. 22 null arguments; 120 a missing or short
// segment list; else the closest-point search's error.
int curve_set_contact_query(const CurveContactSet* set, const WorldObject* object, int32_t value,
                            const float transform[16], const CurvePhysicsContext* physics, const float position[4],
                            uint32_t mask, float* closest_parameter, int32_t* closest_side,
                            CurveContactRecord* record);
// The same over a course spline's nodes (their coefficient rows g, h, i, j), with the
// spline's flags word as set id and the carrier's part as value; the caller tested the mask.
int course_spline_contact_query(const CourseSpline* spline, const WorldObject* carrier, int32_t part,
                                const float transform[16], const CurveContactQuery* query,
                                CurveContactRecord* record);
