// The dense table of natives 0..110.
#include "script/natives/script_world_natives.h"

namespace {

// Starts from a zeroed table that four fill functions write into, so an id none of them sets stays
// null.
ScriptNativeTable build_table() {
  ScriptNativeTable t = {};
  script_natives_tasks_fill(&t);
  script_natives_race_fill(&t);
  script_natives_actors_fill(&t);
  script_natives_world_fill(&t);
  return t;
}

const ScriptNativeTable kTable = build_table();

}  // namespace

const ScriptNativeTable* script_natives_table(void) { return &kTable; }
