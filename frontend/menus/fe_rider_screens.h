// What the character select, the rider set-up and the outfit screen share: the game data
// and routing record of the process, the session's mode, labels set from bytes, and the
// player's 3D rider (skipped while the process has no rider stage). Engine thread only.
#pragma once

#include <stdint.h>

struct FrontEndProcess;
struct GameDataService;
struct ProfileState;
struct FeInputRouting;
struct UiElement;
struct UiPage;
struct UiScreen;

GameDataService* fe_rider_data(const FrontEndProcess* process);
FeInputRouting* fe_rider_routing(const FrontEndProcess* process);
// The missing-controller index the screens publish, null when the shell has none.
int32_t* fe_rider_missing_index(const FrontEndProcess* process);
// The game data's profile on the owner thread: null with *err (22 without game data, or the
// service's refusal).
ProfileState* fe_rider_profile(const FrontEndProcess* process, uint32_t* err);
// The event set-up's mode (0 career, 1 quick play, 2 multiplayer); 0 when unknown.
uint32_t fe_rider_session_mode(const FrontEndProcess* process);
UiElement* fe_rider_find(UiPage* page, const char* name);
// 1 with the item value an element's name gives among names[0..count): value base + i.
int fe_rider_item_value(const UiElement* e, const char* const* names, uint32_t count, uint32_t base,
                        uint32_t* value);

// A label's text from bytes widened as signed characters: 22 for an element that is no
// label or without the label font; a text of more than 510 bytes leaves the label as it is.
int fe_label_set_text_bytes(UiElement* label, const char* text, uint32_t* err);
// A label's text by its key: the key's hash as the text id, the text-kept flag cleared. 22
// for an element that is no label.
int fe_label_set_text_key(UiElement* label, const char* key, uint32_t* err);

// The front-end camera at its near preset with the rider screens' field of view: 1; 22
// with a rider stage but no view record, 34 when the placement fails.
int fe_rider_place_camera(FrontEndProcess* process, uint32_t* err);
// Asks the player's scene for a rider at the render context's frame: 1; 22 with a rider
// stage but no frame counter.
int fe_rider_select(FrontEndProcess* process, uint32_t player, int32_t rider, uint32_t* err);
void fe_rider_show(FrontEndProcess* process, uint32_t player, int on);
// The rider-chosen cue on the player's scene, its other cue cleared.
void fe_rider_cue_chosen(FrontEndProcess* process, uint32_t player);
// False off the owner thread of the game module's host context (true without one).
bool fe_rider_on_owner(const FrontEndProcess* process);
// Latches a failure into the manager's error word (5 for a failure without a code).
void fe_rider_latch(UiScreen* screen, uint32_t code);
// The default draw, then the connect-controller notice for a missing pad 0..31; a failed
// notice latches its code or 22.
void fe_rider_draw(UiScreen* screen, FrontEndProcess* process, void* draw, void* list);
