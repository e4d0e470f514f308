/*
 * Plays the course world behind the section streamer's operation table, with each function finding
 * its SectionWorldDouble through the context pointer. Most operations that change something log a
 * line first and then return the scripted answer, touching state only on success. Reader, buffer
 * and work memory pass to the double when the stream is accepted and leave it at close. Whatever
 * it still holds is freed by the destructor, so the counters and the log show a test what was
 * returned.
 */
#include "tests/support/section_world_double.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "host/common/status.h"

namespace {

SectionWorldDouble* D(void* c) { return (SectionWorldDouble*)c; }

void note(SectionWorldDouble* d, const std::string& s) { d->log.push_back(s); }

int d_create(void* c, CourseStreamHolder* h, RenderSettings* link, const XdbTable* table, void* parent,
             CourseWorld** out) {
  SectionWorldDouble* d = D(c);
  note(d, parent ? "create parent" : "create");
  // A scripted failure returns before anything is allocated, so worlds_out counts only worlds
  // really handed out.
  if (d->create_rc) return d->create_rc;
  d->world = (CourseWorld*)calloc(1, sizeof(CourseWorld));
  d->world->owner = link;
  // Counts left at 0 are taken from the table at the first successful create and then stay for
  // later worlds too.
  if (!d->sections) d->sections = table->section_count;
  if (!d->rows) d->rows = table->row_count;
  d->worlds_out++;
  (void)h;
  *out = d->world;
  return 0;
}

int d_second(void* c, CourseWorld*, void*) {
  note(D(c), "second");
  return D(c)->second_ok;
}
int d_links(void* c, CourseWorld*, void* extra, SlotBlockPools* pools, void* object) {
  note(D(c), "links");
  // Succeeds only if all three pointers were passed, whatever links_ok says.
  return extra && pools && object ? D(c)->links_ok : 0;
}
int d_params(void* c, CourseWorld*, WorldParams* p) {
  note(D(c), "params");
  return p ? D(c)->params_ok : 0;
}
int d_stream(void* c, CourseWorld*, StreamReader* r, uint8_t* b, void* work) {
  SectionWorldDouble* d = D(c);
  note(d, "stream");
  // A refusal stores none of the pointers, so they stay with the caller and are not freed here.
  if (!d->stream_ok || !r || !b || !work) return 0;
  d->given_reader = r;
  d->given_buffer = b;
  d->given_work = work;
  return 1;
}
uint64_t d_sections(void* c, CourseWorld*) { return D(c)->sections; }
uint64_t d_rows(void* c, CourseWorld*) { return D(c)->rows; }
int d_has_pools(void* c, CourseWorld*) { return D(c)->pools; }
int d_row_exists(void* c, CourseWorld*, uint32_t row) { return D(c)->row_slots[row] ? 1 : 0; }
int d_row_create(void* c, CourseWorld*, uint32_t row, const int16_t*) {
  SectionWorldDouble* d = D(c);
  note(d, "row_create " + std::to_string(row));
  // The slot is marked only on success; after a scripted failure d_row_exists still answers 0.
  if (d->row_create_rc) return d->row_create_rc;
  d->row_slots[row] = true;
  return 0;
}
int d_row_attach(void* c, CourseWorld*, RenderSettings*, uint32_t row) {
  note(D(c), "row_attach " + std::to_string(row));
  return D(c)->row_attach_rc;
}
int d_row_release(void* c, CourseWorld*, uint32_t row) {
  SectionWorldDouble* d = D(c);
  note(d, "row_release " + std::to_string(row));
  if (d->row_release_rc) return d->row_release_rc;
  d->row_slots[row] = false;
  return 0;
}
int d_alloc(void* c, CourseWorld*, uint32_t s, uint32_t kind) {
  note(D(c), "alloc " + std::to_string(s) + " " + std::to_string(kind));
  return D(c)->alloc_rc;
}
int d_read_start(void* c, CourseWorld*, uint32_t s, const char* path, uint32_t offset, uint32_t kind,
                 uint16_t version) {
  SectionWorldDouble* d = D(c);
  note(d, "read " + std::to_string(s) + " " + path + " " + std::to_string(offset) + " " + std::to_string(kind) + " " +
              std::to_string(version));
  if (d->read_start_rc) return d->read_start_rc;
  d->reading = true;
  d->reading_section = s;
  return 0;
}
// One poll of the read in progress. Each call uses up one answer of read_script, and once the
// script has run out the answer is 0.
int d_read_continue(void* c, CourseWorld*) {
  SectionWorldDouble* d = D(c);
  int rc = 0;
  if (d->read_index < d->read_script.size()) rc = d->read_script[d->read_index++];
  // Not finished yet: the read stays in progress and a running cancel is not counted down.
  if (rc == ZARN_EAGAIN) return rc;
  // With cancel_polls at 2, the failing poll returns its error and leaves reading set; the second
  // poll after it clears reading. A cancelled read adds no held section, even when these polls
  // answer 0.
  if (d->cancelling) {
    if (--d->cancelling == 0) d->reading = false;
    return rc;
  }
  // Only the first error is latched; later ones do not replace it.
  if (rc && d->latch_read_errors && !d->load_error) d->load_error = rc;
  if (rc && d->cancel_polls) {
    d->cancelling = d->cancel_polls;
    return rc;
  }
  d->reading = false;
  if (rc == 0) {
    note(d, "loaded " + std::to_string(d->reading_section));
    d->held_sections.push_back(d->reading_section);
  }
  return rc;
}
int d_unload(void* c, CourseWorld*, uint32_t s, int32_t* done) {
  SectionWorldDouble* d = D(c);
  note(d, "unload " + std::to_string(s));
  *done = d->unload_done;
  if (d->unload_rc) return d->unload_rc;
  // With unload_done at 0 the call still returns 0 but the section stays held, so the caller has
  // to ask again.
  if (d->unload_done) {
    auto it = std::find(d->held_sections.begin(), d->held_sections.end(), s);
    if (it != d->held_sections.end()) d->held_sections.erase(it);
  }
  return 0;
}
int d_release_begun(void* c, CourseWorld*, uint32_t s) { return D(c)->release_begun[s]; }
int d_loading(void* c, CourseWorld*) { return D(c)->reading ? 1 : 0; }
int d_holds(void* c, CourseWorld*) { return D(c)->held_sections.empty() ? 0 : 1; }
int d_closing(void* c, CourseWorld*) { return D(c)->closing; }
int d_pending(void* c, CourseWorld*) { return D(c)->pending; }
uint32_t d_frame(void* c, const CourseStreamHolder*) { return D(c)->frame; }
int32_t d_load_error(void* c, CourseWorld*) { return D(c)->load_error; }
int d_pool_held(void* c, CourseWorld*, uint32_t row, uint32_t pool, uint32_t* count) {
  SectionWorldDouble* d = D(c);
  if (!d->row_slots[row]) return ZARN_ENODATA;
  *count = (uint32_t)d->objects[row][pool].size();
  // The override replaces the count only for a row that exists; a missing row has already returned
  // ZARN_ENODATA.
  if (d->held_override.count(row)) *count = d->held_override[row];
  return 0;
}
int d_flag_set(void* c, CourseWorld*, uint32_t row, uint32_t pool, uint32_t index, uint8_t bits) {
  auto& v = D(c)->objects[row][pool];
  if (index >= v.size() || !v[index].present) return ZARN_ENODATA;
  v[index].flags |= bits;
  return 0;
}
// Hands out a pointer into the live object, so writes reach the test's data. It is valid until
// that pool's vector is resized.
int d_states(void* c, CourseWorld*, uint32_t row, uint32_t pool, uint32_t index, int32_t** words) {
  auto& v = D(c)->objects[row][pool];
  if (index >= v.size() || !v[index].present) return ZARN_ENODATA;
  *words = v[index].states;
  return 0;
}
int d_close(void* c, CourseWorld*, int take, StreamReader** reader, uint8_t** buffer, StepResult* r) {
  SectionWorldDouble* d = D(c);
  note(d, take ? "close take" : "close keep");
  d->closes++;
  // With close_steps at 3, two calls answer ZARN_EBUSY and the third completes. closes is not
  // reset here, so a second world starts from the count already reached.
  if (d->closes < d->close_steps) return ZARN_EBUSY;
  *r = d->close_result;
  // done is set whatever close_result holds, because this call completes the close.
  r->done = 1;
  if (take) {
    *reader = d->given_reader;
    *buffer = d->given_buffer;
  } else {
    // The world keeps the reader: it goes with the world.
    if (d->given_reader) d->readers_destroyed++;
    free(d->given_reader);
    free(d->given_buffer);
  }
  // Cleared after either branch: the pointers are now the caller's or already freed, and the
  // destructor would otherwise free them again.
  d->given_reader = nullptr;
  d->given_buffer = nullptr;
  free(d->given_work);
  d->given_work = nullptr;
  return 0;
}
void d_destroy(void* c, CourseWorld* w) {
  SectionWorldDouble* d = D(c);
  note(d, "destroy");
  // Forgetting the world here keeps the destructor from freeing it a second time; a retired one is
  // freed through its own list.
  if (w == d->world) d->world = nullptr;
  d->worlds_out--;
  if (d->keep_closed_world) {
    w->closed = 1;
    d->retired.push_back(w);
    return;
  }
  free(w);
}
int d_attach_target(void* c, RenderSettings*) { return D(c)->attach_target; }
void d_reference(void* c, RenderSettings*, float out[4]) { memcpy(out, D(c)->reference, sizeof D(c)->reference); }
bool d_asset_load(void* c, AssetFile* f, FileService*, const char* path, int32_t) {
  SectionWorldDouble* d = D(c);
  note(d, std::string("asset ") + path);
  if (!d->asset_ok) return false;
  // The extra byte keeps the request above zero when xdb is empty, as malloc(0) may return null.
  f->data = (uint8_t*)malloc(d->xdb.size() + 1);
  memcpy(f->data, d->xdb.data(), d->xdb.size());
  f->size = d->xdb.size();
  d->assets_out++;
  return true;
}
bool d_asset_release(void* c, AssetFile* f, FileService*) {
  free(f->data);
  f->data = nullptr;
  if (D(c)->assets_out > 0) D(c)->assets_out--;
  return true;
}
int d_reader_destroy(void* c, StreamReader** r) {
  SectionWorldDouble* d = D(c);
  // A scripted failure leaves the reader alive and the caller's pointer unchanged.
  if (d->reader_rc) return d->reader_rc;
  free(*r);
  *r = nullptr;
  d->readers_destroyed++;
  return 0;
}

}  // namespace

SectionWorldDouble::SectionWorldDouble() {
  // The entries are positional: their order must match the fields of SectionWorldOps, context
  // first.
  table = SectionWorldOps{this,         d_create,        d_second,       d_links,     d_params,      d_stream,
                          d_sections,   d_rows,          d_has_pools,    d_row_exists, d_row_create, d_row_attach,
                          d_row_release, d_alloc,        d_read_start,   d_read_continue, d_unload,   d_release_begun,
                          d_loading,    d_holds,         d_closing,      d_pending,   d_frame,       d_load_error,
                          d_pool_held,  d_flag_set,      d_states,       d_close,     d_destroy,     d_attach_target,
                          d_reference,  d_asset_load,    d_asset_release, d_reader_destroy};
}

// Frees what was not handed back; free accepts the null pointers left by a completed close or
// destroy.
SectionWorldDouble::~SectionWorldDouble() {
  free(world);
  for (CourseWorld* w : retired) free(w);
  free(given_reader);
  free(given_buffer);
  free(given_work);
}

// The swap empties the log, so a following count() sees only what happens afterwards.
std::vector<std::string> SectionWorldDouble::take_log() {
  std::vector<std::string> out;
  out.swap(log);
  return out;
}

// Matches by prefix, so "unload 1" also counts "unload 12".
int SectionWorldDouble::count(const std::string& prefix) const {
  int n = 0;
  for (const std::string& s : log)
    if (s.compare(0, prefix.size(), prefix) == 0) n++;
  return n;
}

void section_holder_setup(CourseStreamHolder* h, SectionWorldDouble* d, RenderSettings* link) {
  memset(h, 0, sizeof *h);
  h->world_link = link;
  h->loader = (FileService*)link;  // never dereferenced by the double
  // Reader and buffer come from malloc because the double releases them with free.
  h->reader = (StreamReader*)malloc(16);
  h->buffer = (uint8_t*)malloc(64);
  h->extra = calloc(1, 16);
  h->priority = 3;
  for (uint32_t i = 0; i < SLOT_BLOCK_POOLS; i++) {
    h->pool_counts[i] = 1;
    h->pool_sizes[i] = 256;
  }
  // The holder keeps a pointer to the double's own table, so the double must outlive its use.
  h->ops = d->ops();
}
