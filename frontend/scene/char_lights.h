// The light set a front-end rider is drawn under.
#pragma once

#include <stdint.h>

struct CharacterScene;
struct LightRecord;
struct WorldLightTable;

// The rider code names the light sets are found by, rider 0..9.
extern const char* const kCharSceneLightNames[10];

// The set whose name equals `name`; the first set when none does; null for no table, an
// empty one or missing arrays.
const LightRecord* light_set_find(const WorldLightTable* table, const char* name);
// The scene's light set name: riders 7 and 8 and rider 0 with the other-light byte use
// entry 6, riders 1..9 their own, anything else "fe_map".
const char* character_scene_light_name(const CharacterScene* scene);
