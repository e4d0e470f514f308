// The save store: one save folder (the user-data "saves" folder with its sibling "replays",
// or any other folder handed in), its slot folders, and the transfers of a slot's
// "Data.zrn" and "SaveImage.xbx" on an I/O thread of their own.
//
// Every write goes to a pending file that a rename puts in place only once the data, the
// signature and the flush are done, so a crash, a full disk or a cancel leaves the old file
// or the new one, whole. "Data.zrn" is the data followed by a 20-byte signature: "ZNS1" and
// the first 16 bytes of the data's SHA-256 on the user-data store, the HMAC-SHA1 of the data
// under the store's key on any other. Deleted slots move into ".recovery".
//
// A store belongs to one caller thread; callbacks run on it, inside poll and finish.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "host/platform/folder.h"
#include "host/platform/text.h"

struct SaveStore;

// The outcome of one transfer.
struct SaveIoResult {
  int32_t error;
  int32_t stop_code;          // the chunk callback's non-zero result that stopped a read
  int32_t short_transfer;     // a read or write moved fewer bytes than asked
  int32_t signature_present;
  int32_t signature_valid;
  int32_t cancelled;
  int32_t committed;          // the new file stands under its final name
  int32_t reserved;
  uint64_t signature_bytes;
  uint64_t data_bytes;
};
static_assert(sizeof(SaveIoResult) == 48, "SaveIoResult is a 48-byte record");

// The status of finish, cancel and close: outcome is the transfer's error (or its stop
// code), error a failure of the hand-off itself.
struct SaveOpStatus {
  int32_t done;
  int32_t outcome;
  int32_t error;
};

// One slot folder as the save screens show it.
struct SaveSlotInfo {
  int32_t meta_present;
  int32_t meta_plain;
  int32_t image_present;
  int32_t image_plain;
  int32_t data_present;
  int32_t data_plain;
  uint64_t image_size;
  uint64_t data_size;  // signature included
  uint64_t modified;   // the slot folder's last write, Windows file time
};
static_assert(sizeof(SaveSlotInfo) == 48, "SaveSlotInfo is a 48-byte record");

enum : uint32_t {
  SAVE_TRANSFER_PIECE = 65536,
  SAVE_SIGNATURE_SIZE = 20,
  SAVE_KEY_SIZE = 16,
  SAVE_NAME_UNITS_MAX = 127,    // longer names are refused (132)
  SAVE_SLOT_FOLDER_SIZE = 256,
  SAVE_META_BUFFER_SIZE = 302,
  SAVE_BLOCK_BYTES = 16384,
};
// Above this a save is counted at the fixed 4 blocks.
enum : uint64_t { SAVE_SIZE_BLOCKS_LIMIT = 2147483627u };

// Returns 0 to go on, or a stop code that ends the read. data points into the caller's
// buffer at offset.
typedef int (*SaveChunkCallback)(void* user, uint64_t offset, uint8_t* data, uint64_t length);
typedef void (*SaveCompletionCallback)(void* user, const SaveIoResult* result);
// save_name is UTF-16 and folder_name UTF-8; both live only during the call.
typedef int (*SaveSlotVisit)(void* user, const PlatformWChar* save_name, const char* folder_name,
                             const SaveSlotInfo* info);

// Opens a store on folder (0 for none: the store then reports 19). The user-data "saves"
// handle itself opens the primary store with "replays" beside it and the backup_count
// setting. The caller keeps its own handle.
int save_store_open(SaveStore** out, PlatformHandle folder);
// The primary store over explicit folders: "replays" is opened (created when missing)
// inside user_data.
int save_store_open_primary(SaveStore** out, PlatformHandle saves, PlatformHandle user_data, uint32_t backup_count);
int save_store_close(SaveStore** store, SaveOpStatus* status);
int save_store_destroy(SaveStore** store);

int save_store_status(const SaveStore* store);
int save_store_busy(const SaveStore* store);
int save_store_has_device(const SaveStore* store, uint32_t device);
int save_store_is_primary(const SaveStore* store);
int save_store_select_replays(SaveStore* store, uint32_t replays);
int save_store_set_key(SaveStore* store, const uint8_t key[SAVE_KEY_SIZE]);
int save_store_set_chunk_callback(SaveStore* store, SaveChunkCallback callback, void* user);

// mode 0 reads length data bytes into data; mode 1 writes them (copied at once).
int save_store_begin(SaveStore* store, const PlatformWChar* save_name, uint32_t mode,
                     uint8_t signature[SAVE_SIGNATURE_SIZE], uint8_t* data, uint64_t length,
                     SaveCompletionCallback completion, void* user);
int save_store_begin_image(SaveStore* store, const PlatformWChar* save_name, const uint8_t* data, uint64_t size,
                           SaveCompletionCallback completion, void* user);
int save_store_request_chunk(SaveStore* store, uint64_t size);
int save_store_poll(SaveStore* store, int* completed, SaveIoResult* result);
int save_store_write_status(SaveStore* store, int* ready, int* done, SaveIoResult* result);
int save_store_confirm_write(SaveStore* store);
int save_store_cancel(SaveStore* store, int* requested, SaveOpStatus* status);
int save_store_finish(SaveStore* store, SaveIoResult* result, SaveOpStatus* status);
int save_store_folder_uri(SaveStore* store, char* buffer, uint64_t capacity);
int save_store_free_space(SaveStore* store, int* known, uint64_t* bytes);

// Slots.
int save_store_create_slot(SaveStore* store, const PlatformWChar* save_name, int* created);
int save_store_find_slot(SaveStore* store, const PlatformWChar* save_name, char folder[SAVE_SLOT_FOLDER_SIZE]);
int save_store_delete_slot(SaveStore* store, const PlatformWChar* save_name);
int save_store_list_slots(SaveStore* store, SaveSlotVisit visit, void* user);
int save_store_slot_info(SaveStore* store, const char* folder_name, SaveSlotInfo* info);
int save_store_size_blocks(SaveStore* store, const PlatformWChar* save_name, uint64_t n, uint64_t* blocks);

// The slot folder name of a save: an ASCII prefix of the name (on the primary store) and 12
// upper-case hexadecimal digits of its 48-bit hash.
int save_slot_folder_name(const PlatformWChar* save_name, size_t units, int primary, char out[86]);
// Copies a slot folder name into its 256-byte field; 38 (out left empty) for a name of 256
// bytes or more, which a Windows folder name of 255 UTF-16 units can reach in UTF-8.
int save_slot_folder_copy(const char* name, char out[SAVE_SLOT_FOLDER_SIZE]);
// The "SaveMeta.xbx" bytes of a name of at most 143 units: FF FE "Name=" name CR LF.
int save_meta_compose(const PlatformWChar* save_name, size_t units, uint8_t out[SAVE_META_BUFFER_SIZE],
                      size_t* length);
// The name in "SaveMeta.xbx" bytes, cut to 127 units and zero-terminated; 42 for an odd or
// too short file and for one without a "Name=" line that fits the 140-unit window.
int save_meta_parse(const uint8_t* bytes, size_t length, PlatformWChar name[SAVE_NAME_UNITS_MAX + 1], size_t* units);
uint64_t save_size_blocks(uint64_t n);
uint64_t save_blocks_of_bytes(uint64_t a, uint64_t b);
