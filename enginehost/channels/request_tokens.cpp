/*
 * Hands out process-wide tokens from one atomic counter and gives a thread an identity drawn from
 * that same counter. The identity lives in a heap cell under a thread-specific key, which is made
 * once on first use by whichever lookup comes first.
 */
#include "enginehost/channels/request_tokens.h"

#include <stdlib.h>

#include <atomic>

#include "host/common/status.h"
#include "host/platform/thread.h"

namespace {

std::atomic<uint64_t> g_next_token{1};

PlatformOnce g_key_once;
PlatformThreadKey g_identity_key;
int g_key_error = 0;

void free_identity(void* cell) { free(cell); }

void create_identity_key() { g_key_error = platform_thread_key_create(&g_identity_key, free_identity); }

int identity_key_ready() {
  int rc = platform_once(&g_key_once, create_identity_key);
  return rc != 0 ? rc : g_key_error;
}

}  // namespace

int request_token_draw(uint64_t* out) {
  *out = 0;
  uint64_t token = g_next_token.load(std::memory_order_relaxed);
  do {
    // A failed exchange reloads token, so both limits are tested again on each try. From
    // UINT64_MAX - 1 one more draw succeeds, and the next is refused.
    if (token == 0 || token == UINT64_MAX) return ZARN_EOVERFLOW;
  } while (!g_next_token.compare_exchange_weak(token, token + 1, std::memory_order_relaxed));
  *out = token;
  return ZARN_OK;
}

uint64_t request_token_counter_exchange(uint64_t next) { return g_next_token.exchange(next); }

int request_thread_identity(uint64_t* out) {
  *out = 0;
  if (identity_key_ready() != 0) return ZARN_ENOENT;
  const uint64_t* cell = (const uint64_t*)platform_thread_key_get(&g_identity_key);
  if (!cell) return ZARN_ENOENT;
  *out = *cell;
  return ZARN_OK;
}

int request_thread_identity_create(uint64_t* out) {
  *out = 0;
  int rc = identity_key_ready();
  if (rc != 0) return rc;
  uint64_t* cell = (uint64_t*)platform_thread_key_get(&g_identity_key);
  if (cell) {
    *out = *cell;
    return ZARN_OK;
  }
  uint64_t token = 0;
  // Drawn before the allocation, so a later failure uses up a token; a gap is harmless.
  rc = request_token_draw(&token);
  if (rc != 0) return rc;
  cell = (uint64_t*)malloc(sizeof *cell);
  if (!cell) return ZARN_ENOMEM;
  *cell = token;
  rc = platform_thread_key_set(&g_identity_key, cell);
  if (rc != 0) {
    free(cell);
    return rc;
  }
  *out = token;
  return ZARN_OK;
}
