/*
 * Plays back a mixed sound buffer for tests without a device. The constructor installs callbacks
 * that fake one output voice; each finds its double through the context pointer and stores what
 * the engine asked for. The engine creates the voice, hands over a block and starts it, then
 * advance reads frames out of that block at the play cursor and appends them to the sink that
 * write_wav saves. The cursor is atomic because the mixing side polls it while the test moves it.
 */
#include "tests/support/sound_output_doubles.h"

#include <stdio.h>
#include <string.h>

#include "host/common/status.h"

namespace {

SoundOutputDouble* self(void* context) { return static_cast<SoundOutputDouble*>(context); }

int voice_create(void* context, const SoundOutputFormat* format, void** out) {
  SoundOutputDouble* d = self(context);
  // The call is noted before the scripted result is looked at, so a refused create still shows up
  // in the call list.
  d->calls.push_back("create");
  if (d->create_result != 0) return d->create_result;
  d->format = *format;
  d->created = true;
  *out = &d->voice_token;
  return ZARN_OK;
}

int voice_set_buffer(void* context, void* voice, SharedBlock* block, uint64_t offset, uint64_t length) {
  SoundOutputDouble* d = self(context);
  d->calls.push_back("set_buffer");
  // The address of voice_token serves as the voice handle, so a call carrying another pointer is
  // rejected. A null block or a nonzero offset is refused too, since advance reads the buffer from
  // its start.
  if (voice != &d->voice_token || !block || offset != 0) return ZARN_EINVAL;
  d->block = block;
  d->buffer_length = length;
  d->cursor.store(0);
  return ZARN_OK;
}

int voice_set_volume(void* context, void* voice, int32_t first, int32_t second) {
  SoundOutputDouble* d = self(context);
  d->calls.push_back("set_volume");
  if (voice != &d->voice_token) return ZARN_EINVAL;
  d->volume[0] = first;
  d->volume[1] = second;
  return ZARN_OK;
}

int voice_set_mixbins(void* context, void* voice, const SoundMixbinSend* sends, uint32_t count) {
  SoundOutputDouble* d = self(context);
  d->calls.push_back("set_mixbins");
  if (voice != &d->voice_token) return ZARN_EINVAL;
  d->mixbins.assign(sends, sends + count);
  return ZARN_OK;
}

int voice_play(void* context, void* voice, uint32_t flags) {
  SoundOutputDouble* d = self(context);
  d->calls.push_back("play");
  if (voice != &d->voice_token) return ZARN_EINVAL;
  d->playing = true;
  // Bit 0 of the flags asks for looping. It is only noted here: advance wraps at the end of the
  // buffer whether or not it is set.
  d->looping = (flags & 1) != 0;
  return ZARN_OK;
}

// Polled for the cursor, so it leaves no entry in the call list. A scripted position_result
// returns before the output is written.
int voice_position(void* context, void* voice, uint32_t* out) {
  SoundOutputDouble* d = self(context);
  if (voice != &d->voice_token) return ZARN_EINVAL;
  if (d->position_result != 0) return d->position_result;
  *out = d->cursor.load();
  return ZARN_OK;
}

int voice_stop(void* context, void* voice) {
  SoundOutputDouble* d = self(context);
  d->calls.push_back("stop");
  if (voice != &d->voice_token) return ZARN_EINVAL;
  d->playing = false;
  return ZARN_OK;
}

int voice_destroy(void* context, void* voice) {
  SoundOutputDouble* d = self(context);
  d->calls.push_back("destroy");
  if (voice != &d->voice_token) return ZARN_EINVAL;
  d->created = false;
  d->block = nullptr;
  return ZARN_OK;
}

}  // namespace

SoundOutputDouble::SoundOutputDouble(SharedBlockProvider* p) : provider(p) {
  // The device's entries stay unbuilt unless a device double fills them.
  ops = *sound_neighbours_unbuilt()->output;
  // These assignments must follow the copy of the table above, which would overwrite them.
  ops.context = this;
  ops.output_voice_create = voice_create;
  ops.output_voice_set_buffer = voice_set_buffer;
  ops.output_voice_set_volume = voice_set_volume;
  ops.output_voice_set_mixbins = voice_set_mixbins;
  ops.output_voice_play = voice_play;
  ops.output_voice_position = voice_position;
  ops.output_voice_stop = voice_stop;
  ops.output_voice_destroy = voice_destroy;
  neighbours.output = &ops;
  before = sound_neighbours_install(&neighbours);
}

// Puts back the table that was current at construction, so nested doubles have to be destroyed in
// reverse order.
SoundOutputDouble::~SoundOutputDouble() { sound_neighbours_install(before); }

bool SoundOutputDouble::advance(uint64_t frames) {
  if (!playing || !block || format.block_align == 0) return false;
  uint32_t frame_bytes = format.block_align;
  SharedBlockViewRequest request = {block, 0, buffer_length};
  SharedBlockView* view = nullptr;
  if (shared_block_view_acquire(provider, &request, &view) != 0) return false;
  void* token = nullptr;
  bool ok = shared_block_provider_lock(provider, &token) == 0;
  // Samples are 16 bits, so a block align of 4 bytes gives a frame of 2 samples.
  std::vector<int16_t> frame(frame_bytes / 2);
  for (uint64_t f = 0; ok && f < frames; ++f) {
    uint64_t read = 0;
    uint32_t at = cursor.load();
    ok = shared_block_view_read(provider, token, view, at, frame.data(), frame_bytes, &read) == 0 &&
         read == frame_bytes;
    played.insert(played.end(), frame.begin(), frame.end());
    // The cursor counts bytes and wraps with the buffer: with 4-byte frames and a length of 8 it
    // goes 0, 4, 0.
    cursor.store((uint32_t)((at + frame_bytes) % buffer_length));
    ++frames_played;
  }
  if (token) shared_block_provider_unlock(provider, token);
  shared_block_view_release(provider, view);
  return ok;
}

bool SoundOutputDouble::write_wav(const std::string& path) const {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return false;
  uint32_t data = (uint32_t)(played.size() * 2), rate = format.rate;
  uint16_t channels = format.channels, align = format.block_align, bits = 16, pcm = 1;
  // The RIFF size leaves out its own 8-byte header: 4 for WAVE, 24 for the fmt chunk and 8 for the
  // data header make 36. With 100 samples, data is 200 and riff 236.
  uint32_t riff = 36 + data, fmt = 16, bytes_per_second = rate * align;
  bool ok = fwrite("RIFF", 1, 4, f) == 4 && fwrite(&riff, 4, 1, f) == 1 && fwrite("WAVEfmt ", 1, 8, f) == 8 &&
            fwrite(&fmt, 4, 1, f) == 1 && fwrite(&pcm, 2, 1, f) == 1 && fwrite(&channels, 2, 1, f) == 1 &&
            fwrite(&rate, 4, 1, f) == 1 && fwrite(&bytes_per_second, 4, 1, f) == 1 && fwrite(&align, 2, 1, f) == 1 &&
            fwrite(&bits, 2, 1, f) == 1 && fwrite("data", 1, 4, f) == 4 && fwrite(&data, 4, 1, f) == 1 &&
            (played.empty() || fwrite(played.data(), 2, played.size(), f) == played.size());
  // fclose comes first in the condition so that the file is closed even after a failed write, and
  // so that an error while flushing also makes the result false.
  return fclose(f) == 0 && ok;
}
