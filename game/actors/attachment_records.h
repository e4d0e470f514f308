// The attachment block inside the replay records of the actors that own an attachments set
// (basic actors, impulse props, hinged props): a 52-byte header, then the controller, UV
// scroll, texture animation, impulse, particles and carried splines, each present by its
// header flag. The replays own the block; they write and read it through this table, and
// until they install theirs every entry answers 129. The reading is split in two so that
// a restore can create every actor's controller before any actor reads the rest. Engine
// thread only.
#pragma once

#include <stdint.h>

#include "game/actors/controller.h"

struct ActorScriptContext;

enum : uint32_t {
  ATTACHMENT_HEADER_SIZE = 52,
  ATTACHMENT_PARTICLES_MAX = 32,
  ATTACHMENT_FLAGS_MAX = 63,
  ATTACHMENT_HAS_CONTROLLER = 1u << 0,
  ATTACHMENT_HAS_UV_SCROLL = 1u << 1,
  ATTACHMENT_HAS_TEXTURE = 1u << 2,
  ATTACHMENT_HAS_IMPULSE = 1u << 3,
  ATTACHMENT_HAS_PARTICLES = 1u << 4,
  ATTACHMENT_HAS_SPLINES = 1u << 5,
};

// The block's header as the first stage read it, kept by the caller for the second.
struct AttachmentReadProgress {
  uint8_t flags;
  uint8_t code;     // controller code, 0 for none
  uint8_t impulse;  // 1 when an impulse follows
  uint32_t particle_count;
  uint32_t spline_count;
  uint8_t kinds[ATTACHMENT_PARTICLES_MAX];  // particle kinds in list order
};

struct AttachmentRecordOps {
  void* context;
  // The whole block of the set; course holds the tables the handles inside it name.
  int (*write)(void* context, const ActorAttachments* set, const WorldObject* object, const ActorSpawnContext* course,
               void* stream);
  // The header and the controller: the set into *set (new), the controller into
  // *controller, which the caller hands to the set before the second stage.
  int (*read_begin)(void* context, ActorAttachments** set, ActorController** controller, Actor* actor,
                    WorldObject* object, const ActorScriptContext* actors, void* stream,
                    AttachmentReadProgress* progress);
  // UV scroll, texture animation, impulse, particles and splines into the set. What was
  // made before a failure stays in the set for the owner's retirement.
  int (*read_finish)(void* context, ActorAttachments* set, WorldObject* object, const ActorScriptContext* actors,
                     void* stream, AttachmentReadProgress* progress);
};
const AttachmentRecordOps* attachment_record_ops_unbuilt(void);
// Installs a table (null restores the unbuilt one); returns the one before.
const AttachmentRecordOps* attachment_record_ops_install(const AttachmentRecordOps* ops);
const AttachmentRecordOps* attachment_record_ops(void);

// Through the installed table, after the argument checks (22): the slots must be empty.
int attachment_set_record_write(const ActorAttachments* set, const WorldObject* object,
                                const ActorSpawnContext* course, void* stream);
int attachment_set_record_read_begin(ActorAttachments** set, ActorController** controller, Actor* actor,
                                     WorldObject* object, const ActorScriptContext* actors, void* stream,
                                     AttachmentReadProgress* progress);
int attachment_set_record_read_finish(ActorAttachments* set, WorldObject* object, const ActorScriptContext* actors,
                                      void* stream, AttachmentReadProgress* progress);
