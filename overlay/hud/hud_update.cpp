/*
 * Advances the HUD's state by one fixed step of 1/60 second per hud_update call. The flag word is
 * rebuilt from a table by event, then narrowed or widened by rider count, race phase, course
 * script, options and finish state, so the order of these steps decides which one wins. After
 * that, up to two viewports get their status, hide and show masks and fades from their rider's
 * message slots. Phases and fades use -1 for idle and run from 0 to 1 or 0 to 2. A failure ends
 * the pass at once and leaves updated at 0.
 */
#include "overlay/hud/hud_update.h"

#include <stdio.h>
#include <string.h>

#include "files/font_set.h"
#include "files/gamedata/game_data.h"
#include "files/gamedata/profile_state.h"
#include "game/loop/event_mode.h"
#include "game/loop/game_module.h"
#include "game/loop/gameplay_neighbours.h"
#include "game/loop/race_session.h"
#include "game/rider/record/rider_record.h"
#include "game/rider/tricks/trick_feedback.h"
#include "gfx/font/font.h"
#include "host/common/status.h"
#include "host/float/x87_expr.h"
#include "overlay/hud/hud_element.h"
#include "overlay/hud/hud_prompts.h"
#include "overlay/hud/radar_track.h"
#include "script/host/script_host.h"
#include "script/vm/script_instance.h"

namespace {

// The time step is fixed, not measured, so the HUD's timers run at the right speed only with 60
// updates a second.
constexpr float kFrame = 0.016666668f;     // 1/60
// For phases that wrap at 2 instead of 1: the doubled step lets such a phase still complete its
// cycle in one period.
constexpr float kTwoFrames = 0.033333335f;  // 1/30
// Indexed by the module's event byte. Bits used below include 0x1 positions, 0x4 clock, 0x8
// hundredths, 0x10 standings, 0x20 goal and 0x40 radar. Event 0, for example, has positions and no
// standings, event 1 the reverse.
constexpr uint32_t kKindFlags[14] = {
    0x1530C047u, 0x1530C056u, 0x1530C016u, 0x1530C016u, 0x1530C047u, 0x1530C047u, 0x1530C006u,
    0x1530C006u, 0x1530C006u, 0x1530C006u, 0x1530C006u, 0x1530C006u, 0x1530C380u, 0x1530C380u,
};
constexpr uint32_t kPhaseRace = 5;
constexpr uint32_t kPhaseEndRace = 6;
constexpr uint32_t kModeFree = 4;  // the mode class without finish panels or clock

// Tick counts reach past 32 bits: a limit of all ones read unsigned is 2^32 ticks.
float ticks_f32(int64_t n) { return x87_store_f32(x87_round24((double)n)); }
// Moves a 0-to-1 value so that it takes period seconds: a period of 0.8 adds 1/48 per call. The
// period must not be zero.
float step_over(float value, float period) { return x87_expr_add(value, x87_expr_div(kFrame, period)); }
float capped(float v, float cap) { return v > cap ? cap : v; }

// A failed query counts as not active, so callers can't tell an error from an absent message.
int active(TrickFeedback* tf, int32_t id) {
  int32_t on = 0;
  if (hud_message_is_active(tf, id, &on) != 0) return 0;
  return on != 0;
}

bool empty(const HudMessageSlot& s) { return s.id == (int32_t)HUD_EMPTY; }
// Holds while elapsed is still zero. hud_kind_trigger uses it to start a message at its beginning
// and not again while it runs.
bool just_started(const HudMessageSlot& s) { return x87_expr_div(s.elapsed, s.time) == 0.0f; }

// The result may be null for a rider without feedback, so callers have to test it before use.
TrickFeedback* feedback_of(const Rider* r) { return static_cast<TrickFeedback*>(r->attached.trick_feedback); }

// The viewport fields the pass clears before each rider.
void viewport_clear(HudViewportState* v) {
  // The masks are built up with OR during the pass, so bits of the previous pass would stick
  // without this reset.
  v->standing = 0;
  v->status = 0;
  v->hide_mask = 0;
  v->show_mask = 0;
}

// The event's mode class is the module's category byte.
uint8_t mode_class_of(const HudElement* h) {
  const GameModule* m = h->gameplay != nullptr ? h->gameplay->module : nullptr;
  return m != nullptr ? m->category : 0;
}

// A contact_timer of zero or more marks a finished rider, except in class 4, where no rider counts
// as finished.
bool finished(const Rider* r, uint8_t mode_class) {
  return mode_class != kModeFree && r->ground.contact_timer >= 0.0f;
}

// A text of the fonts' 8-bit characters, widened for measuring.
float measure8(const TextStyle* style, const char* text) {
  // Room for 127 characters and the terminator; a longer text is measured by its first 127. The
  // cast to uint8_t keeps codes from 0x80 up from being sign-extended, which would turn 0xE9 into
  // 0xFFE9.
  uint16_t wide[128];
  uint32_t n = 0;
  for (; text[n] != 0 && n < 127; ++n) wide[n] = (uint8_t)text[n];
  wide[n] = 0;
  return font_measure_text(style, style->scale[0], style->scale[1], wide, nullptr, true);
}

// Appends one line and measures it with the style's current scale, so the caller must set the
// scale first. Length excludes the terminator and must leave room for it. On overflow nothing is
// added.
int radio_line_add(HudElement* h, const TextStyle* style, const char* text, uint32_t length, float height) {
  if (h->radio_line_count >= (int32_t)HUD_RADIO_LINES) return ZARN_EOVERFLOW;
  if (length >= sizeof h->radio_lines[0].text) return ZARN_EOVERFLOW;
  RadioBoxLine& line = h->radio_lines[h->radio_line_count++];
  memcpy(line.text, text, length);
  line.text[length] = 0;
  line.width = measure8(style, line.text);
  line.height = height;
  return 0;
}

// The title broken at blanks into lines no wider than width and of at most 94 characters;
// a word too wide alone takes a line of its own, cut at 94 characters.
int radio_title_wrap(HudElement* h, const TextStyle* style, const char* title, float width, float height) {
  constexpr uint32_t kMost = 94;
  const uint32_t n = (uint32_t)strnlen(title, 4096);
  // A title without characters still takes a line, so radio_title_last_line refers to the title
  // and not to the label above it.
  if (n == 0) return radio_line_add(h, style, "", 0, height);
  char buffer[kMost + 1];
  uint32_t at = 0;
  while (at < n) {
    while (at < n && title[at] == ' ') ++at;
    if (at >= n) break;
    uint32_t end = at;
    // Grows the line word by word: w passes the blanks and the next word, and end follows only if
    // the longer piece still fits. With a width of 100, a first word of 60 and both words together
    // 115, the line ends after the first word.
    for (;;) {
      uint32_t w = end;
      while (w < n && title[w] == ' ') ++w;
      while (w < n && title[w] != ' ') ++w;
      if (w == end || w - at > kMost) break;
      memcpy(buffer, title + at, w - at);
      buffer[w - at] = 0;
      // The test needs end > at, so the first word of a line is accepted whatever its width.
      // Otherwise a wide word would never be placed.
      if (end > at && measure8(style, buffer) > width) break;
      end = w;
    }
    // Reached when the first word alone is longer than 94 characters. The cut guarantees progress:
    // a word of 200 characters gives lines of 94, 94 and 12.
    if (end == at) end = at + (n - at < kMost ? n - at : kMost);
    int rc = radio_line_add(h, style, title + at, end - at, height);
    if (rc != 0) return rc;
    at = end;
  }
  return 0;
}

// Builds the radio box's lines and size for the current track. It changes the scale and shadow of
// the loaded fonts to measure with them and does not undo that, so the caller must run
// fonts_restore after it, on failure as well.
int radio_layout(HudElement* h) {
  HudTuning* t = h->tuning;
  GameFont* hud = h->hud_font != nullptr ? h->hud_font->loaded : nullptr;
  GameFont* text = h->text_font != nullptr ? h->text_font->loaded : nullptr;
  if (hud == nullptr || text == nullptr) return ZARN_ENODATA;
  // Three levels of pointer lead to the music state, and each is tested before the next is read.
  if (h->music == nullptr || *h->music == nullptr || **h->music == nullptr || (**h->music)->tracks == nullptr)
    return ZARN_ENODATA;
  const HudMusicState* music = **h->music;
  // Read as unsigned, a negative track number is out of range too.
  if ((uint32_t)music->current >= HUD_MUSIC_TRACKS) return ZARN_ERANGE;
  const HudMusicTrack& track = music->tracks[music->current];
  TextStyle* hs = &hud->style;
  TextStyle* ts = &text->style;
  // Computed from the base scale in reserved, not from the current scale, so repeated layouts
  // don't shrink the font further.
  hs->scale[0] = x87_expr_mul(0.9f, hs->reserved[0]);
  hs->scale[1] = x87_expr_mul(0.9f, hs->reserved[1]);
  ts->scale[0] = x87_expr_mul_mul(0.9f, t->radio_line_scale, ts->reserved[0]);
  ts->scale[1] = x87_expr_mul_mul(0.9f, t->radio_line_scale, ts->reserved[1]);
  hs->shadow[0] = hs->shadow[1] = ts->shadow[0] = ts->shadow[1] = 0.0f;
  // A font line height of 20 with a base scale of 1 and a radio_line_scale of 0.75 gives 20 * 0.9
  // * 0.75 = 13.5.
  const float line_height =
      x87_expr_mul(x87_expr_mul_mul(x87_u32_to_f32(text->line_height), 0.9f, ts->reserved[1]), t->radio_line_scale);
  const char* label = t->radio_label != nullptr ? t->radio_label : "";
  int rc = radio_line_add(h, hs, label, (uint32_t)strnlen(label, 96), t->radio_header_height);
  if (rc != 0) return rc;
  // The shadow was set to zero above, so the full radio_text_width is available here.
  float wrap = x87_expr_sub(t->radio_text_width, ts->shadow[0]);
  if (!(wrap >= 0.0f)) wrap = 0.0f;
  rc = radio_title_wrap(h, ts, track.title != nullptr ? track.title : "", wrap, line_height);
  if (rc != 0) return rc;
  h->radio_title_last_line = h->radio_line_count - 1;
  RadioBoxLine& last = h->radio_lines[h->radio_title_last_line];
  // The gap below the title is added to its last line's height, so it enters the box height
  // through the sum below.
  last.height = x87_expr_add(last.height, t->radio_title_gap);
  // A missing artist or album still takes up a line of the usual height, so the box doesn't get
  // shorter for it.
  for (const char* s : {track.artist, track.album}) {
    const char* v = s != nullptr ? s : "";
    rc = radio_line_add(h, ts, v, (uint32_t)strnlen(v, 96), line_height);
    if (rc != 0) return rc;
  }
  float widest = 0.0f;
  float height = 0.0f;
  for (int32_t i = 0; i < h->radio_line_count; ++i) {
    if (h->radio_lines[i].width > widest) widest = h->radio_lines[i].width;
    height = x87_expr_add(height, h->radio_lines[i].height);
  }
  // The margin counts on both sides: with a widest line of 200 and a margin of 20 the box is 240
  // wide.
  h->radio_box_width = x87_expr_add(widest, x87_expr_mul(2.0f, t->radio_margin_x));
  h->radio_box_height = x87_expr_add(height, x87_expr_mul(2.0f, t->radio_margin_y));
  return 0;
}

// Undoes radio_layout's changes to the fonts. The scale returns to its base in reserved, the
// shadow to a fixed 2. Missing fonts are skipped because radio_layout may have failed for that
// very reason.
void fonts_restore(HudElement* h) {
  for (const FontEntry* e : {h->hud_font, h->text_font}) {
    GameFont* f = e != nullptr ? e->loaded : nullptr;
    if (f == nullptr) continue;
    f->style.scale[0] = f->style.reserved[0];
    f->style.scale[1] = f->style.reserved[1];
    f->style.shadow[0] = f->style.shadow[1] = 2.0f;
  }
}

}  // namespace

float hud_wrap_phase(float value, float p) {
  while (value > p) value = x87_expr_sub(value, p);
  return value;
}

// A negative or NaN phase restarts at 0 without a step, so a phase set to -1 shows its start for
// one update before it moves.
float hud_phase_advance(float phase, float period) {
  if (!(phase >= 0.0f)) return 0.0f;
  return hud_wrap_phase(step_over(phase, period), 1.0f);
}

// Splits a count of 1/60-second ticks into hours, minutes, seconds and hundredths: 223500 ticks
// are 3725 seconds, or 1, 2 and 5.
void hud_timer_fields(HudElement* h, int64_t ticks, int countdown) {
  const float s = x87_expr_mul(ticks_f32(ticks), kFrame);
  int64_t secs = x87_f32_to_int(s);
  if (h->flags & 0x8u) {
    // With hundredths shown, the remainder is visible and the seconds are not rounded up: 75 ticks
    // give 1 second and 25.
    h->time[3] = (int32_t)x87_f32_to_int(x87_expr_diff_mul(s, ticks_f32(secs), 100.0f));
  } else {
    h->time[3] = 0;
    // 61 ticks left show as 2 seconds and 60 as 1, so a countdown reaches 0 only when no tick is
    // left.
    if (countdown && ticks - secs * 60 > 0) secs += 1;  // a started second counts
  }
  h->time[0] = (int32_t)(secs / 3600);
  h->time[1] = (int32_t)(secs % 3600 / 60);
  h->time[2] = (int32_t)(secs % 60);
}

// Chooses a viewport's status and adds to its masks from the rider's active messages and career
// marks. It relies on viewport_clear having run in this pass, since it leaves status alone when
// nothing applies.
int hud_viewport_status_update(HudElement* h, uint32_t k, Rider* rider, EventMode* mode, ProfileState* profile,
                               SessionState* session) {
  if (h == nullptr || rider == nullptr || mode == nullptr || k > 1) return ZARN_EINVAL;
  HudViewportState& v = h->viewports[k];
  if (finished(rider, mode_class_of(h))) {
    // Hides everything except bit 0x100000. This returns before the profile is looked at, so a
    // finished rider needs neither profile nor session.
    v.hide_mask = 0xFFEFFFFFu;
    v.status = rider->ground.disqualified ? 2 : 1;
    return 0;
  }
  TrickFeedback* tf = feedback_of(rider);
  if (profile == nullptr || session == nullptr || tf == nullptr) return ZARN_ENODATA;
  // A chain of lookups in which each index is range-checked before use: the slot gives the kind
  // and the player, the player gives the character, and kind and character select the career.
  const int32_t slot = rider->select.selection;
  if (slot < 0 || slot > 18) return ZARN_ERANGE;
  int32_t kind = -1;
  if (!profile_get_player_kind(profile, (uint32_t)slot, &kind) || kind < 0 || kind > 2) return ZARN_ERANGE;
  const int32_t player = profile->player_order[slot];
  if (player < 0 || player > 5) return ZARN_ERANGE;
  const int32_t character = session->players[player].character;
  if (character < 0 || character > 9) return ZARN_ERANGE;
  const CareerBlock* career = &profile->careers[kind][character];
  // The same bit that hud_update removes from the flags when there are two or more views.
  if (career_peak_marks_any(career, 1) || career_peak_marks_any(career, 2)) v.hide_mask |= 0x01000000u;
  // The first match wins, so the order is a priority. While the clock is on, messages 41 to 43
  // hide the panel instead of giving it a status, and message 50 counts only with bit 0x4000.
  if (h->flags & 0x100000u) {
    if ((h->flags & 0x4u) && (active(tf, 41) || active(tf, 42) || active(tf, 43))) v.hide_mask |= 0x100000u;
    else if (active(tf, 51)) v.status = 4;
    else if ((h->flags & 0x4000u) && active(tf, 50)) v.status = 5;
    else if (active(tf, 44)) v.status = 6;
  }
  if (active(tf, 49)) {
    v.hide_mask |= 0x08400031u;
    v.show_mask |= 0x80u;
    // Status 3 replaces a status of 4 to 6 chosen just above, but would leave a finish status of 1
    // or 2.
    if (v.status == 0 || v.status >= 4) v.status = 3;
  }
  if (active(tf, 11) || active(tf, 33)) v.hide_mask |= 0x4000u;
  return 0;
}

// Runs the fade after a change of position and the leader's pulse. p counts from 0 for the lead,
// and a last_position of -1 means that no position has been seen yet.
int hud_position_pulse_update(HudElement* h, uint32_t k, int32_t p) {
  if (h == nullptr || h->tuning == nullptr || k > 1) return ZARN_EINVAL;
  HudViewportState& v = h->viewports[k];
  const HudTuning* t = h->tuning;
  // With positions off, the memory is dropped, so the first position after they return is not
  // taken for a change.
  if (!(h->flags & 0x1u)) {
    if (v.last_position >= 0) {
      v.last_position = -1;
      v.position_fade = -1.0f;
      v.leader_phase = -1.0f;
    }
    return 0;
  }
  if (v.last_position >= 0) {
    if (v.position_fade >= 0.0f) {
      // The cap makes the fade stand at exactly 1 for one update before the next one sets it to
      // -1, so the end state can be drawn.
      if (v.position_fade < 1.0f) v.position_fade = capped(step_over(v.position_fade, t->position_fade_time[p == 0 ? 1 : 0]), 1.0f);
      else v.position_fade = -1.0f;
    }
    // A change restarts the fade even in the middle of one, discarding the step just taken. Since
    // the whole block needs an earlier position, the first one starts no fade.
    if (p != v.last_position) v.position_fade = 0.0f;
  }
  v.last_position = p;
  // The pulse begins at 0 on taking the lead, then wraps at 2 once per leader_phase_time, about
  // 1.24 seconds.
  if (p != 0) v.leader_phase = -1.0f;
  else if (v.leader_phase < 0.0f) v.leader_phase = 0.0f;
  else v.leader_phase = hud_wrap_phase(x87_expr_add(v.leader_phase, x87_expr_div(kTwoFrames, t->leader_phase_time)), 2.0f);
  return 0;
}

// Drives the trick blink, the letter phase and the points fade from message slots 9, 10 and 1,
// which is why at least 11 slots are required.
int hud_trick_timers_update(HudElement* h, uint32_t k, TrickFeedback* tf, const GameOptions* options,
                            GameDataService* data) {
  if (h == nullptr || h->tuning == nullptr || k > 1 || tf == nullptr || tf->slots == nullptr || tf->slot_count < 11 ||
      options == nullptr || data == nullptr)
    return ZARN_EINVAL;
  HudViewportState& v = h->viewports[k];
  const HudTuning* t = h->tuning;
  const HudMessageSlot& trick = tf->slots[9];
  if (empty(trick)) {
    v.trick_phase = -1.0f;
  } else {
    // A value of 4 gives tier 0, 7 gives 1, 10 gives 2 and 11 gives 3.
    const uint32_t tier = trick.value < 5 ? 0 : trick.value < 10 ? 1 : trick.value == 10 ? 2 : 3;
    memcpy(v.flash_colour, t->trick_tiers[tier], sizeof v.flash_colour);
    const float r = x87_expr_div(trick.elapsed, trick.time);
    // An exact comparison: it holds only when elapsed equals the message's time.
    if (r == 1.0f) {
      // The message just ran out: the hint line shows its other variant next time.
      v.trick_phase = -1.0f;
      // Switches between 0 and 1. The toggle belongs to the HUD, not the viewport, so in split
      // screen either rider's message flips it for both.
      h->hint_toggle = 1 - h->hint_toggle;
      int32_t present = 0;
      int rc = game_data_has_section(data, 4, &present);
      if (rc != 0) return rc;
      rc = hud_uber_prompt_refresh(h, options->words[0]);
      if (rc != 0) return rc;
    } else {
      if (v.trick_phase < 0.0f) {
        // Starts in the middle of the 0-to-2 cycle, not at its beginning.
        v.trick_phase = 1.0f;
      } else {
        // The blink speeds up as the message ages.
        const float period =
            x87_expr_mul_add(x87_expr_sub(t->trick_blink[0], t->trick_blink[1]), x87_expr_sub(1.0f, r), t->trick_blink[1]);
        // With the default periods, the blink takes about 0.94 seconds at r = 0, 0.49 at r = 0.5
        // and nearly 0.03 at the end. There a step exceeds 1, so the wrap at 2 happens almost
        // every other update.
        v.trick_phase = hud_wrap_phase(x87_expr_add(v.trick_phase, x87_expr_div(kTwoFrames, period)), 2.0f);
      }
      // The extra part is shown only while none of the messages 0, 33 and 11 is active.
      if (!active(tf, 0) && !active(tf, 33) && !active(tf, 11)) v.show_mask |= 0x02000000u;
    }
  }
  const HudMessageSlot& letter = tf->slots[10];
  if (empty(letter)) v.letter_phase = -1.0f;
  else if (v.letter_phase < 0.0f) v.letter_phase = 0.5f;
  else v.letter_phase = hud_wrap_phase(step_over(v.letter_phase, t->letter_phase_period), 1.0f);
  const HudMessageSlot& points = tf->slots[1];
  if (empty(points)) {
    // Forgets the last value, so the next points message begins without a fade even if its number
    // differs.
    if (v.last_points >= 0) {
      v.last_points = -1;
      v.points_fade = -1.0f;
    }
    return 0;
  }
  const int32_t value = points.value;
  if (v.points_fade >= 0.0f) {
    if (v.points_fade < 1.0f) v.points_fade = capped(step_over(v.points_fade, t->points_fade_time), 1.0f);
    else v.points_fade = -1.0f;
  }
  // Comes after the step above, so a new value restarts a running fade from 0. The first value of
  // a message is only remembered.
  if (v.last_points >= 0 && v.last_points != value) v.points_fade = 0.0f;
  v.last_points = value;
  return 0;
}

// Flashes once when the score reaches the goal. goal_reached remembers that the flash was given,
// and goal_fade is negative when none is running.
int hud_goal_flash_update(HudElement* h, uint32_t k, const TrickFeedback* tf, int32_t goal, uint8_t goal_flag) {
  if (h == nullptr || h->tuning == nullptr || tf == nullptr || k > 1) return ZARN_EINVAL;
  HudViewportState& v = h->viewports[k];
  if (!(h->flags & 0x20u)) {
    // The memory is kept while goal_flag is still set. In the end-race phase bit 0x20 is cleared
    // even for a goal event, and forgetting here would repeat the flash if the bit came back.
    if (v.goal_reached && !goal_flag) {
      v.goal_reached = 0;
      v.goal_fade = -1.0f;
    }
    return 0;
  }
  if (v.goal_fade < 0.0f) {
    // The score is compared only between flashes, so a score that falls below the goal during one
    // is noticed after it ends.
    const bool met = tf->stats.score >= goal;
    if (v.goal_reached && !met) {
      v.goal_reached = 0;
      v.goal_fade = -1.0f;
    } else if (!v.goal_reached && met) {
      v.goal_fade = 0.0f;
      v.goal_reached = 1;
    }
  } else if (v.goal_fade >= 1.0f) {
    v.goal_fade = -1.0f;
  } else {
    v.goal_fade = capped(step_over(v.goal_fade, h->tuning->goal_fade_time), 1.0f);
  }
  return 0;
}

// Starts the central kind message from slot 26 or 27. hud_update clears kind_triggered before its
// viewport loop, so the first viewport with a starting message sets it and the second can't
// restart it in the same pass.
int hud_kind_trigger(HudElement* h, uint32_t k, const TrickFeedback* tf) {
  if (h == nullptr || tf == nullptr || k > 1 || tf->slots == nullptr || tf->slot_count < 28) return ZARN_EINVAL;
  if (h->kind_triggered == 0) {
    const HudMessageSlot& go = tf->slots[26];
    const HudMessageSlot& kind = tf->slots[27];
    // Slot 26 goes first. Once it is no longer at its start, slot 27 gets its turn even while slot
    // 26 is still occupied.
    if (!empty(go) && just_started(go)) {
      h->kind_fade = 0.0f;
      h->kind_message = HUD_KIND_GO;
      h->kind_value = 0;
      h->kind_triggered = 1;
    } else if (!empty(kind)) {
      // The badge flag depends on the slot being occupied, while the message and its fade start
      // only when the slot has just started.
      h->flags |= HUD_FLAG_BADGE;
      if (just_started(kind)) {
        h->kind_fade = 0.0f;
        h->kind_message = 58;
        h->kind_value = kind.number;
        h->kind_triggered = 1;
      }
    }
  }
  // Has to come after the other viewport steps: it takes away show bits they may have set, such as
  // 0x02000000 from the trick blink, which would otherwise bring parts back into the reduced HUD.
  // Bit 0x80 passes through.
  if (h->reduced) h->viewports[k].show_mask &= 0xF8EF7FBFu;
  return 0;
}

// Lets a running script that names a panel change the flags, and returns the clock mode: 0 none, 1
// the race clock, 2 the script's timer. Without such a script, flags and default mode stay as they
// were.
int hud_script_override(HudElement* h, const ScriptInstance* in, int default_mode) {
  if (h == nullptr || in == nullptr) return default_mode;
  const int32_t panel = script_instance_hud_panel(in);
  if (panel == -1 || !script_instance_is_running(in)) return default_mode;
  h->flags = (h->flags & ~0x80u) | 0x400000u;
  h->script_panel = panel;
  if (in->hud_switches[0]) h->flags = (h->flags & ~0x382u) | 0x400u;
  if (in->hud_switches[1]) h->flags |= 0x800u;
  if (in->hud_switches[3]) h->flags |= 0x1000u;
  if (in->hud_switches[4]) h->flags |= 0x6000u;
  // Switch 2 selects the script's timer even where the default is no clock at all.
  return in->hud_switches[2] ? 2 : default_mode;
}

// Builds the three standings lines by merging the first human rider's running total into the
// stored order, then right-aligns them. Does nothing unless bit 0x10 is set.
int hud_standings_update(HudElement* h, EventMode* mode, RaceSession* session) {
  if (h == nullptr || mode == nullptr || session == nullptr) return ZARN_EINVAL;
  if (!(h->flags & 0x10u)) return 0;
  const Rider* rider = session->human_count > 0 ? session->humans[0] : nullptr;
  TrickFeedback* tf = rider != nullptr ? feedback_of(rider) : nullptr;
  if (tf == nullptr) return ZARN_ENODATA;
  GameFont* font = h->hud_font != nullptr ? h->hud_font->loaded : nullptr;
  if (font == nullptr) return ZARN_ENODATA;
  const int32_t slot = rider->select.selection;
  if (slot < 0 || slot > 9) return ZARN_ERANGE;
  // Held in 64 bits, so adding the stored standing to the score can't overflow.
  int64_t total = tf->stats.score;
  if (h->standings_shown) {
    int32_t standing = 0;
    int rc = event_mode_standing_get(mode, (uint32_t)slot, 0, &standing);
    if (rc != 0) return rc;
    total += standing;
  }
  // The font is shared and may have been left at another scale, so the base scale is restored
  // before measuring.
  font->style.scale[0] = font->style.reserved[0];
  font->style.scale[1] = font->style.reserved[1];
  h->standings_width = 0.0f;
  uint32_t j = 0;
  float widths[3];
  for (uint32_t i = 0; i < 3; ++i) {
    const uint32_t p = (uint32_t)mode->standings.order[j] & 0xFFu;
    if (p > 9) return ZARN_ERANGE;
    const int64_t score = (int32_t)mode->standings.value[p];
    HudStandingsEntry& line = h->standings[i];
    int64_t shown;
    // With stored values 900, 700 and 500 and a total of 800, the lines are 900, 800 and 700. j
    // moves only when a stored value is used, so 700 is compared again after the rider's line. On
    // a tie the rider comes first.
    if (total < score) {
      shown = score;
      line.owner = -1;
      ++j;
    } else {
      shown = total;
      line.owner = slot;
      total = -1;  // the rider's own line is inserted once
    }
    // snprintf returns the length it needed, so a result that reaches the buffer size means the
    // number was cut.
    if (snprintf(line.text, sizeof line.text, "%lld", (long long)shown) >= (int)sizeof line.text) return ZARN_EOVERFLOW;
    widths[i] = measure8(&font->style, line.text);
    if (widths[i] > h->standings_width) h->standings_width = widths[i];
  }
  // A second loop, because the widest line is known only after all three are measured. Widths of
  // 50, 42 and 30 give offsets of 0, 8 and 20.
  for (uint32_t i = 0; i < 3; ++i) h->standings[i].right_offset = x87_expr_sub(h->standings_width, widths[i]);
  return 0;
}

// Plays the radio box along one clock. A negative clock requests a new layout, which takes up a
// whole call; later calls derive slide and text alpha from the time alone.
int hud_radio_box_step(HudElement* h) {
  if (h == nullptr || h->tuning == nullptr) return ZARN_EINVAL;
  const HudTuning* t = h->tuning;
  if (h->radio_clock < 0.0f) {
    h->radio_slide = h->radio_text_alpha = 0.0f;
    h->radio_clock = 0.0f;
    // radio_line_add appends, so the count must be zero before the layout or the previous track's
    // lines would remain.
    h->radio_line_count = h->radio_title_last_line = 0;
    int rc = radio_layout(h);
    // Runs before the result is returned, so a failed layout doesn't leave the shared fonts scaled
    // either.
    fonts_restore(h);
    return rc;
  }
  h->radio_clock = x87_expr_add(h->radio_clock, kFrame);
  const float c = h->radio_clock;
  const float T = t->radio_time;
  // With 8 seconds and a share of 0.2, u is 0.8 and v is 0.4. The box slides in until 0.4, the
  // text fades in until 0.8, both hold until 7.2, the text fades out until 7.6 and the box slides
  // out until 8.
  const float u = x87_expr_mul_mul(T, t->radio_transition_share, 0.5f);
  const float v = x87_expr_mul(u, 0.5f);
  const float span = x87_expr_sub(u, v);
  if (c < v) {
    h->radio_slide = x87_expr_div(c, v);
    h->radio_text_alpha = 0.0f;
  } else if (c < u) {
    h->radio_slide = 1.0f;
    h->radio_text_alpha = x87_expr_div(x87_expr_sub(c, v), span);
  } else if (c < x87_expr_sub(T, u)) {
    h->radio_slide = h->radio_text_alpha = 1.0f;
  } else if (c < x87_expr_sub(T, v)) {
    h->radio_slide = 1.0f;
    h->radio_text_alpha = x87_expr_sub(1.0f, x87_expr_div(x87_expr_sub(c, x87_expr_sub(T, u)), span));
  } else if (c < T) {
    h->radio_slide = x87_expr_sub(1.0f, x87_expr_div(x87_expr_sub(c, x87_expr_sub(T, v)), v));
    h->radio_text_alpha = 0.0f;
  } else {
    // Clears the request and sets the clock negative, so the next time the flag is raised the
    // layout is built afresh.
    h->flags &= ~HUD_FLAG_RADIO;
    h->radio_hash = HUD_RADIO_NONE;
    h->radio_clock = -1.0f;
    h->radio_slide = h->radio_text_alpha = 0.0f;
    h->radio_line_count = h->radio_title_last_line = 0;
  }
  return 0;
}

namespace {

// Step 14: the race clock in mode 1 (the session's ticks, against the event's limit) or 2
// (the script's timer).
void race_timer(HudElement* h, int mode, const RaceSession* session, const ScriptInstance* script, uint8_t timed,
                uint32_t limit, uint8_t limit_off) {
  h->flags |= 0x4u;
  int64_t ticks;
  int countdown;
  if (mode == 2) {
    ticks = script->hud_timer_ticks;
    countdown = script->hud_timer_direction < 0;
    h->flags |= 0x4u | 0x8u;
  } else {
    ticks = session->race_clock;
    countdown = 0;
    if (timed && !limit_off) {
      // Whole seconds of the limit, read unsigned: 0xFFFFFFFF is a very long countdown.
      const int64_t whole = x87_f32_to_int(x87_expr_mul(x87_u32_to_f32(limit), -0.016666668f));
      // whole is negative because of the negative factor, and -60 turns it back into ticks: a
      // limit of 5400 gives -90, then 5400, and with 5000 ticks gone 400 remain.
      const int64_t remaining = whole * -60 - ticks;
      countdown = 1;
      ticks = remaining;
      if (remaining <= 0) {
        for (int32_t& f : h->time) f = 0;
        // An expired countdown holds its pulse at a steady 0.5 instead of moving it.
        h->countdown_pulse = 0.5f;
        return;
      }
    }
  }
  if (ticks > 0) {
    hud_timer_fields(h, ticks, countdown);
    // The last 600 ticks, or ten seconds, pulse; the pulse starts at 0 and is -1 outside that
    // span.
    if (countdown && ticks < 601) {
      h->countdown_pulse = h->countdown_pulse < 0.0f
                               ? 0.0f
                               : hud_wrap_phase(step_over(h->countdown_pulse, h->tuning->countdown_pulse_period), 1.0f);
    } else {
      h->countdown_pulse = -1.0f;
    }
  } else {
    for (int32_t& f : h->time) f = 0;
    h->countdown_pulse = countdown ? 0.5f : -1.0f;
  }
}

// Passes on only the result code. Whether the section is present is ignored, so absence matters
// here only if the call reports it as an error.
int section(GameDataService* data, uint32_t n) {
  int32_t present = 0;
  return game_data_has_section(data, n, &present);
}

}  // namespace

// Runs the whole HUD step. Later steps override earlier ones on the same flag word, so moving one
// changes what is shown. Calls made before a failure keep their effect, as nothing is rolled back.
int hud_update(HudElement* h) {
  // 1. Links.
  if (h == nullptr || h->tuning == nullptr || h->gameplay == nullptr || !h->gameplay->initialised) return ZARN_EINVAL;
  GameplayContext* g = h->gameplay;
  GameModule* module = g->module;
  if (module == nullptr) return ZARN_EINVAL;
  RaceSession* session = &g->session;
  // Set to 1 only at the very end, so errors and the early return for a suspended HUD both leave
  // it at 0.
  h->updated = 0;
  GameDataService* data = module->links != nullptr ? module->links->services.game_data : nullptr;
  if (data == nullptr) return ZARN_ENODATA;
  int rc = section(data, 0);
  if (rc != 0) return rc;
  EventMode* mode = module->event_mode;
  if (mode == nullptr) return ZARN_ENODATA;
  // 2. The kind's flag word, keeping the radio and text lines. The event's class, category
  // and HUD kind are the module's category, session and event bytes.
  if (module->event > 13) return ZARN_ERANGE;
  // The range check above protects the table. Other than the three kept bits, the flags start
  // afresh, so changes made further down must be made again in every pass.
  h->flags = (h->flags & 0x70000u) | kKindFlags[module->event];
  // 3. The event.
  int32_t event_type = 0, goal = 0;
  uint8_t goal_flag = 0, timed = 0;
  uint32_t limit = 0;
  rc = event_mode_event_get(mode, &event_type, &goal, &goal_flag, &limit, &timed);
  if (rc != 0) return rc;
  const uint8_t mode_class = module->category;
  h->standings_shown = event_type == 2 && mode_class >= 1 && mode_class <= 3;
  // 4. A goal event.
  if (goal_flag) h->flags = (h->flags & ~0x100u) | 0x22u;
  // 5. More than one rider: positions instead of standings.
  const int32_t computers = session->opponent_count + session->event_rider_count;
  if (session->human_count + computers >= 2) {
    // Follows the goal step on purpose: with two or more riders it removes bit 0x20 that a goal
    // event has just set, while bit 0x2 stays.
    h->flags = (h->flags & ~0x31u) | 0x1u;
    rc = section(data, 7);
    if (rc != 0) return rc;
    if (mode_class != 0 && mode_class != 5 && (module->session != 2 || module->opponent))
      h->flags |= 0x08000000u;
  }
  // 6. Outside the race.
  const uint32_t phase = session->phase;
  // Outside class 4, the end-race phase drops standings and goal, and other phases except the race
  // itself drop positions.
  if (mode_class != kModeFree && phase != kPhaseRace) h->flags &= phase == kPhaseEndRace ? ~0x30u : ~0x1u;
  // 7. The skip prompt's pulse.
  const uint8_t hud_flags = module->hud_flags.flags;
  if (hud_flags & 0x8u) {
    h->skip_pulse = -1.0f;
  } else {
    ScriptHost* host = g->script_host;
    if (host == nullptr) return ZARN_ENODATA;
    int32_t wanted = 0;
    // The script host is asked only while it has an active slot; otherwise no skip prompt is
    // wanted.
    if (host->active_slot.load() != (int32_t)SCRIPT_HOST_NO_SLOT) {
      rc = script_host_skip_query(host, &wanted);
      if (rc != 0) return rc;
    }
    // The -1 makes the pulse begin at 0 the next time the prompt appears.
    h->skip_pulse = wanted ? hud_phase_advance(h->skip_pulse, h->tuning->skip_pulse_period) : -1.0f;
  }
  // 8. Suspended after the skip prompt.
  if (hud_flags & 0x1u) return 0;
  // 9. The radio box and the standings.
  if (h->flags & HUD_FLAG_RADIO) {
    rc = hud_radio_box_step(h);
    if (rc != 0) return rc;
  }
  if (h->flags & 0x10u) {
    rc = hud_standings_update(h, mode, session);
    if (rc != 0) return rc;
  }
  // 10. The course script may take the panel and the clock over.
  if (g->course_record == nullptr || !g->course_slots.script_open || g->course_slots.script == nullptr)
    return ZARN_ENODATA;
  const ScriptInstance* script = static_cast<const ScriptInstance*>(g->course_slots.script);
  // Without a script's timer, the race clock runs unless the class is 4 or the race has ended.
  const int timer_mode =
      hud_script_override(h, script, mode_class != kModeFree && phase != kPhaseEndRace ? 1 : 0);
  // 11. The kind message.
  if (h->kind_message != (int32_t)HUD_KIND_NONE) {
    // Runs before the viewport loop, so a message triggered there keeps its fade at 0 for this
    // pass. A full fade stays for one update and is cleared in the next.
    if (h->kind_fade >= 1.0f) {
      h->kind_message = HUD_KIND_NONE;
      h->kind_fade = 0.0f;
    } else {
      h->kind_fade = capped(step_over(h->kind_fade, h->tuning->kind_time), 1.0f);
    }
  }
  // 12. Text line A.
  if (h->flags & HUD_FLAG_TEXT_A) {
    if (h->text_clock >= 1.0f) {
      h->text_clock = -1.0f;
      h->flags &= ~HUD_FLAG_TEXT_A;
      h->text_a[0] = 0;
      h->text_a_valid = 1;
    } else {
      h->text_clock = capped(step_over(h->text_clock, h->tuning->text_a_time), 1.0f);
    }
  }
  // 13, 14. The race clock.
  h->kind_triggered = 0;
  if (timer_mode != 0) race_timer(h, timer_mode, session, script, timed, limit, module->time_limit_off);
  // 15. The new-mail notice.
  if (h->mail_active && h->hidden == 0 && h->hide_depth == 0) {
    // The notice's clock moves only while the HUD is visible, so time spent hidden does not use up
    // its seconds.
    h->flags |= 0x80000u;
    h->mail_blink = hud_wrap_phase(step_over(h->mail_blink, h->tuning->mail_blink_period), 1.0f);
    if (h->mail_clock >= h->tuning->mail_time) {
      h->flags &= ~0x80000u;
      h->mail_active = 0;
      h->mail_blink = 0.0f;
      h->mail_clock = 0.0f;
    } else {
      // Capped at exactly mail_time, which lets the comparison above end the notice on the next
      // visible update.
      h->mail_clock = capped(x87_expr_add(h->mail_clock, kFrame), h->tuning->mail_time);
    }
  }
  // 16. Split screen has no balance prompt.
  if (g->view_set == nullptr) return ZARN_ENODATA;
  const GameplayNeighbours* n = g->neighbours != nullptr ? g->neighbours : gameplay_neighbours();
  uint32_t views = 0, capacity = 0;
  rc = n->ops->view_count(n->ops->context, g, &views, &capacity);
  if (rc != 0) return rc;
  if (views >= 2) h->flags &= ~0x01000000u;
  // 17, 18. The reduced HUD option.
  rc = section(data, 1);
  if (rc == 0) rc = section(data, 4);
  if (rc != 0) return rc;
  GameOptions* options = nullptr;
  int error = 0;
  // A failure without an error code is still reported, as ZARN_EIO.
  if (!game_data_get_options(data, &options, &error)) return error != 0 ? error : ZARN_EIO;
  if (options == nullptr) return ZARN_ENODATA;
  if ((options->words[1] & 3u) == 1) {
    const bool balance_shown = (h->flags & 0x2000u) != 0;
    h->reduced = 1;
    h->flags &= 0xF8EF7FBFu;
    // The second mask differs from the first only in bits 0x2000 and 0x4000. In effect 0x4000 goes
    // too unless 0x2000 was set, as it is when the script's switch 4 sets both.
    if (!balance_shown) h->flags &= 0xF8EF1FBFu;
  } else {
    h->reduced = 0;
  }
  // 19. Everyone is through.
  int32_t all = 0;
  rc = race_session_all_finished(session, &all);
  if (rc != 0) return rc;
  // Keeps only the three bits carried between passes and the panel bit 0x100000.
  if (all) h->flags &= 0x170000u;
  // 20. The viewports.
  ProfileState* profile = nullptr;
  SessionState* state = nullptr;
  bool state_read = false;
  for (uint32_t k = 0; k < 2; ++k) {
    HudViewportState& v = h->viewports[k];
    // Comes before the slot test, so an unused second viewport doesn't keep masks from the time it
    // had a rider.
    viewport_clear(&v);
    const int32_t slot = h->viewport_slot[k];
    if (slot < 0) break;
    if (slot > 5 || slot >= session->rider_count || session->riders[slot] == nullptr) return ZARN_ENODATA;
    Rider* rider = session->riders[slot];
    if (h->standings_shown) {
      // Read before the finish test, so a finished rider's standing is filled in as well.
      rc = event_mode_standing_get(mode, (uint32_t)rider->select.selection, 0, &v.standing);
      if (rc != 0) return rc;
    }
    if (finished(rider, mode_class)) {
      v.hide_mask = 0xFFEFFFFFu;
      v.status = rider->ground.disqualified ? 2 : 1;
      // Skips the viewport's fades and pulses, which therefore stand still after the finish.
      continue;
    }
    // The profile is read once per pass, and only if some viewport has a rider still going.
    if (!state_read) {
      rc = game_data_get_state(data, &profile, &state);
      if (rc != 0) return rc;
      state_read = true;
    }
    TrickFeedback* tf = feedback_of(rider);
    // The first failure skips the remaining calls. hud_kind_trigger stays last because it masks
    // the show bits set by the ones before it.
    rc = hud_viewport_status_update(h, k, rider, mode, profile, state);
    if (rc == 0) rc = hud_position_pulse_update(h, k, rider->ground.rank);
    if (rc == 0) rc = hud_trick_timers_update(h, k, tf, options, data);
    if (rc == 0) rc = hud_goal_flash_update(h, k, tf, goal, goal_flag);
    if (rc == 0) rc = hud_kind_trigger(h, k, tf);
    if (rc != 0) return rc;
  }
  // 21.
  if (h->kind_message != (int32_t)HUD_KIND_NONE) h->flags &= ~0x100000u;
  // 22. The radar.
  RadarTrack* track = reinterpret_cast<RadarTrack*>(module->hud_radar);
  // Taken from the final flags, so the reduced HUD, which clears 0x40, and the finish of all
  // riders both switch the radar track off.
  radar_track_set_enabled(track, (h->flags & 0x40u) ? 1 : 0);
  // Checked before the cast to unsigned, where a negative count would become a huge one.
  if (session->rider_count < 0 || session->rider_count > (int32_t)RADAR_TRACK_RIDERS) return ZARN_ERANGE;
  rc = radar_progress_step(track, session->riders, (uint32_t)session->rider_count);
  if (rc != 0) return rc;
  // 23.
  h->updated = 1;
  return 0;
}
