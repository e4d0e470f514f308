// Serves arbitrary bytes as watrig.adl, plain and inside a back-reference stream, through a
// file service over a synthetic package: the whole load, the membership and resolution of
// every trigger id, and the destroy. Work is bounded by the bytes (every record takes at
// least 16), and nothing may be left held.
#include <stdint.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "audio/game/world/sound_triggers.h"
#include "game/loop/game_random.h"
#include "tests/support/inf_file_rig.h"
#include "tests/support/lz_builder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  for (int packed = 0; packed < 2; ++packed) {
    std::string bytes((const char*)data, size);
    if (packed) {
      if (size == 0) continue;
      std::vector<uint8_t> stream = lz_compress(std::vector<uint8_t>(data, data + size));
      bytes.assign((const char*)stream.data(), stream.size());
    }
    InfFileRig rig;
    if (!rig.start({inf_file(SOUND_TRIGGER_PATH, bytes)})) abort();
    SoundWorld world = {};
    int32_t priority = 30;
    int rc = sound_world_load(&world, rig.service, &priority);
    SoundWorldLeaf* leaf = world.leaf;
    if ((rc == 0) != (leaf != nullptr) || world.busy.load()) abort();
    if (leaf) {
      if (leaf->has_table && (leaf->entry_count < 2 || leaf->entry_count > leaf->file.size / 16 + 2)) abort();
      GameRandom random;
      random_seed(&random, (uint32_t)size);
      for (uint32_t id = 0; id < leaf->entry_count + 2; ++id) {
        uint8_t flag = 0, valid = 0;
        int32_t bank = 0, instrument = 0;
        sound_world_trigger_needs_member(leaf, (int32_t)id, &flag);
        sound_world_trigger_resolve(leaf, (int32_t)id, &random, &bank, &instrument, &valid);
        if (valid > 1 || flag > 1) abort();
      }
    }
    if (sound_world_destroy(&world) != 0 || sound_world_holds(&world)) abort();
    if (!rig.stop()) abort();
  }
  return 0;
}
