/*
 * Turns one movie chunk into one packed I420 picture by sending it to a libavcodec context and
 * taking exactly one frame back. mad_codec_open builds the context, the packet and two frames;
 * mad_codec_decode checks the chunk before the decoder sees it, then sends, receives and copies;
 * mad_codec_reset swaps in a fresh context. A key picture must come before either inter kind. The
 * first decoder failure stays in the codec and blocks later decodes and resets. Send and receive
 * go through one replaceable table that all codecs share.
 */
#include "ui/movie/mad_codec.h"

#include <errno.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

#include "host/common/status.h"

namespace {

int send_default(AVCodecContext* c, const AVPacket* p) { return avcodec_send_packet(c, p); }
int receive_default(AVCodecContext* c, AVFrame* f) { return avcodec_receive_frame(c, f); }

const MadCodecOps kLibavcodec = {send_default, receive_default};
const MadCodecOps* g_ops = &kLibavcodec;

uint32_t le32(const uint8_t* p) {
  return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}
uint32_t le16(const uint8_t* p) { return (uint32_t)p[0] | (uint32_t)p[1] << 8; }

// A context opened with the settings every movie picture needs: one thread, so that the
// picture of a packet comes back before the next is sent.
int context_open(AVCodecContext** out) {
  *out = nullptr;
  const AVCodec* decoder = avcodec_find_decoder((enum AVCodecID)MAD_CODEC_ID);
  if (!decoder) return AVERROR_DECODER_NOT_FOUND;
  AVCodecContext* c = avcodec_alloc_context3(decoder);
  if (!c) return AVERROR(ENOMEM);
  c->thread_count = 1;
  c->err_recognition = MAD_ERR_RECOGNITION;
  const int rc = avcodec_open2(c, decoder, nullptr);
  if (rc < 0) {
    avcodec_free_context(&c);
    return rc;
  }
  *out = c;
  return 0;
}

// Returns the stored code, not the one passed in, when an earlier failure is already held.
int latch(MadCodec* m, int code) {
  if (m->error == 0) m->error = code;
  return m->error;
}

// The pts ties the picture to the packet just sent, which carries the counter. Chroma is half size
// each way, so a 320 wide picture needs chroma rows of at least 160 bytes; these comparisons also
// turn away negative line sizes.
bool picture_fits(const AVFrame* f, int64_t pts, uint32_t w, uint32_t h) {
  return f->pts == pts && f->decode_error_flags == 0 && f->format == AV_PIX_FMT_YUV420P && f->width == (int)w &&
         f->height == (int)h && f->data[0] && f->data[1] && f->data[2] && f->linesize[0] >= (int)w &&
         f->linesize[1] >= (int)(w / 2) && f->linesize[2] >= (int)(w / 2);
}

// Drops row padding: with w 320 and pitch 384, row 2 is read at 768 and written at 640. The pitch
// must not be below w, which picture_fits has checked.
void copy_plane(uint8_t* out, const uint8_t* in, int pitch, uint32_t w, uint32_t h) {
  if (pitch == (int)w) {
    memcpy(out, in, (size_t)w * h);
    return;
  }
  for (uint32_t y = 0; y < h; ++y) memcpy(out + (uint64_t)y * w, in + (int64_t)y * pitch, w);
}

}  // namespace

const MadCodecOps* mad_codec_ops(void) { return g_ops; }

const MadCodecOps* mad_codec_ops_install(const MadCodecOps* ops) {
  const MadCodecOps* before = g_ops;
  g_ops = ops ? ops : &kLibavcodec;
  return before;
}

int mad_codec_open(MadCodec** slot) {
  if (!slot || *slot) return AVERROR(EINVAL);
  if (!avcodec_find_decoder((enum AVCodecID)MAD_CODEC_ID)) return AVERROR_DECODER_NOT_FOUND;
  MadCodec* m = (MadCodec*)calloc(1, sizeof *m);
  if (!m) return AVERROR(ENOMEM);
  m->packet = av_packet_alloc();
  m->frame = av_frame_alloc();
  m->spare = av_frame_alloc();
  if (!m->packet || !m->frame || !m->spare) {
    // Works on a half-built codec: calloc left the other members null, and the library's free
    // calls accept that.
    mad_codec_free(m);
    return AVERROR(ENOMEM);
  }
  const int rc = context_open(&m->context);
  if (rc < 0) {
    mad_codec_free(m);
    return rc;
  }
  *slot = m;
  return 0;
}

void mad_codec_free(MadCodec* m) {
  if (!m) return;
  av_frame_free(&m->spare);
  av_frame_free(&m->frame);
  av_packet_free(&m->packet);
  avcodec_free_context(&m->context);
  free(m);
}

int mad_codec_reset(MadCodec* m) {
  if (!m) return AVERROR(EINVAL);
  if (m->error) return m->error;
  AVCodecContext* fresh = nullptr;
  const int rc = context_open(&fresh);
  if (rc < 0) return rc;
  avcodec_free_context(&m->context);
  m->context = fresh;
  av_packet_unref(m->packet);
  av_frame_unref(m->frame);
  av_frame_unref(m->spare);
  // The fresh context holds no reference pictures, so inter chunks are refused again until a key
  // picture is decoded.
  m->key_seen = 0;
  m->counter = 0;
  return 0;
}

int mad_codec_decode(MadCodec* m, const uint8_t* chunk, uint64_t length, uint32_t w, uint32_t h, uint8_t* out,
                     uint64_t capacity) {
  if (!m || !chunk || !out || !m->context || !m->packet || !m->frame || !m->spare) return AVERROR(EINVAL);
  if (m->error) return m->error;
  // The minimum length must be checked before the header reads below, which reach byte 19.
  if (h > MAD_MAX_SIDE || w > MAD_MAX_SIDE || length < MAD_CHUNK_MIN || length > MAD_CHUNK_MAX) return AVERROR(EINVAL);
  if (w == 0 || h == 0 || w % MAD_SIDE_STEP || h % MAD_SIDE_STEP) return AVERROR(EINVAL);
  const uint32_t tag = le32(chunk);
  if (tag != MAD_TAG_KEY && tag != MAD_TAG_REF && tag != MAD_TAG_DROP) return AVERROR_INVALIDDATA;
  if (le32(chunk + 4) != length || le16(chunk + 16) != w || le16(chunk + 18) != h) return AVERROR_INVALIDDATA;
  if (tag != MAD_TAG_KEY && !m->key_seen) return AVERROR_INVALIDDATA;
  const uint64_t luma = (uint64_t)w * h;
  // Y plus two quarter planes: 320 x 240 needs 76800 + 38400 = 115200 bytes.
  if (capacity < luma + luma / 2) return AVERROR(ENOSPC);
  if (m->counter == INT64_MAX) return -ZARN_EOVERFLOW;

  int rc = av_new_packet(m->packet, (int)length);
  if (rc < 0) return rc;  // memory: nothing of the decoder's state changed
  // Copied because the packet's own buffer ends in the zeroed padding libavcodec may read past the
  // data.
  memcpy(m->packet->data, chunk, length);
  m->packet->pts = m->counter;
  rc = g_ops->send_packet(m->context, m->packet);
  av_packet_unref(m->packet);
  if (rc < 0) return latch(m, rc);

  rc = g_ops->receive_frame(m->context, m->frame);
  if (rc < 0) return latch(m, rc);
  if (!picture_fits(m->frame, m->counter, w, h)) {
    av_frame_unref(m->frame);
    return latch(m, AVERROR_INVALIDDATA);
  }
  // Exactly one picture per chunk: a second one means the stream and the chunks disagree.
  rc = g_ops->receive_frame(m->context, m->spare);
  // EAGAIN is the decoder asking for more input. A 0 is a second picture and latches
  // AVERROR_INVALIDDATA.
  if (rc != AVERROR(EAGAIN)) {
    av_frame_unref(m->spare);
    av_frame_unref(m->frame);
    return latch(m, rc < 0 ? rc : AVERROR_INVALIDDATA);
  }
  const AVFrame* f = m->frame;
  copy_plane(out, f->data[0], f->linesize[0], w, h);
  // For 320 x 240, U starts at byte 76800 and V at 96000.
  copy_plane(out + luma, f->data[1], f->linesize[1], w / 2, h / 2);
  copy_plane(out + luma + luma / 4, f->data[2], f->linesize[2], w / 2, h / 2);
  av_frame_unref(m->frame);
  m->counter++;
  // Set only after the copy, so a key chunk that failed does not admit inter chunks.
  if (tag == MAD_TAG_KEY) m->key_seen = 1;
  return 0;
}
