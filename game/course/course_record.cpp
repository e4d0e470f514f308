// The game module's course record and the race session's placement count.
#include <string.h>

#include "game/course/course_load.h"
#include "game/loop/game_module.h"
#include "game/loop/game_neighbours.h"
#include "game/loop/race_session.h"
#include "game/loop/race_session_ops.h"
#include "host/common/status.h"

static_assert(sizeof(CourseModuleRecord) <= GAME_MODULE_RECORD_SIZE, "the course record fits the module's block");

namespace {

void record_init(void*, void* record, uint32_t size) {
  if (record == nullptr || size < sizeof(CourseModuleRecord)) return;
  memset(record, 0, sizeof(CourseModuleRecord));
  ((CourseModuleRecord*)record)->initialised = 1;
}

// The course belongs to its loader, which closes it; the module only lets go of the link.
void record_release(void*, void* record) {
  if (record == nullptr) return;
  memset(record, 0, sizeof(CourseModuleRecord));
}

int placement_count(void*, GameplayContext* gameplay, int32_t* out) {
  if (gameplay == nullptr || out == nullptr) return ZARN_EINVAL;
  *out = 0;
  if (gameplay->module == nullptr) return ZARN_EINVAL;
  const CourseModuleRecord* record = (const CourseModuleRecord*)gameplay->module->course_record;
  if (!record->initialised) return ZARN_EINVAL;
  if (record->course != nullptr) *out = (int32_t)record->course->placement_count;
  return 0;
}

}  // namespace

void course_fill_game_world(GameWorldOps* ops) {
  if (ops == nullptr) return;
  ops->course_record_init = record_init;
  ops->course_record_release = record_release;
}

void course_fill_race_session(RaceSessionOps* ops) {
  if (ops != nullptr) ops->course_placement_count = placement_count;
}
