// The course splines a script switched off: each hidden spline has every node taken out
// of the octree, so rail searches and spline contacts no longer find it, until it is
// shown again. The one set of a course is an actor of kind 10 in bucket 1 with no world
// object, so replays save and restore it with the other actors. Hiding and showing may
// stop part-way (a failed octree call) and continue on the next call. Engine thread only.
#pragma once

#include <stdint.h>

#include "game/actors/actor.h"
#include "game/actors/class_records.h"

struct ActorSpawnContext;
struct CourseSpline;
struct WorldOctreeRecord;

enum : uint32_t {
  HIDDEN_SPLINE_KIND = 10,
  HIDDEN_SPLINE_CLASS = 18,
  HIDDEN_SPLINE_BUCKET = 1,
  HIDDEN_SPLINE_ENTRIES = 128,
  HIDDEN_SPLINE_NODE_KIND = 2,  // the octree slot kind of spline nodes
};

enum : int32_t {
  HIDDEN_SPLINE_IDLE = 0,     // hidden, nothing running
  HIDDEN_SPLINE_HIDING = 1,   // nodes being taken out
  HIDDEN_SPLINE_SHOWING = 2,  // nodes being put back; the entry is released when done
};

enum : uint32_t {
  HIDDEN_SPLINE_HIDE = 0,
  HIDDEN_SPLINE_SHOW = 1,
};

// An entry is in use while spline is set; it holds one reference of the spline.
struct HiddenSplineEntry {
  uint32_t handle;
  CourseSpline* spline;
  WorldOctreeRecord* octree;
  uint64_t cursor;  // nodes already done
  int32_t state;
  int32_t removing;  // set while one node's removal is under way
};

struct HiddenSplineSet {
  HiddenSplineEntry entries[HIDDEN_SPLINE_ENTRIES];
  Actor actor;  // kind 10, its kind object the set, bound with no world object
  ActorLifetime lifetime;  // the last release frees the set
  HiddenSplineSet** holder;
  uint32_t saved[HIDDEN_SPLINE_ENTRIES];  // a replay restore's handles, -1 for none
  uint64_t restore_cursor;
  int32_t restoring;
  const ActorSpawnContext* restore_tables;  // where the restore resolves its handles
};

// Does nothing (0) when *holder is set; otherwise registers a new set in bucket 1 as
// class 18 and stores it in *holder.
int hidden_spline_set_create(HiddenSplineSet** holder, ActorRegistry* registry);

// mode 0 hides, 1 shows. A repeated hide and a show of a spline that is not hidden do
// nothing (0); a hide with all 128 entries taken answers 28 and changes nothing. 16 while
// a restore or the opposite switch of the same spline runs.
int hidden_spline_switch(HiddenSplineSet* set, uint32_t handle, CourseSpline* spline, WorldOctreeRecord* octree,
                         uint32_t mode);

// What the script's switch asks: key 0 the spline handle (-1 does nothing), key 1 the
// mode (above 1 does nothing). Creates the set on first use; the handle resolves in the
// spawn context's tables (tag 255 the global one) and an unknown one gives a null spline.
int hidden_spline_native(HiddenSplineSet** holder, ActorRegistry* registry, const ActorSpawnContext* tables,
                         uint32_t handle, uint32_t mode);

// Shows every hidden spline whose handle's low byte is the tag (a running hide is finished
// first). 16 during a restore. Stops at the first error; entries already shown stay shown.
int hidden_splines_show_tag(HiddenSplineSet* set, uint32_t tag);

// Shows every spline, unlinks the actor, clears the holder and drops the set's lifetime
// count. 22 unless the set is still its holder's.
int hidden_spline_set_retire(HiddenSplineSet* set);

// The 520-byte record: class, flags, id, then each entry's handle in slot order (-1 empty).
int hidden_spline_set_replay_write(const HiddenSplineSet* set, uint8_t* out, uint64_t room, uint64_t* out_size);
// Checks every handle before creating anything, registers a new set with the recorded id
// in the bucket, and hides each spline into the entry it was written from. A failure of
// the hiding leaves the set registered and in *holder, its first error latched, to be
// continued by hidden_spline_set_restore_continue or retired. *consumed is 520 on success.
int hidden_spline_set_replay_read(HiddenSplineSet** holder, ActorRegistry* registry, const ActorSpawnContext* tables,
                                  uint32_t bucket, const uint8_t* record, uint64_t size, uint64_t* consumed);
// Continues a restore from its cursor; 0 once every recorded spline is hidden again.
int hidden_spline_set_restore_continue(HiddenSplineSet* set);

// The class table's fixed-record entry: the set of the context's module, which the
// reader fills (*slot its actor, also when a registered restore failed).
int hidden_splines_record_write(Actor* actor, uint8_t* buffer, uint32_t size, uint32_t* out);
int hidden_splines_record_read(Actor** slot, const ActorScriptContext* context, uint32_t bucket,
                               const uint8_t* record, uint32_t size, uint32_t* consumed);

HiddenSplineSet* hidden_spline_set_of(const Actor* actor);
// The table of kind 10 (install with actor_kind_ops_install).
const ActorKindOps* hidden_spline_kind_ops(void);
