/*
 * Gives tests a running file service over a package built in memory, and ADPCM items with
 * repeatable content. Opening brings up the media, the actor, the context and then the service;
 * the destructor stops the service before destroying the actor its context refers to. Item bytes
 * and single channel bytes come from the same generator, driven by seed, block and channel, so a
 * test can ask for exactly what an item contains.
 */
#include "tests/support/audio_stream_rig.h"

#include <string.h>

#include "tests/support/audio_stream_writer.h"

StreamServiceRig::~StreamServiceRig() {
  if (service) {
    FileStatus status;
    file_service_destroy(&service, &status);
  }
  int error = 0;
  if (actor) native_actor_destroy(&actor, &error);
}

bool StreamServiceRig::open(const std::vector<XisoInputFile>& files) {
  // A failed step returns at once and leaves earlier ones standing; the destructor copes because
  // handles not yet made are still null.
  if (!media.open(files)) return false;
  int error = 0;
  if (!native_actor_create(&actor, &error)) return false;
  host_context_init(&context, actor);
  FileStatus status;
  return file_service_create(&service, media.filesystem, &context, &status);
}

XisoInputFile bytes_file_of(const char* path, const std::vector<uint8_t>& bytes) {
  XisoInputFile f;
  f.path = path;
  f.data = bytes;
  return f;
}

SharedBuffer* stream_shared_buffer(const std::vector<uint8_t>& bytes) {
  SharedBuffer* b = shared_buffer_create(bytes.size());
  // An empty vector may have a null data pointer, which memcpy must not be given.
  if (b && !bytes.empty()) memcpy(shared_buffer_data(b), bytes.data(), bytes.size());
  return b;
}

namespace {

void append(std::vector<uint8_t>* out, const std::vector<uint8_t>& bytes) { out->insert(out->end(), bytes.begin(), bytes.end()); }

// Coded frames of varied pairs, shifts and codes, and now and then a raw frame.
std::vector<uint8_t> channel_frames(uint32_t frames, uint32_t seed) {
  std::vector<uint8_t> out;
  // Unsigned arithmetic wraps the same way everywhere, so a seed gives the same frames on any
  // platform.
  uint32_t s = seed * 2654435761u + 12345;
  for (uint32_t f = 0; f < frames; ++f) {
    s = s * 1103515245u + 12345;
    if ((s >> 24) % 11 == 0) {
      int16_t raw[28];
      // Stays within -10000 to 10998, so the cast to 16 bits loses nothing.
      for (int i = 0; i < 28; ++i) raw[i] = (int16_t)((int32_t)(s >> 8) % 20000 - 10000 + i * 37);
      append(&out, adpcm_raw_frame((int16_t)(s >> 4), (int16_t)(s >> 12), raw));
      continue;
    }
    int8_t codes[28];
    for (int i = 0; i < 28; ++i) {
      s = s * 1103515245u + 12345;
      // Gives -8 to 7, the range of a signed 4-bit code.
      codes[i] = (int8_t)((s >> 16) % 16) - 8;
    }
    append(&out, adpcm_coded_frame((s >> 8) % 4, 2 + (s >> 4) % 10, codes));
  }
  return out;
}

std::vector<uint8_t> channel_data(const AdpcmTestItem& item, uint32_t block, uint32_t channel) {
  std::vector<uint8_t> d;
  // Block 2 of channel 1 starts with the history 21 and -1.
  if (item.revision < 3) append(&d, adpcm_history_prefix((int16_t)(block * 10 + channel), (int16_t)-channel));
  append(&d, channel_frames(item.blocks[block], item.seed * 131 + block * 17 + channel));
  return d;
}

}  // namespace

std::vector<uint8_t> adpcm_test_channel(const AdpcmTestItem& item, uint32_t block, uint32_t channel) {
  return channel_data(item, block, channel);
}

std::vector<uint8_t> adpcm_test_item(const AdpcmTestItem& item) {
  uint64_t samples = 0;
  for (uint32_t frames : item.blocks) samples += (uint64_t)frames * 28;
  StreamTestHeader h;
  h.gstr = false;
  std::vector<uint8_t> items;
  append(&items, stream_item_int(0x82, item.channels, 1));
  // 48000 fits in two bytes, while 96000 needs three.
  append(&items, stream_item_int(0x84, item.rate, item.rate > 0xFFFF ? 3 : 2));
  // Only a negative total means the counted samples; 0 is written as 0.
  append(&items, stream_item_int(0x85, item.total >= 0 ? (uint32_t)item.total : (uint32_t)samples, 4));
  append(&items, stream_item_int(0xA0, item.codec, 1));
  append(&items, stream_item_int(0x80, item.revision, 1));
  h.items = items;
  std::vector<uint8_t> out = item.before;
  append(&out, stream_header_block(h));
  for (uint32_t b = 0; b < item.blocks.size(); ++b) {
    std::vector<std::vector<uint8_t>> channels;
    for (uint32_t c = 0; c < item.channels; ++c) channels.push_back(channel_data(item, b, c));
    append(&out, stream_data_block(stream_data_channels(item.blocks[b] * 28, channels, false)));
  }
  append(&out, stream_end_block());
  return out;
}

