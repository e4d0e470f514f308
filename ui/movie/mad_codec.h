// The movie codec over libavcodec: one decoder context that turns one whole video chunk
// into one tightly packed I420 picture (Y plane, then U, then V, no padding).
//
// Results are negative libavcodec codes (0 success). Checks of the arguments and the chunk
// return without latching; a failure of the decoder itself (send, receive, a picture that is
// not what the chunk promised, a second picture) is latched and answered by every later
// call until the codec is freed.
//
// Engine thread only. The libavcodec structures are the library's; this header only names
// them, so that its users need not see libavcodec's headers.
#pragma once

#include <stdint.h>

struct AVCodecContext;
struct AVPacket;
struct AVFrame;

enum : uint32_t {
  MAD_CODEC_ID = 129,              // libavcodec's id of the movie codec
  MAD_MAX_SIDE = 4096,             // width and height: multiples of 16, 16 .. 4096
  MAD_SIDE_STEP = 16,
  MAD_CHUNK_MIN = 24,              // a video chunk's header
  MAD_CHUNK_MAX = 2097152,
  MAD_ERR_RECOGNITION = 14,        // bitstream, buffer and explode checks
};

// Video chunk tags as the chunk's first four bytes read little-endian.
enum : uint32_t {
  MAD_TAG_KEY = 0x6B44414Du,    // "MADk": self-contained picture
  MAD_TAG_REF = 0x6D44414Du,    // "MADm": inter picture later pictures reference
  MAD_TAG_DROP = 0x6544414Du,   // "MADe": inter picture nothing references
};

struct MadCodec {
  AVCodecContext* context;
  AVPacket* packet;   // reused for every chunk
  AVFrame* frame;
  AVFrame* spare;     // receives the check for a second picture
  uint32_t key_seen;  // a key picture was decoded since open or reset
  int32_t error;      // first decoder failure, negative; answered by every later call
  int64_t counter;    // chunks decoded since open or reset: the packets' timestamps
};

// The decoder's send and receive: libavcodec's by default; tests hand back what the real
// decoder never gives (a second picture, another format, error flags).
struct MadCodecOps {
  int (*send_packet)(AVCodecContext* context, const AVPacket* packet);
  int (*receive_frame)(AVCodecContext* context, AVFrame* frame);
};
const MadCodecOps* mad_codec_ops(void);
// Null restores libavcodec's pair; returns the table replaced.
const MadCodecOps* mad_codec_ops_install(const MadCodecOps* ops);

// *slot must be null: 0 with a new codec; -22 bad slot, -12 no memory, the decoder-not-found
// code, or the open's own code (nothing is left allocated then).
int mad_codec_open(MadCodec** slot);
// Frees frames, packet, context and the wrapper; null does nothing.
void mad_codec_free(MadCodec* codec);
// A new context with the same settings; only when it opened is the old one freed, the
// packet and frames cleared, key_seen and the counter set to 0. 0, the latched error, or
// the open's code.
int mad_codec_reset(MadCodec* codec);
// One chunk (header included) into out, which needs w x h x 3 / 2 bytes.
int mad_codec_decode(MadCodec* codec, const uint8_t* chunk, uint64_t length, uint32_t width, uint32_t height,
                     uint8_t* out, uint64_t capacity);
