// The game program over the synthetic disc with a virtual game controller plugged in:
//   ZARN_PAD_DISC=OUT.iso ZARN_PAD_SCRIPT=FILE zarn_game_pad [game options...]
// writes the synthetic disc, attaches the controller and runs the product's start accepting
// that disc as the release. The pad follows FILE, read as it grows: a test appends a line
// when the run has shown what it waits for, so the presses follow the run rather than a clock.
//   down BUTTON | up BUTTON | tap BUTTON   (tap: down, held 150 ms, up)
// BUTTON is a controller button's name as SDL's mappings write it ("start", "a", "dpdown").
// Each line applied is reported on standard error as "PAD_SCRIPT line=N applied=TEXT".
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

// The entry is ours (the host entry marks SDL ready): SDL must not rename it.
#define SDL_MAIN_HANDLED
#include <SDL2/SDL.h>

#include "host/entry/host_entry.h"
#include "host/platform/interrupt.h"
#include "programs/assembly/product_assembly.h"
#include "tests/support/check_media.h"
#include "tests/support/files.h"
#include "tests/support/media_identity.h"
#include "tests/support/virtual_pad.h"

namespace {

std::atomic<bool> g_stop{false};

void hold_for(int ms) {
  for (int waited = 0; waited < ms && !g_stop.load(); waited += 10) SDL_Delay(10);
}

// Applies one script line; false for a line it does not know.
bool apply_line(VirtualPad* pad, const std::string& line) {
  char verb[16] = {0}, name[32] = {0};
  if (sscanf(line.c_str(), "%15s %31s", verb, name) != 2) return false;
  SDL_GameControllerButton button = SDL_GameControllerGetButtonFromString(name);
  if (button == SDL_CONTROLLER_BUTTON_INVALID) return false;
  if (strcmp(verb, "down") == 0) {
    virtual_pad_button(pad, button, 1);
  } else if (strcmp(verb, "up") == 0) {
    virtual_pad_button(pad, button, 0);
  } else if (strcmp(verb, "tap") == 0) {
    virtual_pad_button(pad, button, 1);
    hold_for(150);
    virtual_pad_button(pad, button, 0);
  } else {
    return false;
  }
  return true;
}

// Follows the script file until the run ends: every complete new line is applied in order.
void follow(VirtualPad* pad, std::string script) {
  size_t done = 0;
  int number = 0;
  while (!g_stop.load()) {
    std::string text;
    if (file_get(script, &text)) {
      size_t end;
      while ((end = text.find('\n', done)) != std::string::npos) {
        std::string line = text.substr(done, end - done);
        done = end + 1;
        ++number;
        if (line.empty()) continue;
        if (apply_line(pad, line)) {
          fprintf(stderr, "PAD_SCRIPT line=%d applied=%s\n", number, line.c_str());
        } else {
          fprintf(stderr, "PAD_SCRIPT line=%d refused=%s\n", number, line.c_str());
        }
      }
    }
    hold_for(20);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const char* disc = getenv("ZARN_PAD_DISC");
  const char* script = getenv("ZARN_PAD_SCRIPT");
  if (!disc || !script) {
    fprintf(stderr, "usage: ZARN_PAD_DISC=OUT ZARN_PAD_SCRIPT=FILE %s ...\n", argv[0]);
    return 2;
  }
  std::vector<XisoInputFile> files = check_media_files();
  if (!xiso_write(disc, files, XisoBuildOptions())) {
    fprintf(stderr, "cannot write %s\n", disc);
    return 2;
  }
  const ReleaseIdentity identity = synthetic_identity(files);
  // The pad is on the joystick list before the game's input service starts, as a controller
  // plugged in before the game is.
  virtual_pad_sdl_begin();
  VirtualPad pad;
  virtual_pad_attach(&pad);
  std::thread driver(follow, &pad, std::string(script));
  (void)platform_interrupt_catch();
  int rc = host_main_with(argc, argv, &identity, product_title_engine());
  g_stop.store(true);
  driver.join();
  virtual_pad_detach(&pad);
  virtual_pad_sdl_end();
  return rc;
}
