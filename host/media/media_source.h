// The one object through which the opened disc image or package is read. Every reader
// has its own duplicated file; all reads of a source run one after another, and each is
// framed by two identity checks so a replaced or modified image yields an error, never
// foreign bytes. Results are MediaResults with the kinds below.
#pragma once

#include <stdint.h>

#include "host/common/results.h"
#include "host/winfile/win_file.h"

enum : uint32_t {
  MEDIA_SOURCE_BAD_ARGUMENT = 1,
  MEDIA_SOURCE_CHANGED = 3,        // descriptor does not match, or the identity changed
  MEDIA_SOURCE_NO_RESOURCES = 6,
  MEDIA_SOURCE_SYSTEM = 7,         // errno in the high half
  MEDIA_SOURCE_READERS_OPEN = 8,
  MEDIA_SOURCE_NOT_A_READER = 9,
  MEDIA_SOURCE_OUT_OF_RANGE = 10,
};

struct MediaSourceDescriptor {
  uint32_t kind;       // must be 1
  uint32_t reserved;   // 0
  const WinFile* file; // the opener's file; the source keeps a duplicate
  uint64_t size;       // must equal the file's current size
  uint8_t tag[32];
};

struct MediaDescription {
  uint64_t generation;
  uint64_t reserved;
  uint64_t generation2;
  uint64_t size;
  uint8_t tag[32];
};
static_assert(sizeof(MediaDescription) == 64, "MediaDescription is 64 bytes");

struct MediaSource;
struct MediaReader;

MediaResult media_source_open(MediaSource** slot, const MediaSourceDescriptor* descriptor);
MediaResult media_source_close(MediaSource** slot);
MediaResult media_reader_open(MediaSource* source, MediaReader** slot);
MediaResult media_reader_close(MediaSource* source, MediaReader** slot);
MediaResult media_reader_describe(MediaSource* source, const MediaReader* reader, MediaDescription* out);
MediaResult media_source_read(MediaSource* source, const MediaReader* reader, uint64_t offset,
                              void* destination, uint64_t length, uint64_t* done);
