#include "host/media/media_source.h"

#include <stdlib.h>
#include <string.h>

#include <mutex>
#include <new>

#include "host/common/generation.h"
#include "host/common/ranges.h"
#include "host/common/status.h"

struct MediaReader {
  MediaReader* next;
  MediaDescription description;
  uint32_t kind;  // 2: reader
  uint32_t live;
  WinFile* file;
  MediaReader** slot;
};

struct MediaSource {
  std::mutex* mutex;
  uint64_t references;
  uint64_t size;
  uint64_t generation;
  WinFile* base;
  MediaReader* readers;
  uint8_t tag[32];
  uint32_t identity_recheck;
  FileIdentity identity;
  uint32_t live_readers;
};

namespace {

GenerationCounter g_generation{0};

MediaResult result(uint32_t kind, int err = 0) { return media_result_make(kind, err); }

MediaReader* find_live(MediaSource* source, const MediaReader* reader) {
  for (MediaReader* r = source->readers; r; r = r->next)
    if (r == reader && r->live && r->kind == 2) return r;
  return nullptr;
}

}  // namespace

MediaResult media_source_open(MediaSource** slot, const MediaSourceDescriptor* descriptor) {
  if (!slot || *slot || !descriptor) return result(MEDIA_SOURCE_BAD_ARGUMENT);
  if (ranges_overlap(slot, sizeof(*slot), descriptor, sizeof(*descriptor)))
    return result(MEDIA_SOURCE_BAD_ARGUMENT);
  if (descriptor->kind != 1 || descriptor->size == 0) return result(MEDIA_SOURCE_CHANGED);
  FileIdentity identity;
  MediaResult r = win_file_identity_result(descriptor->file, &identity);
  if (!media_result_ok(r)) return r;
  if (identity.size != descriptor->size) return result(MEDIA_SOURCE_CHANGED);

  MediaSource* s = (MediaSource*)calloc(1, sizeof(MediaSource));
  if (!s) return result(MEDIA_SOURCE_NO_RESOURCES, ZARN_ENOMEM);
  s->mutex = new (std::nothrow) std::mutex();
  if (!s->mutex) {
    free(s);
    return result(MEDIA_SOURCE_NO_RESOURCES, ZARN_ENOMEM);
  }
  s->generation = generation_next(&g_generation);
  if (s->generation == 0) {
    delete s->mutex;
    free(s);
    return result(MEDIA_SOURCE_NO_RESOURCES);
  }
  int rc = win_file_duplicate(descriptor->file, &s->base);
  if (rc != 0) {
    delete s->mutex;
    free(s);
    return result(MEDIA_SOURCE_SYSTEM, rc);
  }
  s->identity_recheck = 1;
  s->identity = identity;
  s->size = descriptor->size;
  memcpy(s->tag, descriptor->tag, sizeof(s->tag));
  s->references = 1;
  *slot = s;
  return 0;
}

MediaResult media_source_close(MediaSource** slot) {
  if (!slot || !*slot) return result(MEDIA_SOURCE_BAD_ARGUMENT);
  MediaSource* s = *slot;
  int rc;
  {
    std::lock_guard<std::mutex> lock(*s->mutex);
    if (s->live_readers != 0) return result(MEDIA_SOURCE_READERS_OPEN);
    rc = win_file_close(s->base);
    s->base = nullptr;
    s->references = 0;
  }
  delete s->mutex;
  MediaReader* r = s->readers;
  while (r) {
    MediaReader* next = r->next;
    free(r);
    r = next;
  }
  free(s);
  *slot = nullptr;
  return rc != 0 ? result(MEDIA_SOURCE_SYSTEM, rc) : 0;
}

MediaResult media_reader_open(MediaSource* source, MediaReader** slot) {
  if (!source || !slot || *slot) return result(MEDIA_SOURCE_BAD_ARGUMENT);
  std::lock_guard<std::mutex> lock(*source->mutex);
  MediaReader* r = (MediaReader*)calloc(1, sizeof(MediaReader));
  if (!r) return result(MEDIA_SOURCE_NO_RESOURCES, ZARN_ENOMEM);
  int rc = win_file_duplicate(source->base, &r->file);
  if (rc != 0) {
    free(r);
    return result(MEDIA_SOURCE_SYSTEM, rc);
  }
  r->description.generation = source->generation;
  r->description.reserved = 0;
  r->description.generation2 = source->generation;
  r->description.size = source->size;
  memcpy(r->description.tag, source->tag, sizeof(source->tag));
  r->kind = 2;
  r->live = 1;
  r->slot = slot;
  r->next = source->readers;
  source->readers = r;
  source->references += 1;
  source->live_readers += 1;
  *slot = r;
  return 0;
}

MediaResult media_reader_close(MediaSource* source, MediaReader** slot) {
  if (!source || !slot) return result(MEDIA_SOURCE_BAD_ARGUMENT);
  WinFile* file = nullptr;
  {
    std::lock_guard<std::mutex> lock(*source->mutex);
    MediaReader** link = &source->readers;
    while (*link && *link != *slot) link = &(*link)->next;
    MediaReader* r = *link;
    if (!r || !r->live || r->kind != 2 || r->slot != slot) return result(MEDIA_SOURCE_NOT_A_READER);
    file = r->file;
    r->file = nullptr;
    r->live = 0;
    *link = r->next;
    source->live_readers -= 1;
    source->references -= 1;
    *slot = nullptr;
    free(r);
  }
  int rc = win_file_close(file);
  return rc != 0 ? result(MEDIA_SOURCE_SYSTEM, rc) : 0;
}

MediaResult media_reader_describe(MediaSource* source, const MediaReader* reader, MediaDescription* out) {
  if (!source || !out) return result(MEDIA_SOURCE_BAD_ARGUMENT);
  std::lock_guard<std::mutex> lock(*source->mutex);
  MediaReader* r = find_live(source, reader);
  if (!r) return result(MEDIA_SOURCE_NOT_A_READER);
  *out = r->description;
  return 0;
}

MediaResult media_source_read(MediaSource* source, const MediaReader* reader, uint64_t offset,
                              void* destination, uint64_t length, uint64_t* done) {
  if (!source || !done) return result(MEDIA_SOURCE_BAD_ARGUMENT);
  *done = 0;
  if (length != 0) {
    if (!destination) return result(MEDIA_SOURCE_BAD_ARGUMENT);
    if (range_wraps(destination, length)) return result(MEDIA_SOURCE_BAD_ARGUMENT);
    if (ranges_overlap(destination, length, done, sizeof(*done))) return result(MEDIA_SOURCE_BAD_ARGUMENT);
  }
  std::lock_guard<std::mutex> lock(*source->mutex);
  MediaReader* r = find_live(source, reader);
  if (!r) return result(MEDIA_SOURCE_NOT_A_READER);
  if (offset > source->size || (offset >> 63) || (length >> 63) || length > source->size - offset)
    return result(MEDIA_SOURCE_OUT_OF_RANGE);
  FileIdentity now;
  int rc = win_file_identity(r->file, &now);
  if (rc != 0) return result(MEDIA_SOURCE_SYSTEM, rc);
  if (!file_identity_equal(&now, &source->identity)) return result(MEDIA_SOURCE_CHANGED);
  rc = file_read_at(r->file, offset, destination, length, done);
  if (rc != 0) return result(MEDIA_SOURCE_SYSTEM, rc);
  rc = win_file_identity(r->file, &now);
  if (rc != 0) return result(MEDIA_SOURCE_SYSTEM, rc);
  if (!file_identity_equal(&now, &source->identity)) return result(MEDIA_SOURCE_CHANGED);
  return 0;
}
