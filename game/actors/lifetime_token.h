// The counted token a world object or an actor owns from its creation to its destroy.
// Holders that keep an object between steps (caches, contacts) take a reference and later
// compare their token with the object's current one: a different or ended token means the
// object they saw is gone, even when its memory was reused. Engine thread only, so the
// count is a plain integer.
#pragma once

#include <stdint.h>

struct LifetimeToken {
  uint64_t count;  // references, the owner's included; UINT64_MAX is full
  uint32_t live;   // 1 until the owner ends it at destroy
  uint32_t pad;
  void (*on_last)(void* user);  // runs at the last release, before the token is freed
  void* user;
};

// A live token holding the owner's reference; null without memory.
LifetimeToken* lifetime_token_create(void);
// 0 with one more reference; 22 for null; 132 when the count is 0 or all ones.
int lifetime_token_take(LifetimeToken* token);
// Gives back one reference; the last runs the callback and frees the token. Null is accepted.
void lifetime_token_release(LifetimeToken* token);
// The owner's destroy: the token is no longer live, the owner's reference is given back
// and the slot cleared. An empty slot is accepted.
void lifetime_token_end(LifetimeToken** slot);

inline int lifetime_token_live(const LifetimeToken* token) { return token && token->live; }
