// The rules behind the trick shop, the audio menu and the radio song list: what each row
// lists and shows, which help and button texts it gets, what a press does, and the
// purchases and radio changes written to the career. The screens draw what these decide.
#pragma once

#include <stddef.h>
#include <stdint.h>

struct AttributeSlot;
struct CareerSummary;
struct GameDataService;
struct UiSoundEvents;

// ---- the trick shop ------------------------------------------------------------------------

enum : uint32_t {
  TRICK_SHOP_GRABS = 6,
  TRICK_SHOP_ROWS = 9,
};

struct TrickGrab {
  const char* element;
  const char* label;
  int32_t grab;
};
// Grab 0..5 in menu order, 6 "done" (grab -1); null past it.
const TrickGrab* trick_shop_grab(uint32_t index);
// Candidates of a grab: 6 for grabs 0..3, 11 for 4 and 9, 0 for any other.
uint32_t trick_shop_candidate_count(int32_t grab);

// The rows of a grab: the candidates whose available bit is set, in order. 0; 22 for null
// arguments; 132 when more than nine are available.
int trick_shop_list(const AttributeSlot* state, uint32_t count, uint8_t rows[TRICK_SHOP_ROWS], uint32_t* row_count);
// "yell_dollar sign" for sale, "checkbox" assigned, else "empty box".
const char* trick_shop_check_image(const AttributeSlot* state, uint32_t candidate);

struct TrickButton {
  const char* image;  // null: no image
  float scale;
};
// The instruction line's three buttons for a grab under the scheme (1 alternative) and the
// language index.
void trick_shop_buttons(int alternative, uint32_t language, int32_t grab, TrickButton out[3]);

// The game module's play kinds; only a career buys.
enum : int32_t { PLAY_CAREER = 0, PLAY_QUICK = 1, PLAY_MULTI = 2 };

// The help text of the highlighted candidate, null to leave it. 0, 34 at or past the count,
// 22 for a null state.
int trick_shop_cost_help(const AttributeSlot* state, uint32_t count, uint32_t candidate, int32_t play_kind,
                         int32_t cash, uint32_t cost, const char** key);

enum TrickPress : uint32_t { TRICK_PRESS_NOTHING, TRICK_PRESS_REFUSE, TRICK_PRESS_OFFER, TRICK_PRESS_ASSIGN };
// What UINext on a candidate does: refuse plays the UI sound 4.
TrickPress trick_shop_press(const AttributeSlot* state, uint32_t count, uint32_t candidate, int32_t play_kind,
                            int32_t cash, uint32_t cost);

// A purchase in progress, resumed at its step after a failure.
struct TrickPurchase {
  uint32_t player;
  uint32_t rider;
  int32_t grab;
  uint32_t candidate;
  uint32_t cost;
  int32_t step;  // 0 charge, 1 assign and store, 2 done
  int32_t cash;  // after the charge
};
// 1 once charged, assigned and stored; 0 with *error (22 outside a career or for a
// candidate not for sale, the game data's own errors).
int trick_shop_purchase(GameDataService* data, int32_t play_kind, TrickPurchase* purchase, int* error);
// Assigns an owned candidate and stores the assignments: 1, 0 with *error (22 when it is
// not owned, 34 past the count).
int trick_shop_assign(GameDataService* data, uint32_t player, int32_t grab, uint32_t candidate, int* error);

// ---- the audio menu ------------------------------------------------------------------------

// The help line of row type 0..4, null past them.
const char* audio_menu_help(uint32_t type, int custom_list);

enum AudioPress : uint32_t { AUDIO_PRESS_NOTHING, AUDIO_PRESS_OPEN_RADIO, AUDIO_PRESS_MODE };
AudioPress audio_menu_press(uint32_t type, int custom_list, int purchases);
// The menu query of the audio menu: 0, 16 or 257.
uint32_t audio_menu_query(uint32_t kind, uint32_t position, int custom_list, int purchases);

// The radio change: stored in the career first, then asked of the music until accepted.
struct AudioModeApply {
  int32_t mode;
  uint8_t applying;
};
// 1 once the music accepted; 0 with *error: 16 until then (or another mode while one
// runs), 22 for a mode past 3, the game data's or the sound system's error.
int audio_apply_radio_mode(AudioModeApply* apply, GameDataService* data, UiSoundEvents* audio, uint32_t player,
                           uint32_t rider, int32_t mode, int dj, int32_t* error);

// ---- the radio song list -------------------------------------------------------------------

enum : uint32_t {
  RADIO_FREE_SONGS = 6,
  RADIO_SONG_PRICE = 5000,
  RADIO_ROWS = 8,
  RADIO_SONGS_MAX = 64,
  AUDIO_TEXT_MAX = 1023,
};

struct RadioList {
  uint64_t owned;
  uint64_t custom;
  int32_t cash;
  int32_t radio_mode;
  uint32_t count;
  uint32_t player;
  uint32_t rider;
  uint8_t purchases;
  uint8_t career;  // the play kind is a career
  uint8_t order[RADIO_SONGS_MAX];
};

// Copies the career values and fixes the order (owned songs first): 0; 22 for a count
// above 64 or past the song table, or null arguments.
int radio_list_init(RadioList* list, const CareerSummary* career, uint64_t song_count, uint64_t table_count);
uint32_t radio_owned_count(const RadioList* list);
// "checkbox" in the playlist, "empty box" owned, else "yell_dollar sign".
const char* radio_icon(const RadioList* list, uint32_t song);
const char* radio_help(const RadioList* list, uint32_t song);
// The select button's text, null when it is hidden.
const char* radio_select_text(const RadioList* list, uint32_t song);
// The cost text of a song not owned: the price (1) or "kT_OVRCMNFree" (0); -1 when owned.
int radio_cost_kind(const RadioList* list, uint32_t song);
// Free-song token 0..5 is visible.
int radio_free_token_visible(const RadioList* list, uint32_t token);
// The UINext feedback of a song: 16 or 257.
uint32_t radio_feedback(const RadioList* list, uint32_t song);

enum RadioPress : uint32_t { RADIO_PRESS_NOTHING, RADIO_PRESS_REMOVED, RADIO_PRESS_KEPT, RADIO_PRESS_ADDED,
                             RADIO_PRESS_OFFER };
// UINext on a song: takes it out of the playlist (never the last), adds it, or asks for
// the buy offer.
RadioPress radio_press(RadioList* list, uint32_t song);

struct RadioOffer {
  const char* type_key;
  const char* question_key;
  int32_t cost;
  int32_t have;
  int32_t credits;
};
void radio_offer(const RadioList* list, RadioOffer* offer);
// Buys a song: the owned bit and the cash in the career, paid only past five owned; the
// song joins the owned songs and the playlist. 1; 0 with *error (22 when not allowed, 34
// past the count).
int radio_purchase(RadioList* list, GameDataService* data, uint32_t song, int* error);

// A localized text with "%d", "%i", "%u" (the number), "%s", "%S" (the 8-bit string) and
// "%%" into out (AUDIO_TEXT_MAX units and the terminator): 0; 129 for another sequence or
// a string conversion without one; 132 past the limit; 22 for null arguments.
int audio_label_format(const uint16_t* text, int32_t number, const char* string, uint16_t* out, size_t size);
