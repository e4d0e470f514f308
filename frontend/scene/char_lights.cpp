/*
 * Chooses the light record for a rider in two steps: the scene gives a set name, and the name is
 * looked up in the light table. A name that is not found falls back to the first record.
 */
#include "frontend/scene/char_lights.h"

#include <string.h>

#include "frontend/scene/char_scene.h"
#include "gfx/world/light_table.h"

const char* const kCharSceneLightNames[10] = {"rider00", "rider01", "rider02", "rider03", "rider04",
                                              "rider05", "rider06", "rider07", "rider08", "rider09"};

const LightRecord* light_set_find(const WorldLightTable* table, const char* name) {
  // A count of 2^31 or more is refused like an empty table.
  if (!table || table->count == 0 || (int32_t)table->count < 0 || !table->names || !table->records) return nullptr;
  if (name) {
    for (uint32_t i = 0; i < table->count; ++i) {
      if (table->names[i] && strcmp(table->names[i], name) == 0) return &table->records[i];
    }
  }
  return &table->records[0];
}

const char* character_scene_light_name(const CharacterScene* scene) {
  if (!scene || scene->rider < 0 || scene->rider > 9) return "fe_map";
  int32_t r = scene->rider;
  // Riders 7 and 8 therefore never use their own names.
  if (r == 7 || r == 8 || (r == 0 && scene->other_light)) return kCharSceneLightNames[6];
  return kCharSceneLightNames[r];
}
