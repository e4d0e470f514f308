// What the avalanche reaches of the subsystems above it: the effects' trail emitters, the
// gameplay context's world borrow and race counters, the course's render settings, the
// sound system's avalanche borrow and the rumble's sound services. Until those exist the
// table comes from avalanche_neighbours_unbuilt(), whose entries answer 129 (null for the
// lookups); the tests install doubles. Engine thread only.
#pragma once

#include <stdint.h>

#include "game/world/types/avalanche_types.h"

struct AvalancheNeighbourOps {
  void* context;
  // Trail emitters: created at the system's init and released at its shutdown; reset to
  // an origin (a refusal answers non-zero); set up from a member's particle parameters with
  // time scale 2.0 (129 when refused); one trail point with the emitter's alpha set first.
  int (*trail_create)(void* context, void** out);
  int (*emitter_release)(void* context, void* emitter);
  int (*emitter_reset)(void* context, void* emitter, const float origin[4]);
  int (*emitter_setup)(void* context, void* emitter, const AvalancheMember* member, const AvalancheRenderView* view);
  int (*trail_emit)(void* context, void* emitter, float alpha, const float position[4], const float colour[4],
                    const float origin[4], float step);
  // The gameplay context's race counters (null without an open context with a set-up
  // race session), and the links a run needs: 120 unless the context, render settings,
  // sound system and its rumble record belong together; *view the settings' values.
  AvalancheRaceCounters* (*race_counters)(void* context, void* gameplay);
  int (*run_links)(void* context, void* gameplay, void* settings, void* sound, AvalancheRumble* rumble,
                   const AvalancheRenderView** view);
  int (*world_borrow)(void* context, void* gameplay);
  int (*world_return)(void* context, void* gameplay);
  int (*sound_borrow)(void* context, void* sound);
  int (*sound_return)(void* context, void* sound);
  // The retire of an object's attached actor through its checked form (*done, the
  // actor's two errors and its flag word); *done 1 at once without an actor.
  int (*object_actor_retire)(void* context, WorldObject* object, int* done, uint32_t errors[2], uint32_t* flag);
  // The rumble's sound services. The rider the rumble is heard by: with pick 1 the sound
  // system's rider pick (its session index into *rider_index), with pick 0 the rider at
  // *rider_index; its position and the render settings' particle origin. 1 (not an error)
  // when pick 0 finds the index past the session's riders. The looping rumble sound played
  // with its parameter frame (volume, distances 100.0 and -1.0, the update callback) and
  // instrument mode 2; its slot's volume; its stop (by id with fade 2.0, then the
  // rumble's own slots): *done 0 while it runs.
  int (*rumble_rider)(void* context, AvalancheRumble* rumble, int pick, float position[4], float origin[4]);
  int (*rumble_play)(void* context, AvalancheRumble* rumble, int32_t volume, int32_t* sound_id);
  int (*rumble_volume_set)(void* context, void* slot, int32_t volume);
  int (*rumble_stop)(void* context, AvalancheRumble* rumble, int32_t sound_id, int* done);
  // The sound system's side of a rumble call. For an acquire (acquire 1): 22 without its
  // engine record, host context or render settings link, 1 off the host context's owner
  // thread, 16 when the engine record names another sound system or is closing or the
  // sound system is retiring. For a release (acquire 0): 1 without the engine record or
  // host context or off the owner thread. 0 when the call may go on.
  int (*rumble_sound_check)(void* context, void* sound, int acquire);
  // The rumble record the sound system embeds (null without one).
  AvalancheRumble* (*sound_rumble)(void* context, void* sound);
};

const AvalancheNeighbourOps* avalanche_neighbours_unbuilt(void);
const AvalancheNeighbourOps* avalanche_neighbours_install(const AvalancheNeighbourOps* ops);
const AvalancheNeighbourOps* avalanche_neighbours(void);
