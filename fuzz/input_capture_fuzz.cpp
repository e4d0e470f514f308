// Feeds arbitrary bytes to the input capture record reader. Each input is read twice: as
// it came, and with its size field and trailer made to match, so the checks past the
// checksum (flags, counts, payload length, the capture's own consistency) are reached too.
// A record that reads must write back byte for byte and restore to a channel at any base
// the times allow, which then hands out its frames.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "enginehost/input/input_frame_capture.h"
#include "host/common/bytes.h"

namespace {

void restore_and_drain(const InputFrameCapture* capture, uint64_t base) {
  InputFrameChannel* channel = nullptr;
  if (input_frame_channel_from_capture(&channel, capture, base) != 0) return;
  for (uint32_t i = 0; i <= INPUT_SAMPLE_RING_SIZE; ++i) {
    InputFrameLease lease = {};
    if (input_frame_acquire_next(channel, UINT64_MAX, &lease) != 0) break;
    if (input_frame_commit(channel, &lease) != 0) abort();
  }
  InputFrameLease lease = {};
  if (input_frame_acquire_replay(channel, UINT64_MAX, &lease) == 0 && input_frame_release(channel, &lease) != 0) {
    abort();
  }
  if (input_frame_channel_close(&channel) != 0) abort();
}

void read_one(const uint8_t* data, size_t size) {
  InputFrameCapture* capture = static_cast<InputFrameCapture*>(calloc(1, sizeof(InputFrameCapture)));
  if (capture == nullptr) abort();
  if (input_frame_capture_read(data, size, capture) == 0) {
    uint8_t* again = nullptr;
    size_t again_size = 0;
    if (input_frame_capture_write(capture, &again, &again_size) != 0) abort();
    if (again_size != size || memcmp(again, data, size) != 0) abort();
    free(again);
    restore_and_drain(capture, 0);
    restore_and_drain(capture, capture->time_shift);
    restore_and_drain(capture, UINT64_MAX);
  }
  free(capture);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  read_one(data, size);
  if (size >= INPUT_CAPTURE_MIN_SIZE && size <= INPUT_CAPTURE_MAX_SIZE) {
    std::vector<uint8_t> sealed(data, data + size);
    store_le32(sealed.data() + 12, static_cast<uint32_t>(size));
    store_le32(sealed.data() + size - 4, input_capture_hash(sealed.data(), size - 4));
    read_one(sealed.data(), sealed.size());
  }
  return 0;
}
