// The output voices' sample readers over outside sample bytes: the first 32 bytes describe
// a source and a cursor (frame or sample count, play region end, loop start and flag, the
// mono encoding, the start position and the read sizes), the rest is the sample data, served
// by a read hook that copies what lies inside it and answers a short read past its end. A
// 6-channel and a mono voice each read and commit up to 64 blocks. Nothing may read outside
// the data or write outside the destination; every frame count stays within what was asked;
// a commit never puts the cursor past the region's last frame.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "audio/engine/output/voice_reader.h"

namespace {

struct Data {
  const uint8_t* bytes;
  uint64_t size;
};

int read_hook(void* argument, uint64_t offset, void* destination, uint64_t length, uint64_t* bytes_read) {
  const Data* d = (const Data*)argument;
  *bytes_read = 0;
  if (offset > d->size) return -4;
  const uint64_t n = length < d->size - offset ? length : d->size - offset;
  memcpy(destination, d->bytes + offset, n);
  *bytes_read = n;
  return 0;
}

uint32_t word(const uint8_t* p) { return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24; }

constexpr uint32_t kBlock = 256;

void run6(const uint8_t* head, const Data* data) {
  VoiceSource6 source = {};
  source.reader_argument = (void*)data;
  source.read = read_hook;
  source.frame_count = word(head) % (VOICE_FRAME_COUNT_MAX + 1u);
  source.last_frame = source.frame_count ? word(head + 4) % source.frame_count : 0;
  source.loop_start = word(head + 8) % (source.last_frame + 1u);
  source.loop = head[28] & 1;
  VoiceCursor cursor = {};
  cursor.position = word(head + 12) % (source.last_frame + 1u);
  cursor.active = 1;
  cursor.generation = 1;
  std::vector<int16_t> out(kBlock * 6);
  for (uint32_t round = 0; round < 64 && cursor.active; ++round) {
    const uint32_t ask = 1 + (uint32_t)(head[29 + round % 3] % kBlock);
    VoiceReadResult result = {};
    const int rc = voice_read6(&result, &source, &cursor, ask, out.data(), (uint64_t)ask * VOICE_FRAME_BYTES6);
    if (rc != result.status || result.frames > ask) abort();
    if (rc != VOICE_READ_OK || result.frames == 0) break;
    const uint64_t take = 1 + (head[16 + round % 4] % result.frames);
    const int committed = voice_commit6(&result, &source, &cursor, &result.snapshot, take);
    if (committed == VOICE_READ_REFUSED) break;
    if (cursor.position > source.last_frame) abort();
  }
}

void run_mono(const uint8_t* head, const Data* data) {
  VoiceSourceMono source = {};
  source.reader_argument = (void*)data;
  source.read = read_hook;
  source.byte_length = data->size ? data->size : 1;
  source.last_sample = word(head + 20) % (VOICE_SAMPLE_LAST_MAX + 1u);
  source.loop_start = word(head + 24) % (source.last_sample + 1u);
  source.pitch = head[28] & 0x80 ? 1 : 0;
  source.encoding = head[28] & 2 ? VOICE_ENCODING_ADPCM : VOICE_ENCODING_PCM16;
  if (head[28] & 0x40) source.encoding = 3;
  source.loop = head[28] >> 2 & 1;
  VoiceCursor cursor = {};
  cursor.position = word(head + 12) % (source.last_sample + 1u);
  cursor.active = 1;
  cursor.generation = 1;
  if (voice_source_check(&source, &cursor) == 0) return;
  std::vector<int16_t> out(kBlock);
  for (uint32_t round = 0; round < 64 && cursor.active; ++round) {
    const uint32_t ask = 1 + (uint32_t)(head[29 + round % 3] % kBlock);
    VoiceReadResult result = {};
    const int rc = voice_read_mono(&result, &source, &cursor, ask, out.data(), ask);
    if (rc != result.status || result.frames > ask) abort();
    if (rc != VOICE_READ_OK || result.frames == 0) break;
    const uint64_t take = 1 + (head[16 + round % 4] % result.frames);
    const int committed = voice_commit_mono(&result, &source, &cursor, &result.snapshot, take);
    if (committed == VOICE_READ_REFUSED) break;
    if (cursor.position > source.last_sample) abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  if (size < 32) return 0;
  // An exact-size copy of the samples, so that a read past them is seen.
  std::vector<uint8_t> samples(bytes + 32, bytes + size);
  const Data data = {samples.data(), samples.size()};
  run6(bytes, &data);
  run_mono(bytes, &data);
  return 0;
}
