#include "game/course/course_ops.h"

#include "files/file_service.h"
#include "host/common/status.h"

namespace {

int unbuilt_open_check(void*, GameplayContext*, Course*, void*, void*) { return ZARN_ENOTSUP; }
int unbuilt_i32(void*, GameplayContext*, int32_t*) { return ZARN_ENOTSUP; }
const char* unbuilt_name(void*, GameplayContext*, uint32_t) { return nullptr; }
uint32_t* unbuilt_counter(void*, void*) { return nullptr; }
int unbuilt_borrow(void*, void*, int32_t*) { return ZARN_ENOTSUP; }
void** unbuilt_cell(void*, GameplayContext*) { return nullptr; }
FileService* unbuilt_files(void*, GameplayContext*) { return nullptr; }
void* unbuilt_holder(void*, GameplayContext*) { return nullptr; }
void unbuilt_set_course(void*, void*, Course*) {}
int unbuilt_section(void*, GameplayContext*, uint32_t, int32_t*) { return ZARN_ENOTSUP; }
int real_submit(void*, FileService* files, FileJob* job) { return file_service_submit(files, job) ? 1 : 0; }
int real_wait(void*, FileService* files, FileJob* job, int32_t* error) {
  return file_service_wait(files, job, error) ? 1 : 0;
}
int real_finish(void*, FileService* files, FileJob* job) { return file_service_finish(files, job) ? 1 : 0; }
int unbuilt_build(void*, Course*, uint32_t) { return ZARN_ENOTSUP; }
int unbuilt_g_u32(void*, GameplayContext*, uint32_t) { return ZARN_ENOTSUP; }
int unbuilt_g(void*, GameplayContext*) { return ZARN_ENOTSUP; }
int unbuilt_ready(void*, GameplayContext*, uint32_t, int32_t*) { return ZARN_ENOTSUP; }
int unbuilt_load_check(void*, CourseLoader*, GameplayContext*) { return ZARN_ENOTSUP; }
int unbuilt_thread(void*, const CourseLoader*) { return ZARN_ENOTSUP; }
int unbuilt_load_state(void*, CourseLoader*, uint32_t) { return ZARN_ENOTSUP; }
int unbuilt_loader(void*, CourseLoader*) { return ZARN_ENOTSUP; }
int unbuilt_players(void*, PlayersLoad*) { return ZARN_ENOTSUP; }
int unbuilt_players_state(void*, PlayersLoad*, uint32_t, int32_t*) { return ZARN_ENOTSUP; }
int unbuilt_request(void*, PlayersLoad*, uint8_t*) { return ZARN_ENOTSUP; }
int unbuilt_take(void*, PlayersLoad*, void**, uint64_t*) { return ZARN_ENOTSUP; }
int unbuilt_give(void*, PlayersLoad*, void*, uint64_t) { return ZARN_ENOTSUP; }
int unbuilt_event(void*, PlayersLoad*, int32_t*) { return ZARN_ENOTSUP; }
int unbuilt_header(void*, const void*, uint64_t, uint32_t*, uint32_t*) { return ZARN_ENOTSUP; }
int unbuilt_count(void*, PlayersLoad*, uint32_t*) { return ZARN_ENOTSUP; }
int unbuilt_run(void*, PlayersLoad*, void (*)(void*), void*) { return ZARN_ENOTSUP; }

const CourseOps kUnbuilt = {
    .context = nullptr,
    .open_check = unbuilt_open_check,
    .course_id = unbuilt_i32,
    .step_rate = unbuilt_i32,
    .course_name = unbuilt_name,
    .host_course_counter = unbuilt_counter,
    .sound_borrow_world = unbuilt_borrow,
    .archive_cell = unbuilt_cell,
    .file_service = unbuilt_files,
    .world_holder = unbuilt_holder,
    .world_holder_set_course = unbuilt_set_course,
    .data_has_section = unbuilt_section,
    .event_current = unbuilt_i32,
    .file_submit = real_submit,
    .file_wait = real_wait,
    .file_finish = real_finish,
    .build_state = unbuilt_build,
    .stream_throttle = unbuilt_g_u32,
    .sections_load = unbuilt_g_u32,
    .sections_refresh = unbuilt_g,
    .sections_ready = unbuilt_ready,
    .sections_stream = unbuilt_g,
    .sound_world_update = unbuilt_g,
    .load_begin_check = unbuilt_load_check,
    .load_thread_check = unbuilt_thread,
    .load_state = unbuilt_load_state,
    .world_open = unbuilt_loader,
    .lights_load = unbuilt_loader,
    .players_begin_check = unbuilt_players,
    .players_thread_check = unbuilt_players,
    .module_quitting = unbuilt_players,
    .renderer_claimed_elsewhere = unbuilt_players,
    .renderer_claim = unbuilt_players,
    .renderer_release = unbuilt_players,
    .players_state = unbuilt_players_state,
    .replay_request = unbuilt_request,
    .replay_take = unbuilt_take,
    .replay_give_back = unbuilt_give,
    .event_begin = unbuilt_event,
    .event_end = unbuilt_players,
    .replay_header_read = unbuilt_header,
    .session_rider_count = unbuilt_count,
    .reset_step = unbuilt_players_state,
    .release_check = unbuilt_players,
    .effect_textures_release = unbuilt_players,
    .run_on_renderer = unbuilt_run,
};

const CourseOps* g_ops = &kUnbuilt;

}  // namespace

const CourseOps* course_ops_unbuilt(void) { return &kUnbuilt; }

const CourseOps* course_ops_install(const CourseOps* ops) {
  const CourseOps* old = g_ops;
  g_ops = ops ? ops : &kUnbuilt;
  return old;
}

const CourseOps* course_ops(void) { return g_ops; }
