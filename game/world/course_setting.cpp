/*
 * Ties the life of a light state to one setting borrow on the world holder. Opening borrows first
 * and creates second; closing destroys first and returns second, so the borrow is held for as long
 * as the light sets exist. A non-null light_state marks the setting as open, and both functions
 * test it.
 */
#include "game/world/course_setting.h"

#include "game/world/world_holder.h"
#include "host/common/status.h"

namespace {

int un_words(void*, CourseSettingWords*) { return ZARN_ENOTSUP; }
void* un_state(void*) { return nullptr; }
int un_create(void*, void*, RegionTable*) { return ZARN_ENOTSUP; }
int un_destroy(void*, void*) { return ZARN_ENOTSUP; }
const CourseSettingOps kUnbuilt = {nullptr, un_words, un_state, un_create, un_destroy};

const CourseSettingOps* ops_of(const GameplayCourseSetting* s) { return s->ops ? s->ops : &kUnbuilt; }

}  // namespace

const CourseSettingOps* course_setting_ops_unbuilt(void) { return &kUnbuilt; }

int course_setting_open(GameplayCourseSetting* s) {
  if (!s) return ZARN_EINVAL;
  WorldHolder* h = s->holder;
  if (!h || !h->open || h->closing || !h->bound || !h->region_node.region) return ZARN_EINVAL;
  const CourseSettingOps* ops = ops_of(s);
  CourseSettingWords w{};
  // The unbuilt ops stop here with 129, before anything is borrowed.
  int rc = ops->words(ops->context, &w);
  if (rc != ZARN_OK) return rc;
  if (s->light_state || w.light_ready || w.light_zone_source) return ZARN_EBUSY;
  void* state = ops->light_state(ops->context);
  if (!state) return ZARN_ENODATA;
  rc = world_holder_borrow(h, WORLD_BORROW_SETTING);
  if (rc != ZARN_OK) return rc;
  rc = ops->light_sets_create(ops->context, state, h->region_node.region);
  if (rc != ZARN_OK) {
    // Nothing was made: the count goes back at once.
    world_holder_return(h, WORLD_BORROW_SETTING);
    return rc;
  }
  // Stored only once creation has succeeded, so after a failed open a close finds nothing to undo.
  s->light_state = state;
  return ZARN_OK;
}

int course_setting_close(GameplayCourseSetting* s) {
  if (!s) return ZARN_EINVAL;
  if (!s->light_state) return ZARN_OK;
  const CourseSettingOps* ops = ops_of(s);
  CourseSettingWords w{};
  int rc = ops->words(ops->context, &w);
  if (rc != ZARN_OK) return rc;
  if (w.world_borrows || (w.script.race_phase == 1 && gameplay_script_phase_busy(&w.script))) return ZARN_EBUSY;
  if (w.session_busy || w.player_frame) return ZARN_EBUSY;
  // Tested before the destroy: with no borrow to give back, the light sets stay untouched.
  if (!s->holder || s->holder->setting == 0) return ZARN_EINVAL;
  rc = ops->light_sets_destroy(ops->context, s->light_state);
  if (rc != ZARN_OK) return rc;
  // Cleared before the borrow goes back, so a repeated close cannot destroy the same state twice.
  s->light_state = nullptr;
  return world_holder_return(s->holder, WORLD_BORROW_SETTING);
}
