// Feeds arbitrary bytes to the step capture record reader. Each input is read as it came
// and with its size field and trailer made to match, so the checks past the checksum are
// reached. A record that reads must write back byte for byte, and its players must
// restore into packet queues (or be refused with the queue limit).
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "game/loop/sim_step_capture.h"
#include "host/common/bytes.h"
#include "host/common/status.h"

namespace {

void restore_players(const SimStepCapture* c) {
  int channel = 0;
  for (uint32_t i = 0; i < c->player_count; ++i) {
    InputPortBinding binding = {nullptr, nullptr, nullptr, &channel, 0};
    SimPacketQueue queue = {};
    if (sim_packet_queue_init(&queue) != 0) abort();
    int rc = sim_packet_queue_restore(&queue, &binding, &c->players[i]);
    if (rc != 0 && rc != ZARN_ENOSPC) abort();
    if (rc == 0 && queue.length != c->players[i].entry_count) abort();
    sim_packet_queue_clear(&queue, nullptr);
    if (sim_packet_queue_close(&queue) != 0) abort();
  }
}

void read_one(const uint8_t* data, size_t size) {
  SimStepCapture* capture = static_cast<SimStepCapture*>(calloc(1, sizeof(SimStepCapture)));
  if (capture == nullptr) abort();
  if (sim_step_capture_read(data, size, capture) == 0) {
    uint8_t* again = nullptr;
    size_t again_size = 0;
    if (sim_step_capture_write(capture, &again, &again_size) != 0) abort();
    if (again_size != size || memcmp(again, data, size) != 0) abort();
    free(again);
    restore_players(capture);
  } else if (!sim_step_capture_empty(capture)) {
    abort();
  }
  sim_packet_staging_clear(capture);
  free(capture);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  read_one(data, size);
  if (size >= SIM_CAPTURE_MIN_SIZE && size <= SIM_CAPTURE_MAX_SIZE) {
    std::vector<uint8_t> sealed(data, data + size);
    store_le32(sealed.data() + 8, static_cast<uint32_t>(size));
    store_le32(sealed.data() + size - 4, input_capture_hash(sealed.data(), size - 4));
    read_one(sealed.data(), sealed.size());
  }
  return 0;
}
