// What the three trophy rooms share inside the lodge library.
#pragma once

#include <stdint.h>

#include "frontend/lodge/lodge_rooms.h"

struct GameDataService;
struct PeakEventTable;
struct ProfileState;

namespace roomu {

enum : uint32_t {
  ACTION_PREVIOUS = 123,
  // Menu query answers: the item's animation, the confirm and the refuse sound.
  ANSWER_ANIMATION = 0x100,
  ANSWER_CONFIRM = 0x01,
  ANSWER_REFUSE = 0x10,
  // Menu query kinds.
  QUERY_NEXT = 6,
  QUERY_PREVIOUS = 7,
};

const PeakEventTable* peaks_of(FrontEndProcess* process);
// The manager's image by name into an image element: 22 for another class or no images.
int show_image(UiManager* manager, UiElement* element, const char* name, uint32_t* err);
// A failed draw is latched in the manager and fails the draw context.
void draw(UiScreen* screen, FrontEndProcess* process, void* context, void* argument);
// The factories' common checks: the slot, the process's services and the owner thread.
int check_process(UiScreen* const* slot, FrontEndProcess* process, uint32_t player, bool pictures, uint32_t* err);
// fe_create_screen (or fe_navigate for back) then the opening of what it made.
int run_option(UiScreen* screen, FrontEndProcess* process, int32_t* phase, UiScreen** next, uint32_t selector,
               bool back, uint32_t* err);
// A next screen made and not opened goes with its maker: 0 while it cannot be released.
int release_next(UiScreen** next, int32_t phase);
// A room's destroy hook up to its detach: 0 when the anchor is not its process's hooks, while it
// is on screen, while its next screen cannot go or while the renderer holds a picture (16).
// Other picture failures are latched in the manager. Pictures may be null.
int detach_room(void* anchor, UiScreen* screen, FrontEndProcess* process, UiScreen** next, int32_t phase,
                RoomTextureSet* pictures);

}  // namespace roomu
