// Texture slots: creating a selector's texture from a shape image block, raw RGBA8 levels,
// a movie or remix artwork, replacing its pixels, and releasing it once neither draw
// records nor queued commands use it. Every host image is made, filled and destroyed by
// one render command through the graphics' producer table. The table itself lives in
// the draw context (texture_slot_table.h).
//
// Slot work runs on the renderer's owner thread. The entries that say so post their body
// there from the Source worker and wait; decoding a block happens on the calling thread
// first. A command the host does not execute records the batcher's first failure and
// latches the draw context's sticky error; creations are refused while it is set.
#pragma once

#include <stdint.h>

#include "enginehost/title/title_status.h"
#include "gfx/draw/graphics_batcher.h"
#include "gfx/draw/texture_slot_table.h"
#include "gfx/image/shpx.h"

struct DrawContext;

enum : uint32_t {
  TEXTURE_FIXED_LAST = 1535,
  TEXTURE_MODE_DECODE = 1,       // the only creation mode: decode the image block
  TEXTURE_USAGE_SAMPLED = 4,
  TEXTURE_USAGE_COLOUR = 16,
  RENDER_KIND_IMAGE_CREATE = 0,
  RENDER_KIND_IMAGE_UPLOAD = 15,
  TEXTURE_HANDOFF_FAILED = 7,    // TitleStatus code of a report whose post to the owner failed
  // Second codes of a create report.
  TEXTURE_SECOND_NOT_TRIED = 1,  // also: an explicit selector above 1535
  TEXTURE_SECOND_NO_ROOM = 4,    // no special selector free, or no memory for the slot
  TEXTURE_SECOND_IN_USE = 10,
};

// What a creation or pixel update did: {result, second} as below, the host's status of
// the last command and the failure detail of that command.
//   {0, 1} nothing tried, or an explicit selector above 1535; {0, 4} no special selector
//   or no memory; {0, 10} the selector is in use; {0, s} the command ran with result word
//   s (0 success, 9 the host ran out of memory); {d, 0} the block did not decode (the
//   image codes 1..4); {2, 2} a YUY2 image; {1, 2} a mode other than 1.
// Updates: {1, 1} bad arguments or no slot, {2, 2} a slot or data the update cannot take,
// {3, 3} a size out of range, {3, 1} short data, {4, 4} memory, {d, 16} a failed decode.
struct TextureCreateReport {
  uint32_t result;
  uint32_t second;
  TitleStatus status;
  uint8_t detail[BATCHER_FAILURE_DETAIL];
};

struct TextureReleaseReport {
  uint32_t released;  // the selector is free
  uint32_t second;
  uint32_t result;
  uint32_t fourth;
};

// The status a caller makes of a failed creation: the host's native error when set, 12
// when the host ran out of memory, else 5.
int texture_create_report_status(const TextureCreateReport* report);

// ---- creation (owner thread unless noted; *out receives the selector or -1) -----------

// The common body: a slot at `selector` (0..1535, or -1 for the lowest free special
// selector) with the logical size, mip count 1..14 and format 0..7, and a kind-0 command
// for an RGBA8 image of the pixel size with `levels` as contents (null: none). A failed
// command leaves the slot in the table without an image; the caller releases it.
bool texture_slot_create_owned(DrawContext* context, int32_t selector, uint32_t width, uint32_t height,
                               uint32_t mip_count, uint32_t format, uint32_t usage, const ShpxMip* levels,
                               int32_t* out, TextureCreateReport* report, uint32_t origin, uint32_t pixel_width,
                               uint32_t pixel_height);
// From an image block (mode 1), decoded on the calling thread, created on the owner's;
// the slot keeps the block's staging copy. Any thread that may post.
bool texture_slot_create(DrawContext* context, int32_t selector, int32_t mode, const uint8_t* block, uint64_t size,
                         int32_t* out, TextureCreateReport* report);
// The same; *assigned receives the selector when one was assigned (refused without it).
bool texture_slot_create_ex(DrawContext* context, int32_t selector, int32_t mode, const uint8_t* block,
                            uint64_t size, int32_t* out, TextureCreateReport* report, int32_t* assigned);
// The same with remix artwork: a single-level image other than YUY2 is replaced by the
// picture "<category>/<name>-<digest_name>.png" at its scale when there is one; the slot
// keeps the block's size. digest_out (65 bytes, may be null) receives the replacement's
// digest, or an empty string.
bool texture_slot_create_remix(DrawContext* context, int32_t selector, const uint8_t* block, uint64_t size,
                               int32_t* out, TextureCreateReport* report, const char* category, const char* name,
                               const char* digest_name, char* digest_out);
// From RGBA8 levels: at once on the owner thread, posted from the Source worker.
bool texture_slot_create_raw(DrawContext* context, int32_t selector, uint32_t width, uint32_t height,
                             uint32_t mip_count, uint32_t format, uint32_t usage, const ShpxMip* levels, int32_t* out,
                             TextureCreateReport* report);
// A special slot a movie feeds: width even, both sides not 0, no contents. Owner only.
bool texture_slot_create_movie(DrawContext* context, void* movie, uint32_t width, uint32_t height, int32_t* out,
                               TextureCreateReport* report);

// ---- pixels (owner thread) ------------------------------------------------------------

// A kind-15 upload of one RGBA8 level; the staging copy is dropped either way.
bool texture_slot_upload(DrawContext* context, int32_t selector, const ShpxMip* level);
// New pixels for a slot made from a block, read from another block with the slot's own
// size and format; the staging copy grows to the new data when it is shorter.
bool texture_slot_update_image(DrawContext* context, int32_t selector, const uint8_t* block, uint64_t size,
                               TextureCreateReport* report);

// ---- release (owner thread unless noted) ----------------------------------------------

// True when the selector is free afterwards. A slot that queued commands still hold is
// parked on the pending list and its selector freed at once; a reader, or commands on a
// movie's slot, refuse.
bool texture_slot_release(DrawContext* context, int32_t selector);
// texture_slot_release posted to the owner: true with *status 0; else *status 16 (again
// later), the sticky error, or the hand-off's error (5 when it gave none).
bool texture_slot_release_owned(DrawContext* context, int32_t selector, int32_t* status);
// The resumable release, posted to the owner: 0 released, 16 try again, 22 bad arguments,
// 1 off the owner thread, 120 an empty selector, or a destroy's failure code.
int texture_slot_release_report(DrawContext* context, int32_t selector, TextureReleaseReport* report);
// Destroys the pending slots that no command holds any more. False at the first failure.
bool texture_slots_reap(DrawContext* context);
// Releases every selector with a live mark, in order; false at the first refusal.
bool texture_slots_release_all(DrawContext* context);
// Releases every slot; true when nothing waits on the pending list afterwards.
bool texture_slots_shutdown(DrawContext* context);

// ---- marks, names, bindings -----------------------------------------------------------

// Begin clears the pending marks (each creation sets its selector's), commit copies them
// to the live marks that texture_slots_release_all reads. Posted to the owner: 0, or the
// hand-off's error (5 when it gave none).
int texture_marks_begin(DrawContext* context);
int texture_marks_commit(DrawContext* context);
// The slot's debug name (caller-owned). Owner thread, a live selector.
bool texture_slot_set_name(DrawContext* context, int32_t selector, const char* name);
// Releases the batcher's cached images and stage bindings and sets the four bound
// selectors to none. Owner thread.
bool texture_bindings_reset(DrawContext* context);
