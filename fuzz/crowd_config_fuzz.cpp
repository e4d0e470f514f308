// Splits arbitrary bytes into crowd.inf and two sequence files (the first two little-endian
// 16-bit words give the lengths of the first two) and serves them through a file service
// over a synthetic package: the load with "WORLD", a borrow and its return, and the
// retirement until done. No list may hold more than five sequences, and nothing may be
// left held.
#include <stdint.h>
#include <stdlib.h>

#include <string>

#include "audio/engine/voice/sound_engine.h"
#include "audio/game/world/crowd_config.h"
#include "tests/support/inf_file_rig.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  size_t first = (size_t)(data[0] | data[1] << 8), second = (size_t)(data[2] | data[3] << 8);
  std::string rest((const char*)data + 4, size - 4);
  if (first > rest.size()) first = rest.size();
  if (second > rest.size() - first) second = rest.size() - first;
  InfFileRig rig;
  if (!rig.start({inf_file(CROWD_CONFIG_PATH, rest.substr(0, first)), inf_file("a.mid", rest.substr(first, second)),
                  inf_file("b.mid", rest.substr(first + second))}))
    abort();
  SoundEngine* engine = nullptr;
  if (sound_engine_create(&engine) != 0) abort();
  CrowdSoundConfig* config = new CrowdSoundConfig();
  int rc = crowd_config_load(config, rig.service, 30, "WORLD", engine);
  if (rc == 0 && !config->set.loaded) abort();
  for (uint32_t g = 0; g < MIDX_SET_GROUPS; ++g)
    if (config->set.group_counts[g] > CROWD_LIST_SEQUENCES) abort();
  if (crowd_config_borrow(config) == 1 && crowd_config_return(config) != 0) abort();
  StepResult result = {};
  for (int i = 0; i < 64 && !result.done; ++i) crowd_config_retire(config, &result);
  if (!result.done || config->started || config->file.data) abort();
  delete config;
  sound_engine_destroy(&engine);
  if (!rig.stop()) abort();
  return 0;
}
