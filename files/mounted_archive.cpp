/*
 * Turns request paths into file handles and builds the archives that such paths can reach into.
 * file_service_mount resolves the archive's own path, reads its header and directory, and has
 * mounted_archive_parse make a member table with a hash index; file_service_resolve_path later
 * searches that index in the archives of the job's volume. The archive list and the open_members
 * counts are shared and are touched under the service lock, while file reads and parsing run
 * without it. A temporary handle may point into an archive and be counted there, so it is given up
 * through drop_handle.
 */
#include "files/mounted_archive.h"

#include <stdlib.h>
#include <string.h>

#include "files/file_service_internal.h"
#include "host/common/bytes.h"
#include "host/common/status.h"

namespace {

inline uint8_t fold(uint8_t c) { return c >= 'A' && c <= 'Z' ? (uint8_t)(c + 32) : c; }

bool folded_equal(const char* a, const char* b, size_t length) {
  for (size_t i = 0; i < length; i++) {
    if (fold((uint8_t)a[i]) != fold((uint8_t)b[i])) return false;
  }
  return true;
}

void set_status(FileStatus* status, int32_t kind, int32_t code) {
  status->kind = kind;
  status->code = code;
}

}  // namespace

void file_service_resolve_path(FileService* service, FileJob* job, int report_misses) {
  FileStatus* status = &job->status;
  const char* path = (const char*)job->target;
  FileVolume* volume = job->volume;
  size_t length = strlen(path);
  const char* bar = (const char*)memchr(path, '|', length);
  const char* member = path;
  size_t member_length = length;
  const char* archive_part = nullptr;
  size_t archive_length = 0;
  MediaResult lookup = 0;
  if (bar) {
    archive_part = path;
    archive_length = (size_t)(bar - path);
    member = bar + 1;
    member_length = length - archive_length - 1;
  } else {
    // Only the filesystem lookup sees backslashes turned into slashes; the member search below
    // uses the path as it was given. The loop runs to i == length so that the NUL is copied too.
    char* converted = nullptr;
    if (memchr(path, '\\', length)) {
      converted = (char*)malloc(length + 1);
      if (!converted) return set_status(status, FILE_STATUS_SYSTEM, ZARN_ENOMEM);
      for (size_t i = 0; i <= length; i++) converted[i] = path[i] == '\\' ? '/' : path[i];
    }
    XisoEntryRef ref;
    lookup = xiso_lookup(volume->filesystem, converted ? converted : path, length, &ref);
    free(converted);
    status->reader_result = lookup;
    // A directory is no file to open, so it falls through to the member search like a miss.
    if (media_result_ok(lookup) && !ref.directory) {
      FileHandle* handle = file_handle_new(&ref, 0, ref.size, nullptr, volume);
      if (!handle) return set_status(status, FILE_STATUS_SYSTEM, ZARN_ENOMEM);
      status->handle = handle;
      return set_status(status, FILE_STATUS_OK, 0);
    }
  }
  uint32_t hash = mounted_name_hash(member, member_length);
  file_service_relock(service);
  for (MountedArchive* a = service->archives_head; a; a = a->next) {
    if (a->volume != volume) continue;
    // The mount name must match byte for byte, case included, whereas the member name is folded.
    // For "a.big|x.dat" archive_length is 5 and the member is "x.dat"; an empty part before the
    // bar, as in "|x.dat", searches the volume's archives in list order.
    if (bar && archive_length != 0 &&
        (strlen(a->mount_name) != archive_length || memcmp(a->mount_name, archive_part, archive_length) != 0)) {
      continue;
    }
    int64_t found = mounted_archive_find(a, member, member_length, hash);
    if (found >= 0) {
      const MountedArchiveMember* m = &a->members[found];
      int32_t kind = FILE_STATUS_UNSUPPORTED;
      // A member at offset 0 is reported as unsupported, and the search ends there without trying
      // later archives.
      if (m->offset != 0) {
        FileHandle* handle = file_handle_new(&a->entry, a->base + m->offset, m->size, a, volume);
        if (!handle) {
          kind = FILE_STATUS_SYSTEM;
          status->code = ZARN_ENOMEM;
        } else {
          a->open_members++;
          status->handle = handle;
          kind = FILE_STATUS_OK;
        }
      }
      status->kind = kind;
      file_service_unlock(service);
      return;
    }
  }
  file_service_unlock(service);
  if (!bar && report_misses) {
    int rc = file_service_report_error(service);
    if (rc != 0 && status->code == 0) status->code = rc;
  }
  // For a plain path, a lookup error other than XISO_NOT_FOUND gives FILE_STATUS_READ_FAILED, so a
  // failed read is not mistaken for an absent name. A directory hit ends as FILE_STATUS_NOT_FOUND.
  int lookup_failed = !bar && !media_result_ok(lookup) && media_result_kind(lookup) != XISO_NOT_FOUND;
  status->kind = lookup_failed ? FILE_STATUS_READ_FAILED : FILE_STATUS_NOT_FOUND;
}

namespace {

const char kMountMagic[4] = {'B', 'I', 'G', 'F'};
const uint64_t kMountHeader = 16;

bool is_letter(uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_digit(uint8_t c) { return c >= '0' && c <= '9'; }

// One pass over the directory: counts the entries and, with members, copies them. false
// for an entry cut short, without a NUL, or reaching past the archive file.
bool directory_pass(const uint8_t* d, uint64_t end, uint64_t file_size, MountedArchiveMember* members,
                    uint64_t* count) {
  uint64_t n = 0;
  uint64_t pos = kMountHeader;
  while (pos < end) {
    // An entry is a 4-byte offset, a 4-byte size and a name with its NUL, so 9 bytes is the least,
    // for an empty name.
    if (end - pos < 9) return false;
    const uint8_t* nul = (const uint8_t*)memchr(d + pos + 8, 0, (size_t)(end - pos - 8));
    if (!nul) return false;
    uint64_t offset = load_be(d + pos, 4);
    uint64_t size = load_be(d + pos + 4, 4);
    if (offset + size > file_size) return false;
    if (members) {
      MountedArchiveMember* m = &members[n];
      size_t length = (size_t)(nul - (d + pos + 8));
      m->name = (char*)malloc(length + 1);
      if (!m->name) return false;
      memcpy(m->name, d + pos + 8, length + 1);
      m->offset = (uint32_t)offset;
      m->size = (uint32_t)size;
      m->name_length = (uint32_t)length;
      m->hash = mounted_name_hash(m->name, length);
    }
    ++n;
    pos = (uint64_t)(nul - d) + 1;
  }
  *count = n;
  return true;
}

// Enters every member under its folded name, the first of equal names only; at most half
// the slots are used, so probes stay short and always reach an empty slot.
bool index_members(MountedArchive* archive) {
  if (archive->member_count == 0) return true;
  // The table size is a power of two so that a mask can wrap the probe: 5 members need 10 slots
  // and get 16, with slot_mask 15.
  uint64_t slots = 2;
  while (slots < archive->member_count * 2) slots <<= 1;
  archive->slots = (uint32_t*)calloc((size_t)slots, sizeof(uint32_t));
  if (!archive->slots) return false;
  archive->slot_mask = slots - 1;
  for (uint64_t i = 0; i < archive->member_count; i++) {
    MountedArchiveMember* m = &archive->members[i];
    // Entering in directory order and skipping a name already present makes the first one win. The
    // search works on the partly filled table because it still has empty slots.
    if (mounted_archive_find(archive, m->name, m->name_length, m->hash) >= 0) continue;
    uint64_t at = m->hash & archive->slot_mask;
    while (archive->slots[at]) at = (at + 1) & archive->slot_mask;
    archive->slots[at] = (uint32_t)(i + 1);
  }
  return true;
}

// Frees a mount's temporary archive handle, uncounting it from the archive it lies in.
void drop_handle(FileService* service, FileHandle* handle) {
  if (!handle) return;
  file_service_relock(service);
  if (handle->archive) handle->archive->open_members--;
  file_service_unlock(service);
  free(handle);
}

}  // namespace

MountedArchive* mounted_archive_parse(FileService* service, const char* mount_name, FileHandle* handle,
                                      uint8_t* directory, uint64_t header_length, FileStatus* status) {
  if (!service || !mount_name || !handle || !directory || header_length < kMountHeader ||
      memcmp(directory, kMountMagic, 4) != 0) {
    return nullptr;
  }
  uint64_t end = header_length;
  // The directory may end in an 8-byte trailer that starts with a letter and three digits; it is
  // cut off so that directory_pass does not take it for an entry. Under 24 bytes the cut would
  // reach into the 16-byte header.
  const uint8_t* t = directory + end - 8;
  if (is_letter(t[0]) && is_digit(t[1]) && is_digit(t[2]) && is_digit(t[3])) {
    if (header_length < 24) return nullptr;
    end -= 8;
  }
  uint64_t count = 0;
  if (!directory_pass(directory, end, handle->size, nullptr, &count)) return nullptr;
  MountedArchive* archive = (MountedArchive*)calloc(1, sizeof *archive);
  size_t name_length = strlen(mount_name);
  if (archive) archive->mount_name = (char*)malloc(name_length + 1);
  if (archive && archive->mount_name) {
    memcpy(archive->mount_name, mount_name, name_length + 1);
    archive->members = (MountedArchiveMember*)calloc(count ? (size_t)count : 1, sizeof(MountedArchiveMember));
  }
  if (!archive || !archive->mount_name || !archive->members) {
    mounted_archive_free(archive);
    if (status) set_status(status, FILE_STATUS_SYSTEM, ZARN_ENOMEM);
    return nullptr;
  }
  archive->entry = handle->entry;
  archive->base = handle->base;
  archive->size = handle->size;
  // Set only once members exists and is zeroed: mounted_archive_free walks this many entries, and
  // those whose name was not yet copied hold null.
  archive->member_count = count;
  if (!directory_pass(directory, end, handle->size, archive->members, &count)) {
    // The first pass accepted the same bytes, so only a name copy can have failed.
    mounted_archive_free(archive);
    if (status) set_status(status, FILE_STATUS_SYSTEM, ZARN_ENOMEM);
    return nullptr;
  }
  if (!index_members(archive)) {
    mounted_archive_free(archive);
    if (status) set_status(status, FILE_STATUS_SYSTEM, ZARN_ENOMEM);
    return nullptr;
  }
  // Ownership moves last. Until here the directory and handle are the caller's, so
  // mounted_archive_free on the failing paths above must find null in both fields.
  archive->directory = directory;
  archive->handle = handle;
  return archive;
}

uint32_t mounted_name_hash(const char* name, size_t length) {
  uint32_t h = 2166136261u;
  for (size_t i = 0; i < length; i++) h = (h ^ fold((uint8_t)name[i])) * 16777619u;
  // Mixes high bits into the low ones, since slot_mask keeps only the low bits.
  return h ^ (h >> 15);
}

int64_t mounted_archive_find(const MountedArchive* archive, const char* name, size_t length, uint32_t hash) {
  if (!archive->slots) return -1;
  // No step count is needed: at least half the slots are empty, so the probe ends at a 0. The hash
  // must come from mounted_name_hash over the same name and length, or an existing member is
  // missed.
  for (uint64_t at = hash & archive->slot_mask;; at = (at + 1) & archive->slot_mask) {
    uint32_t slot = archive->slots[at];
    if (slot == 0) return -1;
    const MountedArchiveMember* m = &archive->members[slot - 1];
    if (m->hash == hash && m->name_length == length && folded_equal(m->name, name, length)) return slot - 1;
  }
}

void file_service_mount(FileService* service, FileJob* job) {
  FileStatus* status = &job->status;
  if (!job->name) return set_status(status, FILE_STATUS_BAD_REQUEST, 0);
  file_service_resolve_path(service, job, 1);
  if (status->kind != FILE_STATUS_OK) return;
  FileHandle* handle = status->handle;
  // The handle leaves the status at once, so a failed mount reports none; from here it is either
  // taken by the archive or dropped at the end.
  status->handle = nullptr;
  XisoFilesystem* fs = job->volume->filesystem;
  uint8_t head[kMountHeader];
  uint64_t done = 0;
  uint64_t length = 0;
  uint8_t* directory = nullptr;
  // The comma expressions below store a value and then test it within the chain, so each step runs
  // only if the checks before it passed.
  if (handle->size < kMountHeader) {
    set_status(status, FILE_STATUS_BAD_REQUEST, 0);
  } else if (status->reader_result = xiso_read(fs, &handle->entry, handle->base, head, kMountHeader, &done),
             !media_result_ok(status->reader_result) || done != kMountHeader) {
    set_status(status, FILE_STATUS_READ_FAILED, 0);
  } else if (memcmp(head, kMountMagic, 4) != 0) {
    set_status(status, FILE_STATUS_UNSUPPORTED, 0);
  } else if (length = load_be(head + 12, 4), length < kMountHeader || length > handle->size) {
    set_status(status, FILE_STATUS_BAD_REQUEST, 0);
  } else if (!(directory = (uint8_t*)malloc((size_t)length))) {
    set_status(status, FILE_STATUS_SYSTEM, ZARN_ENOMEM);
  } else {
    memcpy(directory, head, kMountHeader);
    done = 0;
    status->reader_result = xiso_read(fs, &handle->entry, handle->base + kMountHeader, directory + kMountHeader,
                                      length - kMountHeader, &done);
    if (!media_result_ok(status->reader_result) || done != length - kMountHeader) {
      set_status(status, FILE_STATUS_READ_FAILED, 0);
    } else {
      // Set beforehand because mounted_archive_parse leaves the status alone for a malformed
      // directory; a lack of memory replaces it with FILE_STATUS_SYSTEM.
      set_status(status, FILE_STATUS_BAD_REQUEST, 0);
      MountedArchive* archive = mounted_archive_parse(service, job->name, handle, directory, length, status);
      if (archive) {
        archive->volume = job->volume;
        status->archive = archive;
        return set_status(status, FILE_STATUS_OK, 0);
      }
    }
  }
  free(directory);
  drop_handle(service, handle);
}

bool file_service_query_size(FileService* service, FileVolume* volume, const char* path, uint32_t* size,
                             FileStatus* status) {
  if (size) *size = 0;
  if (status) *status = FileStatus{};
  if (!service || !path || !size || !status) return false;
  file_service_relock(service);
  FileVolume* v = volume ? volume : service->default_volume;
  if (service->closing || !v || v->closing || v->service != service) {
    file_service_unlock(service);
    status->kind = FILE_STATUS_UNAVAILABLE;
    return false;
  }
  v->exclusive_runs++;  // keeps the volume from closing meanwhile
  file_service_unlock(service);
  FileJob job = {};
  job.kind = FILE_JOB_OPEN;
  job.target = path;
  job.volume = v;
  file_service_resolve_path(service, &job, 0);
  *status = job.status;
  // The handle is freed below, so the caller's copy of the status must not carry it; job.status
  // still does.
  status->handle = nullptr;
  FileHandle* handle = job.status.handle;
  bool found = job.status.kind == FILE_STATUS_OK && handle;
  // Read before drop_handle frees the handle. A size of 2^32 + 5 is answered as 5.
  if (found) *size = (uint32_t)handle->size;
  drop_handle(service, handle);
  file_service_relock(service);
  v->exclusive_runs--;
  file_service_broadcast(service);
  file_service_unlock(service);
  return found;
}

// Does not unlink the archive or look at open_members, so it must already be out of the list with
// no handle left into it. Fields still null in a half-built archive pass through free without
// effect.
void mounted_archive_free(MountedArchive* archive) {
  if (!archive) return;
  for (uint64_t i = 0; i < archive->member_count; i++) free(archive->members[i].name);
  free(archive->members);
  free(archive->slots);
  free(archive->mount_name);
  free(archive->directory);
  free(archive->handle);
  free(archive);
}
