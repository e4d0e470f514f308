// Save folders for tests and benchmarks: a user-data root with "saves" and "replays", the
// store opened on it, and drivers that run a whole transfer through the store's protocol
// with a deadline on every wait.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "host/platform/folder.h"
#include "host/saves/save_store.h"

struct SaveFixture {
  std::string root;       // the user-data folder; removed by save_fixture_close
  std::string saves;      // root + "/saves"
  std::string replays;    // root + "/replays"
  PlatformHandle user_data = 0;
  PlatformHandle saves_handle = 0;
  PlatformHandle other = 0;  // root + "/card": a folder for a non-primary store
};

void save_fixture_open(SaveFixture* f, const char* tag);
// Opens the folders of a fixture another process made under root (a child process's view
// of its parent's fixture); false when they cannot be opened.
bool save_fixture_attach(SaveFixture* f, const std::string& root);
void save_fixture_close(SaveFixture* f);

// The UTF-16 form of an ASCII or UTF-8 name.
std::u16string save_name16(const char* utf8);
// Deterministic data of a generation: every byte depends on the generation and offset.
std::vector<uint8_t> save_pattern(uint32_t generation, size_t length);

// Opens the primary store of the fixture (the given backup count).
SaveStore* save_fixture_primary(SaveFixture* f, uint32_t backup_count);
// Opens a store on the fixture's other folder with the test key.
SaveStore* save_fixture_card(SaveFixture* f);
extern const uint8_t kSaveTestKey[SAVE_KEY_SIZE];

// Writes one data save through begin, write_status, confirm, poll and finish. The result
// of the transfer lands in *result; the return value is the first status of the protocol
// calls (or 138 when a wait passed its deadline).
int save_write(SaveStore* store, const char16_t* name, const std::vector<uint8_t>& data, SaveIoResult* result);
// The same for the image.
int save_write_image(SaveStore* store, const char16_t* name, const std::vector<uint8_t>& data,
                     SaveIoResult* result);
// Reads length data bytes in chunks of at most chunk bytes.
int save_read(SaveStore* store, const char16_t* name, uint64_t length, uint32_t chunk, std::vector<uint8_t>* data,
              uint8_t signature[SAVE_SIGNATURE_SIZE], SaveIoResult* result);
// Polls until done (yielding) or the deadline; 138 when it passes.
int save_wait_done(SaveStore* store, SaveIoResult* result);
int save_wait_ready(SaveStore* store);
// Closes the store; the status must report done.
int save_store_close_checked(SaveStore** store);

// The primary store's Data.zrn bytes: data, "ZNS1" and 16 bytes of SHA-256.
std::vector<uint8_t> save_signed_primary(const std::vector<uint8_t>& data);
