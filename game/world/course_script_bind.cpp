/*
 * Joins the script host to the gameplay context and takes them apart again, through the callbacks
 * of an ops table. The bind checks one snapshot of state words, allocates the command slots, links
 * both sides and runs its opening steps, raising stage as they succeed. A failing step returns at
 * once and leaves stage, link and slots standing, so the unbind has to run before another bind is
 * accepted. The unbind keeps its place in unbind_step and next_slot and, called again after a
 * wait, goes on from there.
 */
#include "game/world/course_script_bind.h"

#include <stdlib.h>

#include "host/common/status.h"

namespace {

int un_words(void*, CourseScriptBindWords*) { return ZARN_ENOTSUP; }
void un_link(void*, int) {}
void un_output(void*, int32_t) {}
int un_step(void*, int32_t* error) {
  *error = ZARN_ENOTSUP;
  return 0;
}
int un_slot(void*, uint32_t) { return ZARN_ENOTSUP; }
int un_plain(void*) { return ZARN_ENOTSUP; }
void un_errors(void*, int32_t out[2]) { out[0] = out[1] = 0; }
// Filled by position, so it must follow the member order of CourseScriptBindOps; a new callback
// needs its entry at the same place.
const CourseScriptBindOps kUnbuilt = {nullptr,  un_words, un_link,  un_output, un_step,  un_step,
                                      un_step,  un_step,  un_step,  un_slot,   un_plain, un_slot,
                                      un_slot,  un_plain, un_plain, un_slot,   un_errors};

// A non-zero return wins whatever error holds; a zero return with error still 0 becomes ZARN_EIO,
// so a failed step can't pass for ZARN_OK.
int step(int (*fn)(void*, int32_t*), void* context) {
  int32_t error = 0;
  if (fn(context, &error)) return ZARN_OK;
  return error ? error : ZARN_EIO;
}

bool waits(int rc) { return rc == ZARN_EBUSY || rc == ZARN_EAGAIN; }

void commands_free(CourseScriptBind* b) {
  free(b->commands);
  b->commands = nullptr;
}

// The unbind's steps past the players, in order; each resumes where it stopped.
enum : uint32_t {
  UNBIND_PLAYERS = 0,
  UNBIND_OBJECTS,
  UNBIND_CLASSES,
  UNBIND_FILE_JOB,
  UNBIND_ARCHIVES,
  UNBIND_FINISH,
};

int unbind_bound(CourseScriptBind* b, const CourseScriptBindOps* ops, const CourseScriptBindWords& w) {
  void* c = ops->context;
  if (b->unbind_step == UNBIND_PLAYERS) {
    // Tested in the first step alone: once unbind_step has moved on, a later call is no longer
    // held by these counts.
    if (w.pending_counts) return ZARN_EBUSY;
    if (w.host_flagged) {
      for (; b->next_slot < COURSE_SCRIPT_PLAYER_SLOTS; b->next_slot++) {
        int rc = ops->player_run(c, b->next_slot);
        if (rc != ZARN_OK) return waits(rc) ? ZARN_EBUSY : rc;
      }
    }
    b->unbind_step = UNBIND_OBJECTS;
    // The object loop counts with the same field, so it must start from 0 again.
    b->next_slot = 0;
  }
  if (b->unbind_step == UNBIND_OBJECTS) {
    for (; b->next_slot < COURSE_SCRIPT_OBJECT_SLOTS; b->next_slot++) {
      int rc = ops->object_slot_release(c, b->next_slot);
      if (rc != ZARN_OK) return rc;
    }
    b->unbind_step = UNBIND_CLASSES;
  }
  if (b->unbind_step == UNBIND_CLASSES) {
    int rc = ops->classes_uninstall(c);
    if (rc != ZARN_OK) return rc;
    b->unbind_step = UNBIND_FILE_JOB;
  }
  if (b->unbind_step == UNBIND_FILE_JOB) {
    int rc = ops->file_job_close(c);
    if (rc != ZARN_OK) return rc;
    b->unbind_step = UNBIND_ARCHIVES;
    b->next_slot = 0;
  }
  if (b->unbind_step == UNBIND_ARCHIVES) {
    for (; b->next_slot <= COURSE_SCRIPT_SUB_ARCHIVES; b->next_slot++) {
      int rc = ops->archive_close(c, b->next_slot);
      if (rc != ZARN_OK) return rc;
    }
    b->unbind_step = UNBIND_FINISH;
  }
  // Cleared together with setting the word, so a call repeated because players_close has not
  // finished does not set it twice.
  if (b->reload) {
    ops->output_set(c, (int32_t)COURSE_SCRIPT_OUTPUT_MASTERS);
    b->reload = 0;
  }
  int rc = ops->players_close(c);
  if (rc != ZARN_OK) return rc;
  commands_free(b);
  b->stage = 0;
  return ZARN_OK;
}

}  // namespace

const CourseScriptBindOps* course_script_bind_ops_unbuilt(void) { return &kUnbuilt; }

int course_script_host_bind(CourseScriptBind* b, const CourseScriptBindOps* ops) {
  if (!b || !ops) return ZARN_EINVAL;
  CourseScriptBindWords w{};
  int rc = ops->words(ops->context, &w);
  if (rc != ZARN_OK) return rc;
  if (!w.active || !w.host_ready) return ZARN_EINVAL;
  if (!w.host_is_engines) return ZARN_ENODATA;
  if (!w.owner_thread) return ZARN_EPERM;
  if (w.context_has_host || w.host_has_context || w.host_other_context || b->stage || b->commands ||
      w.host_flagged || w.pending_job || w.classes_in_use)
    return ZARN_EBUSY;
  CourseScriptCommandSlot* slots =
      (CourseScriptCommandSlot*)calloc(COURSE_SCRIPT_COMMAND_SLOTS, sizeof *slots);
  if (!slots) return ZARN_ENOMEM;
  // Chains the slots by index: 0 leads to 1, 8 to 9, and slot 9 ends with -1.
  for (uint32_t i = 0; i < COURSE_SCRIPT_COMMAND_SLOTS; i++)
    slots[i] = {-1, -1, i + 1 < COURSE_SCRIPT_COMMAND_SLOTS ? (int32_t)(i + 1) : -1};
  b->commands = slots;
  b->unbind_step = 0;
  b->next_slot = 0;
  void* c = ops->context;
  // Set before the first step, so that even a failed package_open sends the unbind through
  // unbind_bound.
  b->stage = 1;
  ops->link(c, 1);
  rc = step(ops->package_open, c);
  if (rc != ZARN_OK) return rc;
  b->stage = 2;
  rc = step(ops->archive_open, c);
  if (rc != ZARN_OK) return rc;
  ops->output_set(c, 0);
  // Raised before the load: if masters_load fails, the unbind still puts the output word back.
  b->reload = 1;
  rc = step(ops->masters_load, c);
  if (rc != ZARN_OK) return rc;
  ops->output_set(c, (int32_t)COURSE_SCRIPT_OUTPUT_MASTERS);
  b->stage = 3;
  rc = step(ops->classes_install, c);
  if (rc != ZARN_OK) return rc;
  b->stage = 4;
  rc = step(ops->players_claim, c);
  if (rc != ZARN_OK) return rc;
  b->stage = 5;
  return ZARN_OK;
}

int course_script_host_unbind(CourseScriptBind* b, const CourseScriptBindOps* ops, StepResult* result) {
  if (!b || !ops || !result) return ZARN_EINVAL;
  step_result_clear(result);
  CourseScriptBindWords w{};
  int rc = ops->words(ops->context, &w);
  if (rc != ZARN_OK) return rc;
  if (w.frame_busy) return ZARN_EBUSY;
  if (!w.active) return ZARN_EINVAL;
  if (!w.context_has_host && !b->stage && !b->commands) {
    result->done = 1;
    result->clean = 1;
    return ZARN_OK;
  }
  if (w.view_set_closing || w.script_busy) return ZARN_EBUSY;
  if (w.host_other_context) return ZARN_EINVAL;
  void* c = ops->context;
  if (b->stage) {
    rc = unbind_bound(b, ops, w);
    if (rc != ZARN_OK) return rc;
  } else {
    // Stage 0 with a link or slots left over: the slots are freed once no object slot is busy.
    rc = ops->players_close(c);
    if (rc != ZARN_OK) return rc;
    if (b->commands) {
      for (uint32_t i = 0; i < COURSE_SCRIPT_OBJECT_SLOTS; i++)
        if (ops->object_slot_busy(c, i)) return ZARN_EBUSY;
      commands_free(b);
    }
  }
  int32_t errors[2] = {0, 0};
  ops->errors_take(c, errors);
  ops->link(c, 0);
  b->unbind_step = 0;
  b->next_slot = 0;
  result->done = 1;
  result->error = errors[0];
  result->error2 = errors[1];
  // A non-zero return here comes with done set: it reports the second error and does not ask for
  // another call.
  return errors[1];
}
