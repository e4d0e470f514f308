// Serves arbitrary bytes as banks.inf through a file service over a synthetic disc image and
// runs the whole load, the world bank walk and the free. The walk must always move forward
// and end, and nothing may be left open.
#include <stdint.h>
#include <stdlib.h>

#include <string>

#include "audio/engine/stream/bank_list.h"
#include "tests/support/inf_file_rig.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string bytes((const char*)data, size);
  InfFileRig local;
  if (!local.start({inf_file(BANK_LIST_PATH, bytes)}, false)) abort();
  BankList list = {};
  if (bank_list_load_fe(&list, local.service, 20)) {
    if (list.text_length > size) abort();
    uint64_t offset = 0;
    int32_t in_world = 0;
    char* base = nullptr;
    char* name = nullptr;
    for (int i = 0; i < 100000; ++i) {
      uint64_t before = offset;
      int32_t slot = 0;
      free(name);
      name = nullptr;
      if (bank_list_next_world_bank(&list, &offset, &in_world, &base, &name, &slot) != 0) break;
      if (slot == BANK_SLOT_NONE && !name) break;
      if (offset <= before || offset > list.text_length) abort();
    }
    free(base);
    free(name);
  }
  if (bank_list_free(&list) != 1) abort();
  if (!local.stop()) abort();
  return 0;
}
