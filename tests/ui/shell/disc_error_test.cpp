#include "ui/shell/disc_error.h"

#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <thread>
#include <vector>

#include "files/gamedata/game_data.h"
#include "files/sync_load.h"
#include "files/recursive_lock.h"
#include "gfx/draw/graphics_batcher.h"
#include "gfx/draw/texture_slots.h"
#include "host/common/status.h"
#include "host/platform/thread.h"
#include "host/services/host_context.h"
#include "tests/support/draw_rig.h"
#include "tests/support/file_service_rig.h"
#include "tests/support/font_builder.h"

namespace {

// A font of three dense glyphs 'A'..'C' and one above the range (U+2019), each with its own
// metrics, over a 64-pixel atlas.
struct HandFont {
  FontGlyph glyphs[4] = {};
  uint8_t pixels[64 * 64 * 4] = {};
  ErrorFont f = {};
  HandFont() {
    const uint16_t codes[4] = {'A', 'B', 'C', 0x2019};
    for (int i = 0; i < 4; ++i) {
      FontGlyph& g = glyphs[i];
      g.code = codes[i];
      g.b2 = (uint8_t)(4 + i);                          // width
      g.b3 = 8;                                          // height
      g.word4 = (uint32_t)(16 * i) | (uint32_t)(2 * i) << 16;  // atlas x, y
      g.b8 = 10;                                         // advance
      g.b9 = (uint8_t)(int8_t)(i == 1 ? -2 : 0);         // x offset
      g.s10 = (int8_t)(i == 2 ? 3 : 0);                  // y offset
    }
    f.glyphs = glyphs;
    f.glyph_count = 4;
    f.first_code = 'A';
    f.last_code = 'C';
    f.header_a = 2;  // x adjustment
    f.header_b = 1;  // y adjustment
    f.glyph_extent = 16;
    f.atlas_side = 64;
    f.atlas_pixels = 64;
    f.atlas = pixels;
  }
};

const DiscFontScale kScale = {0.5f, 0.5f, 0.0f, 0.0f};
const float kWhite[4] = {1.0f, 1.0f, 1.0f, 1.0f};

struct Batch {
  int token = 0;
  ImmediateScreen s = {};
  Batch() { EXPECT_EQ(immediate_screen_init(&s, reinterpret_cast<DrawContext*>(&token)), 1); }
  ~Batch() { immediate_screen_release(&s); }
};

std::vector<uint16_t> text(const char16_t* t) {
  std::vector<uint16_t> out;
  for (; *t; ++t) out.push_back(*t);
  out.push_back(0);
  return out;
}

TEST(DiscErrorText, GlyphsAreFoundByIndexOrSearchScaledAndCentred) {
  HandFont h;
  Batch b;
  // 'A' at scale 1 x 0.5: pen moves by 2 x 0.5 before it, the box is 4 x 0.5 wide, the
  // advance 10 x 0.5. A "#" halves the scale for the right quote; '@' (below the range) and
  // 'Z' (no glyph) are skipped.
  std::vector<uint16_t> t = text(u"A@Z#\u2019");
  const int32_t width = disc_error_measure_line(&h.f, &kScale, t.data(), (uint32_t)t.size() - 1, 1.0f);
  // A: x 1 .. 3, the pen at 6 after it; the quote at 0.25: 6.5 .. 8.25. Left rounded down,
  // right up: 8.
  EXPECT_EQ(width, 8);
  ASSERT_EQ(disc_error_draw_text(&h.f, &kScale, &b.s, 0x99, t.data(), (uint32_t)t.size(), 100.0f, 50.0f, 1.0f,
                                 kWhite),
            1);
  ASSERT_EQ(b.s.textured_count, 8u);
  const ScreenVertex* v = b.s.textured_quads;
  const float left = 100.0f - 4.0f;
  EXPECT_EQ(v[0].x, left + 1.0f);
  EXPECT_EQ(v[1].x, left + 3.0f);
  EXPECT_EQ(v[0].y, 50.0f + 0.5f);  // the top + y adjustment x 0.5
  EXPECT_EQ(v[2].y, 50.0f + 0.5f + 4.0f);
  EXPECT_EQ(v[0].u, 0.0f);
  EXPECT_EQ(v[1].u, 4.0f / 64.0f);
  EXPECT_EQ(v[2].v, 8.0f / 64.0f);
  EXPECT_EQ(v[4].x, left + 6.5f);
  EXPECT_EQ(v[5].x, left + 8.25f);
  EXPECT_EQ(v[4].u, 48.0f / 64.0f);
  EXPECT_EQ(v[4].v, 6.0f / 64.0f);
  EXPECT_EQ(v[6].y, 50.0f + 0.25f + 2.0f);
  // One switch to the atlas before the first glyph.
  ASSERT_EQ(b.s.switch_count, 1u);
  EXPECT_EQ(b.s.switches[0].image, 0x99u);
  EXPECT_EQ(b.s.switches[0].first, 0u);
}

TEST(DiscErrorText, LinesAreCentredAsABlockAndDollarRestoresTheScale) {
  HandFont h;
  Batch b;
  std::vector<uint16_t> t = text(u"B\\#C$A");
  ASSERT_EQ(disc_error_draw_text(&h.f, &kScale, &b.s, 0x99, t.data(), (uint32_t)t.size(), 0.0f, 100.0f, 2.0f,
                                 kWhite),
            1);
  ASSERT_EQ(b.s.textured_count, 12u);
  const ScreenVertex* v = b.s.textured_quads;
  // Line height 16 x 2: two lines, so the first top is 100 - 16 and the second 100 + 16.
  EXPECT_EQ(v[0].y, 84.0f + 1.0f);           // B: y adjustment 1 x 1
  EXPECT_EQ(v[4].y, 116.0f + 0.5f + 1.5f);   // C at half: adjustment 0.5, offset 3 x 0.5
  EXPECT_EQ(v[8].y, 116.0f + 1.0f);          // A back at full scale
  // B's x offset -2: line width -2 .. 3 (5); it starts at -2.5, its box 2 to the left.
  EXPECT_EQ(v[0].x, -2.5f + 2.0f - 2.0f);
}

TEST(DiscErrorText, RefusalsTerminatorLengthLineLimitAndAFullBatch) {
  HandFont h;
  Batch b;
  std::vector<uint16_t> t = text(u"ABC");
  EXPECT_EQ(disc_error_draw_text(&h.f, &kScale, &b.s, 0x99, t.data(), 3, 0, 0, 1.0f, kWhite), 0);  // no zero
  EXPECT_EQ(disc_error_draw_text(&h.f, &kScale, &b.s, 0x99, t.data(), 0, 0, 0, 1.0f, kWhite), 0);
  EXPECT_EQ(disc_error_draw_text(&h.f, &kScale, &b.s, 0, t.data(), 4, 0, 0, 1.0f, kWhite), 0);
  EXPECT_EQ(disc_error_draw_text(&h.f, nullptr, &b.s, 0x99, t.data(), 4, 0, 0, 1.0f, kWhite), 0);
  EXPECT_EQ(disc_error_draw_text(&h.f, &kScale, &b.s, 0x99, t.data(), 4, 0, 0, 1.0f, nullptr), 0);
  ErrorFont empty = {};
  EXPECT_EQ(disc_error_draw_text(&empty, &kScale, &b.s, 0x99, t.data(), 4, 0, 0, 1.0f, kWhite), 0);
  EXPECT_EQ(b.s.textured_count, 0u);
  // 255 characters on a line are drawn (skipped ones count), 256 are not.
  for (uint32_t n : {255u, 256u}) {
    Batch c;
    std::vector<uint16_t> line(n, u'@');
    line[0] = 'A';
    line.push_back(0);
    EXPECT_EQ(disc_error_draw_text(&h.f, &kScale, &c.s, 0x99, line.data(), n + 1, 0, 0, 1.0f, kWhite),
              n == 255 ? 1 : 0)
        << n;
  }
  // 128 glyphs fill the batch; the 129th fails the text.
  std::vector<uint16_t> many(129, u'A');
  many.push_back(0);
  EXPECT_EQ(disc_error_draw_text(&h.f, &kScale, &b.s, 0x99, many.data(), 130, 0, 0, 1.0f, kWhite), 0);
}

TEST(DiscErrorText, TheMessagesAreUtf16WithTheirApostrophes) {
  const uint16_t* first = disc_error_line(0, 0);
  ASSERT_NE(first, nullptr);
  std::u16string s(reinterpret_cast<const char16_t*>(first));
  EXPECT_EQ(s, u"There\u2019s a problem with the disc you\u2019re using.");
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(disc_error_line(2, 1))),
            u"M\u00f6glicherweise ist sie verschmutzt oder besch\u00e4digt.");
  EXPECT_EQ(disc_error_line(4, 0), nullptr);
  EXPECT_EQ(disc_error_line(0, 2), nullptr);
}

// ---- open, drawing and close over a file service, a recording draw context and a loaded
// game data record ------------------------------------------------------------------------

std::string table_block(const std::string& font) {
  std::string block(639864, '\0');
  memcpy(&block[0], "ZARNTBL1", 8);
  memcpy(&block[627656], font.data(), font.size() < 12112 ? font.size() : 12112);
  return block;
}

void other_handler(void*) {}

struct Rig {
  FileServiceRig files{file_service_one_file()};
  DrawRig draw;
  GameOptions options = {};
  GameDataContext data_context = {};
  GameDataService data = {};
  std::string block;
  DiscErrorScreen screen = {};
  int handler_user = 0;
  Rig() {
    EXPECT_TRUE(files.started);
    EXPECT_TRUE(draw.started);
    draw.bind_main_output(640, 480);
    draw.batcher->target_width = 640;
    draw.batcher->target_height = 480;
    EXPECT_EQ(game_renderer_mutex_create(draw.renderer()), 1);
    data.owner = platform_thread_identity();
    data.loaded = 1;
    data_context.options = &options;
    data.active_context = &data_context;
    TestFontShape shape;
    shape.ffn_magic = false;
    shape.width = 32;
    shape.height = 8;
    shape.glyphs.clear();
    for (uint16_t c = 32; c < 127; ++c) shape.glyphs.push_back(TestGlyph{c, 8, 0});
    block = table_block(font_build(shape));
    // A handler of somebody else's before ours.
    int32_t installed = 0;
    MediaErrorFn fn = nullptr;
    void* user = nullptr;
    int32_t retries = 0;
    EXPECT_EQ(file_service_set_error_handler(files.service, other_handler, &handler_user, 3, &fn, &user, &retries,
                                             &installed),
              0);
  }
  ~Rig() {
    if (screen.draw) {
      EXPECT_EQ(disc_error_close(&screen), 0);
    }
    int32_t installed = 0;
    MediaErrorFn fn = nullptr;
    void* user = nullptr;
    int32_t retries = 0;
    file_service_set_error_handler(files.service, nullptr, nullptr, 0, &fn, &user, &retries, &installed);
    graphics_batcher_clear_queue(draw.batcher);
    draw.d->main_colour_view = nullptr;
    recursive_lock_destroy(&draw.renderer()->mutex);
    draw.renderer()->mutex_created = 0;
  }
  int open() {
    return disc_error_open(&screen, draw.d, draw.producer.producer(), &files.context, files.service, &data,
                           block.data(), block.size());
  }
  // The handler in force, put back as it was.
  void handler(MediaErrorFn* fn, void** user, int32_t* retries) {
    int32_t installed = 0;
    ASSERT_EQ(file_service_set_error_handler(files.service, nullptr, nullptr, 0, fn, user, retries, &installed), 0);
    MediaErrorFn a;
    void* b;
    int32_t c;
    ASSERT_EQ(file_service_set_error_handler(files.service, *fn, *user, *retries, &a, &b, &c, &installed), 0);
  }
  std::vector<uint32_t> kinds() const {
    std::vector<uint32_t> out;
    for (const GfxProducerCall& c : draw.producer.calls()) out.push_back(c.kind);
    return out;
  }
};

TEST(DiscErrorScreen, OpenInstallsTheHandlerASecondOpenChangesNothingAndCloseRestores) {
  Rig r;
  ASSERT_EQ(r.open(), 0);
  EXPECT_EQ(r.screen.registered, 1u);
  EXPECT_EQ(r.screen.installed, 1);
  MediaErrorFn fn;
  void* user;
  int32_t retries;
  r.handler(&fn, &user, &retries);
  EXPECT_EQ(fn, disc_error_flag);
  EXPECT_EQ(user, &r.screen);
  EXPECT_EQ(retries, 7);
  EXPECT_EQ(r.screen.previous_fn, other_handler);
  const DiscErrorScreen before = r.screen;
  EXPECT_EQ(r.open(), ZARN_EBUSY);
  EXPECT_EQ(memcmp(&before, &r.screen, sizeof before), 0);
  // Another screen finds the notification taken.
  DiscErrorScreen second = {};
  EXPECT_EQ(disc_error_open(&second, r.draw.d, r.draw.producer.producer(), &r.files.context, r.files.service, &r.data,
                            r.block.data(), r.block.size()),
            ZARN_EBUSY);
  EXPECT_EQ(disc_error_close(&r.screen), 0);
  r.handler(&fn, &user, &retries);
  EXPECT_EQ(fn, other_handler);
  EXPECT_EQ(user, &r.handler_user);
  EXPECT_EQ(retries, 3);
  for (const HostNotifySlot& s : r.files.context.notify) EXPECT_NE(s.callback, disc_error_draw);
  EXPECT_EQ(r.screen.draw, nullptr);
  // Arguments and the owner thread.
  EXPECT_EQ(disc_error_open(&r.screen, nullptr, r.draw.producer.producer(), &r.files.context, r.files.service,
                            &r.data, r.block.data(), r.block.size()),
            ZARN_EINVAL);
  int rc = 0;
  std::thread other([&] { rc = r.open(); });
  other.join();
  EXPECT_EQ(rc, ZARN_EINVAL);
}

TEST(DiscErrorScreen, CloseLeavesAHandlerSomebodyElseInstalled) {
  Rig r;
  ASSERT_EQ(r.open(), 0);
  int32_t installed = 0;
  MediaErrorFn fn;
  void* user;
  int32_t retries;
  ASSERT_EQ(file_service_set_error_handler(r.files.service, other_handler, &r.block, 2, &fn, &user, &retries,
                                           &installed),
            0);
  EXPECT_EQ(disc_error_close(&r.screen), 0);
  r.handler(&fn, &user, &retries);
  EXPECT_EQ(fn, other_handler);
  EXPECT_EQ(user, &r.block);
  EXPECT_EQ(retries, 2);
}

TEST(DiscErrorScreen, NothingIsDrawnWithoutAnErrorAndThenTheBoxAndTwoLines) {
  Rig r;
  ASSERT_EQ(r.open(), 0);
  for (int i = 0; i < 5; ++i) host_context_notify_run(&r.files.context, 0);
  EXPECT_TRUE(r.draw.producer.calls().empty());
  EXPECT_EQ(r.screen.font.glyphs, nullptr);
  // The file service's worker raises the error.
  std::thread worker([&] { disc_error_flag(&r.screen); });
  worker.join();
  host_context_notify_run(&r.files.context, 0);
  EXPECT_EQ(r.screen.latched, 0);
  EXPECT_EQ(r.screen.drawn, 1u);
  const std::vector<uint32_t> kinds = r.kinds();
  ASSERT_GE(kinds.size(), 3u);
  EXPECT_EQ(kinds.front(), (uint32_t)RENDER_KIND_IMAGE_CREATE);
  EXPECT_EQ(r.draw.producer.calls().front().width, 32u);
  EXPECT_EQ(kinds.back(), (uint32_t)GFX_CALL_FRAME_DRAW);
  size_t packets = 0;
  for (const GfxProducerCall& c : r.draw.producer.calls()) packets += c.packets.size();
  // Five quads of the box and one per glyph of the two English lines (spaces included).
  const size_t glyphs = std::u16string(reinterpret_cast<const char16_t*>(disc_error_line(0, 0))).size() +
                        std::u16string(reinterpret_cast<const char16_t*>(disc_error_line(0, 1))).size() -
                        2;  // the two apostrophes have no glyph in this font
  EXPECT_EQ(packets, 5 + glyphs);
  EXPECT_EQ(r.draw.producer.refused_packets(), 0u);
  EXPECT_EQ(r.files.context.first_error.load(), 0);
  // Drawn is the end: later passes send nothing.
  r.draw.producer.clear();
  host_context_notify_run(&r.files.context, 0);
  EXPECT_TRUE(r.draw.producer.calls().empty());
}

TEST(DiscErrorScreen, ALanguageOfFourToSevenShowsTheEnglishLines) {
  for (uint32_t language : {1u, 4u, 7u}) {
    Rig r;
    r.options.words[0] = language << 22;
    ASSERT_EQ(r.open(), 0);
    disc_error_flag(&r.screen);
    host_context_notify_run(&r.files.context, 0);
    ASSERT_EQ(r.screen.drawn, 1u) << language;
    size_t packets = 0;
    for (const GfxProducerCall& c : r.draw.producer.calls()) packets += c.packets.size();
    // Glyphs of this font are ASCII only: count the lines' drawable characters.
    const uint32_t shown = language <= 3 ? language : 0;
    size_t glyphs = 0;
    for (uint32_t i = 0; i < 2; ++i)
      for (const uint16_t* c = disc_error_line(shown, i); *c; ++c) glyphs += *c >= 32 && *c < 127;
    EXPECT_EQ(packets, 5 + glyphs) << language;
  }
}

TEST(DiscErrorScreen, EachFailingStepLatchesOnceCopiesIntoAnEmptyFirstErrorAndUnlocks) {
  struct Case {
    const char* name;
    int32_t expected;
  };
  const Case cases[] = {{"font", ZARN_EBADMSG}, {"texture", ZARN_EIO},  {"lock", ZARN_EIO},
                        {"options", ZARN_EILSEQ}, {"text", ZARN_EIO},   {"flush", 1}};
  for (const Case& c : cases) {
    for (int32_t first : {0, 77}) {
      Rig r;
      ASSERT_EQ(r.open(), 0);
      r.files.context.first_error = first;
      const std::string name = c.name;
      if (name == "font") memset(&r.block[627656], 0, 64);
      if (name == "texture") r.draw.producer.answer_next(GfxProducerAnswer{0, 0, 13});
      if (name == "lock") {
        recursive_lock_destroy(&r.draw.renderer()->mutex);
        r.draw.renderer()->mutex_created = 0;
      }
      if (name == "options") {
        r.data.loaded = 0;
        r.data.sticky_error = ZARN_EILSEQ;
      }
      if (name == "text") r.screen.batch.textured_count = IMMEDIATE_SCREEN_TEXTURED_VERTICES;  // full
      if (name == "flush") r.draw.d->sticky_error = 1;
      disc_error_flag(&r.screen);
      host_context_notify_run(&r.files.context, 0);
      EXPECT_EQ(r.screen.latched, c.expected) << c.name;
      EXPECT_EQ(r.screen.drawn, 0u) << c.name;
      EXPECT_EQ(r.files.context.first_error.load(), first ? first : c.expected) << c.name;
      if (name != "lock") {
        // Unlocked again: the engine thread holds no level of the renderer's lock.
        EXPECT_FALSE(recursive_lock_held(&r.draw.renderer()->mutex)) << c.name;
        EXPECT_EQ(r.draw.renderer()->mutex.depth, 0u) << c.name;
      }
      // Latched: the next passes do nothing.
      r.draw.producer.clear();
      host_context_notify_run(&r.files.context, 0);
      EXPECT_TRUE(r.draw.producer.calls().empty()) << c.name;
      if (name == "flush") r.draw.d->sticky_error = 0;
      if (name == "lock") {
        EXPECT_EQ(game_renderer_mutex_create(r.draw.renderer()), 1);
      }
    }
  }
}

}  // namespace

namespace {

// The image changes under the running service: its read fails after the retries, the
// service calls our handler, and the next notification pass draws the message.
TEST(DiscErrorScreen, AReadFailureOfTheFileServiceRaisesTheMessage) {
  Rig r;
  ASSERT_EQ(r.open(), 0);
  host_context_notify_run(&r.files.context, 0);
  EXPECT_EQ(r.screen.drawn, 0u);
  if (!r.files.media.touch_image()) GTEST_SKIP() << "the open image takes no writer here";
  uint8_t buffer[4] = {};
  FileHandle* handle = nullptr;
  FileStatus status = {};
  EXPECT_FALSE(file_service_read_min_sync(r.files.service, "data/readme.txt", buffer, sizeof buffer, 1, 1, &handle,
                                          &status));
  FileStatus closed = {};
  file_service_close_sync(r.files.service, 1, &handle, &closed);
  EXPECT_EQ(r.screen.error_pending, 1u);
  host_context_notify_run(&r.files.context, 0);
  EXPECT_EQ(r.screen.drawn, 1u);
  EXPECT_EQ(r.screen.latched, 0);
}

}  // namespace
