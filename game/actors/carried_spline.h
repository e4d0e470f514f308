// Course splines carried by an actor: a rail that moves with its carrier's object or one
// part of it. While carried, the spline's own segments leave the octree and one entry over
// the carrier's box stands in for them; contact queries are placed by the part's motion
// since the attachment. Engine thread only.
#pragma once

#include <stdint.h>

#include "game/actors/controller.h"

enum : uint32_t {
  CARRIED_SPLINE_NODE_KIND = 2,
  CARRIED_SPLINE_RECORD_SIZE = 52,
};

struct CarriedSpline {
  void* octree_link[2];  // the world octree's, as for every entry of its lists
  uint32_t node_kind;
  uint32_t spline_handle;
  void* reference_block;  // its own count below
  uint64_t refs;
  void (*release)(CarriedSpline* node);
  CarriedSpline* self;
  float box[8];
  WorldOctreeRecord* octree;
  WorldObject* object;  // borrowed
  Actor* actor;         // its lifetime counted
  void* payload;
  CourseSpline* spline;  // both counters held
  int32_t part;
  float bind[16];  // the part's transform at the attachment, inverted
  uint64_t taken;
  uint64_t put_back;
  uint32_t registered;
  uint32_t closing;
  int32_t error;  // latched; for a failed creation its result
  CarriedSpline* next;
};

struct SplineAttachArgs {
  uint32_t object;  // -1: the calling actor's object
  uint32_t spline;  // -1: nothing
  int32_t part;     // -1: the object itself
};

int spline_attach_command(ActorSpawnContext* context, WorldObject* self, const SplineAttachArgs* args);
// *slot receives the node once its links are taken, also when a later step failed.
int spline_carry_create(CarriedSpline** slot, WorldOctreeRecord* octree, WorldObject* object, CourseSpline* spline,
                        int32_t part, const float box[8], const float saved_box[8]);
// Resumable: 0 with *slot cleared when done.
int spline_carry_release(CarriedSpline** slot);
// Releases a list linked through next, resumable the same way: 0 with *head cleared when done.
int spline_carry_release_all(CarriedSpline** head);
int spline_carry_move(CarriedSpline* node, const float box[8]);
int spline_carry_query(CarriedSpline* node, const void* query, uint32_t mask, void* contact);
int spline_carry_save(const CarriedSpline* node, const ActorSpawnContext* context, void* stream);
int spline_carry_restore(CarriedSpline** slot, ActorSpawnContext* context, Actor* actor, void* stream);
