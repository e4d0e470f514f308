// The presentation's neighbours, scripted for the script host's tests: every give-back
// is counted, answers can be set per entry, and the fade process is the caller's.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "host/common/status.h"
#include "script/host/script_presentation.h"

// Stands in for the presentation's operations while it lives. The constructor fills a table of
// functions and installs it, and the destructor puts the earlier table back, so nested doubles
// must end in reverse order. Tests set the answers, let the presentation run and then compare the
// counts.
struct PresentationDouble {
  // Counts.
  int active_on = 0, active_off = 0;
  std::vector<std::string> modes;  // "" for none
  int restores = 0, ins = 0, outs = 0, pauses_on = 0, pauses_off = 0;
  int hides = 0, shows = 0;
  int end_requests = 0, quiesces = 0, held_clears = 0;
  int movie_shows = 0, movie_updates = 0, movie_pauses = 0, movie_stops = 0;
  // One entry per call, in call order, so the sizes match ins and outs.
  std::vector<float> in_seconds, out_seconds;
  // Answers.
  int hud_present = 1;
  int hud_answer = 0;
  int restore_answer = 0;
  int in_answer = 0;
  int show_busy = 0;  // movie shows answering 16 first
  int movie_finished = 0;
  int sound_held = 1;
  int end_busy = 0;  // end requests answering 16 first
  int end_answer = 0;
  std::vector<int32_t> skip_down;  // per human
  ScreenFadeProcess* fade = nullptr;
  GameRandom* random = nullptr;

  ScriptPresentationOps ops = {};
  const ScriptPresentationOps* previous = nullptr;

  // The table's functions capture nothing, which lets them convert to plain function pointers.
  // They find their double through the context instead.
  static PresentationDouble* of(void* c) { return (PresentationDouble*)c; }

  PresentationDouble() {
    ops.context = this;
    ops.active_set = [](void* c, GameplayContext*, int32_t on) {
      (on ? of(c)->active_on : of(c)->active_off)++;
      return 0;
    };
    ops.mode_set = [](void* c, GameplayContext*, const char* mode) {
      // A null mode and an empty one look the same in the record.
      of(c)->modes.push_back(mode ? mode : "");
      return 0;
    };
    ops.overlay_restore_view = [](void* c, GameplayContext*) {
      // Counted before the answer is given, so calls told to fail are counted too.
      of(c)->restores++;
      return of(c)->restore_answer;
    };
    ops.overlay_transition_in = [](void* c, GameplayContext*, float seconds) {
      of(c)->ins++;
      of(c)->in_seconds.push_back(seconds);
      return of(c)->in_answer;
    };
    ops.overlay_transition_out = [](void* c, GameplayContext*, float seconds) {
      of(c)->outs++;
      of(c)->out_seconds.push_back(seconds);
      return 0;
    };
    ops.overlay_pause = [](void* c, GameplayContext*, int32_t on) {
      (on ? of(c)->pauses_on : of(c)->pauses_off)++;
      return 0;
    };
    ops.hud_present = [](void* c, GameplayContext*, int32_t* present) {
      *present = of(c)->hud_present;
      return 0;
    };
    ops.hud_message = [](void* c, GameplayContext*, int32_t value) {
      (value ? of(c)->shows : of(c)->hides)++;
      // Hiding and showing share one answer.
      return of(c)->hud_answer;
    };
    ops.fade_get = [](void* c, GameplayContext*, ScreenFadeProcess** fade, GameRandom** random) {
      *fade = of(c)->fade;
      *random = of(c)->random;
      // Without a fade the caller gets ZARN_ENODATA, though both outputs have been written by
      // then.
      return of(c)->fade ? 0 : (int)ZARN_ENODATA;
    };
    ops.sound_held = [](void* c, AudioServices*, int32_t* held) {
      *held = of(c)->sound_held;
      return 0;
    };
    ops.sound_held_clear = [](void* c, AudioServices*) {
      of(c)->held_clears++;
      // Clearing changes the later answers of sound_held as well, until a test sets the field
      // again.
      of(c)->sound_held = 0;
      return 0;
    };
    ops.sound_end_request = [](void* c, AudioServices*) {
      of(c)->end_requests++;
      // With end_busy at 2, two requests answer busy and the third gives end_answer, leaving
      // end_requests at 3.
      if (of(c)->end_busy > 0) {
        of(c)->end_busy--;
        // The cast keeps both returns of the lambda int, since a deduced return type must be the
        // same for each.
        return (int)ZARN_EBUSY;
      }
      return of(c)->end_answer;
    };
    ops.sound_quiesce = [](void* c, AudioServices*) {
      of(c)->quiesces++;
      return 0;
    };
    ops.movie_show = [](void* c, GameplayContext*) {
      of(c)->movie_shows++;
      if (of(c)->show_busy > 0) {
        of(c)->show_busy--;
        return (int)ZARN_EBUSY;
      }
      return 0;
    };
    ops.movie_update = [](void* c, GameplayContext*) {
      of(c)->movie_updates++;
      return 0;
    };
    ops.movie_finished = [](void* c, GameplayContext*, int32_t* finished) {
      *finished = of(c)->movie_finished;
      return 0;
    };
    // The flag is ignored, so pausing and resuming add to the same count.
    ops.movie_pause = [](void* c, GameplayContext*, int32_t) {
      of(c)->movie_pauses++;
      return 0;
    };
    ops.movie_stop_now = [](void* c, GameplayContext*) {
      of(c)->movie_stops++;
      return 0;
    };
    ops.skip_down = [](void* c, RaceSession*, uint32_t human, int32_t* down) {
      // A human past the end of the list reads as not pressing: with {1}, human 0 gets 1 and human
      // 1 gets 0.
      const auto& d = of(c)->skip_down;
      *down = human < d.size() ? d[human] : 0;
      return 0;
    };
    previous = script_presentation_ops_install(&ops);
  }
  ~PresentationDouble() { script_presentation_ops_install(previous); }
  // A copy's table would still point at the first object through its context, and its destructor
  // would restore the earlier table a second time.
  PresentationDouble(const PresentationDouble&) = delete;
  PresentationDouble& operator=(const PresentationDouble&) = delete;
};
