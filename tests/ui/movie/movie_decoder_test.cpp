// The chunk decoder over a real stream reader: opening, the frame rate of the first chunk,
// advancing to a target frame with the drops a late decoder makes, the end of the data with
// its codec reset, the latched failures, and the order of the close calls.
#include "ui/movie/movie_decoder.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

extern "C" {
#include <libavutil/error.h>
#include <libavutil/log.h>
}

#include "host/common/status.h"
#include "tests/support/audio_stream_writer.h"
#include "tests/support/mad_writer.h"
#include "tests/support/stream_builder.h"
#include "tests/ui/movie/movie_stream.h"

namespace {

struct Decoder {
  MovieDecoder d = {};
  explicit Decoder(uint32_t w = 16, uint32_t h = 16) {
    av_log_set_level(AV_LOG_QUIET);
    EXPECT_EQ(movie_decoder_open(&d, w, h), 0);
  }
  ~Decoder() {
    MovieCloseResult r;
    movie_decoder_release(&d, &r);
    if (d.frame_ready) movie_decoder_frame_done(&d);
    movie_decoder_cancel(&d);
    EXPECT_EQ(movie_decoder_free(&d), 0);
  }
  // Advances until the request finishes (bounded): its result, with *got.
  int advance(MovieStream& s, int32_t target, int32_t* got) {
    int rc = ZARN_EAGAIN;
    for (int i = 0; i < 100 && rc == ZARN_EAGAIN; ++i) rc = movie_decoder_advance(&d, s.reader, 0, target, got);
    return rc;
  }
  // The luma value of the unread picture, marked used; -1 without one.
  int take() {
    MoviePlanes p;
    if (movie_decoder_planes(&d, &p) != 0) return -1;
    const int y = p.y[0];
    movie_decoder_frame_done(&d);
    return y;
  }
};

// A movie of 16 x 16 chunks written from a string: "k<value>" a key picture of that luma,
// "m" and "e" copying inter pictures, "x" a video-channel chunk of another tag.
std::vector<uint8_t> movie(const std::vector<std::string>& kinds, bool audio = false) {
  MadMovie m;
  m.audio = audio;
  for (const std::string& k : kinds) {
    if (k[0] == 'k') m.video.push_back(mad_key_chunk(mad_flat_picture(16, 16, (uint8_t)std::stoi(k.substr(1)))));
    else if (k[0] == 'x') m.video.push_back(mad_raw_chunk(stream_tag('M', 'V', 'I', 'D'), 40, 16, 16));
    else m.video.push_back(mad_inter_chunk(k[0], 16, 16));
  }
  return mad_movie_bytes(m);
}

TEST(MovieDecoder, OpenTakesMultiplesOfSixteenUpTo4096) {
  const struct {
    uint32_t w, h;
    int expected;
  } cases[] = {{16, 16, 0},    {4096, 4096, 0}, {4112, 16, 22}, {16, 4112, 22}, {24, 16, 22},
               {16, 40, 22},   {0, 16, 22},     {16, 0, 22},    {640, 480, 0}};
  for (const auto& k : cases) {
    MovieDecoder d = {};
    EXPECT_EQ(movie_decoder_open(&d, k.w, k.h), k.expected) << k.w << " x " << k.h;
    if (k.expected == 0) {
      EXPECT_EQ(d.frame_size, (uint64_t)k.w * k.h * 3 / 2);
      EXPECT_EQ(d.first, 1u);
      EXPECT_EQ(movie_decoder_open(&d, k.w, k.h), ZARN_EINVAL) << "already open";
      EXPECT_EQ(movie_decoder_free(&d), 0);
      EXPECT_EQ(d.codec, nullptr);
    }
  }
}

TEST(MovieDecoder, TheFrameRateIsTheReciprocalOfTheFirstDuration) {
  const float reciprocal = (float)(1.0 / 65535.0);
  const float ms = (float)((double)(float)kMadDuration30 * (double)reciprocal);
  const float expected = (float)(1000.0 / (double)ms);
  EXPECT_EQ(movie_frame_rate(kMadDuration30), expected);
  EXPECT_NEAR(movie_frame_rate(kMadDuration30), 29.999548f, 1e-5f);
  EXPECT_EQ(movie_frame_rate(40 << 16), (float)(1000.0 / (double)(float)((double)(40 << 16) * (double)reciprocal)));

  MovieStream s(mad_movie_bytes({{mad_key_chunk(mad_flat_picture(16, 16, 50), kMadDuration30),
                                  mad_key_chunk(mad_flat_picture(16, 16, 60), 100 << 16)}}));
  Decoder dec;
  int32_t got = 0;
  ASSERT_EQ(dec.advance(s, 1, &got), 0);
  EXPECT_EQ(dec.d.fps, expected);
  EXPECT_EQ(dec.d.first, 0u);
  dec.take();
  ASSERT_EQ(dec.advance(s, 2, &got), 0);
  EXPECT_EQ(dec.d.fps, expected) << "only the first chunk's duration counts";
}

TEST(MovieDecoder, AFirstDurationThatGivesNoRateEndsTheMovie) {
  for (int32_t duration : {0, -(33 << 16)}) {
    MovieStream s(mad_movie_bytes({{mad_key_chunk(mad_flat_picture(16, 16, 50), duration),
                                    mad_key_chunk(mad_flat_picture(16, 16, 60))}}));
    Decoder dec;
    int32_t got = 1;
    EXPECT_EQ(dec.advance(s, 1, &got), ZARN_EINVAL) << duration;
    EXPECT_EQ(got, 0);
    EXPECT_EQ(dec.d.held, nullptr);
    EXPECT_EQ(dec.d.frame_ready, 0u);
    EXPECT_EQ(dec.advance(s, 2, &got), ZARN_EIO) << "latched";
  }
}

// The decisions of a late decoder: after the first picture (counter 1), a target some
// frames ahead; the picture decoded and the chunks fetched for it.
TEST(MovieDecoder, ALateDecoderDropsWhatItMayOnTheWayToItsTarget) {
  const struct {
    const char* name;
    std::vector<std::string> kinds;
    int32_t target;
    int picture;   // the luma of the decoded picture
    uint32_t counter;
    int next;      // the luma of the picture the next request (target counter + 1) decodes
  } cases[] = {
      // Two ahead: both "e" go, the "m" is decoded.
      {"two ahead", {"k10", "e", "e", "m", "k200"}, 4, 10, 4, 200},
      // One ahead: one "e" goes, the reference after it is decoded.
      {"one ahead", {"k10", "e", "m", "k200"}, 3, 10, 3, 200},
      // A reference is never dropped on the way.
      {"reference first", {"k10", "m", "e", "k200"}, 3, 10, 2, 10},
      // Three ahead is already a seek.
      {"three ahead", {"k10", "m", "e", "m", "e", "k200", "m"}, 5, 200, 6, 200},
      // Five ahead: everything up to the next key picture goes.
      {"five ahead", {"k10", "m", "e", "m", "e", "k200", "m"}, 6, 200, 6, 200},
      // Not behind: every picture in turn.
      {"on time", {"k10", "e", "k200"}, 2, 10, 2, 200},
      // Chunks of another tag on the video channel are skipped without counting.
      {"other tags", {"k10", "x", "e", "x", "k200"}, 2, 10, 2, 200},
  };
  for (const auto& k : cases) {
    MovieStream s(movie(k.kinds, true));
    Decoder dec;
    int32_t got = 0;
    ASSERT_EQ(dec.advance(s, 1, &got), 0) << k.name;
    ASSERT_EQ(got, 1);
    EXPECT_EQ(dec.take(), 10);
    ASSERT_EQ(dec.advance(s, k.target, &got), 0) << k.name;
    EXPECT_EQ(got, 1) << k.name;
    EXPECT_EQ(dec.d.counter, k.counter) << k.name;
    EXPECT_EQ(dec.take(), k.picture) << k.name;
    ASSERT_EQ(dec.advance(s, (int32_t)dec.d.counter + 1, &got), 0) << k.name;
    EXPECT_EQ(dec.take(), k.next) << k.name;
    EXPECT_EQ(dec.d.held, nullptr);
  }
}

TEST(MovieDecoder, TheEndOfTheDataFinishesWithoutAPictureAndResetsTheCodec) {
  MovieStream s(movie({"k10", "m"}));
  Decoder dec;
  int32_t got = 0;
  ASSERT_EQ(dec.advance(s, 1, &got), 0);
  dec.take();
  ASSERT_EQ(dec.advance(s, 2, &got), 0);
  dec.take();
  EXPECT_EQ(dec.d.reference_decoded, 1u);
  EXPECT_EQ(dec.d.codec->key_seen, 1u);
  got = 1;
  ASSERT_EQ(dec.advance(s, 3, &got), 0);
  EXPECT_EQ(got, 0);
  EXPECT_EQ(dec.d.counter, 3u) << "the end of the data counts one more";
  EXPECT_EQ(dec.d.step, (uint32_t)MOVIE_STEP_NONE);
  EXPECT_EQ(dec.d.reference_decoded, 0u);
  EXPECT_EQ(dec.d.codec->key_seen, 0u) << "reset";
  // A following reference picture fails until a key picture came.
  std::vector<uint8_t> out(16 * 16 * 3 / 2);
  const std::vector<uint8_t> m = mad_inter_chunk('m', 16, 16), key = mad_key_chunk(mad_flat_picture(16, 16, 90));
  EXPECT_EQ(mad_codec_decode(dec.d.codec, m.data(), m.size(), 16, 16, out.data(), out.size()), AVERROR_INVALIDDATA);
  EXPECT_EQ(mad_codec_decode(dec.d.codec, key.data(), key.size(), 16, 16, out.data(), out.size()), 0);
  EXPECT_EQ(mad_codec_decode(dec.d.codec, m.data(), m.size(), 16, 16, out.data(), out.size()), 0);
  // Without a reference since, the end leaves the codec alone.
  got = 1;
  ASSERT_EQ(dec.advance(s, 4, &got), 0);
  EXPECT_EQ(got, 0);
  EXPECT_EQ(dec.d.codec->key_seen, 1u);
}

TEST(MovieDecoder, AResetThatFailsAtTheEndGives5WithItsCodeKept) {
  MovieStream s(movie({"k10"}));
  Decoder dec;
  int32_t got = 0;
  ASSERT_EQ(dec.advance(s, 1, &got), 0);
  dec.take();
  // The codec's own latch, as a reset that cannot open a context would leave it.
  dec.d.codec->error = AVERROR(ENOMEM);
  EXPECT_EQ(dec.advance(s, 2, &got), ZARN_EIO);
  EXPECT_EQ(got, 0);
  EXPECT_EQ(dec.d.av_error, AVERROR(ENOMEM));
  EXPECT_EQ(dec.d.reference_decoded, 1u);
  dec.d.codec->error = 0;
  EXPECT_EQ(dec.advance(s, 2, &got), 0) << "the same request resumes at the end";
  EXPECT_EQ(dec.d.reference_decoded, 0u);
}

TEST(MovieDecoder, OnlyKeyAndReferencePicturesAskForTheResetAtTheEnd) {
  MovieStream s(movie({"k10", "e", "m"}));
  Decoder dec;
  StreamPacket* p = nullptr;
  const uint32_t wants[] = {1, 0, 1};
  for (uint32_t want : wants) {
    ASSERT_EQ(stream_reader_pop_packet(s.reader, 0, &p), 0);
    ASSERT_NE(p, nullptr);
    dec.d.reference_decoded = 0;
    ASSERT_EQ(movie_decoder_decode_chunk(&dec.d, p), 0);
    EXPECT_EQ(dec.d.reference_decoded, want);
    EXPECT_EQ(dec.d.held, nullptr);
    EXPECT_EQ(dec.take(), 10);
  }
}

TEST(MovieDecoder, AFirstReferencePictureDecodesNothingAndTheFailureStays) {
  MovieStream s(movie({"m", "k10"}));
  Decoder dec;
  int32_t got = 1;
  EXPECT_EQ(dec.advance(s, 1, &got), ZARN_EIO);
  EXPECT_EQ(got, 0);
  EXPECT_EQ(dec.d.codec_error, AVERROR_INVALIDDATA);
  EXPECT_EQ(dec.d.av_error, AVERROR_INVALIDDATA);
  EXPECT_EQ(dec.d.held, nullptr) << "the chunk went back to the reader";
  MoviePlanes p;
  EXPECT_EQ(movie_decoder_planes(&dec.d, &p), ZARN_EIO);
  EXPECT_EQ(dec.advance(s, 2, &got), ZARN_EIO);
}

TEST(MovieDecoder, AFirstPictureBelowTheDecodersMinimumIsRefusedAndLatched) {
  std::vector<uint8_t> chunk = mad_key_chunk(mad_flat_picture(640, 480, 100));
  chunk.resize(24 + 640 * 480 / 2048 * 7 - 8);
  chunk[4] = (uint8_t)chunk.size();
  chunk[5] = (uint8_t)(chunk.size() >> 8);
  MovieStream s(mad_movie_bytes({{chunk, mad_key_chunk(mad_flat_picture(640, 480, 100))}}));
  Decoder dec(640, 480);
  int32_t got = 0;
  EXPECT_EQ(dec.advance(s, 1, &got), ZARN_EIO);
  EXPECT_EQ(dec.d.codec_error, AVERROR_INVALIDDATA);
  EXPECT_EQ(dec.advance(s, 2, &got), ZARN_EIO);
}

TEST(MovieDecoder, ChunksThatDisagreeWithTheFirstFailWithInvalidData) {
  const struct {
    const char* name;
    std::vector<uint8_t> second;
  } cases[] = {
      {"other width", mad_key_chunk(mad_flat_picture(32, 16, 20))},
      {"other height", mad_key_chunk(mad_flat_picture(16, 32, 20))},
      {"short", mad_raw_chunk(MAD_TAG_KEY, 20, 16, 16)},
  };
  for (const auto& k : cases) {
    MovieStream s(mad_movie_bytes({{mad_key_chunk(mad_flat_picture(16, 16, 10)), k.second}}));
    Decoder dec;
    int32_t got = 0;
    ASSERT_EQ(dec.advance(s, 1, &got), 0);
    dec.take();
    EXPECT_EQ(dec.advance(s, 2, &got), ZARN_EIO) << k.name;
    EXPECT_EQ(dec.d.codec_error, k.second.size() < 24 ? AVERROR(EINVAL) : AVERROR_INVALIDDATA) << k.name;
  }
  // A size field other than the packet's length: the reader frames by the field, so the
  // chunk is checked against a packet it cannot match through the reader; given directly.
  Decoder dec;
  MovieStream s(movie({"k10"}));
  StreamPacket* p = nullptr;
  ASSERT_EQ(stream_reader_pop_packet(s.reader, 0, &p), 0);
  ASSERT_NE(p, nullptr);
  p->data[4] ^= 0x10;
  EXPECT_EQ(movie_decoder_decode_chunk(&dec.d, p), ZARN_EIO);
  EXPECT_EQ(dec.d.codec_error, AVERROR_INVALIDDATA);
  EXPECT_EQ(dec.d.held, nullptr);
}

TEST(MovieDecoder, ARequestWaitsForTheReaderAndResumes) {
  // The audio chunks fill the ring: the reader waits for room while the video channel is
  // empty, so the decoder must wait too.
  StreamBuilder b;
  const std::vector<uint8_t> key = mad_key_chunk(mad_flat_picture(16, 16, 10));
  b.bytes = key;
  b.chunk(stream_tag('S', 'C', 'D', 'l'), 3000, 1);
  b.chunk(stream_tag('S', 'C', 'D', 'l'), 3000, 2);
  const std::vector<uint8_t> m = mad_inter_chunk('m', 16, 16);
  b.bytes.insert(b.bytes.end(), m.begin(), m.end());
  const std::vector<uint8_t> end = stream_end_block();
  b.bytes.insert(b.bytes.end(), end.begin(), end.end());
  MovieStream s(b.bytes, STREAM_RING_MIN);
  Decoder dec;
  int32_t got = 0;
  ASSERT_EQ(movie_decoder_advance(&dec.d, s.reader, 0, 1, &got), 0);
  dec.take();
  EXPECT_EQ(movie_decoder_advance(&dec.d, s.reader, 0, 2, &got), ZARN_EAGAIN);
  EXPECT_EQ(got, 0);
  EXPECT_EQ(dec.d.step, (uint32_t)MOVIE_STEP_FETCH);
  EXPECT_EQ(dec.d.counter, 1u);
  // While the request is open: another channel or reader is refused, a decode too.
  EXPECT_EQ(movie_decoder_advance(&dec.d, s.reader, 1, 2, &got), ZARN_EBUSY);
  EXPECT_EQ(movie_decoder_advance(&dec.d, s.reader, 2, 2, &got), ZARN_EINVAL);
  EXPECT_EQ(movie_decoder_free(&dec.d), ZARN_EBUSY);
  EXPECT_EQ(movie_decoder_advance(&dec.d, s.reader, 0, 2, &got), ZARN_EAGAIN);
  EXPECT_GE(s.drain(1), 1);
  EXPECT_EQ(movie_decoder_advance(&dec.d, s.reader, 0, 2, &got), 0);
  EXPECT_EQ(got, 1);
  EXPECT_EQ(dec.d.counter, 2u);
}

TEST(MovieDecoder, ARequestNeedsThePictureTakenAndNoChunkHeld) {
  MovieStream s(movie({"k10", "e", "e"}));
  Decoder dec;
  int32_t got = 0;
  ASSERT_EQ(dec.advance(s, 1, &got), 0);
  EXPECT_EQ(movie_decoder_advance(&dec.d, s.reader, 0, 2, &got), ZARN_EBUSY) << "unread picture";
  EXPECT_EQ(movie_decoder_free(&dec.d), ZARN_EBUSY);
  EXPECT_EQ(movie_decoder_frame_done(&dec.d), 0);
  EXPECT_EQ(movie_decoder_frame_done(&dec.d), ZARN_EINVAL);
  MoviePlanes p;
  EXPECT_EQ(movie_decoder_planes(&dec.d, &p), ZARN_EINVAL) << "no picture";
  // A chunk held (its release refused, say) blocks requests, planes, cancel and free.
  StreamPacket* packet = nullptr;
  ASSERT_EQ(stream_reader_pop_packet(s.reader, 0, &packet), 0);
  ASSERT_NE(packet, nullptr);
  dec.d.held = packet;
  EXPECT_EQ(movie_decoder_advance(&dec.d, s.reader, 0, 2, &got), ZARN_EBUSY);
  EXPECT_EQ(movie_decoder_planes(&dec.d, &p), ZARN_EBUSY);
  EXPECT_EQ(movie_decoder_cancel(&dec.d), ZARN_EBUSY);
  EXPECT_EQ(movie_decoder_free(&dec.d), ZARN_EBUSY);
  MovieCloseResult r;
  EXPECT_EQ(movie_decoder_release(&dec.d, &r), 0);
  EXPECT_EQ(r.done, 1u);
  EXPECT_EQ(dec.d.held, nullptr);
  EXPECT_EQ(dec.d.closing, 1u);
  EXPECT_EQ(movie_decoder_advance(&dec.d, s.reader, 0, 2, &got), 0);
  EXPECT_EQ(got, 1);
}

TEST(MovieDecoder, ArgumentsAreChecked) {
  MovieStream s(movie({"k10"}));
  MovieDecoder closed = {};
  int32_t got = 0;
  EXPECT_EQ(movie_decoder_advance(&closed, s.reader, 0, 1, &got), ZARN_EINVAL);
  Decoder dec;
  EXPECT_EQ(movie_decoder_advance(&dec.d, nullptr, 0, 1, &got), ZARN_EINVAL);
  EXPECT_EQ(movie_decoder_advance(&dec.d, s.reader, 0, 1, nullptr), ZARN_EINVAL);
  EXPECT_EQ(movie_decoder_decode_held(&dec.d), ZARN_EINVAL);
  EXPECT_EQ(movie_decoder_drop_chunk(&dec.d), ZARN_EINVAL);
  EXPECT_EQ(movie_decoder_decode_chunk(&dec.d, nullptr), ZARN_EINVAL);
  EXPECT_EQ(movie_decoder_free(&closed), 0);
}

TEST(MovieDecoder, AChunkLargerThanTheRingEndsTheMovieWithTheReadersRefusal) {
  MadMovie m;
  m.video = {mad_key_chunk(mad_flat_picture(16, 16, 10)), mad_raw_chunk(MAD_TAG_REF, 1 << 20, 16, 16)};
  // Memory entries are read at once: the reader refuses the chunk as it starts.
  MovieStream s(mad_movie_bytes(m), 1 << 18, ZARN_EINVAL);
  Decoder dec;
  int32_t got = 0;
  int rc = 0;
  for (int32_t target = 1; target <= 3 && rc == 0; ++target) {
    rc = dec.advance(s, target, &got);
    if (rc == 0) {
      EXPECT_EQ(dec.take(), 10);
    }
  }
  EXPECT_EQ(rc, ZARN_EINVAL);
  EXPECT_EQ(dec.d.stream_error, 0u) << "the reader's own failure, not the decoder's";
}

}  // namespace
