// The hinge of a hinged prop: an animation time that contacts push, a spring pulls back
// to rest and the limits stop or bounce; its spawn parameters, the retirement failure
// report of prop actors, and the two parts of the hinged prop's replay record. Engine
// thread only.
#pragma once

#include <stdint.h>

#include "game/actors/basic_actor.h"
#include "game/actors/part_curves.h"
#include "game/actors/physics_rate.h"
#include "game/actors/playback.h"

enum : uint32_t {
  HINGE_NONE_BITS = 0x501502F9,  // 1e10: no value
  HINGED_PARAM_COUNT = 10,
  HINGED_RECORD_BASE_SIZE = 26,
  HINGED_RECORD_STATE_SIZE = 69,
  HINGED_CLASS = 4,
  PROP_RETIRE_REPORT_LINES = 16,  // per program run
};

struct PropHinge {
  float value;     // the animation time
  float last;      // value after the last spring step
  float previous;  // value before it
  float copy;
  float impulse;
  float speed;          // the last step's move, limited by max_speed
  float impulse_scale;  // push gain; its sign turns the lever round
  float restitution;    // bounce factor at a limit
  float minimum;
  float maximum;
  float max_speed;  // largest move per world step
  float damping;
  float stiffness;
  float rest;
  float velocity;
  uint32_t rate;  // 0, or the step rate after a pre-step
  uint32_t moved;
  int32_t hold;  // countdown
  int32_t parameter;
  uint8_t valid;
};

// One spring step of length dt; sets *velocity_rate (the actor's) to 0 when given.
int prop_hinge_spring(PropHinge* hinge, float dt, uint32_t* velocity_rate);
// The world step's pre-step at the rate: the speed limit scaled by the rate's per-step
// exponent for this step only, the spring over the step length, then rate and moved set.
int prop_hinge_prestep(PropHinge* hinge, const PhysicsStepRate* rate);
// A contact on a part whose world matrix is part (4 x 4, rows): when |impulse| > 100 the
// torque of the lever (point - part position) about the hinge axis (the part's four rows
// weighted by axis[0..3]) is added to the hinge's impulse. The lever turns round when the
// push gain is negative, and again for a mirrored part.
int prop_hinge_contact(PropHinge* hinge, const float part[16], const float point[3], const float impulse[3],
                       float scale, const float axis[4], bool mirror);

// The spawn parameters as the script native fills them (defaults in the comments).
struct HingedPropParams {
  int32_t object;     // -1
  float push_gain;    // 0.6, stored x 0.000001
  float bounce;       // 0
  float max_speed;    // 60 frames per second
  float stiffness;    // 0.02
  float rest;         // -10 frames
  float damping;      // 0.6
  int32_t parameter;  // 0
  float lower;        // -1: the animation's start
  float upper;        // -1: the model's animation length
};
static_assert(sizeof(HingedPropParams) == 40, "hinged prop parameters");

void hinged_prop_params_default(HingedPropParams* params);
// Sets key 0..9; keys 1..6, 8 and 9 take integers as floats. 22 for another key, or a
// float for key 0 or 7.
int hinged_prop_param_set(HingedPropParams* params, uint32_t key, bool is_int, int32_t ivalue, float fvalue);
// Fills a new hinge from the parameters: start is the animation's first key time, length
// the model's animation length, step_rate the module's steps per second.
int hinged_prop_configure(PropHinge* hinge, const HingedPropParams* params, float start, float length,
                          float step_rate);

// The retirement failure line and, with a controller, one line per controller object,
// printed while the program-wide budget of lines lasts.
struct PropRetireObjectLine {
  const void* object;
  const void* actor;
  uint64_t query, property;
  uint32_t registered;
  uint64_t source_loans, surface, sound, sound_scope;
  int32_t sound_observe;
  uint32_t follow_self;
};
struct PropRetireReport {
  const char* stage;
  int error;
  uint32_t klass, id;
  const void* controller;
  uint64_t objects;
  uint32_t pool_danger;
  const PropRetireObjectLine* lines;  // objects of them, may be null
};
// The lines printed.
uint32_t prop_retire_report(const PropRetireReport* report);
uint32_t prop_retire_report_budget(void);
void prop_retire_report_budget_reset(void);  // tests

// The hinged prop's replay record: part 1, the attachment block when flagged, part 2.
struct HingedPropRecordBase {
  uint16_t flags;
  uint32_t id;
  uint32_t object;
  uint32_t object_flags;
  uint32_t word_a;
  uint32_t word_b;
  uint8_t byte_c;
  uint8_t has_attachments;
};
int hinged_record_base_encode(const HingedPropRecordBase* base, uint8_t out[HINGED_RECORD_BASE_SIZE]);
// 22 for another class than 4 or a flag byte other than 0 or 1.
int hinged_record_base_decode(const uint8_t in[HINGED_RECORD_BASE_SIZE], HingedPropRecordBase* out);
// The same layout for a class in [first_class, last_class].
int prop_record_base_decode(const uint8_t in[HINGED_RECORD_BASE_SIZE], uint32_t first_class, uint32_t last_class,
                            HingedPropRecordBase* out);
// The four values, the valid flag, the integer parameter and the hold countdown (16 bits
// each), then the twelve 32-bit fields from impulse to rate in record order.
int hinged_record_state_encode(const PropHinge* hinge, uint8_t out[HINGED_RECORD_STATE_SIZE]);
void hinged_record_state_decode(const uint8_t in[HINGED_RECORD_STATE_SIZE], PropHinge* out);

// The reader's progress: 1 busy, 2 base read, 3 state being read, 4 done; the first
// error is kept and answered by every later call.
struct HingedRestoreProgress {
  uint32_t stage;
  int32_t error;
};
int hinged_restore_base(HingedRestoreProgress* progress, const uint8_t in[HINGED_RECORD_BASE_SIZE],
                        HingedPropRecordBase* out);
// The state part: 22 unless the base was read; sets the valid flag and moved.
int hinged_restore_state(HingedRestoreProgress* progress, const uint8_t in[HINGED_RECORD_STATE_SIZE],
                         PropHinge* out);

struct PropModel;
struct PartCurveSet;

// The posed parts of a prop: a curve set and a world matrix per model part, posed from
// the hinge's value when it moved.
struct PropPose {
  const PropModel* model;
  PartCurveSet* sets;
  float* matrices;  // 16 per part
  int32_t count;
  float scale;  // the object's part scale
};

// Binds a set to every animated part and poses the parts at the start time (the first
// key time of the first animated part's first channel, else 0) about base; *start gets
// it. A failure frees what it made.
int prop_pose_init(PropPose* pose, const PropModel* model, float scale, const float base[16], float* start);
void prop_pose_free(PropPose* pose);
// Part -1 answers base. Other parts must be below the count (34); after a move all parts
// are posed again from the hinge's last value and moved is cleared.
int prop_pose_part(PropPose* pose, PropHinge* hinge, const float base[16], int32_t part, float out[16]);
// The same at a given time, posing again when *moved (then cleared).
int prop_pose_part_at(PropPose* pose, float time, uint32_t* moved, const float base[16], int32_t part,
                      float out[16]);
// The hinge's speed per second for a contact: the pre-step's rate, else the module's,
// times the last move; 0 at a limit while moving outward.
float prop_hinge_motion_speed(const PropHinge* hinge, uint32_t module_rate);
// The kind-2 live step: 16 unless the actor's velocity rate is 0 or 60; lowers a positive
// hold countdown, runs the spring over step_seconds and clears the hinge's rate.
int prop_hinge_live_step(PropHinge* hinge, uint32_t* velocity_rate, float step_seconds);

// ---- The prop actor record (kinds 2 and 3) ----


// How contacts turn a part: its hinge axis as weights of the part matrix's four rows,
// and whether the part is mirrored (the lever turns round).
struct PropPartHinge {
  float axis[4];
  uint32_t mirror;
  uint32_t present;  // 0: the part has no hinge and contacts leave it alone
};

enum : uint32_t {
  PROP_KIND_HINGED = 2,
  PROP_KIND_PLAYBACK = 3,
  PROP_ACTOR_BUCKET = 1,
};

struct PropActor {
  Actor actor;
  ControllerOwner owner;  // the kind object
  ActorLifetime lifetime;
  WorldObject* object;  // borrowed while object_held
  uint32_t object_held;
  uint32_t script_held;
  GameModule* module;
  void* script_instance;  // borrowed while script_held
  WorldOctreeRecord* octree;
  const WorldConstants* draw_record;
  const ActorScriptContext* context;
  // A controller being replaced, and the controller the object was last restored for.
  ActorController* pending;
  const ActorController* restore_target;
  int32_t update_error;  // sticky
  int32_t pose_error;
  PropPose pose;
  PropHinge hinge;
  float start;  // the first key time
  const PropPartHinge* part_hinges;  // one per part, borrowed; null: no part swings
  // Words a replay record carries through unchanged (b starts at 1).
  uint32_t word_a;
  float word_b;
  uint8_t byte_c;
  const PropModel* model;  // borrowed; the pose binds to it (later for a replay's restore)
  HingedRestoreProgress restore;  // a replay's hinged restore between its two parts
  // Kind 3: the playback of classes 1 to 3 (the class is the subtype), and for class 3
  // the part matrices command 130 took (16 floats per part).
  AnimatedPlayback playback;
  float* captured;
};

// What a prop's script step reaches of the script host: the object's handler 5. Until
// it is installed the handler answers 129.
struct PropScriptOps {
  void* context;
  int (*handler5)(void* context, void* instance, WorldObject* object);
};
const PropScriptOps* prop_script_ops_install(const PropScriptOps* ops);

// Creates a kind-2 or kind-3 prop over the object in bucket 1 with the class: borrows
// the script instance and the object, registers, binds, poses the model's parts at the
// first key time. force (or bit 0 of the object's state) sets the state's bits 1..2 to 4.
// 22 for a full slot, a missing context link, an object that has an actor or a bad model.
int prop_actor_create(Actor** slot, const ActorScriptContext* context, WorldObject* object, const PropModel* model,
                      uint32_t kind, uint32_t klass, int force);
// Resumable: 0 with *slot cleared when done. A failed stage prints the retirement report.
int prop_actor_retire(Actor** slot);
// One frame: stepping 1 inside a rate-90 stepping period.
int prop_actor_update(Actor* actor, int stepping);
int prop_actor_prestep(Actor* actor, const PhysicsStepRate* rate);
// The controller's motion, then for a part of a moved hinge the hinge's speed.
int prop_actor_motion_get(Actor* actor, ControllerContact* contact);
PropActor* prop_actor_of(const Actor* actor);
// Part -1 the base (the controller's transform, else the object's); parts below the
// count (34) are posed again from the hinge after the actor stepped.
int prop_actor_part_transform(Actor* actor, int32_t part, float out[16]);
// The model's hinge data, one entry per part (null clears it); borrowed for the actor's life.
int prop_actor_part_hinges_set(Actor* actor, const PropPartHinge* hinges);
// A contact's push on its part's hinge: 22 without object, model, contact or impulse; a
// negative part, or a part without hinge data, takes nothing (0); a part not below the
// count is 34. prop_actor_contact is the same at scale 1.
int prop_actor_hinge_impulse(Actor* actor, const ControllerContact* contact, const float impulse[3], float scale);
int prop_actor_contact(Actor* actor, const ControllerContact* contact, const float impulse[3]);
// A replay's kind-3 prop (classes 1 to 3) from its base record: 16 while the registry
// runs a stepping period, 120 for an unresolved object or a missing model, 16 for an
// object that already has an actor, 22 for a bad record; registered under the recorded
// id in the bucket, with the recorded flag word, words and the object's state except
// bits 8 and 9. The state restore follows separately.
int animated_prop_restore_create(Actor** slot, const ActorScriptContext* context, uint32_t bucket,
                                 const uint8_t record[HINGED_RECORD_BASE_SIZE], const PropModel* model);
// The replay's kind-3 state: 16 while the prop is busy, the registry runs a stepping
// period or the curve sets are already bound; 22 for more intervals than the previous
// step's list holds (nothing changed). Binds the curve sets and poses the parts at the
// restored previous value.
int animated_prop_restore_state(Actor* actor, const PlaybackStateRecord* record);
// A script command: kind 3 takes the playback commands (130 on class 3 takes the part
// matrices first), and what the playback does not take goes on to the attachments.
int prop_actor_command(Actor* actor, uint32_t command, float value);

// The hinged prop's replay record: part 1, the attachment block when the prop has
// attachments, part 2. 22 for a prop that is not bound, hinged and of class 4; 16 while
// the prop is busy, or while the registry runs fixed steps and the replay grid does not
// take the stream. course goes to the attachment block's writer.
int hinged_prop_replay_write(Actor* actor, const ActorSpawnContext* course, void* stream);
// Part 1 and the attachment block: a hinged prop under the recorded id in the bucket with
// the recorded words and the object's state except bits 8 and 9, its curve sets left for
// part 2. 120 for an object the record's handle does not name, 16 for a bound one.
int hinged_prop_replay_read_base(Actor** slot, const ActorScriptContext* context, uint32_t bucket,
                                 const PropModel* model, void* stream);
// Part 2: 22 unless part 1 was read; binds the curve sets and poses the parts at the
// restored value. The first error is kept and answered again.
int hinged_prop_replay_read_state(Actor* actor, void* stream);
// Both parts; a failure retires what part 1 made.
int hinged_prop_replay_read(Actor** slot, const ActorScriptContext* context, uint32_t bucket, const PropModel* model,
                            void* stream);
// The table of kinds 2 and 3 (install with actor_kind_ops_install).
const ActorKindOps* prop_actor_kind_ops(void);
// The end of the model's animation: the latest segment end of its channels.
float prop_model_length(const PropModel* model);
// A kind-2 class-4 prop configured from the spawn parameters at the module's step rate.
int hinged_prop_create(Actor** slot, const ActorScriptContext* context, WorldObject* object, const PropModel* model,
                       const HingedPropParams* params);
// The script's spawn: an unresolved handle, or an object whose actor is of class 6, 9 or
// 22 or already hinged, is left alone (0); another actor is retired first.
int hinged_prop_spawn(const ActorScriptContext* context, WorldObject* self, const PropModel* model,
                      const HingedPropParams* params);

// ---- Animated props (kind 3, classes 1 to 3 by subtype) ----

// The world step's advance of the playback: at rate 90 only while the prop's step record
// is open at 90; the parts pose again after a move. 11 (nothing changed) for a full
// interval list without a pair to merge.
int animated_prop_step_advance(Actor* actor, const PhysicsStepRate* rate);
// Whether the playback passed time x in the last step, both ends included.
bool animated_prop_frame_passed(const Actor* actor, float x);

// What the script natives fill (frames at 30 per second; a negative start or end frame
// keeps the first key time or the animation's end).
struct AnimatedPropSpec {
  uint32_t object;
  int16_t loop_mode;
  uint32_t reverse;  // 1 plays backwards
  float start, end;
  float rate;    // frames per second
  float jitter;  // frames per second, times a random value in [-1, 1)
  float value;   // clamped to [start, end]
  uint32_t random_start;  // the value a random one in [start, end) instead
  uint32_t force;         // the state's bits 1..2 set to 4, as at any prop's creation
};
void animated_prop_spec_default(AnimatedPropSpec* spec);
// A kind-3 prop of class subtype (1 to 3) playing as its spawn parameters say at the
// module's step rate, drawn from the module's generator where they ask for chance.
int animated_prop_create(Actor** slot, const ActorScriptContext* context, WorldObject* object, const PropModel* model,
                         uint32_t subtype, const AnimatedPropSpec* spec);
// The script's spawn: an unresolved handle, or an object whose actor is of class 6, 9, 22
// or already of this subtype's class, is left alone (0); another actor is retired first.
int animated_prop_spawn(const ActorScriptContext* context, WorldObject* self, const PropModel* model,
                        uint32_t subtype, const AnimatedPropSpec* spec);
