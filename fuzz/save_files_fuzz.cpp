// The files of a save slot, each given the fuzz bytes, in the user data of a private
// portable installation: "SaveMeta.xbx" parsed in memory (a name it yields composes into
// bytes that parse back to it) and read from a slot folder by the slot listing and the
// slot information; and "Data.zrn" read through the save store's transfer thread, on the
// user-data store and on a keyed store of another folder, asking for all but the last 20
// bytes (all of them when there are fewer) in chunks of 1 to 61 bytes by the input's size.
// A read without error or short transfer hands back exactly the file's bytes, and on the
// user-data store a valid signature is "ZNS1" and the first 16 bytes of their SHA-256.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "fuzz/fuzz_user_env.h"
#include "host/crypto/digest.h"
#include "host/platform/thread.h"
#include "host/saves/save_store.h"
#include "host/userdata/user_files.h"

namespace {

const uint8_t kKey[SAVE_KEY_SIZE] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
const PlatformWChar kDataSave[] = u"Fuzz";
const PlatformWChar kMetaSave[] = u"Meta";

struct Store {
  SaveStore* store = nullptr;
  PlatformHandle folder = 0;  // owned only for the keyed store
  std::string path;
  std::string data_slot;  // the folder path of kDataSave
  std::string meta_slot;  // the folder path of kMetaSave
  bool primary = false;
};

std::string slot_path(Store* s, const PlatformWChar* name) {
  int created = 0;
  char folder[SAVE_SLOT_FOLDER_SIZE];
  if (save_store_create_slot(s->store, name, &created) != 0 || save_store_find_slot(s->store, name, folder) != 0)
    abort();
  return s->path + "/" + folder;
}

Store* stores() {
  static Store both[2];
  static bool made = false;
  if (made) return both;
  made = true;
  fuzz_env::open_once();
  both[0].path = fuzz_env::user_data() + "/saves";
  both[0].primary = true;
  if (save_store_open(&both[0].store, fuzz_env::settings().saves) != 0) abort();
  both[1].path = fuzz_env::root() + "/card";
  if (folder_open_create(both[1].path.c_str(), &both[1].folder) != 0 ||
      save_store_open(&both[1].store, both[1].folder) != 0 || save_store_set_key(both[1].store, kKey) != 0)
    abort();
  for (Store& s : both) {
    s.data_slot = slot_path(&s, kDataSave);
    s.meta_slot = slot_path(&s, kMetaSave);
  }
  return both;
}

void meta_bytes(const uint8_t* data, size_t size) {
  PlatformWChar name[SAVE_NAME_UNITS_MAX + 1];
  size_t units = 0;
  if (save_meta_parse(data, size, name, &units) != 0) return;
  if (units > SAVE_NAME_UNITS_MAX || name[units] != 0) abort();
  uint8_t composed[SAVE_META_BUFFER_SIZE];
  size_t length = 0;
  PlatformWChar again[SAVE_NAME_UNITS_MAX + 1];
  size_t again_units = 0;
  if (save_meta_compose(name, units, composed, &length) != 0 ||
      save_meta_parse(composed, length, again, &again_units) != 0 || again_units != units ||
      memcmp(again, name, (units + 1) * sizeof(PlatformWChar)) != 0)
    abort();
}

int count_slot(void* user, const PlatformWChar*, const char*, const SaveSlotInfo*) {
  ++*(int*)user;
  return 0;
}

void meta_file(Store* s, const uint8_t* data, size_t size) {
  fuzz_env::put(s->meta_slot + "/SaveMeta.xbx", data, size);
  int visits = 0;
  save_store_list_slots(s->store, count_slot, &visits);
  SaveSlotInfo info;
  save_store_slot_info(s->store, s->meta_slot.substr(s->path.size() + 1).c_str(), &info);
}

void data_file(Store* s, const uint8_t* data, size_t size) {
  fuzz_env::put(s->data_slot + "/Data.zrn", data, size);
  const uint64_t length = size >= SAVE_SIGNATURE_SIZE ? size - SAVE_SIGNATURE_SIZE : size;
  const uint64_t chunk = 1 + size % 61;
  std::vector<uint8_t> back(length + 1, 0);
  uint8_t signature[SAVE_SIGNATURE_SIZE] = {};
  if (save_store_begin(s->store, kDataSave, 0, signature, back.data(), length, nullptr, nullptr) != 0) abort();
  uint64_t requested = 0;
  for (;;) {
    if (requested < length) {
      uint64_t want = length - requested < chunk ? length - requested : chunk;
      int r = save_store_request_chunk(s->store, want);
      if (r == 0) requested += want;
    }
    int completed = 0;
    SaveIoResult polled;
    if (save_store_poll(s->store, &completed, &polled) != 0) abort();
    if (completed) break;
    platform_thread_yield();
  }
  SaveIoResult r;
  SaveOpStatus status;
  if (save_store_finish(s->store, &r, &status) != 0 || !status.done) abort();
  if (r.error == 0 && !r.short_transfer) {
    if (r.data_bytes != length || memcmp(back.data(), data, length) != 0) abort();
    if (s->primary && r.signature_valid) {
      uint8_t digest[32];
      if (sha256_buffer(data, length, digest) != 0 || memcmp(data + length, "ZNS1", 4) != 0 ||
          memcmp(data + length + 4, digest, 16) != 0)
        abort();
    }
  }
  if (r.signature_valid && !r.signature_present) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Store* both = stores();
  meta_bytes(data, size);
  for (int i = 0; i < 2; ++i) {
    meta_file(&both[i], data, size);
    data_file(&both[i], data, size);
  }
  return 0;
}
