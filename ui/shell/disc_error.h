// The disc error overlay: the last resort when the game can no longer read its data. It
// installs itself as the file service's media error handler; once the service reports an
// error, the next notification pass of the engine thread draws a blue box with the
// two-line message of the options' language straight to the screen, with the error font
// and no UI layout or text table, and the game goes no further. Open, close and drawing are
// engine-thread work; the handler only raises the pending word (from the file service's
// worker).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "enginehost/title/title_status.h"
#include "files/file_service.h"
#include "gfx/renderer/immediate_screen.h"
#include "host/fonts/fonts.h"
#include "ui/shell/disc_screen.h"

struct DrawContext;
struct GameDataService;
struct HostContext;
struct TitleProducer;

enum : uint32_t {
  DISC_ERROR_RETRIES = 7,
  DISC_ERROR_LINE_MAX = 255,
  DISC_ERROR_LANGUAGES = 4,
};

// The font atlas texture: the host image the create command filled, its status, result
// word and failure detail.
struct DiscErrorTexture {
  void* image;
  TitleStatus status;
  int32_t result;
  int32_t detail[4];
};

// x and y scale, then an x and y offset added before each glyph.
struct DiscFontScale {
  float x_scale, y_scale;
  float x_offset, y_offset;
};

struct DiscErrorScreen {
  DrawContext* draw;
  TitleProducer* producer;
  HostContext* host;
  FileService* files;
  GameDataService* game_data;
  const void* font_image;  // the two sources of the error font
  size_t font_length;
  ImmediateScreen batch;
  ErrorFont font;
  DiscErrorTexture texture;
  MediaErrorFn previous_fn;
  void* previous_user;
  int32_t previous_retries;
  uint32_t error_pending;  // written by the handler with release order, read with acquire
  uint32_t registered;
  int32_t installed;
  int32_t latched;
  uint32_t drawn;  // the message is on the screen: the terminal state
};

// The two lines of each language, UTF-16 with their terminators.
const uint16_t* disc_error_line(uint32_t language, uint32_t line);

// 0; 22 arguments or off the owner thread; 16 already open or registered; 12 the quad
// batch; 28 no notification slot; else the handler installer's status.
int disc_error_open(DiscErrorScreen* screen, DrawContext* draw, TitleProducer* producer, HostContext* host,
                    FileService* files, GameDataService* game_data, const void* font_image, size_t font_length);
void disc_error_flag(void* screen);
// The notification: draws once an error is pending; always 0.
uint32_t disc_error_draw(void* screen, uint32_t argument, uint32_t ticks_late);
// 0; 22 arguments, off the owner thread or the notification gone; 16 while it runs; the
// swap's failure; 5 when the font texture cannot be released.
int disc_error_close(DiscErrorScreen* screen);

// 1 drawn, 0 refused: no glyphs, scale, batch, texture, text or colour; no terminator
// within the length; a line above 255 characters; a full batch.
int disc_error_draw_text(const ErrorFont* font, const DiscFontScale* scale, ImmediateScreen* batch, uint64_t texture,
                         const uint16_t* text, uint32_t length, float x, float y, float text_scale,
                         const float colour[4]);
// The width of one line's glyph boxes (left rounded down, right up), count characters.
int32_t disc_error_measure_line(const ErrorFont* font, const DiscFontScale* scale, const uint16_t* text,
                                uint32_t count, float text_scale);
// 1 created, 0 refused or failed (the status and result word kept in the record).
int disc_error_font_texture_create(DiscErrorTexture* texture, TitleProducer* producer, const ErrorFont* font);
int disc_error_font_texture_release(DiscErrorTexture* texture, TitleProducer* producer, DrawContext* draw);
