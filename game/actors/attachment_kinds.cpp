/*
 * Turns a kind number and raw 32-bit words into calls on the typed attachments behind a void
 * pointer. Creation and properties use the word count as their gate: a kind with 0 words is
 * unknown. Nothing in the pointer tells its kind, so the caller must pass the kind it was created
 * with, or the casts read the wrong type.
 */
#include "game/actors/attachment_kinds.h"

#include <stdlib.h>
#include <string.h>

#include "game/actors/attachments.h"
#include "game/actors/controller.h"
#include "host/common/status.h"

uint32_t attachment_kind_words(uint32_t kind) {
  switch (kind) {
    case ATTACHMENT_KIND_UV_SCROLL:
      return sizeof(UvScrollSpec) / 4;
    case ATTACHMENT_KIND_TEXTURE:
      return sizeof(TextureAnimationSpec) / 4;
    case ATTACHMENT_KIND_IMPULSE:
      return sizeof(ImpulseSpec) / 4;
    default:
      return 0;
  }
}

// Creation copies the words straight over a spec, so a padded or added field would shift the
// values.
static_assert(sizeof(UvScrollSpec) == 11 * 4 && sizeof(TextureAnimationSpec) == 4 * 4 && sizeof(ImpulseSpec) == 7 * 4,
              "the specs are the record words in order");

int attachment_create_by_kind(uint32_t kind, const ActorSpawnContext* c, WorldObject* o, GameRandom* random,
                              const uint32_t* words, uint32_t count, void** out) {
  if (!out) return ZARN_EINVAL;
  *out = nullptr;
  const uint32_t need = attachment_kind_words(kind);
  // Extra words are allowed: 12 for a UV scroll pass, and the first 11 are read.
  if (!need || !words || count < need || !c) return ZARN_EINVAL;
  switch (kind) {
    case ATTACHMENT_KIND_UV_SCROLL: {
      UvScrollSpec spec;
      memcpy(&spec, words, sizeof spec);
      // The typed create functions refuse a slot that is already filled, so it starts null.
      UvScroll* made = nullptr;
      const int rc = uv_scroll_create(&made, c, &spec);
      *out = made;
      return rc;
    }
    case ATTACHMENT_KIND_TEXTURE: {
      if (!o || !c->module || !random) return ZARN_EINVAL;
      TextureAnimationSpec spec;
      memcpy(&spec, words, sizeof spec);
      TextureAnimation* made = nullptr;
      const int rc = texture_animation_create(&made, o, c->module, random, &spec);
      *out = made;
      return rc;
    }
    // Unknown kinds have already returned for having no words, so only the impulse zone is left
    // here.
    default: {
      ImpulseSpec spec;
      memcpy(&spec, words, sizeof spec);
      ImpulseZone* made = nullptr;
      const int rc = impulse_create(&made, c, o, &spec);
      *out = made;
      return rc;
    }
  }
}

int attachment_property_by_kind(uint32_t kind, void* a, uint32_t property, float value) {
  // Checked before the null test, so an unknown kind is an error even without an attachment.
  if (!attachment_kind_words(kind)) return ZARN_EINVAL;
  if (!a) return 0;
  switch (kind) {
    case ATTACHMENT_KIND_UV_SCROLL:
      return property >= 200 && property <= 205 ? uv_scroll_command(static_cast<UvScroll*>(a), property, value) : 0;
    case ATTACHMENT_KIND_TEXTURE:
      return property >= 300 && property <= 302
                 ? texture_animation_command(static_cast<TextureAnimation*>(a), property, value)
                 : 0;
    default: {
      ImpulseZone* z = static_cast<ImpulseZone*>(a);
      if (property == 600) z->countdown = z->duration;
      return 0;
    }
  }
}

void attachment_free_by_kind(uint32_t kind, void* a) {
  if (!a) return;
  switch (kind) {
    case ATTACHMENT_KIND_UV_SCROLL:
      free(a);  // a UV scroll holds nothing of its own
      return;
    case ATTACHMENT_KIND_TEXTURE: {
      TextureAnimation* t = static_cast<TextureAnimation*>(a);
      texture_animation_release(&t);
      return;
    }
    case ATTACHMENT_KIND_IMPULSE: {
      ImpulseZone* z = static_cast<ImpulseZone*>(a);
      impulse_release(&z);
      return;
    }
    default:
      return;
  }
}
