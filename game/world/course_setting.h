// The course setting: the rider light sets of the render settings' rider light state,
// made for the world's region record while the course runs and counted on the world
// holder's setting counter. The light sets themselves are reached through a table whose
// unbuilt entries answer 129. Engine thread only.
#pragma once

#include <stdint.h>

#include "game/world/gameplay_views.h"

struct RegionTable;
struct WorldHolder;

// What the open and the close read of the light state, the context and the session.
struct CourseSettingWords {
  uint32_t light_ready;        // the rider light state is already ready
  uint32_t light_zone_source;  // it has a zone source
  uint32_t world_borrows;      // the context holds world borrows
  GameplayScriptPhase script;  // the context's script busy phase
  uint32_t session_busy;       // the race session is in a busy state
  uint32_t player_frame;       // a player frame or physics stage runs
};

struct CourseSettingOps {
  void* context;
  int (*words)(void* context, CourseSettingWords* out);
  // The render settings' rider light state.
  void* (*light_state)(void* context);
  int (*light_sets_create)(void* context, void* light_state, RegionTable* region);
  int (*light_sets_destroy)(void* context, void* light_state);
};
const CourseSettingOps* course_setting_ops_unbuilt(void);

struct GameplayCourseSetting {
  void* light_state;  // null while there is no setting
  WorldHolder* holder;
  const CourseSettingOps* ops;  // null: the unbuilt entries
};

int course_setting_open(GameplayCourseSetting* setting);
// 0 without a setting; 16 while something still lights riders with it.
int course_setting_close(GameplayCourseSetting* setting);
