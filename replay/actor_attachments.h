// The attachment block inside an actor's replay record: a 52-byte header (flags, controller
// code, impulse byte, particle and spline counts, the particle kinds), then the controller,
// UV scroll, texture animation, impulse, particles in list order and carried splines, each
// present by its header flag. The payloads are the attachment kinds' own records; this
// block fixes their order and checks the header before anything is allocated, since the
// bytes may come from another player's replay file. The first failure of a call prints one
// REPLAY_ATTACHMENT_FAILURE line naming its stage. Engine thread only.
#pragma once

#include <stdint.h>

#include "game/actors/attachment_records.h"

struct SnapshotStream;

// 22 for a missing argument or a stream that is not format 2; 129 for a controller type
// above 6 or a particle kind outside 1..3; 132 for more than 32 particles or too many
// splines; else the first part writer's error.
int actor_attachments_write(const ActorAttachments* set, const WorldObject* object, const ActorSpawnContext* course,
                            SnapshotStream* stream);
// The header and the controller. 34 for more than 32 particles or a negative spline count;
// 22 for flags above 63 or a count disagreeing with its flag; 12; 129 for a controller
// code outside 1..7. The header lands in *progress for the second stage.
int actor_attachments_read_begin(ActorAttachments** set, ActorController** controller, Actor* actor,
                                 WorldObject* object, const ActorScriptContext* actors, SnapshotStream* stream,
                                 AttachmentReadProgress* progress);
// UV scroll, texture animation, impulse (129 unless the impulse byte is 1), particles by
// their kind bytes (129 outside 1..3) and splines, into the set in list order.
int actor_attachments_read_rest(ActorAttachments* set, WorldObject* object, const ActorScriptContext* actors,
                                SnapshotStream* stream, AttachmentReadProgress* progress);

// The table the actors' records reach the block through; effects is what restored
// emitters spawn into (may be null).
void replay_attachment_ops_fill(AttachmentRecordOps* ops, void* effects);
