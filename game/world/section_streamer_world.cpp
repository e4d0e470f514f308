// The section streamer over the landed CourseWorld: its rows, section leases, chunk stream
// and close, and the whole-file load of the database.
#include <stdlib.h>
#include <string.h>

#include "files/stream_reader.h"
#include "game/world/section_release.h"
#include "game/world/section_stream.h"
#include "game/world/section_streamer.h"
#include "gfx/draw/draw_context.h"
#include "host/common/status.h"

namespace {

// Adapts the CourseWorld functions to the streamer's table of operations, turning their
// 1-for-success results into 0 or an error number where the table wants a status. Creation
// allocates the world and opens its table; rows, section reservations and reads then work on that
// same object until close and destroy. A read is started once and then polled, and the poll also
// finishes or cancels it, so section_streaming and stream_error carry its state between calls. The
// context argument is ignored throughout, as everything needed sits in the world, the holder or
// the link.
int l_create(void*, CourseStreamHolder*, RenderSettings* link, const XdbTable* table, void* parent, CourseWorld** out) {
  *out = nullptr;
  // Zeroed memory matters: first_error is tested after a failed open and must read 0 unless the
  // open set it.
  CourseWorld* w = (CourseWorld*)calloc(1, sizeof *w);
  if (!w) return ZARN_ENOMEM;
  // A given parent is taken to be a WorldOctree with no check; a null one selects the variant
  // without it.
  const int ok = parent ? course_world_open_table(w, link, table, (WorldOctree*)parent)
                        : course_world_open_table_own(w, link, table);
  if (!ok) {
    // The error is copied out before the record holding it is freed.
    const int rc = w->first_error ? w->first_error : ZARN_ENOMEM;
    free(w);
    return rc;
  }
  *out = w;
  return 0;
}

// The landed world keeps no second link of its own.
int l_second(void*, CourseWorld* w, void* link) { return w && link ? 1 : 0; }

int l_links(void*, CourseWorld* w, void*, SlotBlockPools* pools, void* object_link) {
  // The object context is set only after the pools were accepted, and both must answer 1.
  return course_world_set_block_pools(w, pools) == 1 && course_world_set_object_context(w, object_link) == 1 ? 1 : 0;
}

int l_params(void*, CourseWorld* w, WorldParams* p) { return course_world_set_parameter_record(w, p); }
int l_stream(void*, CourseWorld* w, StreamReader* r, uint8_t* b, void* work) {
  return course_world_set_stream(w, r, b, work);
}
uint64_t l_sections(void*, CourseWorld* w) { return w->section_count; }
uint64_t l_rows(void*, CourseWorld* w) { return w->row_count; }
int l_has_pools(void*, CourseWorld* w) { return w->block_pools ? 1 : 0; }
int l_row_exists(void*, CourseWorld* w, uint32_t row) { return row < w->row_count && w->rows && w->rows[row]; }
int l_row_create(void*, CourseWorld* w, uint32_t row, const int16_t sizes[XDB_POOLS]) {
  return course_world_row_create(w, row, sizes) == 1 ? 0 : ZARN_ENOMEM;
}

// Rows that carry terrain hand it to the patch set; the others are attached by being
// published with the world.
int l_row_attach(void*, CourseWorld* w, RenderSettings*, uint32_t row) {
  if (row >= w->row_count || !w->rows || !w->rows[row]) return ZARN_EINVAL;
  // Nothing to hand over for a row past the terrain rows or a world without an owner, which counts
  // as success.
  if (row >= WORLD_TERRAIN_ROWS || !w->owner) return 0;
  if (course_world_row_attach_patches(w, row) == 1) return 0;
  return w->first_error ? w->first_error : ZARN_EIO;
}

int l_row_release(void*, CourseWorld* w, uint32_t row) {
  // A row that is absent or out of range counts as released, so asking again after success still
  // gives 0.
  if (row >= w->row_count || !w->rows || !w->rows[row]) return 0;
  return course_world_row_drop(w, row) == 1 ? 0 : ZARN_EBUSY;
}

int l_alloc(void*, CourseWorld* w, uint32_t section, uint32_t kind) {
  // A section that already has its records is not reserved a second time.
  if (section < w->section_count && w->sections && w->sections[section].records) return 0;
  return course_world_section_reserve(w, section, kind) == 1 ? 0 : ZARN_ENOMEM;
}

int l_read_start(void*, CourseWorld* w, uint32_t section, const char* path, uint32_t offset, uint32_t kind,
                 uint16_t version) {
  return course_world_section_open(w, section, path, offset, kind, version);
}

// Finishes or cancels the open read; a read left without its file entry is over as well.
int read_finish(CourseWorld* w) {
  const int fin = course_world_section_finish(w);
  // l_loading tests this pointer, so leaving it set would report a read in progress after its file
  // entry is gone.
  if (fin == 0 && !w->file_entry) w->section_streaming = nullptr;
  // Busy (16) becomes "in progress" (11), the value a poll's caller takes as a reason to call
  // again.
  return fin == ZARN_EBUSY ? ZARN_EAGAIN : fin;
}

// A read that failed is cancelled at once (its error latched as the load error) and its
// error given; while the cancel is still busy, the next calls carry it on, giving 11 and
// then the error again once it is over.
int l_read_continue(void*, CourseWorld* w) {
  // Copied before the finish call, so the error returned does not depend on what that call does to
  // the field.
  const int32_t failed = w->stream_error;
  if (failed) {
    const int fin = read_finish(w);
    return fin ? fin : failed;
  }
  const int rc = course_world_section_step(w);
  if (rc == ZARN_EAGAIN) return rc;
  // An error that was not latched in stream_error goes back as it is, without a finish call.
  if (rc && !w->stream_error) return rc;
  const int fin = read_finish(w);
  // The step's error wins over the finish result. After a clean step, a finish that is still busy
  // gives 11, and the next poll steps again first.
  return rc ? rc : fin;
}

int l_unload(void*, CourseWorld* w, uint32_t section, int32_t* done) {
  return course_world_section_release(w, section, done);
}

int l_release_begun(void*, CourseWorld* w, uint32_t section) {
  // The bounds are checked before the address is formed; only the one section the world currently
  // has in release matches.
  return w->sections && section < w->section_count && w->section_in_release == &w->sections[section];
}

int l_loading(void*, CourseWorld* w) { return w->section_streaming != nullptr; }

int l_holds(void*, CourseWorld* w) {
  // Stops at the first section with records; a null section array holds none.
  for (uint64_t i = 0; w->sections && i < w->section_count; i++)
    if (w->sections[i].records) return 1;
  return 0;
}

int l_closing(void*, CourseWorld* w) { return w->closed ? 1 : 0; }
int l_pending(void*, CourseWorld* w) { return w->path_pending || w->sound_pending ? 1 : 0; }
uint32_t l_frame(void*, const CourseStreamHolder* h) { return h->frames; }
// This is the first_stream_error field, separate from the stream_error that polling tests.
int32_t l_load_error(void*, CourseWorld* w) { return w->first_stream_error; }

int l_pool_held(void*, CourseWorld* w, uint32_t row, uint32_t pool, uint32_t* count) {
  WorldSlotTable* t = row < w->row_count ? course_world_row(w, row) : nullptr;
  // On this error the count is left unwritten. Otherwise a negative count or a missing entry array
  // gives 0; a plain cast would turn -1 into 4294967295.
  if (!t || pool >= WORLD_SLOT_POOLS) return ZARN_ENODATA;
  *count = t->counts[pool] > 0 && t->entries[pool] ? (uint32_t)t->counts[pool] : 0;
  return 0;
}

// An entry without an object is treated as missing, so callers may rely on the object being there.
WorldSlotEntry* entry_at(CourseWorld* w, uint32_t row, uint32_t pool, uint32_t index) {
  WorldSlotTable* t = row < w->row_count ? course_world_row(w, row) : nullptr;
  if (!t) return nullptr;
  WorldSlotEntry* e = world_slot_entry(t, pool, index);
  return e && e->object ? e : nullptr;
}

// The active mark lives in the entry's flag byte, beside the slot's own bits.
int l_flag_set(void*, CourseWorld* w, uint32_t row, uint32_t pool, uint32_t index, uint8_t bits) {
  WorldSlotEntry* e = entry_at(w, row, pool, index);
  if (!e) return ZARN_ENODATA;
  // Or-ing keeps the bits already set: 0x03 with 0x40 gives 0x43.
  e->flags |= bits;
  return 0;
}

// The landed world's objects carry no state words the streamer may rewrite.
int l_states(void*, CourseWorld* w, uint32_t row, uint32_t pool, uint32_t index, int32_t** words) {
  *words = nullptr;
  return entry_at(w, row, pool, index) ? ZARN_ENOTSUP : ZARN_ENODATA;
}

int l_close(void*, CourseWorld* w, int take, StreamReader** reader, uint8_t** buffer, StepResult* r) {
  GameStepResult g{};
  const int rc = take ? course_world_close_take_reader(w, reader, buffer, &g) : course_world_close_keep_reader(w, &g);
  // Copied whatever rc is, so the caller sees progress and both errors even from a call that did
  // not succeed.
  r->done = g.done ? 1u : 0u;
  r->error = g.error;
  r->error2 = g.second_error;
  return rc;
}

void l_destroy(void*, CourseWorld* w) { free(w); }
int l_attach_target(void*, RenderSettings* link) { return link && link->world_octree ? 1 : 0; }
void l_reference(void*, RenderSettings* link, float out[4]) {
  // With a null link the output keeps its earlier contents.
  if (link) memcpy(out, link->rider.zero_vector, 4 * sizeof(float));
}
bool l_asset_load(void*, AssetFile* f, FileService* s, const char* path, int32_t priority) {
  return asset_file_load_lenient(f, s, path, priority);
}
bool l_asset_release(void*, AssetFile* f, FileService* s) { return asset_file_release(f, s); }

int l_reader_destroy(void*, StreamReader** reader) {
  int32_t waited = 0;
  // The wait comes first, and a failure in either step returns with the pointer still set, so the
  // call can be repeated.
  int rc = stream_reader_wait(*reader, &waited);
  if (rc) return rc;
  FileStatus status;
  StreamResult result;
  rc = stream_reader_destroy(reader, &status, &result);
  if (rc) return rc;
  *reader = nullptr;
  return 0;
}

// Filled by position, so the order must follow SectionWorldOps exactly. Neighbours such as
// l_loading, l_holds, l_closing and l_pending share one signature, and swapping them would still
// compile.
const SectionWorldOps kLanded = {
    nullptr,         l_create,       l_second,      l_links,         l_params,       l_stream,      l_sections,
    l_rows,          l_has_pools,    l_row_exists,  l_row_create,    l_row_attach,   l_row_release, l_alloc,
    l_read_start,    l_read_continue, l_unload,     l_release_begun, l_loading,      l_holds,       l_closing,
    l_pending,       l_frame,        l_load_error,  l_pool_held,     l_flag_set,     l_states,      l_close,
    l_destroy,       l_attach_target, l_reference,  l_asset_load,    l_asset_release, l_reader_destroy,
};

}  // namespace

const SectionWorldOps* section_world_ops_landed(void) { return &kLanded; }
