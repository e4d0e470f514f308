#include "files/mounted_archive.h"

#include <stdlib.h>
#include <string.h>

#include "files/file_service_internal.h"
#include "host/common/status.h"

namespace {

int fold(unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; }

int member_name_equal(const char* member, const char* name, size_t length) {
  for (size_t i = 0; i < length; i++) {
    if (member[i] == 0 || fold((unsigned char)member[i]) != fold((unsigned char)name[i])) return 0;
  }
  return member[length] == 0;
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
    if (media_result_ok(lookup) && !ref.directory) {
      FileHandle* handle = file_handle_new(&ref, 0, ref.size, nullptr, volume);
      if (!handle) return set_status(status, FILE_STATUS_SYSTEM, ZARN_ENOMEM);
      status->handle = handle;
      return set_status(status, FILE_STATUS_OK, 0);
    }
  }
  file_service_relock(service);
  for (MountedArchive* a = service->archives_head; a; a = a->next) {
    if (a->volume != volume) continue;
    if (bar && archive_length != 0 &&
        (strlen(a->mount_name) != archive_length || memcmp(a->mount_name, archive_part, archive_length) != 0)) {
      continue;
    }
    for (uint64_t i = 0; i < a->member_count; i++) {
      const MountedArchiveMember* m = &a->members[i];
      if (!member_name_equal(m->name, member, member_length)) continue;
      int32_t kind = FILE_STATUS_UNSUPPORTED;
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
  int lookup_failed = !bar && !media_result_ok(lookup) && media_result_kind(lookup) != XISO_NOT_FOUND;
  status->kind = lookup_failed ? FILE_STATUS_READ_FAILED : FILE_STATUS_NOT_FOUND;
}

// Archive directories are not read yet: a mount is refused as unsupported.
void file_service_mount(FileService*, FileJob* job) {
  job->status.kind = FILE_STATUS_UNSUPPORTED;
  job->status.code = ZARN_ENOTSUP;
}

void mounted_archive_free(MountedArchive* archive) {
  if (!archive) return;
  for (uint64_t i = 0; i < archive->member_count; i++) free(archive->members[i].name);
  free(archive->members);
  free(archive->mount_name);
  free(archive->directory);
  free(archive->handle);
  free(archive);
}
