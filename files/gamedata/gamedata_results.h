// Result codes of the game-data loaders and of the bolt-on catalogue and selections. They
// are small codes of their own, not error numbers; the game-data service maps them onto its
// load error.
#pragma once

enum : int {
  GAMEDATA_OK = 0,
  GAMEDATA_FAILED = 1,       // bad argument or state, a malformed file, a failed rule
  GAMEDATA_NO_MEMORY = 2,
  GAMEDATA_READ_FAILED = 3,  // the size query, the read or a close failed
  GAMEDATA_BUSY = 4,         // in use, loading or busy
};
