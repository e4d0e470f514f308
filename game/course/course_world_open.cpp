// The course world's open and its nineteen build states.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "files/file_service.h"
#include "game/course/course_load.h"
#include "game/course/course_ops.h"
#include "game/loop/game_module.h"
#include "game/loop/race_session.h"
#include "game/world/course_paths.h"
#include "game/world/course_sections.h"
#include "game/world/course_sets.h"
#include "game/world/course_world.h"
#include "game/world/gameplay_services.h"
#include "game/world/world_emitters.h"
#include "game/world/world_holder.h"
#include "gfx/draw/draw_context.h"
#include "gfx/world/lens_batch.h"
#include "host/common/status.h"
#include "host/float/x87.h"

namespace {

// Only the first failure is kept in course->error, while the caller still gets the code of the
// step that just failed. Once an error is latched, course_build_step returns it on every later
// call without running anything.
int latch(Course* course, int rc) {
  if (rc != 0 && course->error == 0) course->error = rc;
  return rc;
}

// The build's environment, checked on every step: the course's sections, its id and the
// event it is built for.
int build_check(Course* course, const CourseOps* ops) {
  // This runs before each call's states, so a build spread over many frames stops as soon as the
  // context loses its module, its sections or its event. The result is latched by
  // course_build_step, so even the ZARN_EBUSY of a switched course ends this build for good.
  GameplayContext* g = course->context;
  if (!g->course_slots.open || g->module == nullptr) return ZARN_EINVAL;
  int32_t present = 0;
  int rc = ops->data_has_section(ops->context, g, 0, &present);
  if (rc != 0) return rc;
  if (!present) return ZARN_ENODATA;
  int32_t id = -1;
  rc = ops->course_id(ops->context, g, &id);
  // ZARN_ENOTSUP alone does not end the check, because the id decides. If the operation left id at
  // -1, the range test below refuses it with the same code.
  if (rc != 0 && rc != ZARN_ENOTSUP) return rc;
  if (id < 0 || id > (int32_t)COURSE_IDS) return ZARN_ENOTSUP;
  int32_t event = 0;
  rc = ops->event_current(ops->context, g, &event);
  if (rc != 0) return rc;
  // A course switched or an event ended under the build: it cannot go on.
  if ((uint32_t)id != course->course_id || !event) return ZARN_EBUSY;
  return 0;
}

// The streamed course world the build binds, or null before the holder has one.
CourseWorld* streamed_world(GameplayContext* g) {
  // The pointer is read through the holder on every call and not cached, so a build state sees the
  // world as it stands at that moment. A null result has to be checked by each state that uses it.
  WorldHolder* h = g->course_slots.world;
  return h != nullptr ? h->stream.world.world : nullptr;
}

// The set_* operations of the course world answer 1 when taken; a refusal means another
// owner holds the slot.
int taken(int answer) { return answer ? 0 : ZARN_EBUSY; }

}  // namespace

// Builds the section streaming record of the context, for build state 9. One record exists per
// context: g->streaming doubles as the "already open" flag, and course_streaming_cancel is the
// counterpart that frees it.
int course_streaming_open(GameplayContext* g) {
  if (g == nullptr || !g->course_slots.open) return ZARN_EINVAL;
  WorldHolder* h = g->course_slots.world;
  if (h == nullptr || !h->open || h->closing) return ZARN_EINVAL;
  if (g->streaming != nullptr) return ZARN_EBUSY;
  const CourseOps* ops = course_ops();
  if (h->light_table == nullptr) {
    WorldLights* lights = ops->light_table(ops->context, g);
    if (lights == nullptr) return ZARN_ENODATA;
    int rc = world_holder_attach_lights(h, lights);
    if (rc != 0) return rc;
  }
  // The borrow count is tested before the allocation, so an overflow leaves no record behind to
  // free.
  if (h->course_borrows == UINT32_MAX) return ZARN_EOVERFLOW;
  CourseStreamingRecord* r = (CourseStreamingRecord*)calloc(1, sizeof *r);
  if (r == nullptr) return ZARN_ENOMEM;
  // The groups come first because the sections are initialised with a pointer to them. Both live
  // in the same heap record, which therefore must not move or be freed while the sections are in
  // use.
  int rc = course_set_groups_build(&r->groups, &h->stream.world.groups);
  if (rc == 0) rc = course_sections_init(&r->sections, g, h, &r->groups, g->course_slots.sky);
  if (rc != 0) {
    free(r);
    return rc;
  }
  // The borrow is counted and the record published only after both parts succeeded, so a failed
  // open leaves the count and g->streaming as they were and can be tried again.
  ++h->course_borrows;
  g->streaming = r;
  return 0;
}

// Refuses a slot that is already filled, so an existing set is not overwritten and leaked. The
// caller owns the result through the slot and gives it back with emitter_set_destroy.
int emitter_set_create(GameplayContext* g, RenderSettings* settings, EmitterListenerSet** slot) {
  if (g == nullptr || settings == nullptr || slot == nullptr || !g->course_slots.open) return ZARN_EINVAL;
  if (*slot != nullptr) return ZARN_EBUSY;
  EmitterListenerSet* set = (EmitterListenerSet*)calloc(1, sizeof *set);
  if (set == nullptr) return ZARN_ENOMEM;
  // Every listener starts with its last position at the job origin of the render settings, not at
  // the zeros calloc left.
  for (uint32_t i = 0; i < WORLD_EMITTER_LISTENERS; ++i) memcpy(set->last[i], settings->job_origin, sizeof set->last[i]);
  *slot = set;
  return 0;
}

// Runs one build state and reports its result; it neither advances course->state nor latches
// errors, which is left to course_build_step. States 1, 14 and 15 are handled there directly, so
// here they fall to the default and fail with ZARN_EINVAL.
int course_build_state_run(Course* course, uint32_t state) {
  if (course == nullptr || course->context == nullptr) return ZARN_EINVAL;
  GameplayContext* g = course->context;
  WorldHolder* h = g->course_slots.world;
  if (h == nullptr) return ZARN_EINVAL;
  const CourseOps* ops = course_ops();
  CourseWorld* world = streamed_world(g);
  switch (state) {
    case 2:
      return world_holder_load_sound(h, course->world_source, course->world_source_count, course->world_path,
                                     course->step_tenth);
    case 3: {
      const CourseEventName* names = ops->event_names(ops->context, g);
      if (names == nullptr) return ZARN_ENOTSUP;
      if (h->stream.world.table == nullptr) return ZARN_ENODATA;
      // The slots resolved here are read again by state 4, which binds the paths, and by state 7,
      // which sets the scope target, so this state must come before both.
      return course_path_event_slots_resolve(course->event_slots, h->stream.world.table, names);
    }
    case 4: {
      ModuleLinks* links = g->module->links;
      if (world == nullptr || links == nullptr || links->services.game_data == nullptr) return ZARN_EINVAL;
      int rc = course_world_bind_paths(world, g->module, links->services.game_data, course->event_slots,
                                       g->session_link);
      // The flag is set only on success, so the close can tell a finished binding from one that
      // never took place. State 5 does the same for the borrowed sound.
      if (rc == 0) course->paths_bound = 1;
      return rc;
    }
    case 5: {
      if (world == nullptr) return ZARN_EINVAL;
      int rc = course_world_borrow_sound(world, course->sound);
      if (rc == 0) course->world_sound_borrowed = 1;
      return rc;
    }
    case 6:
      if (world == nullptr) return ZARN_EINVAL;
      return taken(course_world_set_parameter_record(world, g->module->world_parameters));
    case 7: {
      if (world == nullptr) return ZARN_EINVAL;
      void* target = ops->scope_target(ops->context, course->script_host);
      if (target == nullptr) return ZARN_ENOTSUP;
      return taken(course_world_set_scope_target(world, target, course->event_slots));
    }
    case 8:
      return course_sky_open(&g->course_slots.sky);
    case 9:
      return course_streaming_open(g);
    case 10:
      return ops->surface_set_open(ops->context, g);
    case 11:
      return emitter_set_create(g, h->render_settings, &course->emitter_set);
    case 12:
      if (course->emitter_set == nullptr || world == nullptr) return ZARN_EINVAL;
      // A set already handed over is accepted as done, so running this state twice does not
      // register it twice. emitter_set_destroy clears the flag again.
      if (course->emitter_registered) return 0;
      if (!course_world_set_emitter_set(world, course->emitter_set)) return ZARN_EBUSY;
      course->emitter_registered = 1;
      return 0;
    case 13:
      return player_world_attach(g);
    case 16:
      // The record's inputs are filled in before the create call, which receives nothing but the
      // record. State 18 prepares the course setting in the same way.
      course->fog.holder = h;
      course->fog.open = g->course_slots.open;
      course->fog.ops = ops->fog_ops;
      return fog_pass_create(&course->fog);
    case 17: {
      const LensSettingsBlock* settings = ops->lens_settings(ops->context, g);
      if (settings == nullptr || ops->lens_ops == nullptr) return ZARN_ENOTSUP;
      return lens_batch_create(&g->course_slots.lens, settings, ops->lens_ops);
    }
    case 18:
      course->setting.holder = h;
      course->setting.ops = ops->setting_ops;
      return course_setting_open(&course->setting);
    default:
      return ZARN_EINVAL;
  }
}

// Turns the kind of a file job's status into a status code, used when the job carries no code of
// its own. Kind 0 is success, 3 gives ZARN_ENOMEM and 7 gives ZARN_EAGAIN; a kind outside 0..7,
// such as 8 or -1, becomes ZARN_EIO.
int course_archive_status_code(int32_t kind) {
  static const int kCodes[8] = {0, ZARN_EIO, ZARN_EIO, ZARN_ENOMEM, ZARN_EIO, ZARN_ENOTSUP, ZARN_EIO, ZARN_EAGAIN};
  if (kind < 0 || kind > 7) return ZARN_EIO;
  return kCodes[kind];
}

// Runs a mount or unmount job to its end: submit, wait, finish, all within the call, so the caller
// blocks until then. A refused submit returns early, and its job is neither waited for nor
// finished.
int course_archive_job(Course* course, FileJob* job) {
  if (course == nullptr || job == nullptr || course->file_service == nullptr) return ZARN_EINVAL;
  const CourseOps* ops = course_ops();
  if (!ops->file_submit(ops->context, course->file_service, job)) {
    return job->status.code != 0 ? job->status.code : ZARN_EIO;
  }
  int32_t wait_error = 0;
  int waited = ops->file_wait(ops->context, course->file_service, job, &wait_error);
  // Finish is called even when the wait failed, and the archive cell is updated before either
  // result is judged. An archive that did get mounted is thus recorded for a later unmount
  // although the job as a whole reports an error.
  int finished = ops->file_finish(ops->context, course->file_service, job);
  if (course->archive_cell != nullptr) {
    if (job->kind == FILE_JOB_MOUNT && job->status.archive != nullptr) {
      *course->archive_cell = job->status.archive;
    } else if (job->kind == FILE_JOB_UNMOUNT && job->target == nullptr) {
      *course->archive_cell = nullptr;
    }
  }
  if (waited && finished) {
    // The job's explicit code wins over its kind; the kind is translated only when the code is 0.
    if (job->status.code != 0) return job->status.code;
    return course_archive_status_code(job->status.kind);
  }
  return wait_error != 0 ? wait_error : ZARN_EIO;
}

// Opens the course in two phases. Everything down to the counter check only asks and validates,
// and can return without undoing anything; from the sound borrow on, the course holds things that
// the close has to give back. A successful open leaves the course in state 1, ready for
// course_build_step.
int course_world_open(Course* course, GameplayContext* context, void* sound, void* script_host,
                      void* const* source, uint64_t source_count, uint32_t with_source) {
  if (course == nullptr || context == nullptr || !context->course_slots.open || context->module == nullptr ||
      sound == nullptr || script_host == nullptr || (with_source && source == nullptr)) {
    return ZARN_EINVAL;
  }
  const CourseOps* ops = course_ops();
  WorldHolder* holder = ops->world_holder(ops->context, context);
  if (holder == nullptr || holder->closing) return ZARN_EINVAL;
  const GameplayCourseSlots* slots = &context->course_slots;
  // Both sides have to be free: the course not yet tied to a context or players, and the holder
  // and context slots empty of another course's parts. A leftover sky, lens, surface set or
  // streaming record is reported as ZARN_EBUSY.
  if (course->context != nullptr || course->players != nullptr || holder->course != nullptr ||
      slots->sky != nullptr || slots->lens != nullptr || slots->surfaces != nullptr || context->streaming != nullptr) {
    return ZARN_EBUSY;
  }
  if (with_source || context->session_link != nullptr) return ZARN_ENOTSUP;
  int rc = ops->open_check(ops->context, context, course, sound, script_host);
  if (rc != 0) return rc;

  FileService* files = ops->file_service(ops->context, context);
  if (files == nullptr) return ZARN_EPERM;
  int32_t id = -1;
  rc = ops->course_id(ops->context, context, &id);
  if (rc != 0) return rc;
  if (id < 0 || id >= (int32_t)COURSE_IDS) return ZARN_ENOTSUP;
  int32_t rate = 0;
  rc = ops->step_rate(ops->context, context, &rate);
  if (rc != 0) return rc;
  if (rate <= 0) return ZARN_EINVAL;

  const char* name = ops->course_name(ops->context, context, (uint32_t)id);
  if (name == nullptr) return ZARN_ENODATA;
  size_t length = 0;
  while (length < COURSE_NAME_SIZE && name[length] != 0) ++length;
  // A name must end with a zero inside its 16 bytes, so 1 to 15 characters are accepted; an empty
  // or unterminated entry counts as no data.
  if (length == 0 || length == COURSE_NAME_SIZE) return ZARN_ENODATA;
  for (size_t i = 0; i < length; ++i) {
    // The name becomes one component of a file path, so separators in it are refused before any
    // path is built.
    if (name[i] == '/' || name[i] == '\\' || name[i] == '|') return ZARN_EINVAL;
  }
  char world_path[COURSE_WORLD_PATH];
  char archive_path[COURSE_ARCHIVE_PATH];
  // A name "abc" gives "data/worlds/abc" here and "data/worlds/abc.big" for the archive below.
  // Both are built in local buffers and copied to the course only after the sound borrow
  // succeeded.
  int n = snprintf(world_path, sizeof world_path, "data/worlds/%.*s", (int)length, name);
  if (n < 0 || n >= (int)sizeof world_path) return ZARN_EOVERFLOW;
  n = snprintf(archive_path, sizeof archive_path, "%s.big", world_path);
  if (n < 0 || n >= (int)sizeof archive_path) return ZARN_EOVERFLOW;
  uint32_t* counter = ops->host_course_counter(ops->context, script_host);
  if (counter == nullptr) return ZARN_EINVAL;
  if (*counter == UINT32_MAX) return ZARN_EOVERFLOW;

  int32_t borrowed = 0;
  int borrow_rc = ops->sound_borrow_world(ops->context, sound, &borrowed);
  // Whether the borrow was taken and whether the call succeeded are separate answers. Without a
  // borrow nothing is held and the open simply fails; with a borrow and an error, the links below
  // are still recorded before the error is returned.
  if (!borrowed) return borrow_rc != 0 ? borrow_rc : ZARN_EIO;

  ++*counter;
  course->host_counted = 1;
  course->sound_borrowed = 1;
  course->context = context;
  holder->course = course;
  CourseModuleRecord* record = (CourseModuleRecord*)context->module->course_record;
  if (record->initialised) record->course = course;
  void** cell = ops->archive_cell(ops->context, context);
  // With no cell from the context, the course points at its own field, so the mounted archive has
  // a place either way. That pointer then leads into the course itself, so the Course must not be
  // copied or moved while open.
  course->archive_cell = cell != nullptr ? cell : &course->own_archive_cell;
  course->file_service = files;
  course->sound = sound;
  course->script_host = script_host;
  course->world_source = source;
  course->world_source_count = source_count;
  course->course_id = (uint32_t)id;
  memcpy(course->world_path, world_path, sizeof world_path);
  memcpy(course->archive_path, archive_path, sizeof archive_path);
  // The links stay for the close to undo.
  if (borrow_rc != 0) return borrow_rc;
  // The product is stored as a 32-bit float before it is truncated: a rate of 60 gives 6, and 25
  // gives 2.5 and so 2. State stays 0 on the error return above, and course_build_step refuses to
  // run from there.
  course->step_tenth = (uint32_t)x87_trunc64_f32(x87_store_f32(x87_mul_f32_f32((float)rate, 0.1f)));
  course->state = 1;
  return 0;
}

// Sets the stream throttle to 0 for the first section load; course_streaming_initial_step sets it
// to 1 when the sections are resident. The begun flag is not cleared on completion, so a second
// begin on the same course gets ZARN_EBUSY.
int course_streaming_initial_begin(Course* course) {
  if (course == nullptr || course->context == nullptr) return ZARN_EINVAL;
  if (course->initial.begun) return ZARN_EBUSY;
  const CourseOps* ops = course_ops();
  int rc = ops->stream_throttle(ops->context, course->context, 0);
  if (rc != 0) return rc;
  course->initial.begun = 1;
  course->initial.state = 1;
  return 0;
}

// Errors come back unlatched; the state stays for the next call.
int course_streaming_initial_step(Course* course, int32_t* ready) {
  if (course == nullptr || course->context == nullptr || ready == nullptr) return ZARN_EINVAL;
  *ready = 0;
  CourseInitialLoad* load = &course->initial;
  if (load->state == 0) return ZARN_EINVAL;
  const CourseOps* ops = course_ops();
  GameplayContext* g = course->context;
  // States 1 to 3 run straight through in one call. After that each call does at most one round:
  // state 5 updates the sound, state 4 asks for readiness, and if the sections are still missing
  // it streams again and returns with ready at 0.
  for (;;) {
    int rc = 0;
    switch (load->state) {
      case 1:
        rc = ops->course_id(ops->context, g, &load->course);
        if (rc != 0) return rc;
        load->state = 2;
        break;
      case 2:
        rc = ops->sections_load(ops->context, g, (uint32_t)load->course);
        if (rc != 0) return rc;
        load->state = 3;
        break;
      case 3:
        rc = ops->sections_refresh(ops->context, g);
        if (rc != 0) return rc;
        load->state = 4;
        break;
      case 4: {
        int32_t resident = 0;
        rc = ops->sections_ready(ops->context, g, (uint32_t)load->course, &resident);
        if (rc != 0) return rc;
        if (resident) {
          // The throttle is restored before the state goes back to 0. If that fails, state 4 stays
          // and the next call asks for readiness again, so success is not reported with the
          // throttle still at 0.
          rc = ops->stream_throttle(ops->context, g, 1);
          if (rc != 0) return rc;
          load->state = 0;
          *ready = 1;
          return 0;
        }
        rc = ops->sections_stream(ops->context, g);
        if (rc != 0) return rc;
        load->state = 5;
        return 0;  // the sections come in over later frames
      }
      case 5:
        // The sound world moves on while the sections stream, then readiness is asked again.
        rc = ops->sound_world_update(ops->context, g);
        if (rc != 0) return rc;
        load->state = 4;
        break;
      default:
        return ZARN_EINVAL;
    }
  }
}

// Drives the build from state 1 to 19. One call runs as many states as it can and returns early
// only on an error or while state 15 waits for sections, so the caller repeats it each frame until
// done is 1.
int course_build_step(Course* course, int32_t* done) {
  if (course == nullptr || done == nullptr || course->context == nullptr || course->closing) return ZARN_EINVAL;
  *done = 0;
  if (course->error != 0) return course->error;
  const CourseOps* ops = course_ops();
  int rc = build_check(course, ops);
  if (rc != 0) return latch(course, rc);
  for (;;) {
    uint32_t state = course->state;
    if (state == COURSE_BUILT) {
      *done = 1;
      return 0;
    }
    if (state == 1) {
      // The job can live on the stack because course_archive_job does not return before a
      // submitted job has been waited for and finished.
      FileJob job{};
      job.kind = FILE_JOB_MOUNT;
      job.priority = COURSE_MOUNT_PRIORITY;
      job.target = course->archive_path;
      job.name = "";
      rc = course_archive_job(course, &job);
    } else if (state == 14) {
      rc = course_streaming_initial_begin(course);
    } else if (state == 15) {
      int32_t ready = 0;
      rc = course_streaming_initial_step(course, &ready);
      // Not ready is no error: state stays 15 and the next call resumes here, after the
      // environment check has passed again.
      if (rc == 0 && !ready) return 0;
    } else if (state >= 2 && state <= 18) {
      rc = ops->build_state(ops->context, course, state);
    } else {
      rc = ZARN_EINVAL;
    }
    // The state advances only after success, so on failure course->state still names the state
    // that failed.
    if (rc != 0) return latch(course, rc);
    course->state = state + 1;
  }
}

// Takes down what course_streaming_open made. With no record it succeeds at once, so it can be
// called again after a ZARN_EBUSY until it goes through.
int course_streaming_cancel(GameplayContext* g) {
  if (g == nullptr || !g->course_slots.open) return ZARN_EINVAL;
  CourseStreamingRecord* r = (CourseStreamingRecord*)g->streaming;
  if (r == nullptr) return 0;
  if (gameplay_context_busy(g)) return ZARN_EBUSY;
  WorldHolder* h = g->course_slots.world;
  const Course* course = h != nullptr ? (const Course*)h->course : nullptr;
  // The record goes only while its own course is closing and the transport is back in state 0;
  // freeing it earlier would pull the sections from under a running transfer.
  if (course == nullptr || !course->closing || r->transport.state != 0) return ZARN_EBUSY;
  if (h->course_borrows == 0) return ZARN_EINVAL;
  // A context being left with no session keeps nothing of the sections for a later course.
  bool leaving = g->course_slots.leaving && g->session_link == nullptr;
  int rc = leaving ? course_sections_close(&r->sections) : course_sections_cancel(&r->sections);
  if (rc != 0) return rc;
  // The borrow and the record are given up only after the sections let go. On an error both
  // remain, and the cancel can be repeated.
  --h->course_borrows;
  free(r);
  g->streaming = nullptr;
  return 0;
}

int emitter_set_destroy(EmitterListenerSet** slot, uint32_t* registered, WorldHolder* holder) {
  if (slot == nullptr) return ZARN_EINVAL;
  EmitterListenerSet* set = *slot;
  if (set == nullptr) return 0;
  // The streamed world still evaluates emitters against the set until it closes.
  if (registered != nullptr && *registered && holder != nullptr && holder->stream.open) return ZARN_EBUSY;
  // The set's contents are released before the set itself. If that fails, the slot and the
  // registered flag are left alone, so the set stays reachable for another attempt.
  int rc = emitter_listener_set_free(set);
  if (rc != 0) return rc;
  free(set);
  *slot = nullptr;
  if (registered != nullptr) *registered = 0;
  return 0;
}
