/*
 * Loads pictures into a fixed set of slots and makes a texture of each. mapgfx_create mounts the
 * picture archive if it exists; a view attaches to a free slot and requests a picture, and
 * repeated mapgfx_load_step calls take the slot from MAPGFX_REQUESTED through MAPGFX_LOADING to
 * MAPGFX_LOADED. Clearing a loaded slot makes it idle at once, but its texture and buffer are
 * freed by a load step some frames later. To shut down, clear the slots, detach the views, release
 * the textures and then destroy. Errors are returned as nonzero numbers.
 */
#include "frontend/map/mapgfx.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "files/file_request.h"
#include "files/mounted_archive.h"
#include "files/sync_load.h"
#include "gfx/draw/draw_context.h"
#include "gfx/draw/texture_slots.h"
#include "host/media/game_tables.h"

const char kMapGfxArchive[] = "data/ui/mapgfx.big";

namespace {

enum : int32_t { ARCHIVE_PRIORITY = 100 };
enum : uint32_t { SHPX_MAGIC = 0x58504853u, SHPX_HEADER = 24 };

bool on_owner(const MapGraphics* g) {
  return file_service_on_owner_thread(g->files) && draw_context_on_owner_thread(g->draw);
}

// 0 when the object may run an entry; else its refusal.
int entry_check(const MapGraphics* g) {
  if (!g || !g->initialized || !g->files || !g->draw) return 22;
  if (!on_owner(g)) return 1;
  // busy is set around work that goes through the file service, so a call made from inside that
  // work gets 16 instead of changing a slot halfway.
  if (g->busy) return 16;
  return 0;
}

// A buffer with its finished texture does not count as held, so a slot can be detached or given a
// new request while the old picture still waits to be freed.
bool slot_held(const MapGfxSlot& s) { return s.request || s.handle || s.texture_pending; }

uint32_t read32(const uint8_t* p) {
  return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

// The texture and buffer of a slot whose read is over; fields back to empty.
int slot_free(MapGraphics* g, MapGfxSlot* s) {
  if (s->request || s->handle) return 16;
  const uint32_t latched = s->error;
  if (s->texture >= 0) {
    // The texture goes first and nothing else has changed yet, so a 16 can be tried again. A
    // buffer without a texture is accepted only when a failed load left an error in the slot.
    if (!texture_slot_release(g->draw, s->texture)) return 16;
  } else if (!latched) {
    return 22;
  }
  free(s->buffer);
  s->buffer = nullptr;
  s->capacity = s->size = 0;
  s->texture = -1;
  s->release_frame = 0;
  s->texture_pending = 0;
  s->error = 0;
  return 0;
}

// The error stays in the slot, and slot_step returns it instead of going on with the load until
// the slot is emptied.
int latch(MapGfxSlot* s, uint32_t e) {
  if (e) s->error = e;
  return (int)e;
}

// Waits for the request's data and closes it; the request stays while it cannot close.
int request_finish(MapGfxSlot* s) {
  if (!s->request) return 0;
  uint64_t total = 0;
  FileStatus status = {};
  const bool ok = file_request_wait_done(s->request, &total, &status);
  s->size = total;
  s->status = status;
  // A failed read closes too (false with the slot emptied, its first failure in the
  // close's status); a request still held is busy.
  FileStatus closed = {};
  // A failed close is 16 only while the request is still there, so the caller can try again. Once
  // the request is gone, the failure of the read is taken from closed.
  if (!file_request_close(&s->request, &closed) && s->request) return 16;
  if (closed.kind != FILE_STATUS_OK) {
    s->status = closed;
    return (int)mapgfx_file_error(&closed);
  }
  return ok ? 0 : (int)mapgfx_file_error(&status);
}

int archive_job(MapGraphics* g, FileJob* job) {
  if (!file_service_submit(g->files, job)) {
    g->archive_status = job->status;
    return (int)mapgfx_file_error(&job->status);
  }
  int32_t wait_error = 0;
  if (!file_service_wait(g->files, job, &wait_error)) return wait_error ? wait_error : 5;
  if (!file_service_finish(g->files, job)) return 5;
  g->archive_status = job->status;
  const FileStatus& st = job->status;
  if (st.kind == FILE_STATUS_UNSUPPORTED) return st.code ? st.code : 129;
  if (st.kind == FILE_STATUS_SYSTEM) return st.code ? st.code : 12;
  if (st.kind != FILE_STATUS_OK) return (int)mapgfx_file_error(&st);
  // The handle follows the outcome of the job, so mapgfx_destroy can tell from a null archive that
  // the unmount took effect.
  if (job->kind == FILE_JOB_MOUNT && st.archive) g->archive = st.archive;
  if (job->kind == FILE_JOB_UNMOUNT) g->archive = nullptr;
  return 0;
}

// 0 found, -1 missing, else the mapped error.
int archive_query(MapGraphics* g) {
  // Only the existence of the archive matters, so the size is dropped. A missing archive gives -1,
  // and the callers stop only on a result above 0.
  uint32_t size = 0;
  FileStatus status = {};
  if (file_service_query_size(g->files, nullptr, kMapGfxArchive, &size, &status)) return 0;
  if (status.kind == FILE_STATUS_NOT_FOUND) return -1;
  return (int)mapgfx_file_error(&status);
}

bool names_ended(const LocationTable* t) {
  for (const auto& n : t->texts)
    if (!memchr(n, 0, sizeof n)) return false;
  for (const LocationEntry& e : t->entries)
    if (!memchr(e.name, 0, sizeof e.name)) return false;
  return true;
}

int slot_close(MapGraphics* g, MapGfxSlot* s) {
  if (s->handle) {
    FileStatus status = {};
    const int32_t priority = g->read_priority ? *g->read_priority : 0;
    if (!file_service_close_sync(g->files, priority, &s->handle, &status)) return (int)mapgfx_file_error(&status);
  }
  if (s->state == MAPGFX_LOADING || s->request) {
    // This waits for a read under way. If the read failed, its error is returned with the request
    // gone and the state still MAPGFX_LOADING; a second clear then has nothing to wait for and
    // frees the buffer. That can happen at once, as no texture has been made from it.
    const int rc = request_finish(s);
    if (rc) return rc;
    free(s->buffer);
    s->buffer = nullptr;
    s->capacity = s->size = 0;
    s->texture_pending = 0;
    s->error = 0;
    s->state = MAPGFX_IDLE;
  } else if (s->state == MAPGFX_LOADED) {
    s->texture_pending = 0;
    s->release_frame = (int32_t)(g->draw->frame_counter + MAPGFX_RELEASE_FRAMES);
    s->state = MAPGFX_IDLE;
  } else if (s->state == MAPGFX_REQUESTED) {
    s->state = MAPGFX_IDLE;
  }
  return 0;
}

bool any_view(const MapGraphics* g) {
  for (const MapGfxSlot& s : g->slots)
    if (s.view) return true;
  return false;
}

// One slot's part of the load step.
int slot_step(MapGraphics* g, MapGfxSlot* s) {
  const int64_t frame = (int64_t)g->draw->frame_counter;
  uint32_t released_error = 0;
  // Frees the earlier picture once its wait is over. Closed at frame 100 with a wait of N,
  // release_frame is 100 + N, so the first frame that passes is 101 + N. A new request is held
  // back by the same test below, so the old buffer is gone before the new one is allocated.
  if ((s->state == MAPGFX_IDLE || s->state == MAPGFX_REQUESTED) && s->release_frame < frame && s->buffer) {
    released_error = s->error;
    const int rc = slot_free(g, s);
    if (rc) return rc;
  }
  if (released_error) return (int)released_error;
  if (s->error) return (int)s->error;
  // Pending with no error means the request could not be closed before, so the texture is tried
  // again.
  if (s->texture_pending) return mapgfx_texture_create(g, s);
  if (s->state == MAPGFX_REQUESTED && s->release_frame < frame) {
    if (s->buffer || s->request || s->handle) return 16;
    // One byte past the picture's room tells a file too large for it.
    s->buffer = static_cast<uint8_t*>(malloc(MAPGFX_BUFFER_BYTES + 1));
    if (!s->buffer) return latch(s, 12);
    s->capacity = MAPGFX_BUFFER_BYTES;
    s->size = 0;
    s->state = MAPGFX_LOADING;
    s->error = 0;
    FileStatus status = {};
    if (s->asynchronous) {
      if (!file_request_load_into(&s->request, g->files, s->path, s->buffer, MAPGFX_BUFFER_BYTES + 1, &status)) {
        s->status = status;
        return latch(s, mapgfx_file_error(&status));
      }
    } else {
      const int32_t priority = g->read_priority ? *g->read_priority : 0;
      if (!file_service_read_upto_sync(g->files, s->path, s->buffer, MAPGFX_BUFFER_BYTES + 1, priority, &s->handle,
                                       &status) ||
          status.kind != FILE_STATUS_OK) {
        s->status = status;
        return latch(s, mapgfx_file_error(&status));
      }
      // The handle stays open after a synchronous read. slot_close closes it, and until then
      // slot_held keeps new requests out.
      s->size = status.transferred;
      s->state = MAPGFX_LOADED;
      s->texture_pending = 1;
      return mapgfx_texture_create(g, s);
    }
  }
  // An asynchronous load started just above gets here in the same step, so a read that is already
  // done needs no second call.
  if (s->state == MAPGFX_LOADING && s->request) {
    int32_t done = 0;
    FileStatus status = {};
    // Only done decides here. The error of a failed read comes out of request_finish, which
    // mapgfx_texture_create calls before it looks at the data.
    const int rc = file_request_poll(s->request, &done, &status);
    if (!done) return 0;
    (void)rc;
    s->state = MAPGFX_LOADED;
    s->texture_pending = 1;
    return mapgfx_texture_create(g, s);
  }
  return 0;
}

}  // namespace

uint32_t mapgfx_status_error(int32_t kind) {
  switch (kind) {
    case 1: return 2;
    case 2: return 22;
    case 3: return 12;
    case 4: return 5;
    case 5: return 129;
    case 6: return 5;
    case 7: return 11;
    default: return 5;
  }
}

// The result is never 0, since even an unknown kind maps to 5, so callers can return it as a
// failure without a test.
uint32_t mapgfx_file_error(const FileStatus* status) {
  if (!status) return 5;
  return status->code ? (uint32_t)status->code : mapgfx_status_error(status->kind);
}

int mapgfx_create(MapGraphics** out, FileService* files, DrawContext* draw, const LocationTable* names,
                  const int32_t* read_priority) {
  if (!out || *out || !files || !draw || !names || !read_priority) return 22;
  if (!file_service_on_owner_thread(files) || !draw_context_on_owner_thread(draw)) return 1;
  // The record is the caller's: a name must end inside its field before it is formatted.
  if (!names_ended(names)) return 22;
  MapGraphics* g = static_cast<MapGraphics*>(calloc(1, sizeof *g));
  if (!g) return 12;
  *out = g;
  // From here on a failure leaves the object in *out with initialized still 0. mapgfx_destroy
  // takes it in that state, as it does not test initialized.
  g->files = files;
  g->draw = draw;
  // Kept as a pointer, like read_priority, so both must outlive the object. The priority is read
  // anew for each synchronous read or close.
  g->names = names;
  g->read_priority = read_priority;
  g->busy = 1;
  const int found = archive_query(g);
  if (found > 0) {
    g->busy = 0;
    return found;
  }
  if (found == 0) {
    FileJob job = {};
    job.kind = FILE_JOB_MOUNT;
    job.priority = ARCHIVE_PRIORITY;
    job.target = kMapGfxArchive;
    job.name = "";
    const int rc = archive_job(g, &job);
    if (rc) {
      g->busy = 0;
      return rc;
    }
  }
  for (MapGfxSlot& s : g->slots) {
    s.texture = -1;
    // Lies below frame 0, so a request made at the very first frame already passes the
    // release_frame < frame test.
    s.release_frame = -1;
    s.asynchronous = 1;
  }
  g->initialized = 1;
  g->busy = 0;
  return 0;
}

int mapgfx_destroy(MapGraphics** slot) {
  if (!slot || !*slot) return 22;
  MapGraphics* g = *slot;
  if (!g->files || !g->draw) return 22;
  if (!on_owner(g)) return 1;
  if (g->busy || any_view(g)) return 16;
  for (const MapGfxSlot& s : g->slots)
    if (s.buffer || s.request || s.handle) return 16;
  g->busy = 1;
  const int found = archive_query(g);
  if (found > 0) {
    g->busy = 0;
    return found;
  }
  if (g->archive) {
    FileJob job = {};
    job.kind = FILE_JOB_UNMOUNT;
    job.priority = ARCHIVE_PRIORITY;
    job.target = g->archive;
    const int rc = archive_job(g, &job);
    if (rc || g->archive) {
      g->busy = 0;
      return rc ? rc : 16;
    }
  }
  free(g);
  *slot = nullptr;
  return 0;
}

int mapgfx_load_step(MapGraphics* g) {
  if (const int rc = entry_check(g)) return rc;
  g->busy = 1;
  for (MapGfxSlot& s : g->slots) {
    // The first error ends the pass, so the slots after this one make no progress in this call.
    const int rc = slot_step(g, &s);
    if (rc) {
      g->busy = 0;
      return rc;
    }
  }
  g->busy = 0;
  return 0;
}

int mapgfx_attach_view(MapGraphics* g, MapGfxView* view, uint32_t* out) {
  if (const int rc = entry_check(g)) return rc;
  if (!view || !out) return 22;
  for (uint32_t i = 0; i < MAPGFX_SLOTS; ++i) {
    MapGfxSlot& s = g->slots[i];
    if (s.state != MAPGFX_IDLE || s.view) continue;
    s.view = view;
    *out = i;
    return 0;
  }
  return 16;
}

int mapgfx_detach_view(MapGraphics* g, MapGfxView* view, uint32_t slot) {
  if (!g || slot >= MAPGFX_SLOTS || !view || g->slots[slot].view != view) return 22;
  if (const int rc = entry_check(g)) return rc;
  MapGfxSlot& s = g->slots[slot];
  if (s.state != MAPGFX_IDLE || slot_held(s)) return 16;
  s.view = nullptr;
  return 0;
}

int32_t mapgfx_slot_state(const MapGraphics* g, uint32_t slot) {
  if (!g || slot >= MAPGFX_SLOTS) return -1;
  return g->slots[slot].state;
}

int mapgfx_slot_request(MapGraphics* g, MapGfxView* view, uint32_t slot, const char* base, const char* suffix,
                        int asynchronous) {
  if (const int rc = entry_check(g)) return rc;
  if (slot >= MAPGFX_SLOTS || !base || !suffix) return 22;
  MapGfxSlot& s = g->slots[slot];
  if ((s.view && s.view != view) || slot_held(s)) return 16;
  char path[MAPGFX_PATH_BYTES];
  const int n = snprintf(path, sizeof path, "%s%s.xsh", base, suffix);
  // n is the length the full path needs, so a cut path is caught here and the slot keeps its old
  // one. Base "|" with suffix "ab" gives "|ab.xsh".
  if (n < 0 || n >= (int)MAPGFX_PATH_BYTES) return 38;
  memcpy(s.path, path, (size_t)n + 1);
  s.asynchronous = asynchronous ? 1 : 0;
  s.state = MAPGFX_REQUESTED;
  return 0;
}

int mapgfx_request_overview(MapGraphics* g, MapGfxView* view, uint32_t slot, int asynchronous) {
  if (!g || !g->names) return 22;
  return mapgfx_slot_request(g, view, slot, g->names->texts[3], "", asynchronous);
}

int mapgfx_request_peak(MapGraphics* g, MapGfxView* view, uint32_t picture, uint32_t slot, int asynchronous) {
  // Stricter than mapgfx_slot_request, which also takes a slot that has no view. Picture 3 is the
  // same text the overview request uses.
  if (!g || !g->names || picture > 3 || slot >= MAPGFX_SLOTS || g->slots[slot].view != view) return 22;
  return mapgfx_slot_request(g, view, slot, g->names->texts[picture], "", asynchronous);
}

int mapgfx_slot_load(MapGraphics* g, MapGfxView* view, int32_t id, uint32_t slot, int asynchronous) {
  // A negative id stands for no picture and succeeds before any other argument is looked at.
  if (id < 0) return 0;
  if (!g || !g->names) return 22;
  for (const LocationEntry& e : g->names->entries)
    if (e.key == (uint32_t)id) return mapgfx_slot_request(g, view, slot, "|", e.name, asynchronous);
  return 22;
}

int mapgfx_slot_clear(MapGraphics* g, MapGfxView* view, uint32_t slot) {
  if (!g || !g->initialized || slot >= MAPGFX_SLOTS || g->slots[slot].view != view) return 22;
  if (const int rc = entry_check(g)) return rc;
  g->busy = 1;
  const int rc = slot_close(g, &g->slots[slot]);
  g->busy = 0;
  return rc;
}

int mapgfx_clear_all(MapGraphics* g) {
  if (const int rc = entry_check(g)) return rc;
  if (any_view(g)) return 16;
  g->busy = 1;
  int rc = 0;
  for (MapGfxSlot& s : g->slots)
    if ((rc = slot_close(g, &s)) != 0) break;
  g->busy = 0;
  return rc;
}

int mapgfx_release_textures(MapGraphics* g) {
  if (const int rc = entry_check(g)) return rc;
  if (any_view(g)) return 16;
  for (MapGfxSlot& s : g->slots) {
    if (s.request || s.handle) return 16;
    if (!s.buffer) continue;
    // Frees at once, whatever release_frame says, so it must not be called while a texture is
    // still being drawn.
    if (const int rc = slot_free(g, &s)) return rc;
  }
  return 0;
}

int mapgfx_texture_create(MapGraphics* g, MapGfxSlot* s) {
  if (!g || !s) return 22;
  if (s->request) {
    const int rc = request_finish(s);
    // A request that is still open is not latched, so a later step can try to close it again; any
    // other failure stays in the slot.
    if (rc) return s->request ? rc : latch(s, (uint32_t)rc);
  }
  // A picture must fit the buffer whole, never be made of its first part.
  if (s->size < SHPX_HEADER || s->size > MAPGFX_BUFFER_BYTES || !s->buffer || read32(s->buffer) != SHPX_MAGIC)
    return latch(s, 22);
  // The size test above makes bytes 20 to 23 readable, as the header is 24 bytes long. The offset
  // must leave at least 4 bytes: in a file of 1000 bytes 996 passes and 997 fails. Comparing
  // offset with size first keeps the subtraction from wrapping.
  const uint64_t offset = read32(s->buffer + 20);
  if (offset > s->size || s->size - offset < 4) return latch(s, 22);
  int32_t selector = -1;
  TextureCreateReport report = {};
  if (!texture_slot_create(g->draw, -1, 1, s->buffer + offset, s->size - offset, &selector, &report)) {
    const int code = texture_create_report_status(&report);
    return latch(s, code ? (uint32_t)code : 5u);
  }
  s->texture = selector;
  s->texture_pending = 0;
  return 0;
}
