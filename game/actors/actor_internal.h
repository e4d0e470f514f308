// Registry internals shared by the registry and the world step of this folder.
#pragma once

#include "game/actors/actor.h"

// One retirement pass over a bucket (mode 1 all, 2 by streaming set); *progress is set
// when any actor finished.
int actor_registry_retire_pass(ActorRegistry* registry, uint32_t bucket, uint32_t mode, const void* owner,
                               uint32_t set, bool* progress);
// A bucket with pending actors, a retiree, a merge, a retirement or walk frames.
bool actor_bucket_unsettled(const ActorBucket* bucket);
bool actor_registry_effects_walked(const ActorRegistry* registry);
