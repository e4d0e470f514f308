// Feeds arbitrary bytes, as the contents of an archive file, to the directory parse of
// archive mounts, then looks every member up by its name and by its name in upper case.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "files/mounted_archive.h"
#include "host/common/bytes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 16) return 0;
  // The mount reads the header length from the file and refuses one outside 16..size.
  uint64_t length = load_be(data + 12, 4);
  if (length < 16 || length > size) length = size;
  uint8_t* directory = (uint8_t*)malloc((size_t)length);
  FileHandle* handle = (FileHandle*)calloc(1, sizeof(FileHandle));
  if (!directory || !handle) {
    free(directory);
    free(handle);
    return 0;
  }
  memcpy(directory, data, (size_t)length);
  handle->size = size;
  int unused = 0;
  FileService* service = (FileService*)&unused;  // the parse only checks that there is one
  FileStatus status = {};
  MountedArchive* archive = mounted_archive_parse(service, "fuzz", handle, directory, length, &status);
  if (!archive) {
    free(directory);
    free(handle);
    return 0;
  }
  for (uint64_t i = 0; i < archive->member_count; ++i) {
    const MountedArchiveMember* m = &archive->members[i];
    if ((uint64_t)m->offset + m->size > size || strlen(m->name) != m->name_length) abort();
    int64_t found = mounted_archive_find(archive, m->name, m->name_length, m->hash);
    if (found < 0 || (uint64_t)found > i) abort();  // the first of its folded name
    char* upper = (char*)malloc(m->name_length + 1);
    if (!upper) continue;
    for (uint32_t k = 0; k <= m->name_length; ++k)
      upper[k] = (m->name[k] >= 'a' && m->name[k] <= 'z') ? (char)(m->name[k] - 32) : m->name[k];
    if (mounted_archive_find(archive, upper, m->name_length, mounted_name_hash(upper, m->name_length)) != found)
      abort();
    free(upper);
  }
  mounted_archive_free(archive);
  return 0;
}
