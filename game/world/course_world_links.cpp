/*
 * Connects the course world to the renderer, the stream reader and the outer services through
 * three tables of function pointers. Each table has a current pointer that the world's code
 * fetches when it needs a call, and an install function that swaps it and returns the previous
 * one. Graphics and reader start on entries that forward to the real modules, while the service
 * table starts on entries that refuse. The unbuilt tables keep the pointers callable, so callers
 * need no null checks and get a failure instead.
 */
#include "files/stream_reader.h"
#include "game/world/course_world.h"
#include "gfx/draw/draw_context.h"
#include "gfx/world/terrain_patch.h"
#include "host/common/status.h"

namespace {

int run_on_owner(void*, DrawContext* draw, WorldOwnerFn fn, void* data, int32_t* status) {
  return draw_context_run_on_owner(draw, fn, data, status);
}
int patch_attach_row(void*, RenderSettings* s, uint32_t row, WorldSlotTable* table) {
  return terrain_patch_row_open_from_table((TerrainPatchSet*)s->terrain_patches, row, table);
}
// The set accepts the detach once none of its rows is being drawn.
int patch_detach(void*, RenderSettings* s) {
  // Only tests the rows and changes nothing in the set or the settings. Settings without a patch
  // set have nothing to detach and accept at once.
  const TerrainPatchSet* set = (const TerrainPatchSet*)s->terrain_patches;
  if (!set) return 1;
  for (uint32_t r = 0; r < TERRAIN_ROWS; ++r)
    if (terrain_patch_row_busy(set, r)) return 0;
  return 1;
}

// Follows the hand-over convention of 0 for "did not run" with the reason in *status; fn is not
// called.
int run_unbuilt(void*, DrawContext*, WorldOwnerFn, void*, int32_t* status) {
  if (status) *status = ZARN_ENOTSUP;
  return 0;
}
int attach_unbuilt(void*, RenderSettings*, uint32_t, WorldSlotTable*) { return 0; }
// Zero is a refusal here, which close_world turns into ZARN_EBUSY, so a world cannot finish its
// detach on this table.
int detach_unbuilt(void*, RenderSettings*) { return 0; }

const CourseWorldGraphicsOps kGraphicsLanded = {nullptr, run_on_owner, patch_attach_row, patch_detach};
const CourseWorldGraphicsOps kGraphicsUnbuilt = {nullptr, run_unbuilt, attach_unbuilt, detach_unbuilt};
const CourseWorldGraphicsOps* g_graphics = &kGraphicsLanded;

int reader_stop(void*, StreamReader* r, StreamResult* out) { return stream_reader_stop(r, out); }
// Takes the address of the pointer, unlike stop and wait. The file status stays local, so the
// caller learns the outcome from the return code and *out.
int reader_destroy(void*, StreamReader** slot, StreamResult* out) {
  FileStatus status{};
  return stream_reader_destroy(slot, &status, out);
}
int reader_wait(void*, StreamReader* r, int32_t* waited) { return stream_reader_wait(r, waited); }
// These leave the result untouched. stop_reader passes a zeroed one, reads done as 0 and returns
// ZARN_ENOTSUP, so the world keeps its reader.
int stop_unbuilt(void*, StreamReader*, StreamResult*) { return ZARN_ENOTSUP; }
int destroy_unbuilt(void*, StreamReader**, StreamResult*) { return ZARN_ENOTSUP; }
int wait_unbuilt(void*, StreamReader*, int32_t*) { return ZARN_ENOTSUP; }

const CourseWorldReaderOps kReaderLanded = {nullptr, reader_stop, reader_destroy, reader_wait};
const CourseWorldReaderOps kReaderUnbuilt = {nullptr, stop_unbuilt, destroy_unbuilt, wait_unbuilt};
const CourseWorldReaderOps* g_reader = &kReaderLanded;

RenderSettings* sound_settings_unbuilt(void*, void*) { return nullptr; }
int borrow_unbuilt(void*, void*, int32_t*) { return ZARN_ENOTSUP; }
int return_unbuilt(void*, void*, int32_t*) { return ZARN_ENOTSUP; }
int avalanche_unbuilt(void*, void*, GameStepResult*) { return ZARN_ENOTSUP; }
int detach_session_unbuilt(void*, CoursePathSet*, RaceSession*) { return ZARN_ENOTSUP; }
int release_unbuilt(void*, CourseWorld*, WorldLeaseStack*, WorldReleaseState*, GameStepResult*, uint64_t*) {
  return ZARN_ENOTSUP;
}

const CourseWorldServiceOps kServiceUnbuilt = {nullptr,           sound_settings_unbuilt, borrow_unbuilt,
                                               return_unbuilt,    avalanche_unbuilt,      detach_session_unbuilt,
                                               release_unbuilt};
// With this default a close still succeeds for a world without leases or avalanche objects, as far
// as this table is concerned. A section that holds leases gets ZARN_ENOTSUP from the release step,
// which walk_sections treats as a hard failure rather than a wait.
const CourseWorldServiceOps* g_service = &kServiceUnbuilt;

// Null puts the fallback back, and the returned pointer lets a caller restore what was installed
// before. Only the pointer is stored, so an installed table must outlive its use, and the swap
// takes no lock.
template <typename T>
const T* swap_in(const T*& slot, const T* ops, const T* fallback) {
  const T* before = slot;
  slot = ops ? ops : fallback;
  return before;
}

}  // namespace

const CourseWorldGraphicsOps* course_world_graphics_ops_landed(void) { return &kGraphicsLanded; }
const CourseWorldGraphicsOps* course_world_graphics_ops_unbuilt(void) { return &kGraphicsUnbuilt; }
const CourseWorldGraphicsOps* course_world_graphics_ops_install(const CourseWorldGraphicsOps* ops) {
  return swap_in(g_graphics, ops, &kGraphicsLanded);
}
const CourseWorldGraphicsOps* course_world_graphics(void) { return g_graphics; }

const CourseWorldReaderOps* course_world_reader_ops_landed(void) { return &kReaderLanded; }
const CourseWorldReaderOps* course_world_reader_ops_unbuilt(void) { return &kReaderUnbuilt; }
const CourseWorldReaderOps* course_world_reader_ops_install(const CourseWorldReaderOps* ops) {
  return swap_in(g_reader, ops, &kReaderLanded);
}
const CourseWorldReaderOps* course_world_reader(void) { return g_reader; }

const CourseWorldServiceOps* course_world_service_ops_unbuilt(void) { return &kServiceUnbuilt; }
const CourseWorldServiceOps* course_world_service_ops_install(const CourseWorldServiceOps* ops) {
  return swap_in(g_service, ops, &kServiceUnbuilt);
}
const CourseWorldServiceOps* course_world_service(void) { return g_service; }
