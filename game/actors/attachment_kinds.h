// The attachments a script makes one at a time, by kind: a UV scroll, a texture animation
// or an impulse zone, each from its record words, and freed again by the same kind.
#pragma once

#include <stdint.h>

struct ActorSpawnContext;
struct GameRandom;
struct WorldObject;

enum : uint32_t {
  ATTACHMENT_KIND_UV_SCROLL = 1,
  ATTACHMENT_KIND_TEXTURE = 2,
  ATTACHMENT_KIND_IMPULSE = 3,
};

// The record's words after its object word: 11 for a UV scroll, 4 for a texture
// animation, 7 for an impulse zone (floats as their bits).
uint32_t attachment_kind_words(uint32_t kind);
// *out the new attachment. 22 for an unknown kind, too few words or a missing argument
// (the texture animation needs the object, the module and random); else the kind's own
// creation status.
int attachment_create_by_kind(uint32_t kind, const ActorSpawnContext* context, WorldObject* object,
                              GameRandom* random, const uint32_t* words, uint32_t count, void** out);
// A property given to one attachment of its kind: a UV scroll takes 200..205, a texture
// animation 300..302, an impulse zone 600 (restart its countdown); other properties and a
// null attachment change nothing (0). 22 for an unknown kind.
int attachment_property_by_kind(uint32_t kind, void* attachment, uint32_t property, float value);
// Null-safe; an unknown kind frees nothing.
void attachment_free_by_kind(uint32_t kind, void* attachment);
