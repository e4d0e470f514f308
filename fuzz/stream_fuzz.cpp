// Feeds arbitrary bytes to the stream reader's chunk parser as a memory entry: the first
// bytes choose the ring size, the end tag and the channel rules, the rest is the stream.
// Every packet must lie inside the ring and the reader must end idle or failed, never
// stalled with space it could use.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "files/file_service_internal.h"
#include "files/stream_reader.h"

// Memory entries never reach the file service; the reader only needs one to be named.
static FileService g_unused_service;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 8) return 0;
  uint64_t ring = STREAM_RING_MIN + (uint64_t)data[0] * 256u;
  int32_t end_tag = (int32_t)((uint32_t)data[1] | (uint32_t)data[2] << 8);
  StreamChannelSpec rules[2] = {{0xFF, data[3], 1, {}}, {0, 0, (data[4] & 1) ? 2 : -1, {}}};
  StreamReader* reader = nullptr;
  if (stream_reader_create(&reader, &g_unused_service, ring, 4, rules, 2, 2) != 0) return 0;
  SharedBuffer* buffer = shared_buffer_create(size - 5);
  if (!buffer) abort();
  memcpy(shared_buffer_data(buffer), data + 5, size - 5);
  int32_t added = 0;
  for (uint64_t start = 0; start < 3; ++start) stream_reader_add_memory(reader, buffer, start * 8, end_tag, &added);
  shared_buffer_release(&buffer);
  stream_reader_start_next(reader);
  StreamResult result;
  for (int round = 0; round < 100000; ++round) {
    bool any = false;
    for (uint32_t channel = 0; channel < 2; ++channel) {
      StreamPacket* p = nullptr;
      stream_reader_pop_packet(reader, channel, &p);
      if (!p) continue;
      any = true;
      if (p->data < reader->ring || p->data + p->length > reader->ring + reader->ring_size || p->length < 8) abort();
      stream_packet_consume(p, &result);
    }
    if (!any) break;
  }
  int32_t idle = 0;
  int error = stream_reader_channel_idle(reader, 0, &idle);
  if (!idle && error == 0 && reader->state != STREAM_WAITING_FOR_SPACE) abort();
  if (!idle && error == 0 && !reader->ring_head) abort();  // waiting with an empty ring is a stall
  stream_reader_stop(reader, &result);
  FileStatus status;
  if (stream_reader_destroy(&reader, &status, &result) != 0) abort();
  return 0;
}
