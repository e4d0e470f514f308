// The legacy replay reader over arbitrary record areas: the input is laid into a 512 KiB
// file from the legacy magic on, and the harness restores the magic and seals the header
// CRC, the tail value and the checksum so every input reaches the records. Whatever the
// read answers, the set it leaves must free.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "files/saves/save_record.h"
#include "replay/legacy_replay.h"
#include "replay/replay_file.h"
#include "replay/replay_load.h"

namespace {

void put32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> file(LEGACY_FILE_SIZE, 0);
  const size_t room = LEGACY_TAIL_OFFSET - LEGACY_MAGIC_OFFSET;
  memcpy(file.data() + LEGACY_MAGIC_OFFSET, data, size < room ? size : room);
  put32(file.data() + LEGACY_MAGIC_OFFSET, LEGACY_MAGIC);
  put32(file.data() + REPLAY_FILE_CRC_OFFSET, save_crc16(file.data(), REPLAY_FILE_CRC_OFFSET));
  put32(file.data() + LEGACY_TAIL_OFFSET, LEGACY_TAIL_VALUE);
  put32(file.data() + LEGACY_TAIL_OFFSET + 4, replay_file_checksum(file.data() + LEGACY_MAGIC_OFFSET, room));
  ReplayFileInfo info = {};
  const int checked = legacy_replay_info(file.data(), file.size(), &info);
  LegacyReplaySet* set = nullptr;
  const int rc = legacy_replay_read(&set, file.data(), file.size());
  if (checked != 0 && rc != checked) abort();  // the read runs the same header checks first
  if (rc == 0 && (set == nullptr || set->stream_count != info.stream_count)) abort();
  for (uint32_t i = 0; rc == 0 && i < set->stream_count; ++i) {
    if (set->streams[i].format != 1 || set->streams[i].used == 0 || set->streams[i].used > LEGACY_STREAM_SIZE) abort();
  }
  if (legacy_replay_free(&set) != 0 || set != nullptr) abort();
  return 0;
}
