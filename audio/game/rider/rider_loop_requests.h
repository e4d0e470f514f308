// The start forms of a rider's three looped board sounds, set up once per rider and kept
// alive by their loop hooks: the base board loop and the two character loops of the rider's
// surface class. Each starts on the board-loop bank silently at volume 0 on mix bus 6, with
// the hook its flags choose; the slot's hook brings it up. A rider that is not a local
// player gets no base or third-kind loop (0, handle -1) and the remote character loop.
//
// Codes: 22 null rider, request or out; 120 no sound system, or no game data; 34 a class
// above 8 (or negative); 129 without a current game module or with more than two human
// players; the section-0 query's error, the focus look-up's, else sound_request_start's.
#pragma once

#include <stdint.h>

struct Rider;
struct SoundRequest;
struct SoundSystem;

enum : int32_t {
  RIDER_LOOP_BANK = 1,
  RIDER_LOOP_CLASSES = 9,        // surface classes 0..8
  RIDER_LOOP_BASE_INSTRUMENT = 0,
  RIDER_LOOP_LOCAL_OFFSET = 4,   // class x 8 + 4: the local character loop
  RIDER_LOOP_THREE_OFFSET = 3,   // class x 8 + 3: the third kind
  RIDER_LOOP_REMOTE_OFFSET = 6,  // class x 8 + 6: another rider's character loop
};

enum : uint32_t {
  RIDER_LOOP_FLAGS_BASE = 0x00B,
  RIDER_LOOP_FLAGS_LOCAL = 0x01B,
  RIDER_LOOP_FLAGS_THREE = 0x02B,
  RIDER_LOOP_FLAGS_REMOTE = 0x183,
};

int sound_request_rider_base(SoundSystem* system, Rider* rider, SoundRequest* request, int32_t* out_handle);
int sound_request_rider_character_4(SoundSystem* system, Rider* rider, int32_t loop_class, SoundRequest* request,
                                    int32_t* out_handle);
int sound_request_rider_character_3(SoundSystem* system, Rider* rider, int32_t loop_class, SoundRequest* request,
                                    int32_t* out_handle);

// After a mode change: with a board under the rider (has_board), the rider's character loops
// forget their class, so that their next hook call restarts them with the class of the
// surface through the loop restart block; without one (in the air), a class of 4..8 becomes
// 9 as the hooks' own rule does, so that the landing restarts them, and the hooks keep them
// silent meanwhile. A rider without a selection slot has no loops (0). 22 null rider, else
// the rider sound gate's (22, 1, 16).
int rider_sound_board_update(SoundSystem* system, Rider* rider, int has_board);
