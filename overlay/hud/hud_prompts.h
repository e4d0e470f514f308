// The HUD's four button prompt lines: text pieces and controller button pictures, laid out
// once at set-up and the uber-trick line again when the hint variant flips. A prompt names
// a button with an at sign and the button's code up to a blank or the end of the text.
// Engine thread only.
#pragma once

#include <stdint.h>

struct GameRandom;
struct HudElement;
struct HudIconText;
struct LocTextSet;

enum : uint32_t { HUD_PROMPT_TEXTS = 9 };

// "UBER TRICK = ..." in label sets 0..2, two variants each, then "RECOVER = ..." per set.
extern const char* const HUD_PROMPT_TEXTS_8[HUD_PROMPT_TEXTS];

// The label set of a first game-options word: language 1 gives 1, language 3 gives 2,
// any other 0.
uint32_t hud_prompt_label_set(uint32_t options_word);
// 120 without the loaded fefont style or for an unknown button code, 132 for 128 units or
// more (before anything is measured) or a seventh segment. The style's current scale is
// left at its base times the given scale.
int hud_prompt_layout(HudIconText* line, HudElement* hud, const uint16_t* text, const float scale[2]);
// The variant bit, then the uber-trick, both recover and the skip line; the first failure
// ends it. 22 for a missing argument; a failed text lookup its code, or 5.
int hud_prompts_build(HudElement* hud, GameRandom* random, const LocTextSet* texts, uint32_t options_word);
// The uber-trick line again with the stored variant: 22 without the element, its tuning
// or a variant of 0 or 1.
int hud_uber_prompt_refresh(HudElement* hud, uint32_t options_word);
