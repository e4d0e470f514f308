/*
 * Gives the course load and the players load one table of function pointers for what they need
 * from the rest of the game, and keeps the pointer to the table in use. A base table answers with
 * a refusal or null, and a second one starts as its copy and replaces the entries that have a real
 * implementation. Those are thin adapters: they walk from the context or record to the owner,
 * check the pointers on the way and turn the owner's answer into the table's return convention.
 * Callers fetch the current table through course_ops(), and an install swaps the whole table at
 * once. The state-machine entries lead back into the load's own code, which in turn calls the
 * single-owner entries.
 */
#include "game/course/course_ops.h"

#include "files/file_service.h"
#include "game/course/course_checks.h"
#include "game/course/course_load.h"
#include "game/loop/game_loop.h"
#include "game/loop/event_mode.h"
#include "game/loop/game_module.h"
#include "game/loop/race_session.h"
#include "game/world/course_sections.h"
#include "game/world/course_world.h"
#include "game/world/gameplay_services.h"
#include "game/world/world_holder.h"
#include "gfx/draw/draw_context.h"
#include "gfx/texture/effect_textures.h"
#include "gfx/world/light_table.h"
#include "host/common/status.h"

namespace {

// The refusing entries that return a code leave their out parameters untouched, apart from the
// file wait, so a caller has to test the code before it reads an output.
int unbuilt_open_check(void*, GameplayContext*, Course*, void*, void*) { return ZARN_ENOTSUP; }
int unbuilt_i32(void*, GameplayContext*, int32_t*) { return ZARN_ENOTSUP; }
const char* unbuilt_name(void*, GameplayContext*, uint32_t) { return nullptr; }
uint32_t* unbuilt_counter(void*, void*) { return nullptr; }
int unbuilt_borrow(void*, void*, int32_t*) { return ZARN_ENOTSUP; }
void** unbuilt_cell(void*, GameplayContext*) { return nullptr; }
FileService* unbuilt_files(void*, GameplayContext*) { return nullptr; }
WorldHolder* unbuilt_holder(void*, GameplayContext*) { return nullptr; }
int unbuilt_section(void*, GameplayContext*, uint32_t, int32_t*) { return ZARN_ENOTSUP; }
// The file entries return a flag, not a code: 0 here means not queued, and the reason travels in
// the job's status.
int unbuilt_submit(void*, FileService*, FileJob* job) {
  job->status.code = ZARN_ENOTSUP;
  return 0;
}
// A return of 0 means the wait did not complete, and *error then says why; the pointer must be
// valid because it is written unconditionally.
int unbuilt_wait(void*, FileService*, FileJob*, int32_t* error) {
  *error = ZARN_ENOTSUP;
  return 0;
}
// Finish has no place for an error, so 0 (not retired) is the whole answer.
int unbuilt_finish(void*, FileService*, FileJob*) { return 0; }
int unbuilt_build(void*, Course*, uint32_t) { return ZARN_ENOTSUP; }
const CourseEventName* unbuilt_event_names(void*, GameplayContext*) { return nullptr; }
void* unbuilt_scope_target(void*, void*) { return nullptr; }
WorldLights* unbuilt_lights(void*, GameplayContext*) { return nullptr; }
const LensSettingsBlock* unbuilt_lens_settings(void*, GameplayContext*) { return nullptr; }
int unbuilt_g_u32(void*, GameplayContext*, uint32_t) { return ZARN_ENOTSUP; }
int unbuilt_g(void*, GameplayContext*) { return ZARN_ENOTSUP; }
int unbuilt_ready(void*, GameplayContext*, uint32_t, int32_t*) { return ZARN_ENOTSUP; }
int unbuilt_load_check(void*, CourseLoader*, GameplayContext*) { return ZARN_ENOTSUP; }
int unbuilt_thread(void*, const CourseLoader*) { return ZARN_ENOTSUP; }
int unbuilt_load_state(void*, CourseLoader*, uint32_t) { return ZARN_ENOTSUP; }
int unbuilt_loader(void*, CourseLoader*) { return ZARN_ENOTSUP; }
int unbuilt_players(void*, PlayersLoad*) { return ZARN_ENOTSUP; }
int unbuilt_players_state(void*, PlayersLoad*, uint32_t, int32_t*) { return ZARN_ENOTSUP; }
int unbuilt_players_op(void*, PlayersLoad*, int32_t*) { return ZARN_ENOTSUP; }
int unbuilt_request(void*, PlayersLoad*, uint8_t*) { return ZARN_ENOTSUP; }
int unbuilt_take(void*, PlayersLoad*, void**, uint64_t*) { return ZARN_ENOTSUP; }
int unbuilt_give(void*, PlayersLoad*, void*, uint64_t) { return ZARN_ENOTSUP; }
int unbuilt_event(void*, PlayersLoad*, int32_t*) { return ZARN_ENOTSUP; }
int unbuilt_header(void*, const void*, uint64_t, uint32_t*, uint32_t*) { return ZARN_ENOTSUP; }
int unbuilt_count(void*, PlayersLoad*, uint32_t*) { return ZARN_ENOTSUP; }
int unbuilt_run(void*, PlayersLoad*, void (*)(void*), void*) { return ZARN_ENOTSUP; }
int unbuilt_link(void*, PlayerWorld*, WorldHolder*) { return ZARN_ENOTSUP; }
int unbuilt_unlink(void*, PlayerWorld*) { return ZARN_ENOTSUP; }

// A designated initializer leaves an unnamed member null, so a function added to CourseOps needs
// an entry here too, in declaration order; otherwise a call through it jumps to null. The landed
// table copies this one and inherits the same gap. Entries of equal signature share one function,
// as course_id, step_rate and event_current do.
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
    .data_has_section = unbuilt_section,
    .event_current = unbuilt_i32,
    .file_submit = unbuilt_submit,
    .file_wait = unbuilt_wait,
    .file_finish = unbuilt_finish,
    .build_state = unbuilt_build,
    .event_names = unbuilt_event_names,
    .scope_target = unbuilt_scope_target,
    .surface_set_open = unbuilt_g,
    .light_table = unbuilt_lights,
    .fog_ops = nullptr,
    .setting_ops = nullptr,
    .lens_ops = nullptr,
    .script_bind_ops = nullptr,
    .debug_font_ops = nullptr,
    .lens_settings = unbuilt_lens_settings,
    .stream_throttle = unbuilt_g_u32,
    .sections_load = unbuilt_g_u32,
    .sections_refresh = unbuilt_g,
    .sections_ready = unbuilt_ready,
    .sections_stream = unbuilt_g,
    .sound_world_update = unbuilt_g,
    .load_begin_check = unbuilt_load_check,
    .load_thread_check = unbuilt_thread,
    .load_state = unbuilt_load_state,
    .overlay_load = unbuilt_loader,
    .prefix_buckets_open = unbuilt_loader,
    .cameras_open = unbuilt_loader,
    .stream_blit_create = unbuilt_loader,
    .actor_list_open = unbuilt_loader,
    .region_bind = unbuilt_loader,
    .course_script_open = unbuilt_loader,
    .crowd2d_create = unbuilt_loader,
    .crowd3d_create = unbuilt_loader,
    .effect_groups_create = unbuilt_loader,
    .loading_text_open = unbuilt_loader,
    .world_open = unbuilt_loader,
    .lights_load = unbuilt_loader,
    .players_begin_check = unbuilt_players,
    .players_thread_check = unbuilt_players,
    .module_quitting = unbuilt_players,
    .renderer_claimed_elsewhere = unbuilt_players,
    .renderer_claim = unbuilt_players,
    .renderer_release = unbuilt_players,
    .players_state = unbuilt_players_state,
    .replay_manager_open = unbuilt_players_op,
    .riders_init = unbuilt_players_op,
    .riders_setup_step = unbuilt_players_op,
    .replay_control_open = unbuilt_players_op,
    .replay_tracks_open = unbuilt_players_op,
    .replay_setup = unbuilt_players_op,
    .freeride_setup = unbuilt_players_op,
    .replay_attach = unbuilt_players_op,
    .replay_import = unbuilt_players_op,
    .replay_request = unbuilt_request,
    .replay_take = unbuilt_take,
    .replay_give_back = unbuilt_give,
    .event_begin = unbuilt_event,
    .event_end = unbuilt_players,
    .replay_header_read = unbuilt_header,
    .session_rider_count = unbuilt_count,
    .reset_step = unbuilt_players_state,
    .reset_may_start = unbuilt_players,
    .player_frame_release = unbuilt_players_op,
    .sound_stop_course = unbuilt_players_op,
    .replay_control_retire = unbuilt_players_op,
    .session_undo = unbuilt_players_op,
    .replay_manager_close = unbuilt_players_op,
    .release_check = unbuilt_players,
    .effect_textures_release = unbuilt_players,
    .run_on_renderer = unbuilt_run,
    .player_world_link = unbuilt_link,
    .player_world_unlink = unbuilt_unlink,
};

// ---- the landed entries ----

int landed_course_id(void*, GameplayContext* g, int32_t* out) { return gameplay_course_id_get(g, out); }
// Both pointers are tested here because g is dereferenced before the module's getter is reached.
int landed_step_rate(void*, GameplayContext* g, int32_t* out) {
  if (g == nullptr || out == nullptr) return ZARN_EINVAL;
  return game_module_step_rate_get(g->module, out);
}
// The module and its links may each be absent, and the lookup then answers null as its contract
// allows.
FileService* landed_files(void*, GameplayContext* g) {
  if (g == nullptr || g->module == nullptr || g->module->links == nullptr) return nullptr;
  return g->module->links->services.file_service;
}
WorldHolder* landed_holder(void*, GameplayContext* g) { return g ? g->course_slots.world : nullptr; }
// The service table is fetched on each call, so a table swapped in later is picked up. It has a
// context of its own, which must be passed in place of this table's.
int landed_section(void*, GameplayContext* g, uint32_t section, int32_t* present) {
  const GameplayServiceOps* o = gameplay_service_ops();
  return o->data_has_section(o->context, g, section, present);
}
// Success is 1 for the three file adapters, the reverse of the code-returning entries where 0 is
// success; mixing the two up would turn a queued job into a failure.
int landed_submit(void*, FileService* files, FileJob* job) { return file_service_submit(files, job) ? 1 : 0; }
int landed_wait(void*, FileService* files, FileJob* job, int32_t* error) {
  return file_service_wait(files, job, error) ? 1 : 0;
}
int landed_finish(void*, FileService* files, FileJob* job) { return file_service_finish(files, job) ? 1 : 0; }
// Control returns to the load's own code here, and that code reaches the owners through other
// entries of the installed table. A replacement table can therefore keep this entry and change a
// single owner beneath it.
int landed_build(void*, Course* course, uint32_t state) { return course_build_state_run(course, state); }
WorldLights* landed_lights(void*, GameplayContext* g) {
  if (g == nullptr || g->module == nullptr || g->module->links == nullptr) return nullptr;
  return (WorldLights*)g->module->links->light_table;
}

// The course world's own neighbour lends the sound service's world.
int landed_borrow(void*, void* sound, int32_t* borrowed) {
  // Two contexts meet here: the one passed on belongs to the world service's table, while this
  // table's own is ignored.
  const CourseWorldServiceOps* o = course_world_service();
  return o->sound_system_borrow_world(o->context, sound, borrowed);
}
// A missing module is an error, but a module without an event mode is a valid answer of 0.
int landed_event_current(void*, GameplayContext* g, int32_t* present) {
  if (g == nullptr || present == nullptr || g->module == nullptr) return ZARN_EINVAL;
  *present = g->module->event_mode != nullptr && g->module->event_mode->current != nullptr;
  return 0;
}
// A module whose retirement has begun lends nothing more to a load.
int landed_quitting(void*, PlayersLoad* p) {
  // A break anywhere in the chain reads as not quitting (0), so this entry cannot be used to
  // validate the record.
  return p != nullptr && p->context != nullptr && p->context->module != nullptr && p->context->module->retiring;
}
int landed_load_state(void*, CourseLoader* loader, uint32_t state) { return course_load_state_run(loader, state); }
// The archive cell is the one the course load allocated for the context.
void** landed_cell(void*, GameplayContext* g) {
  // The result is the address of the cell, not the archive in it, so a caller can both read and
  // clear the mount. Until the context has a loader there is no cell, and the answer is null.
  if (g == nullptr || g->course_slots.loader == nullptr) return nullptr;
  return ((CourseLoader*)g->course_slots.loader)->archive_cell;
}
// The world light table of the module's links, loaded from its file at the module's read
// priority.
int landed_lights_load(void* c, CourseLoader* loader) {
  // A null loader becomes a null context, which the lights lookup answers with null, so it ends as
  // ZARN_ENODATA below.
  GameplayContext* g = loader != nullptr ? loader->link.context : nullptr;
  WorldLights* lights = landed_lights(c, g);
  if (lights == nullptr) return ZARN_ENODATA;
  // No further null checks are needed: a light table was found, which proves that g, its module
  // and its links are all present.
  const ModuleServices* s = &g->module->links->services;
  if (s->file_service == nullptr) return ZARN_EINVAL;
  // The priority is read through its pointer at the time of the call, so a later change to it
  // counts; without a pointer it is 0.
  int32_t priority = s->read_priority != nullptr ? *s->read_priority : 0;
  // The loader reports only success or failure, so every failed load comes back as ZARN_EIO.
  return world_lights_load(lights, s->file_service, priority) ? 0 : ZARN_EIO;
}

int landed_reset_step(void*, PlayersLoad* p, uint32_t step, int32_t* done) {
  return course_players_reset_step_run(p, step, done);
}
int landed_players_state(void*, PlayersLoad* p, uint32_t state, int32_t* done) {
  return course_players_state_run(p, state, done);
}
// The record's own draw context wins over the module's, so a load keeps using the one it was
// given. Null means that neither is available, or that there is no record.
DrawContext* draw_of(PlayersLoad* p) {
  if (p == nullptr) return nullptr;
  if (p->draw_context != nullptr) return (DrawContext*)p->draw_context;
  GameplayContext* g = p->context;
  if (g == nullptr || g->module == nullptr || g->module->links == nullptr) return nullptr;
  return g->module->links->services.draw_context;
}
// A handle a failed load left open is closed first; then every loaded selector goes.
int landed_textures_release(void*, PlayersLoad* p) {
  DrawContext* draw = draw_of(p);
  if (draw == nullptr) return ZARN_EINVAL;
  // Reading p is valid here because draw_of gives null for a null record, which has returned
  // already.
  int32_t priority = p->module_link_b != nullptr ? *p->module_link_b : 0;
  // A failed close returns before any texture is released, so the caller can ask again with the
  // textures still in place.
  if (!effect_textures_files_close(p->file_service, priority, &p->texture_load)) {
    // A close that failed without recording an error must not come back as 0, which would read as
    // a completed release; ZARN_EIO stands in.
    return p->texture_load.error != 0 ? p->texture_load.error : ZARN_EIO;
  }
  return effect_textures_release(draw) ? 0 : ZARN_EBUSY;
}
// The renderer's owner thread runs it, at once when this already is that thread.
int landed_run_on_renderer(void*, PlayersLoad* p, void (*fn)(void*), void* record) {
  // A 0 from this entry says only that fn ran. Since fn returns nothing, the outcome of its work
  // has to be left in the record, as PlayersRendererCall does with its error field.
  DrawContext* draw = draw_of(p);
  if (draw == nullptr) return ZARN_EINVAL;
  int32_t status = 0;
  if (draw_context_run_on_owner(draw, fn, record, &status)) return 0;
  // The run failed here, so a status still at 0 is replaced by ZARN_EIO to keep the failure
  // visible.
  return status != 0 ? status : ZARN_EIO;
}

// The first section load runs on the context's course streaming record.
CourseStreamingRecord* streaming_of(GameplayContext* g) {
  // Null stands for both a missing context and one whose streaming record is not open; the four
  // section entries turn either into ZARN_EINVAL.
  return g != nullptr ? (CourseStreamingRecord*)g->streaming : nullptr;
}
int landed_sections_load(void*, GameplayContext* g, uint32_t course) {
  CourseStreamingRecord* r = streaming_of(g);
  if (r == nullptr) return ZARN_EINVAL;
  return course_sections_load(&r->sections, course, 1, COURSE_SECTIONS_MODE_TABLE);
}
int landed_sections_refresh(void*, GameplayContext* g) {
  CourseStreamingRecord* r = streaming_of(g);
  return r != nullptr ? course_sections_refresh_request(&r->sections) : ZARN_EINVAL;
}
int landed_sections_ready(void*, GameplayContext* g, uint32_t course, int32_t* ready) {
  CourseStreamingRecord* r = streaming_of(g);
  return r != nullptr ? course_sections_ready(&r->sections, course, ready) : ZARN_EINVAL;
}
// One call advances the streaming by a single step, so the caller repeats it and polls the ready
// entry in between.
int landed_sections_stream(void*, GameplayContext* g) {
  CourseStreamingRecord* r = streaming_of(g);
  return r != nullptr ? course_sections_step(&r->sections) : ZARN_EINVAL;
}
// The streamed world moves on by the loop's step count and the host's frame while the
// sections come in.
int landed_sound_update(void*, GameplayContext* g) {
  // Only the module, context and world are required. The links and the loop may be missing: the
  // tick count is then 0 and the update still runs with the frame counter.
  if (g == nullptr || g->course_slots.world == nullptr || g->module == nullptr) return ZARN_EINVAL;
  const ModuleLinks* links = g->module->links;
  int32_t ticks = links != nullptr && links->loop != nullptr ? (int32_t)links->loop->update_count : 0;
  return world_holder_sound_update(g->course_slots.world, ticks, (int32_t)g->frame_counter);
}
// The switch is reached through the context's world holder, not its streaming record, so it works
// before that record is opened.
int landed_throttle(void*, GameplayContext* g, uint32_t on) {
  WorldHolder* h = g ? g->course_slots.world : nullptr;
  if (h == nullptr) return ZARN_EINVAL;
  return course_world_set_stream_throttle(h->stream.world.world, on);
}

// From here on the adapters mostly just drop the context argument; the decision, and the refusal
// code, belong to the function they call.
int landed_open_check(void*, GameplayContext* g, Course* course, void* sound, void* host) {
  return course_open_check_run(g, course, sound, host);
}
const char* landed_name(void*, GameplayContext* g, uint32_t id) { return course_world_name_get(g, id); }
const CourseEventName* landed_event_names(void*, GameplayContext* g) { return course_event_names_get(g); }
int landed_load_check(void*, CourseLoader* loader, GameplayContext* g) { return course_load_begin_check_run(loader, g); }
int landed_load_thread(void*, const CourseLoader* loader) { return course_load_thread_check_run(loader); }
int landed_players_begin(void*, PlayersLoad* p) { return course_players_begin_check_run(p); }
int landed_players_thread(void*, PlayersLoad* p) { return course_players_thread_check_run(p); }
int landed_release_check(void*, PlayersLoad* p) { return course_release_check_run(p); }
int landed_rider_count(void*, PlayersLoad* p, uint32_t* out) { return course_session_rider_count(p, out); }
// The event the players load began for this record ends; a set-up still running is asked
// again, and the begin's latched error comes back with the end.
int landed_event_end(void*, PlayersLoad* p) {
  if (p == nullptr || p->context == nullptr || p->context->module == nullptr) return ZARN_EINVAL;
  EventMode* mode = p->context->module->event_mode;
  if (mode == nullptr) return ZARN_EINVAL;
  // Zeroed first, so a result the call leaves unwritten reads as not done instead of holding stray
  // values.
  StepResult result{};
  int rc = event_mode_end(mode, p, &result);
  if (rc != 0) return rc;
  // With rc 0 there are three outcomes: done 0 gives ZARN_EBUSY and the caller tries again, done 1
  // with error 0 gives 0, and done 1 with error 5 gives 5.
  return result.done ? result.error : ZARN_EBUSY;
}

// Starting from the copy means an entry not assigned below keeps refusing with a code or null
// instead of being a null function. The context stays null, which suits these adapters because
// none of them reads it.
CourseOps landed_table(void) {
  CourseOps o = kUnbuilt;
  o.course_id = landed_course_id;
  o.open_check = landed_open_check;
  o.course_name = landed_name;
  o.event_names = landed_event_names;
  o.load_begin_check = landed_load_check;
  o.load_thread_check = landed_load_thread;
  o.players_begin_check = landed_players_begin;
  o.players_thread_check = landed_players_thread;
  o.release_check = landed_release_check;
  o.session_rider_count = landed_rider_count;
  o.event_end = landed_event_end;
  o.step_rate = landed_step_rate;
  o.file_service = landed_files;
  o.world_holder = landed_holder;
  o.data_has_section = landed_section;
  o.file_submit = landed_submit;
  o.file_wait = landed_wait;
  o.file_finish = landed_finish;
  o.build_state = landed_build;
  o.light_table = landed_lights;
  o.load_state = landed_load_state;
  o.sound_borrow_world = landed_borrow;
  o.event_current = landed_event_current;
  o.module_quitting = landed_quitting;
  o.players_state = landed_players_state;
  o.reset_step = landed_reset_step;
  o.effect_textures_release = landed_textures_release;
  o.run_on_renderer = landed_run_on_renderer;
  o.archive_cell = landed_cell;
  o.lights_load = landed_lights_load;
  o.stream_throttle = landed_throttle;
  o.sections_load = landed_sections_load;
  o.sections_refresh = landed_sections_refresh;
  o.sections_ready = landed_sections_ready;
  o.sections_stream = landed_sections_stream;
  o.sound_world_update = landed_sound_update;
  return o;
}

// This table is built by a function call, so its contents may still be zero while other files'
// static initializers run; entries should not be called from there. The pointer below is valid
// earlier, but only as an address.
const CourseOps kLanded = landed_table();
const CourseOps* g_ops = &kLanded;

}  // namespace

// Returns the landed table whatever is installed, which makes it the base to copy when only a few
// entries are to be replaced.
const CourseOps* course_ops_landed(void) { return &kLanded; }

const CourseOps* course_ops_unbuilt(void) { return &kUnbuilt; }

// The table is kept by pointer and not copied, so it must outlive its installation and have its
// entries filled. Passing the returned pointer back undoes the swap: with t installed first, the
// call returns the landed table, and a following install of null returns t. The swap takes no
// lock, so it belongs at a time when no load is running.
const CourseOps* course_ops_install(const CourseOps* ops) {
  const CourseOps* old = g_ops;
  g_ops = ops ? ops : &kLanded;
  return old;
}

// A caller that holds on to this pointer stays on the old table after an install; fetching it at
// each use follows the swap.
const CourseOps* course_ops(void) { return g_ops; }
