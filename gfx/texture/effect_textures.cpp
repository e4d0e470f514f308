/*
 * Reads one or two texture files whole, creates a texture for each known tag found in them and
 * stores the resulting selectors in the draw context's table. File work runs inside the file
 * service's exclusive gate, and the load's table writes run on the draw context's owner thread.
 * The status record carries the outcome, and also a file handle whose close failed, so that it can
 * be closed later. In the table -1 means no texture; release returns the selectors to that value.
 */
#include "gfx/texture/effect_textures.h"

#include <stdlib.h>
#include <string.h>

#include <atomic>

#include "files/sync_load.h"
#include "gfx/draw/draw_context.h"
#include "gfx/image/shpx.h"
#include "host/common/status.h"

// A tag's position here is the table index of its selector, so the order is part of the table's
// layout.
const char effect_texture_tags[EFFECT_TEXTURE_TAGS][5] = {
    "part", "ftr0", "ftr1", "ftr2", "fog0", "spry", "impt", "nois", "sfal", "ftr3", "ftr4", "spla", "ftr5", "star",
    "tmb1", "tmb2", "tmb3", "tmb4", "tmb5", "tmb6", "tmb7", "tmb8", "sprk", "exlm", "ospk", "brth", "spx0", "spx1",
    "spx2", "spx3", "spx4", "spx5", "spx6", "mnav", "ftr7", "ftr8", "ftr9", "blha", "bsha", "gcha", "orha", "rdha",
    "whha", "beam", "halo", "lens", "spec", "rim_", "glow", "pspc", "shad", "sun1", "sun2", "shal", "mhal", "btrl",
    "wake", "yrbn", "orbn", "rrbn", "brbn", "prbn", "psmr", "strm", "smal", "flsh", "ices", "icel", "gltr", "mist",
    "load", "env0", "env1", "env2", "env3", "env4", "env5", "env6", "env7", "env8", "env9"};

// The choice entries sit right after the selectors and end the renderer's table.
static_assert(EFFECT_TEXTURE_CHOICE_FIRST == EFFECT_TEXTURE_ENTRIES, "the choices follow the selectors");
static_assert(EFFECT_TEXTURE_CHOICE_FIRST * 4 == EFFECT_TEXTURE_CHOICE_OFFSET, "the choices' byte offset");
static_assert((EFFECT_TEXTURE_CHOICE_LAST + 1) * 4 == EFFECT_TEXTURE_TABLE_SIZE, "the last choice ends the table");

namespace {

// Searched in this order, so a tag present in both files comes from the first. A particles-only
// load reads just that one.
const char* const kFiles[2] = {"data/textures/particle.xsh", "data/textures/effects.xsh"};

// The table is raw bytes, so entries are copied in and out, which needs no alignment.
int32_t table_get(const int8_t* table, uint32_t i) {
  int32_t v;
  memcpy(&v, table + 4 * i, 4);
  return v;
}

void table_set(int8_t* table, uint32_t i, int32_t v) { memcpy(table + 4 * i, &v, 4); }

// ---- reading one file --------------------------------------------------------------------

struct ChunkChain {
  FileService* service;
  FileJob* jobs;
  uint64_t count;
  std::atomic<uint64_t> total;
  std::atomic<int32_t> failed;
  // Written before failed is set, so whoever sees the flag can read the status.
  FileStatus failure;
};

void chunk_done(FileJob* job, void* user);

// The service clears a job's callback at submission; it is set right after.
bool submit_chunk(ChunkChain* c, uint64_t i) {
  return file_service_submit(c->service, &c->jobs[i]) && file_service_set_callback(c->service, &c->jobs[i], chunk_done, c);
}

// Runs when a chunk finishes and submits the next one, so the file is read one chunk at a time and
// in order. The index comes from the job's address, which requires all jobs to sit in the one
// array.
void chunk_done(FileJob* job, void* user) {
  ChunkChain* c = (ChunkChain*)user;
  const uint64_t i = (uint64_t)(job - c->jobs);
  if (job->status.kind != FILE_STATUS_OK || job->status.code != 0) {
    c->failure = job->status;
    c->failed.store(1);
    // Stopping here leaves the later chunks unsubmitted, which is how the wait loop in read_whole
    // knows where to end.
    return;
  }
  c->total.fetch_add(job->status.transferred);
  if (i + 1 < c->count && !submit_chunk(c, i + 1)) {
    c->failure = c->jobs[i + 1].status;
    c->failed.store(1);
  }
}

struct FileRead {
  FileService* service;
  const char* path;
  int32_t job_priority;
  EffectTextureLoadStatus* status;
  uint8_t* buffer;
  uint64_t size;
};

void fail(EffectTextureLoadStatus* s, uint32_t state, int32_t error) {
  s->state = state;
  s->error = error;
}

// A failure that carries no code still has to give a non-zero error.
int32_t status_error(const FileStatus& f) { return f.code ? f.code : ZARN_EIO; }

bool run_job(FileRead* r, FileJob* job, FileStatus* out) {
  FileSyncRun run = {};
  run.service = r->service;
  run.job_priority = r->job_priority;
  int32_t ran = 0;
  bool ok = file_service_run_job(&run, job, out, &ran);
  // Copied on success as well, so the status shows the most recent job.
  r->status->file = *out;
  return ok;
}

// Having nothing open counts as success. After a failed close the handle stays in the status,
// where effect_textures_files_close can try again.
bool close_handle(FileRead* r) {
  EffectTextureLoadStatus* s = r->status;
  if (!s->open_handle) return true;
  FileJob job = {};
  job.kind = FILE_JOB_CLOSE;
  job.target = s->open_handle;
  FileStatus out;
  if (!run_job(r, &job, &out)) return false;
  s->open_handle = nullptr;
  return true;
}

// Runs inside the exclusive gate: 1 when the whole file is in r->buffer.
int32_t read_whole(void* user, int32_t) {
  // The buffer stays in the request even when 0 is returned, and freeing it is left to the caller.
  FileRead* r = (FileRead*)user;
  EffectTextureLoadStatus* s = r->status;
  FileJob open = {};
  open.kind = FILE_JOB_OPEN;
  open.target = r->path;
  FileStatus out;
  if (!run_job(r, &open, &out)) {
    fail(s, EFFECT_LOAD_FILE_FAILED, status_error(out));
    return 0;
  }
  s->open_handle = out.handle;
  FileJob size = {};
  size.kind = FILE_JOB_SIZE;
  size.target = s->open_handle;
  if (!run_job(r, &size, &out)) {
    fail(s, EFFECT_LOAD_FILE_FAILED, status_error(out));
    close_handle(r);
    return 0;
  }
  // An empty file is refused here, so there is at least one chunk below; the upper limit is the
  // largest signed 32-bit size.
  if (out.size < 1 || out.size > 0x7FFFFFFFu) {
    fail(s, EFFECT_LOAD_BAD_FILE, ZARN_EINVAL);
    close_handle(r);
    return 0;
  }
  r->size = out.size;
  // Rounds up: a file one byte longer than two chunks needs three, the last holding a single byte.
  const uint64_t count = (r->size + EFFECT_TEXTURE_CHUNK - 1) / EFFECT_TEXTURE_CHUNK;
  r->buffer = (uint8_t*)malloc((size_t)r->size);
  FileJob* jobs = (FileJob*)calloc((size_t)count, sizeof(FileJob));
  if (!r->buffer || !jobs) {
    free(jobs);
    fail(s, EFFECT_LOAD_NO_MEMORY, ZARN_ENOMEM);
    close_handle(r);
    return 0;
  }
  ChunkChain chain;
  chain.service = r->service;
  chain.jobs = jobs;
  chain.count = count;
  chain.total.store(0);
  chain.failed.store(0);
  chain.failure = FileStatus{};
  for (uint64_t i = 0; i < count; i++) {
    FileJob* j = &jobs[i];
    j->kind = FILE_JOB_READ;
    j->priority = r->job_priority;
    j->target = s->open_handle;
    j->offset = i * EFFECT_TEXTURE_CHUNK;
    j->buffer = r->buffer + j->offset;
    // The last chunk takes what is left, which is a full chunk when the size is an exact multiple.
    j->length = i + 1 < count ? (uint64_t)EFFECT_TEXTURE_CHUNK : r->size - j->offset;
  }
  if (!submit_chunk(&chain, 0)) {
    chain.failure = jobs[0].status;
    chain.failed.store(1);
  }
  // Each chunk is waited for in turn; a chunk the chain never submitted ends the wait.
  uint64_t completed = 0;
  for (uint64_t i = 0; i < count; i++) {
    if (file_service_job_state(r->service, &jobs[i]) == FILE_JOB_IDLE) break;
    int32_t error = 0;
    // Submitted jobs are waited for and finished before the array is freed, because the service
    // and the chain still use them until then.
    file_service_wait(r->service, &jobs[i], &error);
    FileFinishResult finished;
    file_service_finish_status(r->service, &jobs[i], &finished);
    if (finished.retired && finished.status.kind == FILE_STATUS_OK && finished.status.code == 0) completed++;
  }
  free(jobs);
  s->bytes_read += chain.total.load();
  // Comparing the byte total with the file size catches a read that ended short without reporting
  // an error.
  const bool whole = !chain.failed.load() && completed == count && chain.total.load() == r->size;
  // The file is closed whether or not the read succeeded.
  const bool closed = close_handle(r);
  if (chain.failed.load()) s->file = chain.failure;  // the failing chunk's, not the close's
  if (!whole) {
    fail(s, EFFECT_LOAD_FILE_FAILED, chain.failed.load() ? status_error(chain.failure) : ZARN_EIO);
    return 0;
  }
  // A complete read still fails the load when its close fails.
  if (!closed) {
    fail(s, EFFECT_LOAD_FILE_FAILED, status_error(s->file));
    return 0;
  }
  return 1;
}

// ---- owner-thread steps ------------------------------------------------------------------

struct TableCall {
  DrawContext* context;
  uint32_t index;
  int32_t selector;
};

void set_entry(void* data) {
  TableCall* c = (TableCall*)data;
  table_set(c->context->effect_textures, c->index, c->selector);
}

void copy_environment(void* data) {
  // Duplicates the environment selectors, so it has to run after the tag loop has filled them in.
  // The copies own no textures.
  DrawContext* d = (DrawContext*)data;
  for (uint32_t i = 0; i < EFFECT_TEXTURE_ENV_COUNT; i++)
    table_set(d->effect_textures, EFFECT_TEXTURE_ENV_COPY + i, table_get(d->effect_textures, EFFECT_TEXTURE_ENV_FIRST + i));
}

void latch(void* data) { draw_context_fail((DrawContext*)data); }

// Runs a step on the owner thread and turns a failure to run it into the sync state, with an error
// that is never 0.
bool on_owner(DrawContext* d, DrawOwnerFn fn, void* data, EffectTextureLoadStatus* s) {
  int32_t error = 0;
  if (draw_context_run_on_owner(d, fn, data, &error)) return true;
  fail(s, EFFECT_LOAD_SYNC_FAILED, error ? error : ZARN_EIO);
  return false;
}

const ShpxEntry* find_tag(const ShpxDirectory* dirs, uint32_t n, const char* tag) {
  for (uint32_t k = 0; k < n; k++)
    for (uint64_t i = 0; i < dirs[k].count; i++)
      if (memcmp(dirs[k].entries[i].tag, tag, 4) == 0) return &dirs[k].entries[i];
  return nullptr;
}

int load_body(DrawContext* d, FileService* service, int32_t priority, bool particles_only,
              EffectTextureLoadStatus* s, uint8_t* buffers[2], uint64_t sizes[2], ShpxDirectory dirs[2]) {
  const uint32_t files = particles_only ? 1 : 2;
  for (uint32_t k = 0; k < files; k++) {
    // The file's jobs run one priority below the gate, but not under 0: 5 becomes 4, while 1 and 0
    // both give 0.
    FileRead r = {service, kFiles[k], priority > 1 ? priority - 1 : 0, s, nullptr, 0};
    const int32_t ran = file_service_run_exclusive(service, priority, read_whole, &r);
    // Handed over before the result is tested, so the caller frees the buffer of a failed read
    // too.
    buffers[k] = r.buffer;
    sizes[k] = r.size;
    if (ran != 1) {
      // The state is already file-failed on entry, so an error of 0 here means that read_whole
      // gave no reason, for instance because the gate did not run it.
      if (s->state == EFFECT_LOAD_FILE_FAILED && s->error == 0) s->error = ZARN_EIO;
      return 0;
    }
  }
  s->state = EFFECT_LOAD_BAD_FILE;
  for (uint32_t k = 0; k < files; k++) {
    const int rc = shpx_parse(&dirs[k], buffers[k], sizes[k]);
    if (rc == SHPX_PARSE_NO_MEMORY) {
      fail(s, EFFECT_LOAD_NO_MEMORY, ZARN_ENOMEM);
      return 0;
    }
    if (rc != SHPX_OK) {
      fail(s, EFFECT_LOAD_BAD_FILE, ZARN_EINVAL);
      return 0;
    }
  }
  for (uint32_t j = 0; j < EFFECT_TEXTURE_TAGS; j++) {
    const ShpxEntry* e = find_tag(dirs, files, effect_texture_tags[j]);
    // A tag that is in none of the files is no error: its entry is set to -1.
    TableCall call = {d, j, -1};
    if (e) {
      TextureCreateReport report = {};
      if (!texture_slot_create(d, -1, 1, e->block, e->remaining, &call.selector, &report)) {
        s->texture = report;
        s->tag_index = (int32_t)j;
        fail(s, EFFECT_LOAD_TEXTURE_FAILED, texture_create_report_status(&report));
        // A slot the failed creation left behind is the set's to release.
        if (call.selector != -1) on_owner(d, set_entry, &call, s);
        // The call above can replace the state with its own sync failure; the texture failure is
        // the one to report.
        s->state = EFFECT_LOAD_TEXTURE_FAILED;
        return 0;
      }
    }
    if (!on_owner(d, set_entry, &call, s)) return 0;
  }
  if (!on_owner(d, copy_environment, d, s)) return 0;
  return 1;
}

}  // namespace

int effect_textures_load(DrawContext* d, FileService* service, int32_t priority, bool particles_only,
                         EffectTextureLoadStatus* s) {
  if (!s) return 0;
  memset(s, 0, sizeof *s);
  // The failure state is set first, so a path that returns early never looks like a finished load.
  s->state = EFFECT_LOAD_FILE_FAILED;
  s->tag_index = -1;
  if (!d || !service || !d->effect_textures) {
    s->error = ZARN_EINVAL;
    return 0;
  }
  uint8_t* buffers[2] = {};
  uint64_t sizes[2] = {};
  ShpxDirectory dirs[2] = {};
  const int ok = load_body(d, service, priority, particles_only, s, buffers, sizes, dirs);
  // Both places start out zeroed, so this also covers a file that was never reached. Each
  // directory goes before the buffer it was parsed from.
  for (uint32_t k = 0; k < 2; k++) {
    shpx_free(&dirs[k]);
    free(buffers[k]);
  }
  if (ok) {
    s->state = EFFECT_LOAD_DONE;
    s->error = 0;
    return 1;
  }
  int32_t error = 0;
  // A failed load marks the context as failed on its owner thread. Textures made before the
  // failure stay in the table until effect_textures_release.
  draw_context_run_on_owner(d, latch, d, &error);
  return 0;
}

// Each entry is cleared as soon as its texture is released, so a call after a failure goes on from
// the entry that failed and releases nothing twice.
int effect_textures_release(DrawContext* d) {
  if (!d || !d->effect_textures) return 0;
  for (uint32_t j = 0; j < EFFECT_TEXTURE_TAGS; j++) {
    const int32_t selector = table_get(d->effect_textures, j);
    if (selector == -1) continue;
    if (!texture_slot_release(d, selector)) {
      draw_context_fail(d);
      return 0;
    }
    table_set(d->effect_textures, j, -1);
  }
  // The environment copies name slots released above.
  for (uint32_t i = 0; i < EFFECT_TEXTURE_ENV_COUNT; i++) table_set(d->effect_textures, EFFECT_TEXTURE_ENV_COPY + i, -1);
  return 1;
}

// Only forgets the selectors and releases no texture. The choice entries, which follow these, are
// not touched.
void effect_textures_reset(int8_t* table) {
  if (!table) return;
  for (uint32_t i = 0; i < EFFECT_TEXTURE_ENTRIES; i++) table_set(table, i, -1);
}

// 1 only when each entry before the choices is -1; a null table gives 0.
int effect_textures_free(const int8_t* table) {
  if (!table) return 0;
  for (uint32_t i = 0; i < EFFECT_TEXTURE_ENTRIES; i++)
    if (table_get(table, i) != -1) return 0;
  return 1;
}

int32_t effect_texture_choice(const int8_t* table, uint32_t index) {
  // The limits keep the access to the choice entries, the last of which ends the table.
  if (!table || index < EFFECT_TEXTURE_CHOICE_FIRST || index > EFFECT_TEXTURE_CHOICE_LAST) return -1;
  return table_get(table, index);
}

void effect_texture_choice_set(int8_t* table, uint32_t index, int32_t value) {
  if (table && index >= EFFECT_TEXTURE_CHOICE_FIRST && index <= EFFECT_TEXTURE_CHOICE_LAST)
    table_set(table, index, value);
}

// Closes a handle that a load could not close; with nothing open it succeeds without needing a
// service.
int effect_textures_files_close(FileService* service, int32_t priority, EffectTextureLoadStatus* s) {
  if (!s || !s->open_handle) return 1;
  if (!service) return 0;
  // The path and buffer can stay empty because close_handle uses only the service, priority and
  // status.
  FileRead r = {service, nullptr, priority > 1 ? priority - 1 : 0, s, nullptr, 0};
  struct Close {
    static int32_t run(void* user, int32_t) { return close_handle((FileRead*)user) ? 1 : 0; }
  };
  return file_service_run_exclusive(service, priority, Close::run, &r) == 1 && !s->open_handle ? 1 : 0;
}

int32_t effect_texture_selector(const DrawContext* d, uint32_t index) {
  // The choice entries lie beyond this limit and are read through effect_texture_choice.
  if (!d || !d->effect_textures || index >= EFFECT_TEXTURE_ENTRIES) return -1;
  return table_get(d->effect_textures, index);
}
