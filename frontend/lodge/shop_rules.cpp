// The decisions of the trick shop, the audio menu and the song list, apart from their
// screens so that each rule is one small function over the career's values.
#include "frontend/lodge/shop_rules.h"

#include <stdio.h>
#include <string.h>

#include "audio/game/ui_audio.h"
#include "files/gamedata/career_access.h"
#include "files/gamedata/profile_state.h"
#include "files/gamedata/trick_slots.h"
#include "host/common/status.h"

namespace {

// Returns 0 so that a caller can set the error and leave in one statement.
int fail(int* error, int e) {
  if (error) *error = e;
  return 0;
}

int fail32(int32_t* error, int32_t e) {
  if (error) *error = e;
  return 0;
}

// Menu order differs from grab numbers: row 0 is grab 1 and row 3 is grab 0. Translate through
// this table and never use a row index as a grab.
const TrickGrab kGrabs[TRICK_SHOP_GRABS + 1] = {
    {"mute", "Mute", 1},         {"indy", "Indy", 3},           {"stalefish", "Stalefish", 2},
    {"method", "Method", 0},     {"nose", "Nose Grab", 4},      {"tail", "Tail Grab", 9},
    {"done", "", -1},
};

// The limit of 16 gives false for larger indices and keeps the shift within the width of the mask.
bool bit(uint32_t mask, uint32_t j) { return j < 16 && ((mask >> j) & 1u) != 0; }
bool available(const AttributeSlot* s, uint32_t j) { return bit(s->full_mask, j); }
bool for_sale(const AttributeSlot* s, uint32_t j) { return bit(s->mask, j); }
// Ownership is not stored but follows from two masks. With full_mask 0b0111 and mask 0b0100,
// candidates 0 and 1 are owned, 2 is for sale and 3 is not offered at all.
bool owned_trick(const AttributeSlot* s, uint32_t j) { return available(s, j) && !for_sale(s, j); }

// The game data's slot of the grab, with its candidates.
int grab_state(GameDataService* data, uint32_t player, int32_t grab, const TrickLevel** levels, uint32_t* count,
               AttributeSlot** state, int* error) {
  // Stops the -1 of the "done" entry before the cast below turns it into a huge unsigned index.
  if (grab < 0 || trick_shop_candidate_count(grab) == 0) return fail(error, ZARN_EINVAL);
  return game_data_rider_attribute_get(data, player, (uint32_t)grab, levels, count, state, error);
}

uint32_t popcount64(uint64_t v) {
  uint32_t n = 0;
  // Each pass clears the lowest set bit, so 0b1100 becomes 0b1000, then 0, and the count is 2.
  for (; v; v &= v - 1) ++n;
  return n;
}

// A shift by 64 or more is undefined in C++, hence the range test before it.
bool owned_song(const RadioList* l, uint32_t s) { return s < 64 && ((l->owned >> s) & 1u) != 0; }
bool listed_song(const RadioList* l, uint32_t s) { return s < 64 && ((l->custom >> s) & 1u) != 0; }
// The playlist holds a song besides s.
bool others_listed(const RadioList* l, uint32_t s) {
  // For song 2 the mask is 0b0100: a playlist of 0b0100 leaves nothing, one of 0b0110 leaves song
  // 1. An index past 63 masks nothing out.
  const uint64_t own = s < 64 ? (1ull << s) : 0;
  return (l->custom & ~own) != 0;
}
// Past the free songs a purchase needs the price.
bool cannot_afford(const RadioList* l) {
  // Below six owned songs this is false whatever the cash, because the next song is free. From six
  // on, 4999 is too little and 5000 is enough.
  return radio_owned_count(l) >= RADIO_FREE_SONGS && l->cash <= (int32_t)RADIO_SONG_PRICE - 1;
}

}  // namespace

const TrickGrab* trick_shop_grab(uint32_t index) { return index <= TRICK_SHOP_GRABS ? &kGrabs[index] : nullptr; }

uint32_t trick_shop_candidate_count(int32_t grab) {
  if (grab >= 0 && grab <= 3) return 6;
  return grab == 4 || grab == 9 ? 11 : 0;
}

// Maps screen rows to candidate numbers. With count 6 and full_mask 0b101101 the rows become 0, 2,
// 3, 5. row_count is written only on success, so after an overflow it reads 0 although rows has
// been partly filled.
int trick_shop_list(const AttributeSlot* state, uint32_t count, uint8_t rows[TRICK_SHOP_ROWS], uint32_t* row_count) {
  if (row_count) *row_count = 0;
  if (!state || !rows || !row_count || count > 16) return ZARN_EINVAL;
  uint32_t n = 0;
  for (uint32_t j = 0; j < count; ++j) {
    if (!available(state, j)) continue;
    if (n == TRICK_SHOP_ROWS) return ZARN_EOVERFLOW;
    rows[n++] = (uint8_t)j;
  }
  *row_count = n;
  return 0;
}

const char* trick_shop_check_image(const AttributeSlot* state, uint32_t candidate) {
  // For sale is tested first, so such a candidate shows the dollar sign even if its number equals
  // b.
  if (for_sale(state, candidate)) return "yell_dollar sign";
  return candidate == state->b ? "checkbox" : "empty box";
}

void trick_shop_buttons(int alternative, uint32_t language, int32_t grab, TrickButton out[3]) {
  // Odd language indices get the worded trigger images and even ones the "xbtr" images. Past index
  // 3 there is no trigger image, which leaves the name null.
  const char* right = language > 3 ? nullptr : (language & 1) ? "Right Trigger" : "xbtr_R";
  const char* left = language > 3 ? nullptr : language == 3 ? "Left Trigger span" : language == 1 ? "Left Trigger"
                                                                                                   : "xbtr_L";
  // Grabs without a case below keep these two empty buttons, and cases that set only an image keep
  // the 0.8 scale.
  out[0] = {nullptr, 0.8f};
  out[1] = {nullptr, 0.8f};
  out[2] = {left, 0.65f};
  switch (grab) {
    case 0: out[0].image = "xbbt_y"; break;
    case 1: out[0].image = "xbbt_b"; break;
    case 2:
      if (alternative) out[0].image = "xbbt_a";
      else out[0] = {right, 0.65f};
      break;
    case 3: out[0].image = "xbbt_x"; break;
    case 4:
      out[0].image = "xbbt_x";
      if (alternative) out[1].image = "xbbt_y";
      else out[1] = {right, 0.65f};
      break;
    case 9:
      out[0].image = alternative ? "xbbt_a" : "xbbt_x";
      if (alternative) out[1].image = "xbbt_b";
      else out[1] = {right, 0.65f};
      break;
    default: break;
  }
}

int trick_shop_cost_help(const AttributeSlot* state, uint32_t count, uint32_t candidate, int32_t play_kind,
                         int32_t cash, uint32_t cost, const char** key) {
  if (key) *key = nullptr;
  if (!state || !key) return ZARN_EINVAL;
  if (candidate >= count) return ZARN_ERANGE;
  // The order of the tests matters: an owned trick gets its help under every play kind, and the
  // price counts only in a career. A career candidate that is neither owned nor for sale leaves
  // the key null.
  if (owned_trick(state, candidate)) *key = "kT_66HELPCustomUber";
  else if (play_kind != PLAY_CAREER) *key = "kT_FEHELPTrickBuyCTM";
  else if (for_sale(state, candidate))
    *key = (int64_t)cash < (int64_t)cost ? "kT_OVRCMNSaveCashUber" : "kT_FEHELPTrickAvailBuy";
  return 0;
}

TrickPress trick_shop_press(const AttributeSlot* state, uint32_t count, uint32_t candidate, int32_t play_kind,
                            int32_t cash, uint32_t cost) {
  if (!state || candidate >= count) return TRICK_PRESS_NOTHING;
  if (owned_trick(state, candidate)) return TRICK_PRESS_ASSIGN;
  if (play_kind != PLAY_CAREER) return TRICK_PRESS_REFUSE;
  // In a career, a candidate that is neither owned nor for sale gives no response; outside a
  // career the line above has already refused it.
  if (!for_sale(state, candidate)) return TRICK_PRESS_NOTHING;
  return (int64_t)cash >= (int64_t)cost ? TRICK_PRESS_OFFER : TRICK_PRESS_REFUSE;
}

int trick_shop_assign(GameDataService* data, uint32_t player, int32_t grab, uint32_t candidate, int* error) {
  const TrickLevel* levels = nullptr;
  uint32_t count = 0;
  AttributeSlot* state = nullptr;
  if (!grab_state(data, player, grab, &levels, &count, &state, error)) return 0;
  if (candidate >= count) return fail(error, ZARN_ERANGE);
  if (!owned_trick(state, candidate)) return fail(error, ZARN_EINVAL);
  // state points at the slot that game_data_rider_attribute_get handed out, so the assignment goes
  // in there before the store call.
  state->b = (uint8_t)candidate;
  return game_data_store_attributes(data, error);
}

// Resumable through p->step, which advances only after its part succeeded. If the store fails,
// step stays 1 and the next call assigns and stores again without charging twice. Once step is 2,
// a further call returns 1 and changes nothing.
int trick_shop_purchase(GameDataService* data, int32_t play_kind, TrickPurchase* p, int* error) {
  if (error) *error = 0;
  if (!p) return fail(error, ZARN_EINVAL);
  // Quick play and multiplayer never buy, whatever asked.
  if (play_kind != PLAY_CAREER) return fail(error, ZARN_EINVAL);
  if (p->step == 0) {
    const TrickLevel* levels = nullptr;
    uint32_t count = 0;
    AttributeSlot* state = nullptr;
    if (!grab_state(data, p->player, p->grab, &levels, &count, &state, error)) return 0;
    if (p->candidate >= count) return fail(error, ZARN_ERANGE);
    // The charge takes a 16-bit cost, so a larger one is refused; 65536 would otherwise be cut to
    // 0.
    if (!for_sale(state, p->candidate) || p->cost > 0xFFFFu) return fail(error, ZARN_EINVAL);
    if (!game_data_buy_attribute_level(data, p->player, p->rider, (uint32_t)p->grab, p->candidate,
                                       (uint16_t)p->cost, &p->cash, error))
      return 0;
    p->step = 1;
  }
  if (p->step == 1) {
    const TrickLevel* levels = nullptr;
    uint32_t count = 0;
    AttributeSlot* state = nullptr;
    // The slot is fetched again because a resumed call enters here without having run step 0.
    if (!grab_state(data, p->player, p->grab, &levels, &count, &state, error)) return 0;
    state->b = (uint8_t)p->candidate;
    if (!game_data_store_attributes(data, error)) return 0;
    p->step = 2;
  }
  return 1;
}

const char* audio_menu_help(uint32_t type, int custom_list) {
  switch (type) {
    case 0: return "kT_HELPAUDIORadioBig";
    case 1: return custom_list ? "kT_FEHELPCustPlayDJ" : "kT_HELPAUDIOCreateInCTM";
    case 2: return "kT_HELPAUDIOBMA";
    case 3: return custom_list ? "kT_FEHELPCustPlayNoDJ" : "kT_HELPAUDIOCreateInCTM";
    case 4: return custom_list ? "kT_HELPAUDIOEditReq" : "kT_HELPAUDIOCreateInCTM";
    default: return nullptr;
  }
}

AudioPress audio_menu_press(uint32_t type, int custom_list, int purchases) {
  // The song list opens when there is something to buy or something to edit; either one is enough.
  if (type == 4) return purchases || custom_list ? AUDIO_PRESS_OPEN_RADIO : AUDIO_PRESS_NOTHING;
  // Types 1 and 3 play the custom list and need one to exist. Types 0 and 2 do not depend on it.
  if (type > 4 || ((type == 1 || type == 3) && !custom_list)) return AUDIO_PRESS_NOTHING;
  return AUDIO_PRESS_MODE;
}

uint32_t audio_menu_query(uint32_t kind, uint32_t position, int custom_list, int purchases) {
  if (kind == 8 || kind == 9) return 0;
  // 16 is the refuse answer of the menu queries, and 257 is 0x100 plus 0x01, animation with the
  // confirm sound. Only kind 6, the query for going on, can be refused.
  if (kind == 6 && !custom_list && (position == 2 || position == 3 || (position == 4 && !purchases))) return 16;
  return 257;
}

int audio_apply_radio_mode(AudioModeApply* a, GameDataService* data, UiSoundEvents* audio, uint32_t player,
                           uint32_t rider, int32_t mode, int dj, int32_t* error) {
  if (error) *error = 0;
  if (!a || !audio || mode < 0 || mode > 3) return fail32(error, ZARN_EINVAL);
  // While one mode is being applied another is turned away, because the career already holds the
  // first.
  if (a->applying && a->mode != mode) return fail32(error, ZARN_EBUSY);
  if (!a->applying) {
    // The career holds the choice before the music has taken it.
    int ge = 0;
    if (!game_data_set_career_word(data, player, rider, (uint32_t)mode, &ge)) return fail32(error, ge ? ge : 5);
    // From here on, repeated calls skip the career write and only ask the music again. applying
    // stays set through errors and through a music system that is not done, and is cleared once it
    // accepts.
    a->mode = mode;
    a->applying = 1;
  }
  int32_t done = 0, e = 0;
  if (!ui_music_mode_set(audio, (uint32_t)mode, dj ? 1u : 0u, &done, &e)) return fail32(error, e ? e : 5);
  if (!done) return fail32(error, ZARN_EBUSY);
  a->applying = 0;
  return 1;
}

// Leaves player, rider, purchases and career alone; the caller has to set them, since the
// functions below read them.
int radio_list_init(RadioList* l, const CareerSummary* c, uint64_t song_count, uint64_t table_count) {
  if (!l || !c) return ZARN_EINVAL;
  // The limit of 64 keeps song numbers inside the 64-bit masks and the order array.
  if (song_count > RADIO_SONGS_MAX || song_count > table_count) return ZARN_EINVAL;
  l->owned = c->mask1;
  l->custom = c->mask2;
  l->cash = c->money;
  l->radio_mode = (int32_t)c->end_word;
  l->count = (uint32_t)song_count;
  uint32_t n = 0;
  // Pass 0 takes the owned songs and pass 1 the rest, each in ascending order. With owned 0b1010
  // and four songs the order is 1, 3, 0, 2. Later purchases do not reorder the list.
  for (int pass = 0; pass < 2; ++pass)
    for (uint32_t s = 0; s < l->count; ++s)
      if (owned_song(l, s) == (pass == 0)) l->order[n++] = (uint8_t)s;
  return 0;
}

// Counts every set bit of the mask, including bits at or past the song count.
uint32_t radio_owned_count(const RadioList* l) { return popcount64(l->owned); }

const char* radio_icon(const RadioList* l, uint32_t s) {
  if (listed_song(l, s)) return "checkbox";
  return owned_song(l, s) ? "empty box" : "yell_dollar sign";
}

const char* radio_help(const RadioList* l, uint32_t s) {
  // The last song in the playlist cannot be taken out, so its help says so instead of offering the
  // change.
  if (owned_song(l, s)) return others_listed(l, s) ? "kT_HELPAUDIOAddRem" : "kT_HELPAudio1SongMin";
  if (!l->purchases) return l->career ? "kT_FAQRADIOBA" : "kT_CMNHELPBuySongCTM";
  return cannot_afford(l) ? "kT_16SaveMoreCarsh" : "kT_HELPAUDIOAvailBuy";
}

const char* radio_select_text(const RadioList* l, uint32_t s) {
  if (owned_song(l, s)) {
    // Null hides the button for the only listed song, which radio_press would keep anyway.
    if (listed_song(l, s)) return others_listed(l, s) ? "kT_BTNRemSong" : nullptr;
    return "kT_BTNAddSong";
  }
  if (!l->purchases || cannot_afford(l)) return nullptr;
  return "kT_16BuyMusicTracks";
}

int radio_cost_kind(const RadioList* l, uint32_t s) {
  if (owned_song(l, s)) return -1;
  return radio_owned_count(l) >= RADIO_FREE_SONGS ? 1 : 0;
}

int radio_free_token_visible(const RadioList* l, uint32_t token) {
  // Tokens disappear from the highest number down: with two songs owned, 6 - token must exceed 2,
  // so tokens 0 to 3 remain. Testing token first keeps the unsigned subtraction from wrapping.
  return l->purchases && token < RADIO_FREE_SONGS && radio_owned_count(l) < RADIO_FREE_SONGS - token;
}

uint32_t radio_feedback(const RadioList* l, uint32_t s) {
  // With no other song in the playlist, an owned song answers 16, matching the press that would
  // keep it.
  if (!others_listed(l, s)) return !l->purchases || owned_song(l, s) ? 16u : 257u;
  if (owned_song(l, s)) return 257;
  if (!l->purchases || cannot_afford(l)) return 16;
  return 257;
}

// Changes only the playlist mask in this list and writes nothing to the career. An offer changes
// nothing here; radio_purchase does the buying.
RadioPress radio_press(RadioList* l, uint32_t s) {
  if (!l || s >= l->count) return RADIO_PRESS_NOTHING;
  if (owned_song(l, s)) {
    if (listed_song(l, s)) {
      // The playlist never ends up empty.
      if (!others_listed(l, s)) return RADIO_PRESS_KEPT;
      l->custom &= ~(1ull << s);
      return RADIO_PRESS_REMOVED;
    }
    l->custom |= 1ull << s;
    return RADIO_PRESS_ADDED;
  }
  return l->purchases && !cannot_afford(l) ? RADIO_PRESS_OFFER : RADIO_PRESS_NOTHING;
}

void radio_offer(const RadioList* l, RadioOffer* o) {
  const uint32_t k = radio_owned_count(l);
  o->type_key = "kT_OVRSong";
  // The question changes at six owned songs. With four owned it asks about a credit and credits is
  // 2; with six it asks about money and credits is 0.
  o->question_key = k > 5 ? "kT_16BuyMusicTrack" : "kT_OVRCMNBuySongCredit";
  o->cost = (int32_t)RADIO_SONG_PRICE;
  o->have = l->cash;
  // The test on k prevents an unsigned wrap, since 6 - 7 would not be negative.
  o->credits = k <= 6 ? (int32_t)(6 - k) : 0;
}

int radio_purchase(RadioList* l, GameDataService* data, uint32_t s, int* error) {
  if (error) *error = 0;
  if (!l) return fail(error, ZARN_EINVAL);
  if (s >= l->count) return fail(error, ZARN_ERANGE);
  if (!l->purchases || owned_song(l, s) || cannot_afford(l)) return fail(error, ZARN_EINVAL);
  // Taken before the owned mask changes: the sixth song, bought with five owned, is still free,
  // and the seventh is paid for.
  const int pay = radio_owned_count(l) > 5;
  int32_t money = 0;
  if (!game_data_unlock_career_bit(data, l->player, l->rider, s, pay, &money, error)) return 0;
  // The list changes only after the career accepted the purchase, so a failure leaves cash, owned
  // and custom as they were.
  l->cash = money;
  l->owned |= 1ull << s;
  l->custom |= 1ull << s;
  return 1;
}

int audio_label_format(const uint16_t* text, int32_t number, const char* string, uint16_t* out, size_t size) {
  if (!text || !out || size == 0) return ZARN_EINVAL;
  out[0] = 0;
  const size_t cap = AUDIO_TEXT_MAX;
  // One unit is kept for the terminator. A size of 10 allows 9 units, and a size of 4096 is held
  // to 1023.
  const size_t limit = size - 1 < cap ? size - 1 : cap;
  size_t n = 0;
  auto put = [&](uint16_t u) {
    if (n >= limit) return false;
    out[n++] = u;
    return true;
  };
  for (size_t i = 0; text[i]; ++i) {
    uint16_t c = text[i];
    bool ok = true;
    if (c != '%') {
      ok = put(c);
    } else {
      // A percent sign at the very end reads the terminator here, matches no conversion and
      // returns below, so the loop never steps past the end of the text.
      const uint16_t k = text[++i];
      if (k == 'd' || k == 'i' || k == 'u') {
        char digits[16];
        snprintf(digits, sizeof digits, "%d", (int)number);
        // The number is not used up by a conversion: "%d/%d" with 7 gives "7/7". The buffer holds
        // the longest case, -2147483648, which takes 11 characters.
        for (const char* d = digits; *d && ok; ++d) ok = put((uint16_t)(uint8_t)*d);
      } else if (k == 's' || k == 'S') {
        if (!string) {
          out[0] = 0;
          return ZARN_ENOTSUP;
        }
        // Going through uint8_t keeps bytes from 128 up as 128 to 255; a signed char would be
        // extended to a wrong 16-bit unit.
        for (const char* d = string; *d && ok; ++d) ok = put((uint16_t)(uint8_t)*d);
      } else if (k == '%') {
        ok = put('%');
      } else {
        out[0] = 0;
        return ZARN_ENOTSUP;
      }
    }
    if (!ok) {
      // Every failure empties the output, so a caller never sees a half-formatted text.
      out[0] = 0;
      return ZARN_EOVERFLOW;
    }
  }
  out[n] = 0;
  return 0;
}
