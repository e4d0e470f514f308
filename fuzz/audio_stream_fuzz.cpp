// An audio stream over one memory item of outside bytes through the real stream reader:
// the first byte chooses the packet queue's capacity and the pull size, the rest is the
// item. Service and decode run until the stream drains or fails (decoding every channel
// the header names, through a format change when one comes), then the stream stops and is
// destroyed; every packet must be back with the reader by then.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "audio/engine/stream/audio_stream.h"
#include "files/file_service_internal.h"
#include "host/float/x87_env.h"

// Memory entries never reach the file service; the reader only needs one to be named.
static FileService g_unused_service;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const int environment = x87_environment_init();
  if (!environment) abort();
  if (size < 2) return 0;
  const uint32_t capacity = 2 + (data[0] & 7);
  const uint64_t pull = 1 + (uint64_t)(data[0] >> 3) * 37;
  static StreamFeedSet set;
  if (stream_feed_set_init(&set, 16) != 0) abort();
  AudioStream* stream = nullptr;
  if (audio_stream_create(&stream, &g_unused_service, &set, 1 << 16, 2, capacity) != 0) abort();
  SharedBuffer* buffer = shared_buffer_create(size - 1);
  if (!buffer) abort();
  memcpy(shared_buffer_data(buffer), data + 1, size - 1);
  audio_stream_queue_memory(stream, buffer, 0, 0);
  shared_buffer_release(&buffer);
  static float out[1 + 31 * 37];
  for (int round = 0; round < 20000 && audio_stream_has_items(stream); ++round) {
    int rc = audio_stream_service(stream);
    if (rc != 0 && !(rc == 22 && stream->current && !stream->started)) break;
    if (stream->format_known && !stream->started) {
      if (audio_stream_start(stream, 0) != 0) abort();
      continue;
    }
    if (!stream->started) break;  // nothing came from the reader: the item has no header
    bool failed = false;
    uint64_t produced_all = 0;
    for (uint32_t c = 0; c < stream->format.channel_count && !failed; ++c) {
      uint64_t produced = 0;
      if (audio_stream_decode(stream, c, out, pull, &produced) != 0) failed = true;
      if (produced > pull) abort();
      produced_all += produced;
    }
    if (failed || stream_feed_set_update(&set) != 0) break;
    if (audio_stream_has_pending_format(stream) && audio_stream_buffered(stream) == 0) {
      StreamStepResult step;
      if (audio_stream_flush(stream, &step) != 0 || audio_stream_apply_pending_format(stream) != 0) break;
    } else if (produced_all == 0 && stream->queue.pushed == stream->queue.released && !stream->packet &&
               stream->reader->state == STREAM_IDLE && !stream->reader->queue_head[0]) {
      break;  // drained: what is left of the item never comes
    }
  }
  StreamStepResult step;
  if (audio_stream_stop(stream, &step, 1) != 0 || !step.done) abort();
  if (stream->reader->live != 0 || stream->items.active_count != 0) abort();
  FileStatus status;
  if (audio_stream_destroy(&stream, &status, &step, 1) != 0 || stream) abort();
  if (stream_feed_set_destroy(&set) != 0) abort();
  return 0;
}
