/*
 * Counts the references to a token: the owner creates it with one, holders take and release more,
 * and whoever gives back the last one frees it.
 */
#include "game/actors/lifetime_token.h"

#include <stdlib.h>

#include "host/common/status.h"

LifetimeToken* lifetime_token_create(void) {
  LifetimeToken* t = (LifetimeToken*)calloc(1, sizeof(LifetimeToken));
  if (!t) return nullptr;
  t->count = 1;
  t->live = 1;
  return t;
}

int lifetime_token_take(LifetimeToken* t) {
  if (!t) return ZARN_EINVAL;
  if (t->count == 0 || t->count == UINT64_MAX) return ZARN_EOVERFLOW;
  ++t->count;
  return ZARN_OK;
}

void lifetime_token_release(LifetimeToken* t) {
  if (!t || t->count == 0) return;
  if (--t->count) return;
  if (t->on_last) t->on_last(t->user);
  free(t);
}

void lifetime_token_end(LifetimeToken** slot) {
  if (!slot || !*slot) return;
  LifetimeToken* t = *slot;
  *slot = nullptr;
  // Cleared before the release, which may free t.
  t->live = 0;
  lifetime_token_release(t);
}
