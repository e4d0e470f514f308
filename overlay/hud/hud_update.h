// The HUD's once-a-frame update: the element flag word for the event, the race clock, the
// per-viewport status and masks, the fades and pulses, the standings lines, the radio box
// and the radar's course progress, all derived from the game state. Engine thread only; a
// frame is 1/60 s.
#pragma once

#include <stdint.h>

struct EventMode;
struct GameDataService;
struct GameOptions;
struct HudElement;
struct ProfileState;
struct RaceSession;
struct Rider;
struct ScriptInstance;
struct SessionState;
struct TrickFeedback;

// 0; 22 for a missing element, gameplay, initialised word, module or session; 120 for a
// missing service; 34 for an index out of range; else the first failing step's code.
// Fields written before a failure keep their values.
int hud_update(HudElement* hud);

// A phase below 0 (or not a number) becomes 0, else it moves on by a frame over period
// and wraps at 1.
float hud_phase_advance(float phase, float period);
// While the value is greater than p, p is taken off.
float hud_wrap_phase(float value, float p);

// The steps, viewport k being 0 or 1 (else 22).
int hud_viewport_status_update(HudElement* hud, uint32_t k, Rider* rider, EventMode* mode, ProfileState* profile,
                               SessionState* session);
int hud_position_pulse_update(HudElement* hud, uint32_t k, int32_t position);
int hud_trick_timers_update(HudElement* hud, uint32_t k, TrickFeedback* feedback, const GameOptions* options,
                            GameDataService* data);
int hud_goal_flash_update(HudElement* hud, uint32_t k, const TrickFeedback* feedback, int32_t goal, uint8_t goal_flag);
int hud_kind_trigger(HudElement* hud, uint32_t k, const TrickFeedback* feedback);
// The script's panel and switches over the flag word; the timer mode (2: the script's
// timer) or the default.
int hud_script_override(HudElement* hud, const ScriptInstance* instance, int default_mode);
int hud_standings_update(HudElement* hud, EventMode* mode, RaceSession* session);
int hud_radio_box_step(HudElement* hud);
// The race clock's fields from ticks: countdown says a started second counts in full.
void hud_timer_fields(HudElement* hud, int64_t ticks, int countdown);
