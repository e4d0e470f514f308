/*
 * Picks the successor of a finished front-end screen and builds it. Both entries, fe_create_screen
 * and fe_navigate, run decide, which checks the links, the thread and any latched manager error
 * and then calls one of two switch tables, forward or back. A table case creates a screen through
 * make, make_for or an opener, queues a loading module in the loop's next slot, or does neither
 * and leaves the output null. A failing step returns 0 with a code, and decide latches it into the
 * manager, which refuses later calls while it stands. The remaining functions keep the options
 * screen's record from creation to its destroy hook and start races.
 */
#include "ui/shell/screen_switchboard.h"

#include <stdlib.h>

#include <initializer_list>

#include "files/boot/boot_neighbours.h"
#include "files/gamedata/career_access.h"
#include "files/gamedata/game_data.h"
#include "game/loop/event_setup.h"
#include "game/loop/game_launch.h"
#include "game/loop/game_loop.h"
#include "game/loop/game_module.h"
#include "host/common/status.h"
#include "host/services/host_context.h"
#include "ui/core/shell_context.h"
#include "ui/core/ui_menu.h"
#include "ui/dialogs/osk.h"
#include "ui/shell/fe_process.h"
#include "ui/shell/front_screen_ops.h"
#include "ui/shell/loading_modules.h"

namespace {

int fail(uint32_t* err, int code) {
  if (err) *err = (uint32_t)code;
  return 0;
}

// The options screen's keyboard lives in its record's keyboard field, the slot it was
// created into.
int keyboard_destroy(void** keyboard, uint32_t* err) {
  return osk_destroy(reinterpret_cast<OnScreenKeyboard**>(keyboard), err);
}
// Never null, because installing null puts keyboard_destroy back; optionsmenu_destroy therefore
// calls it untested.
FeKeyboardDestroy g_keyboard_destroy = keyboard_destroy;

// A null at any link gives null, so callers may pass an unchecked context and test only the
// result; data_of works the same way.
GameModule* module_of(const ShellContext* ctx) {
  return ctx && ctx->services ? ctx->services->module : nullptr;
}
GameDataService* data_of(const ShellContext* ctx) { return ctx && ctx->services ? ctx->services->game_data : nullptr; }

bool on_owner(const ShellContext* ctx) {
  GameModule* m = module_of(ctx);
  return m && m->host && host_context_is_owner(m->host);
}

// The slot a kind's screen lives in.
UiScreen** slot_of(FrontEndProcess* p, uint32_t kind) {
  if (kind == FE_SCREEN_TITLE) return &p->title;
  if (kind == FE_SCREEN_LODGE) return &p->lodge;
  return &p->screens[kind];
}

// One factory call; with check, a screen that comes back without its handler table is 129.
int make(FrontEndProcess* p, uint32_t kind, std::initializer_list<int32_t> args, UiScreen** out, uint32_t* err,
         bool check = false) {
  const FrontScreenOps* ops = front_screen_ops();
  UiScreen** slot = slot_of(p, kind);
  uint32_t e = 0;
  // e starts at 0, so a factory that fails without a code is reported as ZARN_EIO and not as a
  // failure with code 0.
  if (!ops->screen_create(ops->context, kind, slot, p, args.begin(), (uint32_t)args.size(), &e))
    return fail(err, e ? (int)e : ZARN_EIO);
  UiScreen* s = ops->screen_cast(ops->context, kind, slot);
  if (check && (!s || !s->handlers)) return fail(err, ZARN_ENOTSUP);
  *out = s;
  return 1;
}

// The per-player factories refuse a player index above 1.
int make_for(FrontEndProcess* p, uint32_t kind, uint32_t player, std::initializer_list<int32_t> rest,
             UiScreen** out, uint32_t* err) {
  // 255 passes too, because the peak map is opened with it from rider set-up and on the way back
  // from SCREEN_BRAGRIGHTS. Other values from 2 up are refused before the factory runs.
  if (player > 1 && player != 255) return fail(err, ZARN_EINVAL);
  // The player is always the first argument and rest follows it: player 1 with {0, 0} gives 1, 0,
  // 0 and n = 3. The array has room for at most three values in rest.
  int32_t args[4] = {(int32_t)player, 0, 0, 0};
  uint32_t n = 1;
  for (int32_t v : rest) args[n++] = v;
  const FrontScreenOps* ops = front_screen_ops();
  UiScreen** slot = slot_of(p, kind);
  uint32_t e = 0;
  if (!ops->screen_create(ops->context, kind, slot, p, args, n, &e)) return fail(err, e ? (int)e : ZARN_EIO);
  UiScreen* s = ops->screen_cast(ops->context, kind, slot);
  // Character select is driven by its handlers from the start: a screen without them is 129.
  if (kind == FE_SCREEN_CHARSELECT && (!s || !s->handlers)) return fail(err, ZARN_ENOTSUP);
  *out = s;
  return 1;
}

int ensure_data(ShellContext* ctx, uint32_t* err) {
  GameDataService* data = data_of(ctx);
  if (!data) return fail(err, ZARN_EINVAL);
  int e = 0;
  if (!game_data_ensure_loaded(data, &e)) return fail(err, e ? e : ZARN_EIO);
  return 1;
}

// The event set-up's mode after making sure the game data is loaded.
int event_mode(ShellContext* ctx, uint32_t* mode, uint32_t* err) {
  if (!ensure_data(ctx, err)) return 0;
  ProfileState* profile = nullptr;
  SessionState* session = nullptr;
  // This call returns its error code directly, 0 for success, unlike the bool calls that fill in
  // e.
  int rc = game_data_get_state_local(data_of(ctx), &profile, &session);
  if (rc) return fail(err, rc);
  // A session without an event set-up must fail and not pass for mode 0, which would start a race
  // straight from character select.
  if (!session->event_setup) return fail(err, ZARN_EINVAL);
  *mode = session->event_setup->mode;
  return 1;
}

// The menu-bound or race-bound loading module into the loop's next slot.
int queue_loading(ShellContext* ctx, bool race, uint32_t* err) {
  const LaunchContext* launch = ctx->launch;
  GameLoop* loop = ctx->loop;
  // Only the race-bound module needs boot; the menu-bound one is given a null boot below even when
  // the launch context has one.
  if (!launch || !launch->start || !loop || (race && !launch->boot)) return fail(err, ZARN_EINVAL);
  // The loop has room for one queued module. Testing before creation keeps the waiting one from
  // being overwritten and leaves no new module to undo.
  if (loop->next) return fail(err, ZARN_EBUSY);
  LaunchContext l = {launch->start, ctx, race ? launch->boot : nullptr, launch->render};
  EngineProcess* made = nullptr;
  int e = 0;
  bool ok = race ? loading_module_create_race(&made, &l, &e) : loading_module_create(&made, &l, &e);
  if (!ok || !made) return fail(err, e ? e : ZARN_EIO);
  loop->next = made;
  return 1;
}

// Title choice 1 is accepted in two states: the next screen is the lodge, or it is the title with
// event mode 0 and setup_second 0. The rest is 129. The event mode is read only in the second
// case, so the lodge path loads no game data here.
int title_choice_one(FrontEndProcess* p, uint32_t* err) {
  ShellContext* ctx = p->ctx;
  GameModule* m = module_of(ctx);
  if (!m || !ctx->launch || !ctx->launch->start) return fail(err, ZARN_EINVAL);
  bool go = ctx->next_screen == SHELL_NEXT_SCREEN_LODGE;
  if (!go && ctx->next_screen == SHELL_NEXT_SCREEN_TITLE) {
    uint32_t mode = 0;
    if (!event_mode(ctx, &mode, err)) return 0;
    go = mode == 0 && m->setup_second == 0;
  }
  if (!go) return fail(err, ZARN_ENOTSUP);
  // queue_loading tests this again, but here it comes before realfe is cleared, so a taken slot
  // leaves the start arguments unchanged.
  if (ctx->loop && ctx->loop->next) return fail(err, ZARN_EBUSY);
  ctx->launch->start->arguments.realfe = 0;
  return queue_loading(ctx, false, err);
}

int play_transition(FrontEndProcess* p, uint32_t* err) {
  const FrontScreenOps* ops = front_screen_ops();
  uint32_t e = 0;
  int32_t done = 0;
  // done is received but decides nothing here. Both this failure and the sound's are reported as
  // ZARN_EIO, whatever code e was given.
  if (!ops->transition_play(ops->context, p->transition, &e, &done)) return fail(err, ZARN_EIO);
  if (p->ui->sound && !p->ui->sound->play(p->ui->sound, 15, &e)) return fail(err, ZARN_EIO);
  return 1;
}

int title_create(FrontEndProcess* p, UiScreen** out, uint32_t* err, bool memory_means_12) {
  UiScreen* title = nullptr;
  int rc = fe_title_create(p, p->ctx->ui_data, &title);
  // Result 2 becomes ZARN_ENOMEM only when the caller asks for it; the other non-zero results
  // become ZARN_EINVAL.
  if (rc) return fail(err, rc == 2 && memory_means_12 ? ZARN_ENOMEM : ZARN_EINVAL);
  *out = title;
  return 1;
}

// Character select confirmed in event mode 0.
int quick_race(FrontEndProcess* p, uint32_t* err) {
  ShellContext* ctx = p->ctx;
  GameDataService* data = data_of(ctx);
  GameOptions* options = nullptr;
  ProfileState* profile = nullptr;
  int e = 0;
  // The profile is fetched only to prove that it is there. Anything missing ends in ZARN_ENODATA
  // before an event has been selected.
  if (!game_data_get_options(data, &options, &e) || !options || !game_data_get_profile(data, &profile, &e) ||
      !profile || !ctx->play_requested_link)
    return fail(err, ZARN_ENODATA);
  int32_t available = 0;
  // Type, slot, option and play request come before game_data_apply_event_setup, the same order as
  // stages 0 to 4 of fe_start_career_event; keep the two sequences in step.
  if (!game_data_select_event_type(data, 4, &available, &e)) return fail(err, e ? e : ZARN_EIO);
  int32_t match = 0;
  if (!game_data_select_event_slot(data, 12, &match, &e)) return fail(err, e ? e : ZARN_EIO);
  // The first-event flag is not kept yet: the option is always player 0's career word.
  int32_t word = 0;
  if (!game_data_get_player_career_word(data, 0, &word, &e)) return fail(err, e ? e : ZARN_EIO);
  if (!game_data_set_event_option(data, (uint32_t)word, &e)) return fail(err, e ? e : ZARN_EIO);
  *ctx->play_requested_link = 1;
  if (!game_data_apply_event_setup(data, &e)) return fail(err, e ? e : ZARN_EIO);
  ctx->reset_players = 1;
  return fe_start_race(p, err);
}

int peak_map(FrontEndProcess* p, uint32_t selection_second, uint32_t player, UiScreen** out, uint32_t* err) {
  GameModule* m = module_of(p->ctx);
  if (!m) return fail(err, ZARN_EINVAL);
  // The pair is written before the factory runs. Its second word tells the direction: 0 going
  // forward from rider set-up, 1 coming back from SCREEN_MYRULES or SCREEN_BRAGRIGHTS.
  m->peak_selection[0] = 0;
  m->peak_selection[1] = selection_second;
  return make_for(p, FE_SCREEN_PEAKMAP, player, {}, out, err);
}

// id is the finished screen's identity and gives c its meaning: a plain choice for one screen,
// packed numbers for another. Returning 1 without touching *out means there is nothing to open, as
// decide passes in a null.
int forward(FrontEndProcess* p, uint32_t id, uint32_t c, uint32_t player, UiScreen** out, uint32_t* err) {
  ShellContext* ctx = p->ctx;
  const int32_t career = ctx->career_mode;
  switch (id) {
    case SCREEN_TITLE:
      if (c == 1) return title_choice_one(p, err);
      if (c == 0) {
        // A one-shot flag: it is cleared before the card screen is created, so the next choice 0
        // on the title goes on to the main menu.
        if (ctx->memory_card_first) {
          ctx->memory_card_first = 0;
          return make(p, FE_SCREEN_MEMCARD, {}, out, err, true);
        }
        if (p->transition && !play_transition(p, err)) return 0;
      }
      return fe_open_main_menu(p, out, 1, err);
    case SCREEN_MEMCARD:
      return fe_open_main_menu(p, out, 1, err);
    case SCREEN_MAINMENU:
      if (c == 5) return make(p, FE_SCREEN_BONUSMENU, {}, out, err);
      // Codes 9, 11 and 22 open character select as well but leave main_menu_mode as it was.
      // Otherwise code 0 clears it and other codes set it to 1, which later makes rider set-up
      // refuse choice 0 for player 1.
      if (c != 9 && c != 11 && c != 22) ctx->main_menu_mode = c != 0;
      return make(p, FE_SCREEN_CHARSELECT, {0}, out, err, true);
    case SCREEN_CHARSELECT: {
      uint32_t mode = 0;
      if (!event_mode(ctx, &mode, err)) return 0;
      // Mode 0 skips rider set-up and goes straight to the race. Mode 1 sets up player 0 whoever
      // chose, mode 2 the player who has just chosen, and a higher mode opens nothing.
      if (mode == 0) return quick_race(p, err);
      if (mode == 1) return make_for(p, FE_SCREEN_RIDERSETUP, 0, {0}, out, err);
      if (mode == 2) return make_for(p, FE_SCREEN_RIDERSETUP, player, {0}, out, err);
      return 1;
    }
    case SCREEN_RIDERSETUP:
      switch (c) {
        case 0: {
          if (ctx->main_menu_mode && player == 1) return fail(err, ZARN_ENOTSUP);
          uint32_t mode = 0;
          if (!event_mode(ctx, &mode, err)) return 0;
          // In mode 2 player 0's set-up leads to character select for player 1. Player 1's own
          // set-up falls through to the peak map, as modes 0 and 1 do.
          if (mode == 2 && player == 0) return make_for(p, FE_SCREEN_CHARSELECT, 1, {}, out, err);
          if (mode <= 2) {
            GameModule* m = module_of(ctx);
            if (!m) return fail(err, ZARN_EINVAL);
            m->peak_mode = 1;
            return peak_map(p, 0, 255, out, err);
          }
          return make_for(p, FE_SCREEN_AUDIOMENU, player, {1, career}, out, err);
        }
        case 1: return make_for(p, FE_SCREEN_EQUIPSHOP, player, {0, 0}, out, err);
        // The 1 sets this apart from the {0} passed after character select; back passes the same 1
        // when it leaves the profile, trick shop or rewards room outside a career.
        case 2: return make_for(p, FE_SCREEN_RIDERSETUP, player, {1}, out, err);
        // The value after the player picks what the audio factory makes: 0 for SCREEN_AUDIO, 1 for
        // SCREEN_RADIO.
        case 3: return make_for(p, FE_SCREEN_AUDIOMENU, player, {0, 0}, out, err);
        case 5: return make_for(p, FE_SCREEN_REWARDSROOM, player, {}, out, err);
        case 7: return make_for(p, FE_SCREEN_TRICKSHOP, player, {}, out, err);
        case 9: return make_for(p, FE_SCREEN_RIDERPROFILE, player, {}, out, err);
        default: return make_for(p, FE_SCREEN_AUDIOMENU, player, {1, career}, out, err);
      }
    case SCREEN_RIDERDETAILS:
      if (c == 5) return make_for(p, FE_SCREEN_REWARDSROOM, player, {}, out, err);
      if (c == 7) return make_for(p, FE_SCREEN_TRICKSHOP, player, {}, out, err);
      if (c == 9) return make_for(p, FE_SCREEN_RIDERPROFILE, player, {}, out, err);
      return make_for(p, FE_SCREEN_AUDIOMENU, player, {1, career}, out, err);
    case SCREEN_AUDIO:
      return make_for(p, FE_SCREEN_AUDIOMENU, player, {1, career}, out, err);
    case SCREEN_PEAKMAP: {
      uint32_t mode = 0;
      if (!event_mode(ctx, &mode, err)) return 0;
      return make(p, mode == 2 ? FE_SCREEN_BRAGRIGHTS : FE_SCREEN_MYRULES, {}, out, err);
    }
    case SCREEN_MYRULES:
    case SCREEN_BRAGRIGHTS:
      return fe_start_race(p, err);
    case SCREEN_OPTIONS:
      switch (c) {
        case 28: return make(p, FE_SCREEN_GAMEOPTIONS, {}, out, err);
        case 29: return make(p, FE_SCREEN_ADVSETTINGS, {}, out, err);
        case 30: return make(p, FE_SCREEN_HUDOPTIONS, {}, out, err);
        case 31: return make(p, FE_SCREEN_CONTROLLER, {}, out, err);
        case 32:
          // Marker and flag are the trail that back reads. With SCREEN_OPTIONS here, leaving card
          // select or profile load returns to the save/load screen, and leaving that returns to
          // the options.
          p->return_marker = SCREEN_OPTIONS;
          p->return_flag = 1;
          return fe_open_saveload(p, out, err);
        case 34:
          // 34 is this choice's code and not a ScreenId. No save/load screen lies in between, so
          // back takes it to mean straight to the options.
          p->return_marker = 34;
          p->return_flag = 1;
          return make(p, FE_SCREEN_CARDSELECT, {2, 1, 0}, out, err);
        case 36: return make(p, FE_SCREEN_CREDITS, {}, out, err);
        default: return 1;
      }
    case SCREEN_SAVELOAD:
      // Code 0 gives {2, 1, 0}, the same arguments as options choice 34; code 1 gives {1, 0, 0}
      // and code 2 gives {2, 0, 0}.
      if (c <= 2) return make(p, FE_SCREEN_CARDSELECT, {c == 1 ? 1 : 2, c == 0 ? 1 : 0, 0}, out, err);
      // From 3 up the code is two packed numbers, the low byte being the second: 258 (0x102) gives
      // {1, 2}.
      return make(p, FE_SCREEN_PROFILELOAD, {(int32_t)c >> 8, (int32_t)(c & 0xFFu)}, out, err);
    case SCREEN_LODGE:
      switch (c) {
        case 1:
        // Choice 1 passes 0, 0, 1 and choice 2 passes 0, 1, 1. The closing 1 differs from the 0
        // that rider set-up passes to the same factory.
        case 2: return make_for(p, FE_SCREEN_EQUIPSHOP, 0, {c == 2 ? 1 : 0, 1}, out, err);
        case 3: return make(p, FE_SCREEN_BUYATTRIBUTES, {}, out, err);
        case 4: return make(p, FE_SCREEN_CAREERDETAILS, {}, out, err);
        case 5: return make_for(p, FE_SCREEN_AUDIOMENU, 0, {0, 1}, out, err);
        case 6: {
          // Cleared before the title is created, so screens left from now on take back's branches
          // outside a career.
          ctx->career_mode = 0;
          GameOptions* options = nullptr;
          int e = 0;
          // The options pointer is not used; the call only makes the step fail when the game data
          // cannot supply them.
          if (!game_data_get_options(data_of(ctx), &options, &e)) return fail(err, e ? e : ZARN_EIO);
          return title_create(p, out, err, true);
        }
        default: return c == 0 ? fail(err, ZARN_ENOTSUP) : 1;
      }
    case SCREEN_CAREERDETAILS:
      switch (c) {
        case 9: return make_for(p, FE_SCREEN_REWARDSROOM, 0, {}, out, err);
        case 10: return make_for(p, FE_SCREEN_MOUNTAINROOM, 0, {}, out, err);
        case 12: return make_for(p, FE_SCREEN_TRICKSHOP, 0, {}, out, err);
        case 13: return make(p, FE_SCREEN_CAREERSTATS, {}, out, err);
        case 15: return make_for(p, FE_SCREEN_RIDERPROFILE, 0, {}, out, err);
        default: return 1;
      }
    case SCREEN_MOUNTAINROOM:
      return make_for(p, FE_SCREEN_PEAKROOM, player, {(int32_t)c}, out, err);
    case SCREEN_PEAKROOM:
      // The code packs two 16-bit numbers, high half first: 0x00020005 gives {2, 5}.
      return make_for(p, FE_SCREEN_TROPHYROOM, player, {(int32_t)(c >> 16), (int32_t)(c & 0xFFFFu)}, out, err);
    case SCREEN_REWARDSROOM:
      if (c >= 3 && c <= 8) return make_for(p, FE_SCREEN_REWARDGALLERY, player, {(int32_t)c, career}, out, err);
      return 1;
    default:
      return 1;
  }
}

// a is the code the left screen gave. Only SCREEN_CARDSELECT and SCREEN_TROPHYROOM look at it; the
// other cases go by identity, player, event mode, career state or the return marker.
int back(FrontEndProcess* p, uint32_t id, uint32_t a, uint32_t player, UiScreen** out, uint32_t* err) {
  ShellContext* ctx = p->ctx;
  const bool career = ctx->career_mode != 0;
  switch (id) {
    case SCREEN_MAINMENU:
    case SCREEN_LODGE:
      return title_create(p, out, err, true);
    case SCREEN_BONUS:
      // Going back passes 0 to keep the remembered cursor, where forward passes 1 and starts at
      // entry 0.
      return fe_open_main_menu(p, out, 0, err);
    case SCREEN_CHARSELECT: {
      uint32_t mode = 0;
      if (!event_mode(ctx, &mode, err)) return 0;
      if (mode > 2) return 1;
      if (mode == 2 && player == 1) return make_for(p, FE_SCREEN_RIDERSETUP, 0, {0}, out, err);
      return fe_open_main_menu(p, out, 0, err);
    }
    case SCREEN_RIDERSETUP:
      return make_for(p, FE_SCREEN_CHARSELECT, player, {}, out, err);
    case SCREEN_RIDERDETAILS:
    case SCREEN_EQUIPSHOP:
    case SCREEN_AUDIO:
      if (career) return make(p, FE_SCREEN_LODGE, {}, out, err);
      return make_for(p, FE_SCREEN_RIDERSETUP, player, {0}, out, err);
    case SCREEN_RIDERPROFILE:
    case SCREEN_TRICKSHOP:
    case SCREEN_REWARDSROOM:
      if (career) return make(p, FE_SCREEN_CAREERDETAILS, {}, out, err);
      return make_for(p, FE_SCREEN_RIDERSETUP, player, {1}, out, err);
    case SCREEN_RADIO:
      return make_for(p, FE_SCREEN_AUDIOMENU, player, {0, ctx->career_mode}, out, err);
    case SCREEN_PEAKMAP: {
      uint32_t mode = 0;
      if (!event_mode(ctx, &mode, err)) return 0;
      if (mode > 2) return 1;
      // The mode 2 chain unwinds in reverse: the peak map returns to player 1's set-up, that to
      // player 1's character select, and that to player 0's set-up.
      return make_for(p, FE_SCREEN_RIDERSETUP, mode == 2 ? 1 : 0, {0}, out, err);
    }
    case SCREEN_MYRULES:
    case SCREEN_BRAGRIGHTS:
      return peak_map(p, 1, id == SCREEN_MYRULES ? 0 : 255, out, err);
    case SCREEN_GAMEOPTIONS:
    case SCREEN_ADVSETTINGS:
    case SCREEN_HUDOPTIONS:
    case SCREEN_CONTROLLER:
    case SCREEN_SAVELOAD:
    case SCREEN_CREDITS:
      return fe_open_options(p, out, err);
    case SCREEN_CARDSELECT:
      // Code 1 leaves for a race and code 0 is the way back; other codes open nothing. The way
      // back needs the trail laid by the options choices, so without return_flag it is 129.
      if (a == 1) return fe_start_race(p, err);
      if (a != 0) return 1;
      if (!p->return_flag) return fail(err, ZARN_ENOTSUP);
      if (p->return_marker == 34) return fe_open_options(p, out, err);
      return fe_open_saveload(p, out, err);
    case SCREEN_PROFILELOAD:
      if (!p->return_flag) return fail(err, ZARN_ENOTSUP);
      if (p->return_marker == SCREEN_CHARSELECT) return make_for(p, FE_SCREEN_CHARSELECT, player, {}, out, err);
      if (p->return_marker == SCREEN_LODGE) return make(p, FE_SCREEN_LODGE, {}, out, err);
      // Goes to save/load and not to the options, because profile load was opened from there.
      if (p->return_marker == SCREEN_OPTIONS) return fe_open_saveload(p, out, err);
      return 1;
    case SCREEN_CAREERDETAILS:
    case SCREEN_BUYATTRIBUTES:
      return make(p, FE_SCREEN_LODGE, {}, out, err);
    case SCREEN_CAREERSTATS:
      return make(p, FE_SCREEN_CAREERDETAILS, {}, out, err);
    case SCREEN_MOUNTAINROOM:
      if (career) return make(p, FE_SCREEN_CAREERDETAILS, {}, out, err);
      return make_for(p, FE_SCREEN_RIDERSETUP, player, {0}, out, err);
    case SCREEN_PEAKROOM:
      return make_for(p, FE_SCREEN_MOUNTAINROOM, player, {}, out, err);
    case SCREEN_TROPHYROOM:
      // The code is handed on as the argument that forward took from the mountain room, so it must
      // hold that same number.
      return make_for(p, FE_SCREEN_PEAKROOM, player, {(int32_t)a}, out, err);
    case SCREEN_REWARDGALLERY:
      return make_for(p, FE_SCREEN_REWARDSROOM, player, {}, out, err);
    default:
      return 1;
  }
}

typedef int (*Table)(FrontEndProcess*, uint32_t, uint32_t, uint32_t, UiScreen**, uint32_t*);

int decide(FrontEndProcess* p, UiScreen* screen, uint32_t code, UiScreen** next, uint32_t* err, Table table) {
  if (next) *next = nullptr;
  if (err) *err = 0;
  // *next is already null here, so a refused call cannot leave an old screen for the caller to
  // open. The screen must belong to this process's manager, since that is where an error gets
  // latched. Refusals here and for the wrong thread are returned but not latched.
  if (!p || !p->ctx || !screen || !next || !err || !p->ui || screen->manager != p->ui) return fail(err, ZARN_EINVAL);
  if (!on_owner(p->ctx)) return fail(err, ZARN_EPERM);
  UiManager* ui = p->ui;
  // An earlier error stops the table from running at all, so no screen is created and no module
  // queued on top of it.
  if (ui->error) return fail(err, (int)ui->error);
  UiScreen* made = nullptr;
  uint32_t e = 0;
  if (!table(p, screen->identity, code, screen->player, &made, &e)) {
    if (!e) e = ZARN_EIO;
    // The error was 0 above, so a value here was latched during the step itself. That first code
    // stays in the manager, while the caller gets e.
    if (!ui->error) ui->error = e;
    return fail(err, (int)e);
  }
  *next = made;
  return 1;
}

}  // namespace

int fe_create_screen(FrontEndProcess* p, UiScreen* screen, uint32_t code, UiScreen** next, uint32_t* err) {
  return decide(p, screen, code, next, err, forward);
}

int fe_navigate(FrontEndProcess* p, UiScreen* screen, uint32_t code, UiScreen** next, uint32_t* err) {
  return decide(p, screen, code, next, err, back);
}

int fe_open_main_menu(FrontEndProcess* p, UiScreen** out, int reset_cursor, uint32_t* err) {
  if (out) *out = nullptr;
  if (!p || !p->ctx || !out) return fail(err, ZARN_EINVAL);
  uint8_t* cursor = nullptr;
  if (!p->ctx->menu_memory.bytes || !ui_menu_memory_get(&p->ctx->menu_memory, SCREEN_MAINMENU, &cursor) || !cursor)
    return fail(err, ZARN_EINVAL);
  // cursor points into the menu memory, so the reset outlasts this call; the factory is given only
  // the value.
  if (reset_cursor) *cursor = 0;
  return make(p, FE_SCREEN_MAINMENU, {(int32_t)*cursor}, out, err, true);
}

int fe_open_options(FrontEndProcess* p, UiScreen** out, uint32_t* err) {
  if (out) *out = nullptr;
  if (!p || !out) return fail(err, ZARN_EINVAL);
  // The options menu is built by optionsmenu_create and not by the screen factories. The 0 keeps
  // its remembered cursor.
  if (!optionsmenu_create(&p->options, p, 0, err)) return 0;
  *out = optionsmenu_as_screen(p->options);
  return 1;
}

int fe_open_saveload(FrontEndProcess* p, UiScreen** out, uint32_t* err) {
  if (out) *out = nullptr;
  if (!p || !out) return fail(err, ZARN_EINVAL);
  return make(p, FE_SCREEN_SAVELOAD, {}, out, err);
}

// ---- the options screen ---------------------------------------------------------------------

OptionsMenu* optionsmenu_of(UiScreen* screen) {
  // The identity test is what allows the cast, together with base being the record's first member,
  // which gives both the same address.
  return screen && screen->identity == SCREEN_OPTIONS ? reinterpret_cast<OptionsMenu*>(screen) : nullptr;
}

UiScreen* optionsmenu_as_screen(UiScreen* slot_value) { return slot_value; }

int optionsmenu_create(UiScreen** slot, FrontEndProcess* p, int reset_cursor, uint32_t* err) {
  if (!slot || !p || !p->ui || !p->ctx || !p->ctx->counter_links[1]) return fail(err, ZARN_EINVAL);
  // A slot whose screen is still linked may be taken over: optionsmenu_destroyed later finds
  // another screen in the slot and frees only its own record. An unlinked screen is refused, as
  // overwriting the slot would lose the pointer to it.
  if (*slot && !(*slot)->linked) return fail(err, ZARN_EINVAL);
  uint8_t* cursor = nullptr;
  if (!p->ctx->menu_memory.bytes || !ui_menu_memory_get(&p->ctx->menu_memory, SCREEN_OPTIONS, &cursor) || !cursor)
    return fail(err, ZARN_EINVAL);
  // The zeroed record matters: optionsmenu_destroy takes a non-null child or keyboard as something
  // to release.
  OptionsMenu* m = static_cast<OptionsMenu*>(calloc(1, sizeof *m));
  if (!m) return fail(err, ZARN_ENOMEM);
  ui_screen_init(&m->base, p->ui);
  m->process = p;
  m->slot = slot;
  m->base.identity = SCREEN_OPTIONS;
  // The options pages come with the screen's own activation; until its kind is built the
  // default table drives it.
  const FrontScreenOps* ops = front_screen_ops();
  const ScreenHandlerTable* table = ops->options_handlers ? ops->options_handlers(ops->context) : nullptr;
  m->base.handlers = table ? table : ui_default_handlers();
  m->cursor = cursor;
  // The hook group's address doubles as a mark of ownership. optionsmenu_destroyed accepts only
  // this group, and a child is freed only when it carries the same one.
  m->base.destroy_data = &p->screen_hooks;
  m->base.destroy = optionsmenu_destroyed;
  *p->ctx->counter_links[1] = -1;
  *slot = &m->base;
  if (reset_cursor) *cursor = 0;
  return 1;
}

int optionsmenu_destroyed(void* hook_group, UiScreen* screen) {
  OptionsMenu* m = optionsmenu_of(screen);
  if (!m || !m->process || hook_group != &m->process->screen_hooks) return 0;
  // A slot that names another screen by now is left alone: only this record is freed.
  UiScreen* held = screen;
  // optionsmenu_destroy writes null through the slot it is given; the local held takes that write
  // when the real slot belongs to a newer screen.
  UiScreen** slot = (*m->slot == screen) ? m->slot : &held;
  uint32_t err = 0;
  return optionsmenu_destroy(slot, &err);
}

int optionsmenu_destroy(UiScreen** slot, uint32_t* err) {
  OptionsMenu* m = slot ? optionsmenu_of(*slot) : nullptr;
  if (!m) return fail(err, ZARN_EINVAL);
  // Linked screens are refused before anything is released, so a 16 for this screen or its child
  // leaves the record whole for another call.
  if (m->base.linked) return fail(err, ZARN_EBUSY);
  if (m->child) {
    if (m->child->linked) return fail(err, ZARN_EBUSY);
    if (m->child->destroy_data != m->base.destroy_data) return fail(err, ZARN_EIO);
    ui_screen_detach(m->child);
    free(m->child);
    // Cleared at once because the keyboard step below can still fail. The record and its slot then
    // survive, and a repeated call must not free the child twice.
    m->child = nullptr;
  }
  if (m->keyboard && !g_keyboard_destroy(&m->keyboard, err)) return 0;
  ui_screen_detach(&m->base);
  free(m);
  *slot = nullptr;
  return 1;
}

// Returns the function replaced, so the caller can install it again afterwards.
FeKeyboardDestroy fe_keyboard_destroy_install(FeKeyboardDestroy destroy) {
  FeKeyboardDestroy old = g_keyboard_destroy;
  g_keyboard_destroy = destroy ? destroy : keyboard_destroy;
  return old;
}

// ---- the race start -------------------------------------------------------------------------

int fe_start_race(FrontEndProcess* p, uint32_t* err) {
  if (err) *err = 0;
  ShellContext* ctx = p ? p->ctx : nullptr;
  if (!ctx || !ctx->launch || !ctx->launch->start || !ctx->launch->boot || !ctx->loop) return fail(err, ZARN_EINVAL);
  // Off the owner thread this reports success and queues nothing, so a 1 alone does not prove that
  // a module is waiting.
  if (!on_owner(ctx)) return 1;
  // A module that cannot be made is a failure: the calling screen's error path runs.
  return queue_loading(ctx, true, err);
}

// *stage is progress kept by the caller and moves on only after a step succeeds. After a failure
// at stage 4 the next call starts at 4 without selecting the event again; a stage of 6 returns 1
// at once.
int fe_start_career_event(FrontEndProcess* p, uint32_t* stage, uint32_t* err) {
  if (err) *err = 0;
  ShellContext* ctx = p ? p->ctx : nullptr;
  GameDataService* data = data_of(ctx);
  if (!stage || *stage > 6 || !ctx || !ctx->play_requested_link || !data) return fail(err, ZARN_EINVAL);
  int e = 0;
  int32_t out = 0;
  while (*stage < 6) {
    bool ok = true;
    switch (*stage) {
      case 0: ok = game_data_select_event_type(data, 4, &out, &e); break;
      case 1: ok = game_data_select_event_slot(data, 12, &out, &e); break;
      case 2:
        // Reading the word and setting it share one stage because it lives only in the local out,
        // which is 0 again when a later call resumes.
        ok = game_data_get_player_career_word(data, 0, &out, &e) &&
             game_data_set_event_option(data, (uint32_t)out, &e);
        break;
      case 3: *ctx->play_requested_link = 1; break;
      case 4: ok = game_data_apply_event_setup(data, &e); break;
      case 5: {
        // While the loop's slot is taken this fails with 16 and the stage stays 5, so the caller
        // can repeat the call without applying the event set-up again.
        uint32_t race = 0;
        if (!fe_start_race(p, &race)) return fail(err, (int)race);
        break;
      }
    }
    if (!ok) return fail(err, e ? e : ZARN_EIO);
    ++*stage;
  }
  return 1;
}
