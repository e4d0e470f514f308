// The render module's disc error screen entries: the screen is allocated by the open and
// its pointer kept in the module's disc screen bytes. The arguments name where the game
// module's start keeps the file service and the game data service (objects 0 and 1, each
// the address of the pointer) and the start's configuration whose executable image holds
// the error font (object 2, a GameModuleStartConfig). Engine thread only.
#pragma once

#include <stdint.h>

struct DiscScreenArgs;
struct HostContext;
struct RenderModule;
struct TitleProducer;

// 0, 22 for missing arguments or an open screen, 12 without memory, else the screen's open.
int disc_screen_open(RenderModule* module, TitleProducer* producer, const DiscScreenArgs* args);
// 0 closed (or none open), else the screen's close.
int disc_screen_close(RenderModule* module);

// Where the engine thread rests once the message is shown, with the screen's host context
// and title producer (whose stop request comes when the window closes); the default
// returns at once.
typedef void (*DiscErrorParkFn)(HostContext* host, TitleProducer* producer);
DiscErrorParkFn disc_error_park_install(DiscErrorParkFn fn);  // null restores the default
