/*
 * Opens the file, takes its size from the file identity, and passes both to the media source; file
 * layer failures come back as system results.
 */
#include "tests/support/image_source.h"

MediaResult image_source_open(const std::string& path, WinFile** file, MediaSource** source) {
  int rc = win_file_open_read(path.c_str(), file);
  if (rc != 0) return media_result_make(MEDIA_SOURCE_SYSTEM, rc);
  FileIdentity id;
  rc = win_file_identity(*file, &id);
  if (rc != 0) return media_result_make(MEDIA_SOURCE_SYSTEM, rc);
  MediaSourceDescriptor d = {};
  d.kind = 1;
  d.file = *file;
  d.size = id.size;
  return media_source_open(source, &d);
}
