// The sample paths of an output voice. A render reads up to a block of frames without moving
// the voice; the commit that follows the device hand-off advances it by what was consumed.
// A reader works on a source descriptor (what to read, where the play region ends and where
// its loop starts) and a cursor (where the voice stands), and returns a result that carries
// a snapshot of both; the commit refuses when anything changed in between. The readers never
// allocate and reach the sample bytes only through the descriptor's read hook.
//
// Status codes of this layer: 0 read, 1 held, 2 inactive or ended, -1 refused (bad argument),
// -2 source error (6-channel hook failure, unsupported encoding or pitch), -3 read error (mono
// hook failure), -4 decode error.
#pragma once

#include <stdint.h>

// Copies length bytes at a byte offset of the voice's sample data into destination and tells
// how many it copied in *bytes_read; 0 or the provider's own code (the pool's reader gives -1
// for a bad argument, -4 for a range beyond the view).
typedef int (*VoiceReadHook)(void* argument, uint64_t offset, void* destination, uint64_t length,
                             uint64_t* bytes_read);

enum : uint32_t {
  VOICE_FRAME_BYTES6 = 12,           // 6 channels of 16 bits
  VOICE_FRAME_COUNT_MAX = 1u << 24,  // frames of a 6-channel source
  VOICE_SAMPLE_LAST_MAX = 0xFFFFFF,  // last sample of a mono source
  VOICE_ENCODING_PCM16 = 1,
  VOICE_ENCODING_ADPCM = 2,          // 36-byte blocks of 64 played samples
  VOICE_ADPCM_BLOCK_SAMPLES = 64,
};

enum : int32_t {
  VOICE_READ_OK = 0,
  VOICE_READ_HELD = 1,
  VOICE_READ_ENDED = 2,
  VOICE_READ_REFUSED = -1,
  VOICE_READ_SOURCE_ERROR = -2,
  VOICE_READ_IO_ERROR = -3,
  VOICE_READ_DECODE_ERROR = -4,
};

// 6-channel 16-bit frames, 12 bytes each.
struct VoiceSource6 {
  void* reader_argument;  // the voice
  VoiceReadHook read;
  uint32_t frame_count;   // 1..2^24
  uint32_t last_frame;    // of the play region, inclusive, below frame_count
  uint32_t loop_start;    // at most last_frame
  uint32_t loop;          // 0 or 1
};

// Mono 16-bit PCM or ADPCM samples.
struct VoiceSourceMono {
  void* reader_argument;
  VoiceReadHook read;
  uint64_t byte_length;   // non-zero
  uint32_t last_sample;   // inclusive, at most 0xFFFFFF
  uint32_t loop_start;    // at most last_sample
  int32_t pitch;          // 1/4096 octave; the readers here take only 0
  uint32_t encoding;      // VOICE_ENCODING_*
  uint32_t loop;          // 0 or 1
};

// The generation is 0 for a voice never started and goes up at every play, stop, buffer
// change and commit; readers and commits refuse 0 and all ones.
struct VoiceCursor {
  uint32_t position;  // next frame or sample to play, at most the last one
  uint32_t active;
  uint32_t hold;      // always 0 here
  uint64_t generation;
};

// What a read saw, kept by the voice from the render to the commit. The mono fields (pitch,
// encoding) are 0 for a 6-channel read.
struct VoiceReadSnapshot {
  const void* source;
  const VoiceCursor* cursor;
  void* reader_argument;
  VoiceReadHook read;
  uint64_t generation;
  uint32_t start;       // cursor position at the read
  uint64_t length;      // frame count or byte length
  uint32_t last;
  uint32_t loop_start;
  int32_t pitch;
  uint32_t encoding;
  uint32_t loop;
  uint64_t frames;      // frames produced by the read, again
};

struct VoiceReadResult {
  int32_t status;
  int32_t hook_code;  // the read hook's last code
  uint64_t frames;    // frames (or samples) produced
  uint64_t bytes;     // bytes the hook delivered
  uint32_t ended;     // set by a commit that reached the end of a non-looping region
  VoiceReadSnapshot snapshot;
};

// Every reader and commit refuses with -1, writing nothing but that status (and not even that
// into a result record that is itself missing, misaligned or overlapping), when a pointer is
// missing or misaligned, the result, descriptor, cursor and destination overlap, the count is
// 0 or the destination holds less than asked.

// Reads up to frames (12 bytes each) into destination (capacity in bytes, at least frames x 12).
// A looping region wraps inside the read; a non-looping one ends it, possibly short. A hook
// code, a short read or more bytes than asked give -2 with the frames read so far.
int voice_read6(VoiceReadResult* result, const VoiceSource6* source, const VoiceCursor* cursor,
                uint32_t frames, int16_t* destination, uint64_t capacity_bytes);

// Advances the cursor by frames consumed (1 up to the frames the snapshot's read produced)
// when the snapshot still matches the live source and cursor: 0, or 2 with the cursor
// inactive on the last frame and the ended flag set when a non-looping region ran out; -1
// otherwise, leaving the cursor as it was. The result's status and ended flag are written,
// nothing else; it may be the read's own result holding the snapshot.
int voice_commit6(VoiceReadResult* result, const VoiceSource6* source, VoiceCursor* cursor,
                  const VoiceReadSnapshot* snapshot, uint64_t frames);

// 1 when the mono source and cursor hold together, else 0.
int voice_source_check(const VoiceSourceMono* source, const VoiceCursor* cursor);

// Reads up to samples into destination (capacity in samples). PCM16 goes through a 64-sample
// stage; ADPCM decodes one 36-byte block at a time and plays its first 64 values. -2 for an
// encoding other than PCM16 and ADPCM or a non-zero pitch; -3 for a hook code, a short read or
// more bytes than asked; -4 for a block the decoder refuses.
int voice_read_mono(VoiceReadResult* result, const VoiceSourceMono* source, const VoiceCursor* cursor,
                    uint32_t samples, int16_t* destination, uint64_t capacity_samples);

// As voice_commit6, for a mono read (pitch 0 and the same encoding required).
int voice_commit_mono(VoiceReadResult* result, const VoiceSourceMono* source, VoiceCursor* cursor,
                      const VoiceReadSnapshot* snapshot, uint64_t samples);
