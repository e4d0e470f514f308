// Generic actor creation, shared by the creators and the replay readers of this folder so
// that it inlines into each: restores make actors by the thousand.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

// Kept blocks are poisoned for the address checker.
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define ZARN_ASAN_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define ZARN_ASAN_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
#define ZARN_ASAN_POISON(p, n) ((void)(p), (void)(n))
#define ZARN_ASAN_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

#include "game/actors/actor.h"
#include "game/actors/controller.h"
#include "game/actors/generic_actor.h"
#include "game/actors/script_actor_neighbours.h"
#include "game/actors/world_object.h"
#include "host/common/status.h"

// The actor's kind-7 block, or null for any other actor.
inline GenericActor* generic_of(const Actor* a) {
  if (!a || a->kind != GENERIC_ACTOR_KIND || actor_kind_object(a) != (const void*)a) return nullptr;
  return (GenericActor*)(uintptr_t)a;
}

// Retired actors' blocks, kept for the next creations on the same thread: replays and
// scripts make and retire actors by the thousand, and a kept block costs a clear instead
// of a heap round trip. A kept block is poisoned for the address checker, so a use after
// retirement still faults; the thread's end gives the blocks back.
#define GENERIC_SPARE_BLOCKS 4096u
struct GenericSpareBlocks {
  GenericActor* blocks[GENERIC_SPARE_BLOCKS];
  uint32_t count;
};
extern constinit thread_local GenericSpareBlocks generic_spare_blocks;

#if defined(__x86_64__)
// One 64-byte store per cache line, where the processor has them: the C library's memset
// clears a block this size in 32-byte stores, and with half as many stores queued every
// creation and restore measured faster. Not inline, as the wider stores need their own
// target; written out rather than looped, as the compiler turns the loop back into a
// string store.
static_assert(sizeof(GenericActor) == 5 * 64, "a block is five cache lines");
[[gnu::target("avx512f")]] [[gnu::noinline]] inline void generic_block_clear_lines(GenericActor* g) {
  char* p = (char*)g;
  const __m512i zero = _mm512_setzero_si512();
  _mm512_storeu_si512(p, zero);
  _mm512_storeu_si512(p + 64, zero);
  _mm512_storeu_si512(p + 128, zero);
  _mm512_storeu_si512(p + 192, zero);
  _mm512_storeu_si512(p + 256, zero);
}
#endif

// Elsewhere through memset, with the size hidden from the compiler: it would inline a
// string store, which starts too slowly here.
[[gnu::always_inline]] inline void generic_block_clear(GenericActor* g) {
#if defined(__x86_64__)
  if (__builtin_cpu_supports("avx512f")) {
    generic_block_clear_lines(g);
    return;
  }
#endif
  size_t n = sizeof(GenericActor);
  __asm__("" : "+r"(n));
  memset(g, 0, n);
}

// A new cleared block from the heap; null without memory.
GenericActor* generic_block_new(void);

// A cleared block: one kept from a retired actor of this thread, else a new one; null
// without memory. Inline: every creation and restore takes one.
[[gnu::always_inline]] inline GenericActor* generic_block_take(void) {
  GenericSpareBlocks& s = generic_spare_blocks;
  if (__builtin_expect(s.count == 0, 0)) return generic_block_new();
  GenericActor* g = s.blocks[--s.count];
  ZARN_ASAN_UNPOISON(g, sizeof *g);
  generic_block_clear(g);
  return g;
}
// A generic actor's lifetime release: leaves the registry and the object, gives back what
// it borrowed and keeps the block.
void generic_block_release(void* actor);

// Allocation, borrows, registration (under *id when given) and binding; script may be null
// (the markers).
[[gnu::always_inline]] inline int generic_create(Actor** out, GenericActor** made, const ActorScriptContext* c,
                                                 WorldObject* o, uint32_t klass, void* script, uint32_t bucket,
                                                 const uint32_t* id) {
  *made = nullptr;
  GenericActor* g = generic_block_take();
  if (!g) return ZARN_ENOMEM;
  g->lifetime = {1, generic_block_release, g};
  g->context = c;
  if (script) {
    const ScriptActorNeighbourOps* n = script_actor_neighbours();
    int rc = n->script_borrow(n->context, script);
    if (rc != ZARN_OK) {
      generic_block_release(g);
      return rc;
    }
    g->script_instance = script;
  }
  if (!world_object_borrow(o)) {
    generic_block_release(g);
    return ZARN_EBUSY;
  }
  g->object = o;
  g->object_held = 1;
  if (c->spawn) {
    g->module = c->spawn->module;
    g->draw_record = c->spawn->constants;
  }
  *out = &g->actor;
  int rc = id ? actor_register_as(c->registry, &g->actor, bucket, klass, *id)
              : actor_register(c->registry, &g->actor, bucket, klass);
  if (rc == ZARN_OK) rc = actor_bind(&g->actor, GENERIC_ACTOR_KIND, g, o, &g->lifetime);
  if (rc != ZARN_OK) {
    *out = nullptr;
    actor_lifetime_release(&g->lifetime);
    return rc;
  }
  *made = g;
  return ZARN_OK;
}

