// Scripted stand-ins for everything around the engine host: title host and producer,
// video settings, window, graphics, game module, sound, front end and engine bridge, and
// the runtime services wrapped with failures. A script is text, one instruction a line:
//   fail <stage> <error>     the stage ("thread", "actor", "clock", "files", "startup",
//                            "outer", "loop") fails with the error
//   quit                     the game loop ends on a quit (105 with the holder's stop)
//   pumps <n>                the game loop runs until the host has pumped n times
//   title_fail <op> <at> <code> <native> [render]   the op ("pump", "represent",
//                            "release", "info") answers the status from its at-th call
//                            on (1 first), its other fields distinct, with its own
//                            renderer failure block when "render" follows
//   close_at <n>             the title host's n-th pump reports a window close; the
//                            bridge is made only after the pump that follows it
//   retire_busy <n> [idle]   the game module's retirement answers 16 n times, with
//                            frames outstanding with the host (none with "idle")
//   cleanup <slot> <fails>   a clean-up callback in the slot that answers 11 fails times
//   detach_busy [n]          the sound host's detach answers 16 n times (then prints how
//                            many once it detaches), never anything else
//                            without n
//   release_busy <n> [error] the game module's object release answers 16 (or the error) n
//                            times, likewise
//   release_busy_ms <ms>     the object release answers 16 from its first call until ms
//                            have passed (then prints the ms once it releases)
//   detach_busy_ms <ms>      so does the sound host's detach
//   no_window                the window of the title host is not found
//   interrupt_at <n>         the title host's n-th pump raises SIGTERM (the program catches
//                            interrupts), and its close is printed with the pump count
//   interrupt_after_open     the interrupt waits for the producer's first frame: it comes
//                            at the first pump from the n-th on that finds the frame open,
//                            and the game loop runs until it came
//   first_frame <code> <native>  the producer's first frame answers that status
//   closing_frame <code> <native>  so does its closing frame
//   worker_error <error>     the tick source's worker holds the error from its start
//   game_errors <operation> <cleanup> <game>  the game module's recorded errors
//   outer_error <operation> <quit>  the outer retirement's errors (the quit one is the
//                            error of a game that ended on a quit)
//   real_title               the real title host and producer over a window session on the
//                            render core and swapchain doubles: the first frame also runs
//                            draws, a command and a resize, each printed
// Everything the doubles see that a test checks is printed on standard output.
#pragma once

#include <stdint.h>

#include <atomic>
#include <string>

#include "enginehost/engine/engine_neighbours.h"
#include "host/platform/sync.h"

struct EngineScript {
  int fail_stage = -1;  // ENGINE_STAGE_*
  int fail_error = 0;
  bool quit = false;
  uint32_t pumps = 0;
  uint32_t close_at = 0;
  int title_fail_op = -1;
  uint32_t title_fail_at = 0;
  TitleStatus title_fail = {};
  uint32_t retire_busy = 0;
  bool retire_idle = false;
  int cleanup_slot[8] = {};
  uint32_t cleanup_fails[8] = {};
  uint32_t cleanup_count = 0;
  uint32_t detach_busy = 0;  // UINT32_MAX: never detaches
  uint32_t release_busy = 0;
  int release_error = 16;
  uint32_t release_busy_ms = 0;
  uint32_t detach_busy_ms = 0;
  bool no_window = false;
  uint32_t interrupt_at = 0;
  bool interrupt_after_open = false;
  TitleStatus first_frame = {};  // code 0: the first frame is accepted
  TitleStatus closing_frame = {};  // code 0: the closing frame is accepted
  int worker_error = 0;
  GameRecordedErrors game_errors = {};
  int outer_operation_error = 0;
  int outer_quit_error = 0;
  bool real_title = false;
};

// 0, or the line number of the first line that is not understood.
int engine_script_parse(const std::string& text, EngineScript* out);

enum : int { SCRIPT_OP_PUMP = 0, SCRIPT_OP_REPRESENT, SCRIPT_OP_RELEASE, SCRIPT_OP_INFO, SCRIPT_OP_COUNT };

struct EngineDoubles;

// A set of neighbours run by the script; the set lives until engine_doubles_free.
EngineDoubles* engine_doubles_create(const EngineScript& script);
const EngineNeighbours* engine_doubles_neighbours(EngineDoubles* doubles);
void engine_doubles_free(EngineDoubles* doubles);

// Raises the title host's change counter from any thread, as a posted frame does.
void engine_doubles_post_change(EngineDoubles* doubles);
