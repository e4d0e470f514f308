/*
 * Finds page elements and actions by hashed name and changes them, reaches the services through
 * the process, and builds the handler table the lodge screens start from. Look-ups and getters
 * answer null when a link on the way is missing, and the setters skip a missing element, so
 * callers can pass on what they hold. Failures go through fail, which stores the code and returns
 * 0 for the caller to return in turn. No state is kept here between calls; changes land on the
 * pages, elements and managers passed in.
 */
#include <string.h>

#include "audio/game/ui_audio.h"
#include "files/boot/boot_neighbours.h"
#include "frontend/core/fe_title.h"
#include "frontend/lodge/lodge_internal.h"
#include "gfx/draw/draw_context.h"
#include "host/common/name_hash.h"
#include "ui/core/shell_context.h"
#include "ui/core/ui_label.h"
#include "ui/core/ui_menu.h"
#include "ui/shell/fe_process.h"

namespace lodgeu {

int fail(uint32_t* err, uint32_t e) {
  if (err) *err = e;
  return 0;
}

// The first error wins: a later one never replaces it, and a zero code is stored as 5 so that the
// latch still reads as an error.
void latch(UiManager* m, uint32_t e) {
  if (m && !m->error) m->error = e ? e : 5u;
}

UiElement* find(UiPage* page, const char* name) {
  return page ? ui_page_find_element(&page->table, name_hash(name)) : nullptr;
}

void show(UiPage* page, const char* name, int on) {
  if (UiElement* e = find(page, name)) ui_element_set_visible(e, on);
}

void set_no_input(UiElement* e, int on) {
  if (!e) return;
  if (on) {
    e->flags |= UI_ELEMENT_NO_INPUT;
  } else {
    e->flags &= ~UI_ELEMENT_NO_INPUT;
  }
}

int queue_action(UiPage* page, const char* name, uint32_t* err) {
  if (!page) return 1;
  const UiSequence* a = ui_action_find(&page->sequences, name_hash(name));
  if (!a) return 1;
  if (ui_page_request_action(&page->requests, a->frame, 1) != 0) return fail(err, 12);
  return 1;
}

GameDataService* data_of(FrontEndProcess* p) {
  return p && p->ctx && p->ctx->services ? p->ctx->services->game_data : nullptr;
}

FeInputRouting* routing_of(FrontEndProcess* p) {
  return p && p->ui ? static_cast<FeInputRouting*>(p->ui->event_sink) : nullptr;
}

UiSoundEvents* audio_of(FrontEndProcess* p) {
  return p && p->ctx && p->ctx->sound ? p->ctx->sound->ui_sound_events : nullptr;
}

int play_sound(UiScreen* s, uint32_t sound, uint32_t* err) {
  UiManager* m = s ? s->manager : nullptr;
  if (!m || !m->sound || !m->sound->play) return fail(err, 129);
  uint32_t e = 0;
  if (!m->sound->play(m->sound, sound, &e)) return fail(err, e ? e : 5u);
  return 1;
}

// Entry and close pass this pointer straight on, so a missing context or empty menu memory simply
// gives them null.
uint8_t* cursor_of(FrontEndProcess* p, uint32_t id) {
  uint8_t* cursor = nullptr;
  if (!p || !p->ctx || !p->ctx->menu_memory.bytes || !ui_menu_memory_get(&p->ctx->menu_memory, id, &cursor))
    return nullptr;
  return cursor;
}

int set_label(UiPage* page, const char* name, const char* text, uint32_t limit, uint32_t* err) {
  UiElement* e = find(page, name);
  if (!e) return 1;
  if (!ui_is_label(e) || !text || !e->page || !e->page->screen || !e->page->screen->manager ||
      !e->page->screen->manager->text_style)
    return fail(err, 22);
  const size_t n = strlen(text);
  // The zero needs room as well: with limit 32, 31 bytes pass and 32 fail. limit itself must not
  // exceed 512, the size of the wide buffer.
  if (n >= limit) return fail(err, 132);
  uint16_t wide[512];
  // Through uint8_t, byte 0xE9 becomes 0x00E9; a signed char would give 0xFFE9.
  for (size_t i = 0; i < n; ++i) wide[i] = (uint8_t)text[i];
  wide[n] = 0;
  UiLabel* l = reinterpret_cast<UiLabel*>(e);
  l->text_id = 0;
  uint32_t le = 0;
  if (!ui_label_set_text(l, wide, (uint32_t)n, e->page->screen->manager->text_style, &le))
    return fail(err, le ? le : 5);
  return 1;
}

// Only the key's hash is stored here and the kept-text flag dropped; no text is looked up, so an
// unknown key is not reported by this call.
int set_label_key(UiElement* e, const char* key, uint32_t* err) {
  if (!e) return 1;
  if (!ui_is_label(e)) return fail(err, 22);
  reinterpret_cast<UiLabel*>(e)->text_id = name_hash(key);
  e->flags &= ~UI_ELEMENT_TEXT_KEPT;
  return 1;
}

int play_theme(FrontEndProcess* p, int32_t theme, uint32_t* err) {
  UiSoundEvents* audio = audio_of(p);
  if (!audio) return fail(err, 19);
  // The music call reports a signed code, hence the separate variable and the cast.
  int32_t e = 0;
  if (!ui_music_play_theme(audio, theme, &e)) return fail(err, e ? (uint32_t)e : 5u);
  return 1;
}

ScreenHandlerTable page_table(int (*activate)(UiScreen*, uint32_t*), int (*enter)(UiScreen*, uint32_t, uint32_t*),
                              void (*close)(UiScreen*, uint32_t), int (*release)(UiScreen*, uint32_t*),
                              int (*input_update)(UiInputContext*, UiScreen*),
                              void (*draw)(UiScreen*, void*, void*)) {
  // Zeroed first, so the event, menu and element handlers stay null until the screen's own table
  // builder sets them.
  ScreenHandlerTable t = {};
  t.activate = activate;
  t.show_step = done_one;
  t.enter = enter;
  t.hide_step = hide_one;
  t.close = close;
  t.release = release;
  t.input_update = input_update;
  t.layout_event = page_event_zero;
  t.draw = draw;
  return t;
}

}  // namespace lodgeu
