// A stream reader over a movie held in memory, as the movie player sets it up: video chunks
// (first byte "M") on channel 0, audio chunks ("SC") on channel 1, the entry ended by the
// audio end block. Tear-down consumes whatever is left so the reader can go.
#pragma once

#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "files/shared_buffer.h"
#include "files/stream_reader.h"
#include "host/common/status.h"
#include "tests/support/audio_stream_rig.h"
#include "tests/support/file_service_rig.h"
#include "tests/support/stream_builder.h"

const StreamChannelSpec kMovieRules[] = {{0xFF, 0x4D, 1, {}}, {0xFFFF, 0x4353, 2, {}}};
const uint32_t kMovieEndTag = stream_tag('S', 'C', 'E', 'l');

struct MovieStream {
  FileServiceRig files;
  StreamReader* reader = nullptr;
  StreamEntry* entry = nullptr;

  // The movie read from a file of the service's package, as the player reads it.
  MovieStream(const char* path, const std::vector<uint8_t>& bytes, uint64_t ring) : files({bytes_file_of(path, bytes)}) {
    EXPECT_TRUE(files.started);
    EXPECT_EQ(stream_reader_create(&reader, files.service, ring, 4, kMovieRules, 2, 2), 0);
    if (!reader) return;
    EXPECT_EQ(stream_reader_add_file(reader, path, 0, (int32_t)kMovieEndTag, &entry), 0);
    EXPECT_EQ(stream_reader_start_next(reader), 0);
  }
  // The movie held in memory.
  explicit MovieStream(const std::vector<uint8_t>& bytes, uint64_t ring = 1 << 16, int start = 0)
      : files(file_service_one_file()) {
    EXPECT_TRUE(files.started);
    EXPECT_EQ(stream_reader_create(&reader, files.service, ring, 4, kMovieRules, 2, 2), 0);
    if (!reader) return;
    SharedBuffer* buffer = shared_buffer_create(bytes.size());
    memcpy(shared_buffer_data(buffer), bytes.data(), bytes.size());
    int32_t added = 0;
    EXPECT_EQ(stream_reader_add_memory(reader, buffer, 0, (int32_t)kMovieEndTag, &added), 0);
    shared_buffer_release(&buffer);
    EXPECT_EQ(stream_reader_start_next(reader), start);
  }
  ~MovieStream() {
    if (!reader) return;
    drain(0);
    drain(1);
    StreamResult result;
    if (entry && stream_reader_release_file(reader, &entry) != 0) {
      stream_reader_cancel_file(reader, entry, &result);
      stream_reader_release_file(reader, &entry);
    }
    EXPECT_EQ(stream_reader_stop_wait(reader, &result), 0);
    FileStatus status;
    for (int i = 0; i < 1000 && reader; ++i) {
      const int rc = stream_reader_destroy(&reader, &status, &result);
      if (rc != ZARN_EAGAIN && rc != ZARN_EBUSY) {
        EXPECT_EQ(rc, 0);
        break;
      }
      int32_t waited = 0;
      stream_reader_wait(reader, &waited);
    }
    EXPECT_EQ(reader, nullptr);
  }
  MovieStream(const MovieStream&) = delete;
  MovieStream& operator=(const MovieStream&) = delete;

  // Pops and consumes every packet queued on the channel; the count.
  int drain(uint32_t channel) {
    int n = 0;
    StreamPacket* p = nullptr;
    StreamResult result;
    while (stream_reader_pop_packet(reader, channel, &p) == 0 && p) {
      stream_packet_consume(p, &result);
      ++n;
    }
    return n;
  }
};
