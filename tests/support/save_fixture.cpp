/*
 * Makes throwaway save folders and drives whole transfers through a SaveStore, yielding the thread
 * between polls. A driver returns at once when its begin call is refused; after an accepted begin
 * it leaves through one shared finishing step, on success and on failure. Two outcomes stay apart:
 * the return value tells how the protocol calls went, and the SaveIoResult tells how the transfer
 * itself ended.
 */
#include "tests/support/save_fixture.h"

#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>

#include "host/common/status.h"
#include "host/crypto/digest.h"
#include "host/platform/text.h"
#include "host/platform/thread.h"
#include "host/userdata/user_files.h"
#include "tests/support/user_env.h"

const uint8_t kSaveTestKey[SAVE_KEY_SIZE] = {0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE,
                                             0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};

namespace {

// Monotonic time keeps a deadline right when the wall clock is changed. For example, 5 s and
// 250000000 ns give 5250.
uint64_t now_ms() {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (uint64_t)t.tv_sec * 1000u + (uint64_t)t.tv_nsec / 1000000u;
}

// The limit holds for each wait, not each save: save_write waits for ready and then for done, so
// it can take about twice this long.
const uint64_t kDeadlineMs = 20000;

}  // namespace

void save_fixture_open(SaveFixture* f, const char* tag) {
  f->root = temp_dir_make(tag);
  f->saves = f->root + "/saves";
  f->replays = f->root + "/replays";
  if (folder_open_create(f->root.c_str(), &f->user_data) != 0) abort();
  if (folder_child_open(f->user_data, "saves", &f->saves_handle) != 0) abort();
  if (folder_child_open(f->user_data, "card", &f->other) != 0) abort();
}

// The root must open first because both children open through its handle. Don't call
// save_fixture_close on an attached fixture while its maker still needs it: that deletes the root
// folder.
bool save_fixture_attach(SaveFixture* f, const std::string& root) {
  f->root = root;
  f->saves = f->root + "/saves";
  f->replays = f->root + "/replays";
  return folder_open_create(f->root.c_str(), &f->user_data) == 0 &&
         folder_child_open(f->user_data, "saves", &f->saves_handle) == 0 &&
         folder_child_open(f->user_data, "card", &f->other) == 0;
}

// Handles close before the folder tree is removed, children ahead of the root.
void save_fixture_close(SaveFixture* f) {
  platform_handle_close(f->other);
  platform_handle_close(f->saves_handle);
  platform_handle_close(f->user_data);
  f->other = f->saves_handle = f->user_data = 0;
  temp_dir_remove(f->root);
}

std::u16string save_name16(const char* utf8) {
  PlatformWChar* wide = nullptr;
  if (platform_utf8_to_utf16(utf8, &wide) != 0) abort();
  std::u16string r(wide);
  free(wide);
  return r;
}

std::vector<uint8_t> save_pattern(uint32_t generation, size_t length) {
  std::vector<uint8_t> d(length);
  // Unsigned wrap-around is intended. The odd multiplier gives each generation its own starting
  // state; generation 0 starts from 12345.
  uint32_t x = generation * 2654435761u + 12345u;
  for (size_t i = 0; i < length; ++i) {
    x = x * 1103515245u + 12345u;
    // The low bits of this kind of generator repeat after short periods, so the byte comes from
    // bits 16 to 23. Generation 0 gives 0xDC first.
    d[i] = (uint8_t)(x >> 16);
  }
  return d;
}

SaveStore* save_fixture_primary(SaveFixture* f, uint32_t backup_count) {
  SaveStore* s = nullptr;
  if (save_store_open_primary(&s, f->saves_handle, f->user_data, backup_count) != 0) return nullptr;
  return s;
}

SaveStore* save_fixture_card(SaveFixture* f) {
  SaveStore* s = nullptr;
  if (save_store_open(&s, f->other) != 0) return nullptr;
  if (save_store_set_key(s, kSaveTestKey) != 0) abort();
  return s;
}

// The clock is read after the poll, so a transfer found complete on a late poll still counts as
// done. Zero means only that it completed; check *result for its outcome.
int save_wait_done(SaveStore* store, SaveIoResult* result) {
  uint64_t deadline = now_ms() + kDeadlineMs;
  for (;;) {
    int completed = 0;
    int rc = save_store_poll(store, &completed, result);
    if (rc != 0) return rc;
    if (completed) return 0;
    if (now_ms() > deadline) return ZARN_ETIMEDOUT;
    platform_thread_yield();
  }
}

int save_wait_ready(SaveStore* store) {
  uint64_t deadline = now_ms() + kDeadlineMs;
  for (;;) {
    int ready = 0;
    int done = 0;
    SaveIoResult r;
    int rc = save_store_write_status(store, &ready, &done, &r);
    if (rc != 0) return rc;
    // A transfer that is done without turning ready must end the wait too, or it would run to the
    // deadline.
    if (ready || done) return 0;
    if (now_ms() > deadline) return ZARN_ETIMEDOUT;
    platform_thread_yield();
  }
}

namespace {

// Takes the first error so far in rc. An error cancels the transfer before finishing it, and that
// error is returned whatever cancel and finish report; *result then keeps the zeros the driver put
// there.
int finish(SaveStore* store, int rc, SaveIoResult* result) {
  SaveIoResult fin;
  SaveOpStatus status;
  if (rc != 0) {
    int requested = 0;
    save_store_cancel(store, &requested, &status);
  }
  int frc = save_store_finish(store, &fin, &status);
  if (rc == 0) {
    rc = frc;
    *result = fin;
  }
  return rc;
}

}  // namespace

int save_write(SaveStore* store, const char16_t* name, const std::vector<uint8_t>& data, SaveIoResult* result) {
  memset(result, 0, sizeof *result);
  uint8_t signature[SAVE_SIGNATURE_SIZE];
  int rc = save_store_begin(store, name, 1, signature, (uint8_t*)data.data(), data.size(), nullptr, nullptr);
  if (rc != 0) return rc;
  rc = save_wait_ready(store);
  int ready = 0;
  int done = 0;
  SaveIoResult r;
  // The wait doesn't say whether ready or done ended it, so the status is asked again: a transfer
  // already done must not be confirmed.
  if (rc == 0) rc = save_store_write_status(store, &ready, &done, &r);
  if (rc == 0 && !done) rc = save_store_confirm_write(store);
  if (rc == 0) rc = save_wait_done(store, &r);
  return finish(store, rc, result);
}

int save_write_image(SaveStore* store, const char16_t* name, const std::vector<uint8_t>& data,
                     SaveIoResult* result) {
  memset(result, 0, sizeof *result);
  int rc = save_store_begin_image(store, name, data.data(), data.size(), nullptr, nullptr);
  if (rc != 0) return rc;
  SaveIoResult r;
  rc = save_wait_done(store, &r);
  return finish(store, rc, result);
}

int save_read(SaveStore* store, const char16_t* name, uint64_t length, uint32_t chunk, std::vector<uint8_t>* data,
              uint8_t signature[SAVE_SIGNATURE_SIZE], SaveIoResult* result) {
  memset(result, 0, sizeof *result);
  data->assign(length, 0);
  int rc = save_store_begin(store, name, 0, signature, data->data(), length, nullptr, nullptr);
  if (rc != 0) return rc;
  uint64_t requested = 0;
  uint64_t deadline = now_ms() + kDeadlineMs;
  for (;;) {
    if (requested < length) {
      // The last request is cut to what remains: length 10 with chunk 4 asks for 4, 4 and 2. A
      // zero length asks for nothing and just polls.
      uint64_t want = length - requested < chunk ? length - requested : chunk;
      int r = save_store_request_chunk(store, want);
      // The count moves only when a request is accepted. After ZARN_EBUSY or ZARN_EPIPE the loop
      // goes on to poll, which tells whether the transfer has ended, and otherwise tries the same
      // piece again.
      if (r == 0) requested += want;
      else if (r != ZARN_EBUSY && r != ZARN_EPIPE) {
        rc = r;
        break;
      }
    }
    int completed = 0;
    SaveIoResult r;
    rc = save_store_poll(store, &completed, &r);
    if (rc != 0 || completed) break;
    if (now_ms() > deadline) {
      rc = ZARN_ETIMEDOUT;
      break;
    }
    platform_thread_yield();
  }
  return finish(store, rc, result);
}

int save_store_close_checked(SaveStore** store) {
  SaveOpStatus status;
  int rc = save_store_close(store, &status);
  // A close that succeeds without reporting done becomes ZARN_EIO, so callers need to check only
  // one value.
  if (rc == 0 && !status.done) return ZARN_EIO;
  return rc;
}

std::vector<uint8_t> save_signed_primary(const std::vector<uint8_t>& data) {
  std::vector<uint8_t> out = data;
  uint8_t digest[32];
  // The digest covers the data alone, not the magic, and just its first half is stored: 100 data
  // bytes give 100 + 4 + 16 = 120.
  if (sha256_buffer(data.data(), data.size(), digest) != 0) abort();
  const uint8_t magic[4] = {'Z', 'N', 'S', '1'};
  out.insert(out.end(), magic, magic + 4);
  out.insert(out.end(), digest, digest + 16);
  return out;
}
