// The career questions every shop, room and results screen asks: which peaks and events are
// open, which goals are met, how far the mountain is done; and the two number texts of the
// front end, times and money.
//
// Engine thread only. Status functions answer 0 or an error code; those taking an err out
// answer 1 done / 0 failed with the code in *err. Every query clears its outs first.
#pragma once

#include <stdint.h>

#include "game/loop/peak_event_table.h"

struct CareerBlock;
struct EventMode;
struct GameDataService;
struct GameOptions;
struct ProfileState;

enum : uint32_t {
  FE_KIND_FREE_RIDE = 12,  // by course, and the default kind of courses 14..16 and above
  FE_MONEY_TEXT = 17,      // bytes the longest money text needs, terminator included
  FE_OPTIONS_BIT_QUOTES = 0x400000u,  // the minutes'seconds" time form
  FE_OPTIONS_BIT_KEEP = 0x1000000u,   // times keep the buffer's last text
};

struct EventDetail {
  uint32_t kind;  // resolved
  int32_t medal;  // -1 none
  int32_t best;   // seconds for a race, points otherwise
  int32_t collected;
  int32_t collectable_total;
  int32_t challenges_done;
  int32_t challenge_count;
  const char* time_text;  // null when none
};

struct GameInfoTotals {
  uint32_t golds;
  uint32_t medalled;
  uint32_t collected;
  uint32_t collectable_total;
  uint32_t challenges_done;
  uint32_t challenge_total;
  uint32_t career_high_sum;
};

// The event mode's time text for whole seconds: "mm:ss", or mm'ss" with options bit 22; with
// bit 24 the text stays as it was. 22 for a null argument, 132 when it does not fit.
int fe_format_time(EventMode* mode, const GameOptions* options, int32_t seconds, const char** out);
// "$ 1,234" by the language of the options; buffer of FE_MONEY_TEXT bytes.
int fe_format_money(GameDataService* data, int32_t amount, char* out, uint32_t* err);
int fe_format_money_with(const GameOptions* options, int32_t amount, char* out);

uint32_t peak_event_default_kind(uint32_t course);
// Open flags of the three peaks; session type 2 (multiplayer) locks a peak only when both
// local players have it locked.
int peak_unlock_flags(int32_t open[PEAK_COUNT], GameDataService* data, uint32_t session_type, uint32_t* err);
int peak_event_locked(const CareerBlock* kind_block, uint32_t map_mode, uint32_t kind, uint32_t peak,
                      int32_t* locked);
int peak_event_completed(const CareerBlock* kind_block, CareerBlock* base_block, const PeakEventRow* row,
                         uint32_t peak, int32_t* completed);
// gameplay: non-null during a run, where freeride goals use the first player's kind block.
int peak_goal_status(const PeakEventTable* table, ProfileState* profile, const void* gameplay, uint32_t mode,
                     uint32_t rider, uint32_t peak, uint32_t goal_kind, int32_t* complete, uint32_t* err);
int peak_goal_totals(const PeakEventTable* table, const CareerBlock* kind_block, const CareerBlock* base_block,
                     uint32_t peak, int32_t* collected, int32_t* collectable_total, int32_t* challenges_done,
                     int32_t* challenge_count);
int peak_game_totals(const PeakEventTable* table, const CareerBlock* kind_block, CareerBlock* base_block,
                     GameInfoTotals* out);
// 0..100; 100 only when every share is full.
int32_t peak_game_percent(const GameInfoTotals* totals);
int peak_event_detail(GameDataService* data, EventMode* mode, const PeakEventTable* table,
                      const CareerBlock* kind_block, CareerBlock* base_block, const PeakEventRow* row, uint32_t group,
                      EventDetail* out, uint32_t* err);
