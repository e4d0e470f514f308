// Streamed audio items through the real stream reader: a file service over a synthetic
// package holding the items, shared buffers made of item bytes, and whole block ADPCM
// items (header, data blocks, end block) whose samples the tests decode directly too.
#pragma once

#include <stdint.h>

#include <vector>

#include "files/file_service.h"
#include "files/shared_buffer.h"
#include "host/runtime/native_actor.h"
#include "host/services/host_context.h"
#include "tests/support/synthetic_volume.h"

struct StreamServiceRig {
  SyntheticVolume media;
  NativeActor* actor = nullptr;
  HostContext context = {};
  FileService* service = nullptr;

  StreamServiceRig() = default;
  StreamServiceRig(const StreamServiceRig&) = delete;
  StreamServiceRig& operator=(const StreamServiceRig&) = delete;
  ~StreamServiceRig();
  // The files as a package under a running file service; false when a step failed.
  bool open(const std::vector<XisoInputFile>& files);
};

// A file of the package with the given bytes.
XisoInputFile bytes_file_of(const char* path, const std::vector<uint8_t>& bytes);

// A shared buffer holding the bytes (one reference, the caller's).
SharedBuffer* stream_shared_buffer(const std::vector<uint8_t>& bytes);

struct AdpcmTestItem {
  uint32_t channels = 1;
  uint32_t rate = 48000;
  uint32_t codec = 10;           // written as is
  uint32_t revision = 3;         // below 3 each channel's data starts with a history prefix
  std::vector<uint32_t> blocks;  // frames per data block
  uint32_t seed = 1;
  int64_t total = -1;            // the header's total samples (default: the data's)
  std::vector<uint8_t> before;   // bytes before the header (a start offset)
};
// The item's bytes: header, data blocks of 28 samples per frame, end block.
std::vector<uint8_t> adpcm_test_item(const AdpcmTestItem& item);
// The data of one channel in one data block, as written into the item.
std::vector<uint8_t> adpcm_test_channel(const AdpcmTestItem& item, uint32_t block, uint32_t channel);
