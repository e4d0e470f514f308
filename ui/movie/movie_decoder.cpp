/*
 * Pulls video chunks from a stream reader, decodes them into one owned I420 buffer and skips
 * chunks when the caller's target frame is ahead. movie_decoder_advance runs this as a state
 * machine whose step, mode and held chunk live in the decoder, so a call that returns early is
 * continued by the next. A decoded picture must be marked used with movie_decoder_frame_done
 * before a new request may begin. To close, the held chunk goes first through
 * movie_decoder_release, then the request and any unread picture are cleared, and
 * movie_decoder_free comes last.
 */
#include "ui/movie/movie_decoder.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "host/common/status.h"
#include "host/float/x87.h"

namespace {

// libavcodec's "invalid argument", for a first chunk whose duration gives no frame rate.
const int32_t kInvalidArgument = -ZARN_EINVAL;

uint32_t le32(const uint8_t* p) {
  return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

// A side that is a multiple of 16 keeps both dimensions even, so each chroma plane is exactly a
// quarter of the luma plane.
bool valid_side(uint32_t v) { return v >= MAD_SIDE_STEP && v <= MAD_MAX_SIDE && v % MAD_SIDE_STEP == 0; }

// The tag of the chunk a packet holds, 0 when shorter than a tag.
uint32_t packet_tag(const StreamPacket* p) { return p && p->data && p->length >= 4 ? le32(p->data) : 0; }

bool decoded_tag(uint32_t tag) { return tag == MAD_TAG_KEY || tag == MAD_TAG_REF || tag == MAD_TAG_DROP; }

// The first stream failure stays; later ones are neither stored nor printed.
void latch_stream(MovieDecoder* d, int rc) {
  if (rc == 0 || d->stream_error) return;
  d->stream_error = (uint32_t)rc;
  fprintf(stderr, "MOVIE_STREAM_FAILURE error=%d frame=%u\n", rc, d->counter);
}

// codec_error keeps the first failure while av_error follows the latest one.
void latch_codec(MovieDecoder* d, int32_t code) {
  d->av_error = code;
  if (d->codec_error) return;
  d->codec_error = code;
  fprintf(stderr, "MOVIE_DECODE_FAILURE code=%d frame=%u\n", code, d->counter);
}

// Forgets the request only: counter, the latched errors and a held chunk stay as they are.
void clear_request(MovieDecoder* d) {
  d->request_stream = nullptr;
  d->request_channel = 0;
  d->step = MOVIE_STEP_NONE;
  d->mode = MOVIE_MODE_UNDECIDED;
  d->target = 0;
  d->skip_left = 0;
}

// The fetch of step 1: 0 with a video chunk held or *end set, 11 while the reader has not
// delivered, or the reader's failure. Other chunks of the channel are skipped.
int fetch(MovieDecoder* d, bool* end) {
  *end = false;
  for (;;) {
    // A chunk may still be held from an earlier call whose drop did not finish, so it is dealt
    // with before another is popped.
    if (d->held) {
      if (decoded_tag(packet_tag(d->held))) return 0;
      const int rc = movie_decoder_drop_chunk(d);
      if (rc != 0) return rc;
      if (d->held) return ZARN_EIO;  // a reference someone else keeps: it cannot be skipped
      continue;
    }
    StreamPacket* p = nullptr;
    int rc = stream_reader_pop_packet(d->request_stream, d->request_channel, &p);
    if (p) {
      d->held = p;
      continue;
    }
    if (rc != 0) return rc;
    int32_t idle = 0;
    // No packet and no error can mean late data or the end of it; only an idle channel is taken as
    // the end.
    rc = stream_reader_channel_idle(d->request_stream, d->request_channel, &idle);
    if (rc != 0) return rc;
    if (!idle) return ZARN_EAGAIN;
    *end = true;
    return 0;
  }
}

}  // namespace

// A duration of 2184500 is about 33.33 ms and gives about 30 frames per second.
float movie_frame_rate(int32_t duration) {
  const float reciprocal = x87_store_f32(x87_div(1.0, 65535.0));
  const float ms = x87_store_f32(x87_mul_f32(x87_load_f32(x87_i32_to_f32(duration)), reciprocal));
  return x87_store_f32(x87_divr_f32(x87_load_f32(ms), 1000.0f));
}

// The struct must be zeroed before the first open, because codec and frame are read to detect an
// open decoder.
int movie_decoder_open(MovieDecoder* d, uint32_t width, uint32_t height) {
  if (!d || d->codec || d->frame || !valid_side(width) || !valid_side(height)) return ZARN_EINVAL;
  // One luma byte per pixel plus two quarter planes: 640 x 480 needs 460800 bytes.
  const uint64_t size = (uint64_t)width * height * 3 / 2;
  uint8_t* frame = (uint8_t*)malloc((size_t)size);
  if (!frame) return ZARN_ENOMEM;
  MadCodec* codec = nullptr;
  const int rc = mad_codec_open(&codec);
  if (rc != 0) {
    free(frame);
    memset(d, 0, sizeof *d);
    d->av_error = rc;
    fprintf(stderr, "MOVIE_CODEC_OPEN code=%d width=%u height=%u\n", rc, width, height);
    return ZARN_EIO;
  }
  memset(d, 0, sizeof *d);
  d->codec = codec;
  d->frame = frame;
  d->frame_size = size;
  d->width = width;
  d->height = height;
  d->first = 1;
  d->counter = 0;
  return ZARN_OK;
}

// Progress is kept in retained and consumed, so a call repeated after a failure does not redo a
// stage that succeeded. held and the per-chunk flags are cleared only when the release reports
// done; until then the chunk still belongs to the decoder.
int movie_decoder_drop_chunk(MovieDecoder* d) {
  if (!d || !d->held) return ZARN_EINVAL;
  StreamPacket* p = d->held;
  int32_t done = 0;
  if (!d->retained) {
    const int rc = stream_packet_retain(p, &done);
    if (rc != 0) {
      latch_stream(d, rc);
      return (int)d->stream_error;
    }
    d->retained = 1;
  }
  if (!d->consumed) {
    StreamResult result;
    const int rc = stream_packet_consume(p, &result);
    // A failed consume is latched but does not stop the release below, so the chunk can still be
    // let go.
    if (rc != 0) latch_stream(d, rc);
    else d->consumed = 1;
  }
  const int rc = stream_packet_release(p, &done);
  if (rc == 0 && done) {
    d->held = nullptr;
    d->submitted = 0;
    d->retained = 0;
    d->consumed = 0;
  }
  // An earlier latched failure is returned even when this drop itself went through.
  if (d->stream_error) return (int)d->stream_error;
  latch_stream(d, rc);
  return rc;
}

int movie_decoder_decode_held(MovieDecoder* d) {
  if (!d || !d->codec || !d->held) return ZARN_EINVAL;
  if (d->step != MOVIE_STEP_NONE && d->step != MOVIE_STEP_DECODE) return ZARN_EBUSY;
  StreamPacket* p = d->held;
  const uint32_t tag = packet_tag(p);
  // A chunk already given to the codec is only dropped here. This lets a call be repeated after an
  // unfinished drop without decoding the same picture twice.
  if (d->stream_error || d->submitted || !decoded_tag(tag)) return movie_decoder_drop_chunk(d);
  if (!d->retained) {
    int32_t done = 0;
    const int rc = stream_packet_retain(p, &done);
    if (rc != 0) {
      latch_stream(d, rc);
      return movie_decoder_drop_chunk(d);
    }
    d->retained = 1;
  }
  // The duration is read from bytes 12 to 15, so the length check must come first. A shorter first
  // chunk leaves first set, and the next chunk is tried for the rate.
  if (d->first && p->length >= MAD_CHUNK_MIN) {
    const int32_t duration = (int32_t)le32(p->data + 12);
    // No frame would ever come due with a rate of zero, infinity or below: the movie ends.
    if (duration <= 0) {
      fprintf(stderr, "MOVIE_FRAME_RATE duration=%d\n", duration);
      d->submitted = 1;
      latch_codec(d, kInvalidArgument);
      movie_decoder_drop_chunk(d);
      return ZARN_EINVAL;
    }
    d->fps = movie_frame_rate(duration);
    d->first = 0;
  }
  const int32_t rc = mad_codec_decode(d->codec, p->data, p->length, d->width, d->height, d->frame, d->frame_size);
  // Set whatever the codec answered, so a chunk that failed is not decoded again either.
  d->submitted = 1;
  if (rc < 0) {
    latch_codec(d, rc);
  } else {
    d->av_error = 0;
    d->frame_ready = 1;
    // Remembered so that the end of the data knows whether the codec needs a reset.
    if (tag != MAD_TAG_DROP) d->reference_decoded = 1;
  }
  const int drop = movie_decoder_drop_chunk(d);
  // A codec failure takes precedence over the result of the drop.
  return d->codec_error ? ZARN_EIO : drop;
}

int movie_decoder_decode_chunk(MovieDecoder* d, StreamPacket* packet) {
  if (!d || !d->codec || !packet) return ZARN_EINVAL;
  if (d->held) return ZARN_EBUSY;
  // From here the decoder holds the packet, even if decoding fails; on the busy return above it
  // stays with the caller.
  d->held = packet;
  return movie_decoder_decode_held(d);
}

int movie_decoder_advance(MovieDecoder* d, StreamReader* reader, uint32_t channel, int32_t target,
                          int32_t* got_frame) {
  if (got_frame) *got_frame = 0;
  if (!d || !reader || !got_frame || !d->codec || channel >= reader->channel_count) return ZARN_EINVAL;
  if (d->codec_error) return ZARN_EIO;
  if (d->stream_error) return (int)d->stream_error;
  // Target is stored only when a request begins. A continuing call must name the same reader and
  // channel, and its target argument is ignored.
  if (d->step == MOVIE_STEP_NONE) {
    if (d->frame_ready || d->held) return ZARN_EBUSY;
    d->request_stream = reader;
    d->request_channel = channel;
    d->target = target;
    d->step = MOVIE_STEP_FETCH;
    d->mode = MOVIE_MODE_UNDECIDED;
    d->skip_left = 0;
  } else if (d->request_stream != reader || d->request_channel != channel) {
    return ZARN_EBUSY;
  }
  for (;;) {
    switch (d->step) {
      case MOVIE_STEP_FETCH: {
        bool end = false;
        const int rc = fetch(d, &end);
        if (rc != 0) return rc;
        // Counted only after a completed fetch, so waiting calls do not advance it. Chunks dropped
        // later are counted too, which keeps counter comparable with the target frame number.
        d->counter++;
        const int64_t ahead = (int64_t)d->target - (int64_t)d->counter;
        if (d->mode == MOVIE_MODE_UNDECIDED) {
          // With counter 10 before the fetch and target 14, counter becomes 11 and ahead is 3, so
          // a seek begins. The chunk just fetched is dropped without a look at its tag, even if it
          // is a key picture. The first chunk is exempt because it carries the frame rate.
          if (!d->first && ahead >= 3) {
            d->mode = MOVIE_MODE_SEEK_KEY;
            d->step = MOVIE_STEP_DROP;
          } else if (end) {
            d->step = MOVIE_STEP_END;
          } else if (d->first || ahead <= 0) {
            d->mode = MOVIE_MODE_EVERY;
            d->step = MOVIE_STEP_CHOOSE;
          } else {
            d->mode = MOVIE_MODE_DROP;
            // With ahead 2, skip_left is 2 for this chunk, 1 for the next and 0 for the third,
            // which is then decoded whatever its tag; so at most two are dropped.
            d->skip_left = (int32_t)ahead;
            d->step = MOVIE_STEP_CHOOSE;
          }
        } else if (end) {
          d->step = MOVIE_STEP_END;
        } else {
          if (d->mode == MOVIE_MODE_DROP) d->skip_left--;
          d->step = MOVIE_STEP_CHOOSE;
        }
        break;
      }
      case MOVIE_STEP_CHOOSE: {
        const uint32_t tag = packet_tag(d->held);
        const bool drop = (d->mode == MOVIE_MODE_DROP && tag == MAD_TAG_DROP && d->skip_left != 0) ||
                          (d->mode == MOVIE_MODE_SEEK_KEY && tag != MAD_TAG_KEY);
        d->step = drop ? MOVIE_STEP_DROP : MOVIE_STEP_DECODE;
        break;
      }
      case MOVIE_STEP_DROP: {
        // The first decision may seek from the end of the data, where nothing is held.
        if (d->held) {
          const int rc = movie_decoder_drop_chunk(d);
          if (rc != 0) return rc;
          // The step is left at DROP, so the next call with the same request tries the release
          // again.
          if (d->held) return ZARN_EIO;
        }
        d->step = MOVIE_STEP_FETCH;
        break;
      }
      case MOVIE_STEP_DECODE: {
        const int rc = movie_decoder_decode_held(d);
        if (rc != 0) return rc;
        // If the picture is ready but the chunk is not yet released, the step stays at DECODE; the
        // next call only finishes the drop and then reports the picture.
        if (!d->frame_ready || d->held) return ZARN_EIO;
        clear_request(d);
        *got_frame = 1;
        return ZARN_OK;
      }
      case MOVIE_STEP_END: {
        if (d->reference_decoded) {
          const int rc = mad_codec_reset(d->codec);
          if (rc != 0) {
            // Not latched in codec_error and the step stays at END, so the next call tries the
            // reset again.
            d->av_error = rc;
            return ZARN_EIO;
          }
          d->reference_decoded = 0;
        }
        clear_request(d);
        return ZARN_OK;
      }
      default:
        return ZARN_EINVAL;
    }
  }
}

int movie_decoder_cancel(MovieDecoder* d) {
  if (!d) return ZARN_EINVAL;
  // Dropping the chunk can fail, so it is left to movie_decoder_drop_chunk or
  // movie_decoder_release.
  if (d->held) return ZARN_EBUSY;
  clear_request(d);
  return ZARN_OK;
}

int movie_decoder_planes(MovieDecoder* d, MoviePlanes* out) {
  if (out) memset(out, 0, sizeof *out);
  if (!d || !out || !d->frame) return ZARN_EINVAL;
  if (d->codec_error) return ZARN_EIO;
  if (d->held) return ZARN_EBUSY;
  if (!d->frame_ready) return ZARN_EINVAL;
  // For 640 x 480, U starts at byte 307200 and V at 384000. The pointers lead into the decoder's
  // own buffer and end with movie_decoder_free.
  const uint64_t luma = (uint64_t)d->width * d->height;
  out->y = d->frame;
  out->u = d->frame + luma;
  out->v = d->frame + luma + luma / 4;
  out->y_size = luma;
  out->u_size = luma / 4;
  out->v_size = luma / 4;
  out->width = d->width;
  out->height = d->height;
  return ZARN_OK;
}

int movie_decoder_frame_done(MovieDecoder* d) {
  if (!d || !d->frame_ready) return ZARN_EINVAL;
  d->frame_ready = 0;
  return ZARN_OK;
}

int movie_decoder_release(MovieDecoder* d, MovieCloseResult* result) {
  if (result) memset(result, 0, sizeof *result);
  if (!d || !result) return ZARN_EINVAL;
  d->closing = 1;
  if (d->held) {
    const int rc = movie_decoder_drop_chunk(d);
    // Only the first drop failure of the close is kept; if the chunk was let go all the same, the
    // close still completes and reports it.
    if (rc != 0 && d->close_error_a == 0) d->close_error_a = (uint32_t)rc;
    if (d->held) return rc != 0 ? rc : ZARN_EBUSY;
  }
  d->close_error_b = d->stream_error;
  result->done = 1;
  result->error = d->close_error_a;
  result->close_error = d->close_error_b;
  return ZARN_OK;
}

int movie_decoder_free(MovieDecoder* d) {
  if (!d) return ZARN_EINVAL;
  if (d->held || d->frame_ready || d->step != MOVIE_STEP_NONE) return ZARN_EBUSY;
  mad_codec_free(d->codec);
  free(d->frame);
  memset(d, 0, sizeof *d);
  return ZARN_OK;
}
