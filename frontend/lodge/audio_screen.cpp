// The audio menu and the song list in the front end: one screen record, two handler
// tables. The rules of what is shown and what a press does are in shop_rules; this file
// binds them to the page, the career, the music and the buy popup.
#include "frontend/lodge/audio_screen.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "audio/engine/stream/music_library.h"
#include "audio/game/sound_system.h"
#include "audio/game/ui_audio.h"
#include "files/boot/boot_neighbours.h"
#include "files/gamedata/career_access.h"
#include "files/gamedata/game_data.h"
#include "frontend/core/fe_buy_popup.h"
#include "frontend/core/fe_peak.h"
#include "frontend/core/fe_routing.h"
#include "frontend/core/fe_screen_base.h"
#include "frontend/lodge/lodge_internal.h"
#include "game/loop/game_module.h"
#include "host/common/name_hash.h"
#include "ui/core/shell_context.h"
#include "ui/core/ui_image.h"
#include "ui/core/ui_label.h"
#include "ui/core/ui_menu.h"
#include "ui/shell/fe_process.h"
#include "ui/shell/front_screen_ops.h"
#include "ui/shell/screen_switchboard.h"
#include "ui/text/loc_text.h"

using lodgeu::fail;
using lodgeu::find;
using lodgeu::show;

namespace {

const uint32_t kTextLimit = AUDIO_TEXT_MAX + 1;

bool is_audio(const UiScreen* s) { return s && (s->identity == SCREEN_AUDIO || s->identity == SCREEN_RADIO); }
AudioScreen* of(UiScreen* s) { return is_audio(s) ? reinterpret_cast<AudioScreen*>(s) : nullptr; }

SoundMusic* music_of(FrontEndProcess* p) {
  UiSoundEvents* audio = lodgeu::audio_of(p);
  return audio ? audio->music : nullptr;
}

// The play kind and rider of a local player, as the career blocks are keyed.
int local_career(GameDataService* data, uint32_t player, uint32_t* kind, uint32_t* rider, uint32_t* err) {
  int ge = 0;
  int32_t position = -1, character = -1;
  if (!game_data_find_local_player(data, player, &position, &ge)) return fail(err, ge ? (uint32_t)ge : 5u);
  if (position < 0 || !data->profile) return fail(err, 120);
  int32_t k = -1;
  if (!profile_get_player_kind(data->profile, (uint32_t)position, &k) || k < 0 || k > 2) return fail(err, 22);
  if (!game_data_get_player_character(data, (uint32_t)data->profile->player_order[position], &character, &ge))
    return fail(err, ge ? (uint32_t)ge : 5u);
  if (character < 0 || character > 9) return fail(err, 22);
  *kind = (uint32_t)k;
  *rider = (uint32_t)character;
  return 1;
}

// A localized text with its number and string into a label; a missing label is skipped.
int set_format(AudioScreen* a, const char* name, const char* key, int32_t number, const char* string,
               uint32_t* err) {
  UiElement* e = find(a->page, name);
  if (!e) return 1;
  UiManager* m = a->base.manager;
  if (!ui_is_label(e) || !m || !m->text_style) return fail(err, 22);
  const uint16_t* text = nullptr;
  int32_t le = 0;
  if (!m->texts || !loct_lookup(m->texts, name_hash(key), &text, &le) || !text) return fail(err, 120);
  uint16_t out[kTextLimit];
  const int rc = audio_label_format(text, number, string, out, kTextLimit);
  if (rc != 0) return fail(err, (uint32_t)rc);
  uint32_t n = 0;
  while (out[n]) ++n;
  UiLabel* l = reinterpret_cast<UiLabel*>(e);
  l->text_id = 0;
  uint32_t ue = 0;
  if (!ui_label_set_text(l, out, n, m->text_style, &ue)) return fail(err, ue ? ue : 5u);
  return 1;
}

int set_key(AudioScreen* a, const char* name, const char* key, uint32_t* err) {
  UiElement* e = find(a->page, name);
  if (!e) return 1;
  if (!lodgeu::set_label_key(e, key, err)) return 0;
  uint32_t le = 0;
  UiManager* m = a->base.manager;
  if (m && m->texts && m->text_style &&
      !ui_label_load_text(reinterpret_cast<UiLabel*>(e), m->texts, m->text_style, &le))
    return fail(err, le ? le : 5u);
  return 1;
}

// The image an icon shows; the name is kept so the screen can tell what it drew.
int bind_icon(AudioScreen* a, UiElement* e, uint32_t index, const char* image, uint32_t* err) {
  if (!e) return 1;
  if (!ui_is_image(e)) return fail(err, 22);
  if (index < RADIO_ROWS) a->icons[index] = image;
  UiLayoutLoader* r = a->base.manager ? a->base.manager->resources : nullptr;
  if (r && r->images) ui_image_set(reinterpret_cast<UiImage*>(e), r->images, r->image_count, name_hash(image));
  return 1;
}

int set_money(AudioScreen* a, const char* name, int32_t value, uint32_t* err) {
  char text[FE_MONEY_TEXT + 8];
  if (!fe_format_money(lodgeu::data_of(a->process), value, text, err)) return 0;
  return lodgeu::set_label(a->page, name, text, kTextLimit, err);
}

const MusicSong* song_of(AudioScreen* a, uint32_t s) {
  SoundMusic* m = music_of(a->process);
  return m && s < m->library.song_count && s < MUSIC_SONGS_MAX ? &m->library.songs[s] : nullptr;
}

uint32_t custom_count(const AudioScreen* a) {
  uint32_t n = 0;
  for (uint64_t v = a->list.custom; v; v &= v - 1) ++n;
  return n;
}

int set_tokens(AudioScreen* a) {
  char name[16];
  for (uint32_t t = 0; t < RADIO_FREE_SONGS; ++t) {
    snprintf(name, sizeof name, "%ufree", t);
    show(a->page, name, radio_free_token_visible(&a->list, t));
  }
  return 1;
}

// The song at a menu position, or 34 past the list.
int song_at(const AudioScreen* a, uint32_t position, uint32_t* song, uint32_t* err) {
  if (a->top + position >= a->list.count) return fail(err, 34);
  *song = a->list.order[a->top + position];
  return 1;
}

uint32_t cursor(const AudioScreen* a) {
  const UiMenu* m = a->menu && ui_is_menu(a->menu) ? reinterpret_cast<const UiMenu*>(a->menu) : nullptr;
  return m && m->cursor != UI_MENU_NO_CURSOR ? m->cursor : 0;
}

int activate(UiScreen* s, uint32_t* err) {
  AudioScreen* a = of(s);
  if (err) *err = 0;
  if (!a || !a->process) return fail(err, 22);
  if (a->error) return fail(err, a->error);
  uint32_t e = 0;
  if (a->activate_step == 0) {
    if (!a->radio && !lodgeu::play_theme(a->process, 4, &e)) goto failed;
    a->activate_step = 1;
  }
  if (!lodgeu::open_page(s, &a->page, &a->activate_step, 1, a->radio ? "16radio" : "140audio", &e)) goto failed;
  if (a->activate_step == 3) {
    if (a->radio) {
      if (!a->menu || !ui_is_menu(a->menu)) {
        e = 22;
        goto failed;
      }
      UiMenu* m = reinterpret_cast<UiMenu*>(a->menu);
      if (a->list.count > 255) {
        e = 34;
        goto failed;
      }
      m->cursor = 0;
      m->top = 0;
    }
    a->activate_step = 4;
  }
  return 1;
failed:
  a->error = e ? e : 5u;
  return fail(err, a->error);
}

const char* kLocked[2] = {"request line", "playlist"};

int show_step(UiScreen* s, int first, int* done, uint32_t* err) {
  if (done) *done = 0;
  if (err) *err = 0;
  AudioScreen* a = of(s);
  if (!a || !first) return 1;
  if (a->radio) {
    if (!radio_refresh(a, 0, RADIO_PART_ARROWS | RADIO_PART_BUTTONS, err)) return 0;
    return radio_refresh(a, 0, RADIO_PART_HELP, err);
  }
  if (!a->custom_exists) {
    for (const char* n : kLocked) show(a->page, n, 0);
    for (uint32_t b : {1u, 3u})
      if (a->boxes[b]) ui_element_set_visible(a->boxes[b], 0);
    if (!a->list.purchases) show(a->page, "edit req", 0);
  }
  return 1;
}

// A row shown again in the disabled style: the label's flag 0x20 on, the element's 0x08 off.
void disable(UiElement* e) {
  if (!e) return;
  ui_element_set_visible(e, 1);
  if (ui_is_label(e)) reinterpret_cast<UiLabel*>(e)->options |= 0x20;
  e->flags = (uint16_t)(e->flags & ~0x08u);
}

int enter(UiScreen* s, uint32_t, uint32_t* err) {
  AudioScreen* a = of(s);
  if (err) *err = 0;
  if (!a) return fail(err, 22);
  if (!a->radio && !a->custom_exists) {
    for (const char* n : kLocked) disable(find(a->page, n));
    if (!a->list.purchases) disable(find(a->page, "edit req"));
    for (uint32_t b : {1u, 3u})
      if (a->boxes[b]) {
        ui_element_set_visible(a->boxes[b], 1);
        ui_element_set_color(a->boxes[b], 1.0f, 0.6f, 0.6f, 0.6f);
      }
  }
  if (!fe_screen_enter(s, a->page, lodgeu::cursor_of(a->process, s->identity), err)) return 0;
  if (a->radio) {
    a->top = 0;
    const uint32_t all = RADIO_PART_ROWS | RADIO_PART_ICONS | RADIO_PART_ARROWS | RADIO_PART_COUNT |
                         RADIO_PART_PLAYING | RADIO_PART_BUTTONS;
    if (!radio_refresh(a, 0, all, err) || !radio_refresh(a, 0, RADIO_PART_HELP, err)) return 0;
  }
  return 1;
}

void close_store(UiScreen* s, uint32_t) { lodgeu::close_store_remembered(s, of(s), s->identity); }

int release(UiScreen* s, uint32_t* err) {
  if (err) *err = 0;
  AudioScreen* a = of(s);
  if (a && a->popup && !a->popup->base.linked && !buy_popup_close(&a->popup, err)) return 0;
  ui_screen_free_pages(s);
  if (a) {
    a->page = nullptr;
    a->menu = nullptr;
    memset(a->boxes, 0, sizeof a->boxes);
    memset(a->rows, 0, sizeof a->rows);
    a->activate_step = 0;
    a->apply = {};
    a->error = 0;
  }
  return 1;
}

int input_update(UiInputContext* input, UiScreen* s) {
  AudioScreen* a = of(s);
  return fe_player_input_update(input, s, a ? a->process : nullptr, a ? a->list.player : 0);
}

void draw(UiScreen* s, void* context, void* argument) { lodgeu::draw_page(s, of(s), context, argument); }

int menu_query(UiScreen* s, void*, uint32_t kind, int32_t value, uint32_t* flags, uint32_t* err) {
  if (err) *err = 0;
  AudioScreen* a = of(s);
  if (!a || !flags) return fail(err, 22);
  const uint32_t position = value < 0 ? 0u : (uint32_t)value;
  if (!a->radio) {
    *flags = audio_menu_query(kind, position, a->custom_exists, a->list.purchases);
    return 1;
  }
  *flags = 257;
  if (kind == 9) {
    *flags = 0;
    return 1;
  }
  if (kind == 4) {
    if (position > a->list.count) return fail(err, 34);
    a->top = position;
    return radio_refresh(a, 0, RADIO_PART_ROWS | RADIO_PART_ICONS | RADIO_PART_ARROWS | RADIO_PART_COUNT, err);
  }
  if (kind == 6) {
    uint32_t song = 0;
    if (!song_at(a, position, &song, err)) return 0;
    *flags = radio_feedback(&a->list, song);
  }
  return 1;
}

// Which audio menu row an element is.
int32_t row_type(const UiElement* e) {
  static const char* const kRows[5] = {"radio big", "request line", "big mountain", "playlist", "edit req"};
  for (int32_t t = 0; t < 5; ++t)
    if (e->identifier == name_hash(kRows[t])) return t;
  return -1;
}

int32_t song_row(const UiElement* e) {
  char name[16];
  for (uint32_t i = 0; i < RADIO_ROWS; ++i) {
    snprintf(name, sizeof name, "songs%u", i);
    if (e->identifier == name_hash(name)) return (int32_t)i;
  }
  return -1;
}

// Leaving the song list: the playlist and the owned songs into the career, the playlist to
// the music, the menu track again, then the audio menu; resumed at its step after 16.
int leave_radio(AudioScreen* a, uint32_t* err) {
  GameDataService* data = lodgeu::data_of(a->process);
  UiSoundEvents* audio = lodgeu::audio_of(a->process);
  int ge = 0;
  int32_t e = 0;
  if (a->leave_step == 0) {
    if (!game_data_set_career_mask2(data, a->mode, a->list.rider, a->list.custom, &ge))
      return fail(err, ge ? (uint32_t)ge : 5u);
    a->leave_step = 1;
  }
  if (a->leave_step == 1) {
    if (!game_data_set_career_mask1(data, a->mode, a->list.rider, a->list.owned, &ge))
      return fail(err, ge ? (uint32_t)ge : 5u);
    a->leave_step = 2;
  }
  if (a->leave_step == 2) {
    if (!audio) return fail(err, 19);
    if (!ui_radio_mask_set(audio, a->list.custom, &e)) return fail(err, e ? (uint32_t)e : 5u);
    a->leave_step = 3;
  }
  if (a->leave_step == 3) {
    if (a->list.purchases) {
      int32_t started = 0;
      if (!ui_music_track_cue(audio, 10, &started, &e)) return fail(err, e ? (uint32_t)e : 5u);
      if (!started) return fail(err, 16);
    }
    a->leave_step = 4;
  }
  UiScreen** menu_slot = &a->process->screens[FE_SCREEN_AUDIOMENU];
  if (a->leave_step == 4) {
    if (!*menu_slot || *menu_slot == &a->base) {
      UiScreen* held = nullptr;
      if (!audio_screen_create(&held, a->process, a->list.player, 0, a->list.purchases, err)) return 0;
      a->next = held;
      // The slot keeps the song list until it is destroyed; the new menu goes into it then.
      if (!*menu_slot) *menu_slot = held;
      AudioScreen* made = of(held);
      if (made && *menu_slot == held) made->owner = menu_slot;
      else if (made) made->owner = &a->next;
    } else {
      a->next = *menu_slot;
    }
    a->leave_step = 5;
  }
  if (a->leave_step == 5) {
    if (a->next && !a->next->linked && !lodgeu::open_next(&a->base, a->next, err)) return 0;
    a->leave_step = 6;
  }
  return 1;
}

int offer_song(AudioScreen* a, uint32_t song, uint32_t* err) {
  RadioOffer o = {};
  radio_offer(&a->list, &o);
  const MusicSong* info = song_of(a, song);
  const BuyRequest request = {info ? info->title : "", o.type_key, o.question_key, o.cost, o.have,
                              (uint32_t)o.credits};
  a->purchase_step = 0;
  a->pending_song = song;
  return buy_popup_open(&a->popup, a->process, &a->base, a->list.player, &request, err);
}

int radio_event(AudioScreen* a, UiElement* e, uint32_t event, uint32_t* err) {
  const int32_t row = song_row(e);
  if (event == 1 && row >= 0) {
    uint32_t song = 0;
    if (!song_at(a, (uint32_t)row, &song, err)) return 0;
    if (!radio_refresh(a, song, RADIO_PART_DETAILS | RADIO_PART_HELP, err)) return 0;
    return radio_refresh(a, song, RADIO_PART_BUTTONS, err);
  }
  if (event == 5 && row >= 0) {
    uint32_t song = 0;
    if (a->top + (uint32_t)row >= a->list.count) return 1;
    song = a->list.order[a->top + (uint32_t)row];
    const RadioPress press = radio_press(&a->list, song);
    if (press == RADIO_PRESS_REMOVED || press == RADIO_PRESS_ADDED) {
      if (!radio_refresh(a, song, RADIO_PART_ICONS | RADIO_PART_COUNT, err)) return 0;
    } else if (press == RADIO_PRESS_OFFER) {
      if (!offer_song(a, song, err)) return 0;
    }
    return radio_refresh(a, song, RADIO_PART_BUTTONS, err);
  }
  if (event == 6) return leave_radio(a, err);
  return 1;
}

int menu_back(AudioScreen* a, uint32_t* err) {
  if (a->back_step == 0) {
    if (!audio_apply_mode(a, a->list.radio_mode, err)) return 0;
    a->back_step = 1;
  }
  if (a->back_step == 1) {
    if (!fe_navigate(a->process, &a->base, 0, &a->next, err)) return 0;
    if (!a->next) return 1;
    a->back_step = 2;
  }
  if (a->back_step == 2) {
    if (!lodgeu::open_next(&a->base, a->next, err)) return 0;
    a->back_step = 3;
  }
  return 1;
}

int menu_event(AudioScreen* a, UiElement* e, uint32_t event, uint32_t* err) {
  const int32_t t = row_type(e);
  if (event == 1 && t >= 0) return set_key(a, "helptext", audio_menu_help((uint32_t)t, a->custom_exists), err);
  if (event == 5 && t >= 0) {
    const AudioPress press = audio_menu_press((uint32_t)t, a->custom_exists, a->list.purchases);
    if (press == AUDIO_PRESS_OPEN_RADIO) return audio_open_radio(a, err);
    if (press != AUDIO_PRESS_MODE) return 1;
    const int32_t old = a->list.radio_mode;
    if (old < 0 || old > 3) return fail(err, 22);
    if (!bind_icon(a, a->boxes[old], (uint32_t)old, "empty box", err)) return 0;
    a->list.radio_mode = t;
    if (!bind_icon(a, a->boxes[t], (uint32_t)t, "checkbox", err)) return 0;
    return audio_apply_mode(a, t, err);
  }
  if (event == 6) return menu_back(a, err);
  return 1;
}

int item_event(UiScreen* s, void* element, uint32_t event, uint32_t* err) {
  AudioScreen* a = of(s);
  if (err) *err = 0;
  UiElement* e = static_cast<UiElement*>(element);
  if (!a || !e) return fail(err, 22);
  return a->radio ? radio_event(a, e, event, err) : menu_event(a, e, event, err);
}

int purchase(AudioScreen* a, uint32_t* err) {
  GameDataService* data = lodgeu::data_of(a->process);
  uint32_t song = a->pending_song;
  if (a->purchase_step == 0) {
    uint32_t at = 0;
    if (!song_at(a, cursor(a), &at, err)) return 0;
    song = at;
    a->pending_song = at;
    int ge = 0;
    if (!radio_purchase(&a->list, data, song, &ge)) return fail(err, ge ? (uint32_t)ge : 5u);
    a->purchase_step = 1;
  }
  const uint32_t parts[6] = {RADIO_PART_ROWS | RADIO_PART_ICONS | RADIO_PART_ARROWS | RADIO_PART_COUNT,
                             RADIO_PART_DETAILS, 0, 0, RADIO_PART_BUTTONS, RADIO_PART_HELP};
  while (a->purchase_step >= 1 && a->purchase_step <= 6) {
    const int32_t step = a->purchase_step;
    if (step == 3) {
      if (a->list.purchases && !set_money(a, "you have_answer", a->list.cash, err)) return 0;
    } else if (step == 4) {
      set_tokens(a);
    } else if (!radio_refresh(a, song, parts[step - 1], err)) {
      return 0;
    }
    a->purchase_step = step + 1;
  }
  return 1;
}

int child_event(UiScreen* s, UiScreen* child, uint32_t event, uint32_t* err) {
  AudioScreen* a = of(s);
  if (err) *err = 0;
  if (!a) return fail(err, 22);
  if (event == 21 && child && child->identity != SCREEN_BUY_POPUP) s->flags = (uint16_t)(s->flags & ~0x08u);
  return 1;
}

int child_step(UiScreen* s, UiScreen* child, uint32_t event, int* done, uint32_t* err) {
  AudioScreen* a = of(s);
  if (done) *done = 1;
  if (err) *err = 0;
  if (!a) return fail(err, 22);
  if (event != UI_CHILD_CLOSED) return 1;
  s->flags = (uint16_t)(s->flags | 0x08u);
  if (child && child->identity == SCREEN_BUY_POPUP && (!a->popup || child != buy_popup_identity(a->popup)))
    return fail(err, 22);
  if (!a->popup || !buy_popup_confirmed(a->popup)) return 1;
  return purchase(a, err);
}

int config_element(UiScreen* s, void* element, uint32_t* err) {
  AudioScreen* a = of(s);
  if (err) *err = 0;
  UiElement* e = static_cast<UiElement*>(element);
  if (!a || !e) return fail(err, 22);
  char name[16];
  for (uint32_t i = 0; i < RADIO_ROWS; ++i) {
    snprintf(name, sizeof name, "%ubox", i);
    if (e->identifier != name_hash(name)) continue;
    if (!a->radio) {
      if (i > 3) return 1;
      a->boxes[i] = e;
      return bind_icon(a, e, i, (int32_t)i == a->list.radio_mode ? "checkbox" : "empty box", err);
    }
    a->boxes[i] = e;
    ui_element_set_visible(e, 0);
    return 1;
  }
  if (!a->radio) return 1;
  const int32_t row = song_row(e);
  if (row >= 0) {
    a->rows[row] = e;
    ui_element_set_visible(e, 0);
    return 1;
  }
  if (e->identifier == name_hash("Menu0000")) {
    a->menu = e;
    return 1;
  }
  for (uint32_t t = 0; t < RADIO_FREE_SONGS; ++t) {
    snprintf(name, sizeof name, "%ufree", t);
    if (e->identifier == name_hash(name)) {
      ui_element_set_visible(e, radio_free_token_visible(&a->list, t));
      return 1;
    }
  }
  const uint32_t id = e->identifier;
  const int purchases = a->list.purchases;
  if (id == name_hash("you have_answer")) {
    ui_element_set_visible(e, purchases);
    return set_money(a, "you have_answer", a->list.cash, err);
  }
  if (id == name_hash("cost") || id == name_hash("you have")) ui_element_set_visible(e, purchases);
  else if (id == name_hash("free songs"))
    ui_element_set_visible(e, purchases && radio_owned_count(&a->list) < RADIO_FREE_SONGS);
  else if (id == name_hash("singer") || id == name_hash("song by") || id == name_hash("num_songs") ||
           id == name_hash("btext_select"))
    ui_element_set_visible(e, 0);
  else if (id == name_hash("btext_preview") || id == name_hash("xby"))
    ui_element_set_visible(e, 1);
  return 1;
}

ScreenHandlerTable make_table(int radio) {
  ScreenHandlerTable t = lodgeu::page_table(activate, enter, close_store, release, input_update, draw);
  t.show_step = show_step;
  t.hide_step = lodgeu::hide_zero;
  if (radio) {
    t.child_event = child_event;
    t.child_event_step = child_step;
  }
  t.menu_scroll = menu_query;
  t.item_event = item_event;
  t.element_config = config_element;
  return t;
}
const ScreenHandlerTable kMenuTable = make_table(0);
const ScreenHandlerTable kRadioTable = make_table(1);

int destroy_callback(void* anchor, UiScreen* s) {
  AudioScreen* a = of(s);
  if (!a || !a->process || anchor != &a->process->screen_hooks) return 0;
  UiScreen* held = s;
  uint32_t e = 0;
  return audio_screen_destroy(&held, &e);
}

}  // namespace

const ScreenHandlerTable* audio_menu_handlers(void) { return &kMenuTable; }
const ScreenHandlerTable* radio_list_handlers(void) { return &kRadioTable; }

AudioScreen* audio_screen_of(UiScreen* s) { return of(s); }

UiScreen* audiomenu_as_screen(UiScreen* const* slot) { return slot && is_audio(*slot) ? *slot : nullptr; }

int audio_screen_create(UiScreen** slot, FrontEndProcess* p, uint32_t player, uint32_t radio, uint32_t purchases,
                        uint32_t* err) {
  if (err) *err = 0;
  if (!fe_screen_slot_check(slot, p, err)) return 0;
  FeInputRouting* routing = lodgeu::routing_of(p);
  GameDataService* data = lodgeu::data_of(p);
  SoundMusic* music = music_of(p);
  if (player > 1 || radio > 1 || !routing || !data || !music) return fail(err, 22);
  GameModule* module = p->ctx->services ? p->ctx->services->module : nullptr;
  if (module && module->gameplay_context) return fail(err, 129);
  AudioScreen* a = static_cast<AudioScreen*>(calloc(1, sizeof *a));
  if (!a) return fail(err, 12);
  uint32_t kind = 0, rider = 0;
  CareerSummary career = {};
  int ge = 0;
  if (!local_career(data, player, &kind, &rider, err)) {
    free(a);
    return 0;
  }
  if (!game_data_get_career_summary(data, kind, rider, &career, &ge)) {
    free(a);
    return fail(err, ge ? (uint32_t)ge : 5u);
  }
  const int rc = radio_list_init(&a->list, &career, music->library.frontend_song_count, music->library.song_count);
  if (rc != 0) {
    free(a);
    return fail(err, (uint32_t)rc);
  }
  a->list.player = player;
  a->list.rider = rider;
  a->list.purchases = purchases ? 1 : 0;
  a->list.career = kind == 0;
  a->mode = kind;
  a->radio = (uint8_t)radio;
  a->custom_exists = a->list.custom != 0;
  fe_screen_setup(&a->base, p, radio ? SCREEN_RADIO : SCREEN_AUDIO, radio ? &kRadioTable : &kMenuTable, 0);
  a->base.player = (uint8_t)player;
  a->base.destroy = destroy_callback;
  a->base.pad_mask = routing->pad_masks[player];
  a->owner = slot;
  a->process = p;
  *slot = &a->base;
  return 1;
}

int audio_screen_destroy(UiScreen** holder, uint32_t* err) {
  if (err) *err = 0;
  if (!holder || !*holder) return 1;
  AudioScreen* a = of(*holder);
  if (!a) return fail(err, 22);
  if (a->base.linked || a->base.in_stack) return fail(err, 16);
  if (a->popup && !buy_popup_close(&a->popup, err)) return 0;
  if (a->radio_slot && !a->radio_slot->linked) {
    UiScreen* r = a->radio_slot;
    if (!audio_screen_destroy(&r, err)) return 0;
    a->radio_slot = nullptr;
  } else if (AudioScreen* r = of(a->radio_slot)) {
    // A song list still on screen outlives the menu: its own destroy frees it later.
    if (r->owner == &a->radio_slot) r->owner = nullptr;
  }
  UiScreen* self = &a->base;
  ui_screen_detach(self);
  if (a->owner && *a->owner == self) *a->owner = nullptr;
  if (*holder == self) *holder = nullptr;
  free(a);
  return 1;
}

int audio_apply_mode(AudioScreen* a, int32_t mode, uint32_t* err) {
  if (err) *err = 0;
  if (!a) return fail(err, 22);
  int32_t dj = 0;
  if (const GameOptions* o = lodgeu::data_of(a->process) ? lodgeu::data_of(a->process)->options : nullptr)
    dj = (int32_t)((o->words[0] >> 17) & 1u);
  int32_t e = 0;
  if (!audio_apply_radio_mode(&a->apply, lodgeu::data_of(a->process), lodgeu::audio_of(a->process), a->mode,
                              a->list.rider, mode, dj, &e))
    return fail(err, e ? (uint32_t)e : 5u);
  return 1;
}

int audio_open_radio(AudioScreen* a, uint32_t* err) {
  if (err) *err = 0;
  if (!a || !a->process) return fail(err, 22);
  if (!a->radio_slot && !audio_screen_create(&a->radio_slot, a->process, a->list.player, 1, a->list.purchases, err))
    return 0;
  if (a->radio_slot->linked) return 1;
  return lodgeu::open_next(&a->base, a->radio_slot, err);
}

int radio_refresh(AudioScreen* a, uint32_t s, uint32_t parts, uint32_t* err) {
  if (err) *err = 0;
  if (!a || s > 63) return fail(err, 22);
  if ((parts & RADIO_PART_DETAILS) && s >= a->list.count) return fail(err, 22);
  const RadioList* l = &a->list;
  for (uint32_t i = 0; i < RADIO_ROWS; ++i) {
    const bool listed = a->top + i < l->count;
    const uint32_t song = listed ? l->order[a->top + i] : 0;
    if ((parts & RADIO_PART_ROWS) && a->rows[i]) {
      ui_element_set_visible(a->rows[i], listed);
      char name[16];
      snprintf(name, sizeof name, "songs%u", i);
      const MusicSong* info = listed ? song_of(a, song) : nullptr;
      if (info && !lodgeu::set_label(a->page, name, info->title, kTextLimit, err)) return 0;
    }
    if ((parts & RADIO_PART_ICONS) && a->boxes[i]) {
      ui_element_set_visible(a->boxes[i], listed);
      if (listed && !bind_icon(a, a->boxes[i], i, radio_icon(l, song), err)) return 0;
    }
  }
  if (parts & RADIO_PART_ARROWS) {
    show(a->page, "arr_up", a->top > 0);
    show(a->page, "arr_down", a->top + RADIO_ROWS < l->count);
  }
  if ((parts & RADIO_PART_COUNT) &&
      !set_format(a, "song list", "kT_OVRCMNSongsInList", (int32_t)custom_count(a), nullptr, err))
    return 0;
  if (parts & RADIO_PART_PLAYING) {
    UiSoundEvents* audio = lodgeu::audio_of(a->process);
    const GameMusicState* st = audio && audio->system ? &audio->system->music_state : nullptr;
    const int32_t now = st && st->ready ? st->current_track : -1;
    const MusicSong* info = now >= 0 && (uint32_t)now < l->count ? song_of(a, (uint32_t)now) : nullptr;
    show(a->page, "CurrentSong", info && info->title[0]);
    show(a->page, "CurrentArtist", info && info->artist[0]);
    if (info && info->title[0] && !set_format(a, "CurrentSong", "kT_16NowPlaying", 0, info->title, err)) return 0;
    if (info && info->artist[0] && !set_format(a, "CurrentArtist", "kT_16Artist", 0, info->artist, err)) return 0;
  }
  if (parts & RADIO_PART_DETAILS) {
    const MusicSong* info = song_of(a, s);
    if (!set_format(a, "song by", "kT_OVRCMNSongBy", 0, info ? info->artist : "", err)) return 0;
    show(a->page, "song by", 1);
    const int cost = radio_cost_kind(l, s);
    if (cost < 0) {
      if (!lodgeu::set_label(a->page, "cost_answer", "", kTextLimit, err)) return 0;
      show(a->page, "cost", 0);
    } else {
      if (cost == 1 && !set_money(a, "cost_answer", (int32_t)RADIO_SONG_PRICE, err)) return 0;
      if (cost == 0 && !set_key(a, "cost_answer", "kT_OVRCMNFree", err)) return 0;
      show(a->page, "cost", l->purchases);
    }
  }
  if ((parts & RADIO_PART_HELP) && !set_key(a, "helptext", radio_help(l, s), err)) return 0;
  if (parts & RADIO_PART_BUTTONS) {
    const char* select = radio_select_text(l, s);
    show(a->page, "btext_select", select != nullptr);
    show(a->page, "xba", select != nullptr);
    if (select && !set_key(a, "btext_select", select, err)) return 0;
    show(a->page, "btext_preview", 1);
    show(a->page, "xby", 1);
  }
  return 1;
}
