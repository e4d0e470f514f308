// The effects stage of one camera view: the effect buckets, then the 2D crowd, the 3D crowd
// and the effect groups of the course, each only when present. A failing piece ends the
// stage with one line naming it; the lines are capped per kind, and the count of those
// dropped is printed by the report the module close runs. Engine thread only.
#pragma once

#include <stdint.h>

struct EffectDrawArgs;
struct GameplayContext;

// 22 unless the gameplay has its module and effect groups and the arguments are this
// gameplay's with a draw context; 120 for the groups' draw while the gameplay is not ready.
// An extra frame draws the groups from copies of their emitters.
int effect_component_draw(GameplayContext* gameplay, const EffectDrawArgs* args);

// Lines dropped by the cap since the last report; the report prints the count and lets
// the next race print again.
uint64_t effect_component_failures_suppressed(void);
void effect_component_failures_report(void);
