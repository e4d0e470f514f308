// The registry census behind the actor grid: the live actors counted bucket by bucket and
// checked against the registry's own per-class counters, so that a grid is only built
// from, or compared with, a registry whose lists are whole and hold only what a replay
// can save. Engine thread only.
#pragma once

#include <stdint.h>

struct ActorRegistry;
struct CaptureIdentity;

enum ActorCensusMode : uint32_t {
  ACTOR_CENSUS_VERIFY = 0,  // the rebuild's comparison, outside the replay stepping
  ACTOR_CENSUS_BUILD = 1,   // the step capture and the step's verification
};

// *total the live actors. 22 without the registry's open context, a world or (build
// mode) the identity; verify mode: 16 while a grid binding stands or the registry's rate
// word is set; build mode: 16385 unless the registry steps this world at rate 90 at the
// identity's step. Then the registry's latched error; 16 while the registry or a bucket is
// changing; 22 for an actor that is not its bucket's, has broken list links, a class above
// 22, or is pending or retiring; 129 for an actor a replay cannot save (the bucket-1 class
// check, a bound class-6 kind-7 marker in bucket 8, nothing in any other bucket); 28 over
// 149,796 actors; 16385 when a bucket's tail is not its last actor or the per-class counts
// disagree with the registry's counters.
int actor_registry_census(const ActorRegistry* registry, const void* world, const CaptureIdentity* identity,
                          uint32_t mode, uint32_t* total);
