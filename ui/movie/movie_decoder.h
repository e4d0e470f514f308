// The chunk-level movie decoder: holds the video packet being worked on, reads the frame
// rate from the first chunk and advances through the video channel of a stream reader to a
// target frame number, dropping frames when it has fallen behind.
//
// A decoder 3 or more frames behind seeks the next key picture; one 1 or 2 frames behind
// drops at most that many droppable ("MADe") pictures; a key or reference picture is never
// dropped except while seeking. A failure of the codec is latched (every later call then
// answers 5), and so is a failure of the stream layer (answered as it is).
//
// Engine thread only. Status codes are the system's; libavcodec's own codes are kept in
// codec_error and av_error.
#pragma once

#include <stdint.h>

#include "files/stream_reader.h"
#include "ui/movie/mad_codec.h"

// Steps and modes of an advance request.
enum : uint32_t {
  MOVIE_STEP_NONE = 0,
  MOVIE_STEP_FETCH = 1,
  MOVIE_STEP_CHOOSE = 2,
  MOVIE_STEP_DROP = 3,
  MOVIE_STEP_DECODE = 4,
  MOVIE_STEP_END = 5,
  MOVIE_MODE_UNDECIDED = 0,
  MOVIE_MODE_SEEK_KEY = 1,
  MOVIE_MODE_DROP = 2,
  MOVIE_MODE_EVERY = 3,
};

struct MovieDecoder {
  MadCodec* codec;           // null before open
  StreamPacket* held;        // the video chunk being worked on
  uint8_t* frame;            // I420: Y plane, then U, then V, no padding
  uint64_t frame_size;
  uint32_t width, height;
  uint32_t counter;          // video chunks fetched so far, and one per end of data
  float fps;
  uint32_t first;            // 1 until the frame rate was read
  uint32_t reference_decoded;
  StreamReader* request_stream;
  uint32_t request_channel;
  uint32_t step;
  uint32_t mode;
  int32_t target;
  int32_t skip_left;
  int32_t codec_error;       // latched negative libavcodec code
  uint32_t stream_error;     // latched stream failure
  int32_t av_error;          // last libavcodec code, kept after a failed open
  uint32_t close_error_a, close_error_b;
  uint32_t closing;
  uint32_t frame_ready;      // a decoded picture not yet marked used
  uint32_t retained, consumed;
  uint32_t submitted;
};

// One decoded picture inside the decoder's buffer.
struct MoviePlanes {
  const uint8_t* y;
  const uint8_t* u;
  const uint8_t* v;
  uint64_t y_size, u_size, v_size;  // w x h, w x h / 4, w x h / 4
  uint32_t width, height;
};

// What a resumable close step gives back.
struct MovieCloseResult {
  uint32_t done;
  uint32_t reserved;
  uint32_t error;
  uint32_t close_error;
};

// Frames per second of a duration in milliseconds with 16 fraction bits:
// 1000 / (d x 1/65535), each step rounded to single precision.
float movie_frame_rate(int32_t duration);

// 0; 22 a decoder already open or a size not a multiple of 16 in 16..4096; 12 no memory; 5
// the codec did not open (its code in av_error, the rest zero).
int movie_decoder_open(MovieDecoder* decoder, uint32_t width, uint32_t height);
// Decodes the held chunk, then drops it: 0, 5 after a codec failure, 22 without codec or
// chunk (or a first chunk whose frame duration is not positive), 16 during a request's
// other steps, or the drop's stream failure.
int movie_decoder_decode_held(MovieDecoder* decoder);
// Retains, consumes and releases the held chunk: 0 or the stream failure (latched).
int movie_decoder_drop_chunk(MovieDecoder* decoder);
// Holds a given video packet and decodes it: 16 while another is held.
int movie_decoder_decode_chunk(MovieDecoder* decoder, StreamPacket* packet);
// Resumable: advances to the target frame number on the reader's channel. 0 when finished
// (*got_frame 1 with a new picture, 0 at the end of the data); 11 while the reader has not
// delivered (call again with the same request); 16 for a new request while a chunk is held
// or a picture is unread, or another reader or channel while one is active; 22 bad
// arguments; 5 after a codec failure; a stream failure as it is.
int movie_decoder_advance(MovieDecoder* decoder, StreamReader* reader, uint32_t channel, int32_t target,
                          int32_t* got_frame);
// Clears the request: 0, or 16 while a chunk is held.
int movie_decoder_cancel(MovieDecoder* decoder);
// The unread picture: 22 without one, 16 while a chunk is held, 5 after a codec failure.
int movie_decoder_planes(MovieDecoder* decoder, MoviePlanes* out);
// Marks the picture used: 0, or 22 when none was unread.
int movie_decoder_frame_done(MovieDecoder* decoder);
// The close's resumable drop of a held chunk: 0 with done 1, or the drop's failure (done 0;
// the next call tries again).
int movie_decoder_release(MovieDecoder* decoder, MovieCloseResult* result);
// Frees the codec and the buffer and zeroes the decoder: 0, or 16 while a chunk is held, a
// picture is unread or a request is active.
int movie_decoder_free(MovieDecoder* decoder);
