// The UI resource set: layout file, textures, image list, remix guides and pause picture.
#include "ui/core/ui_resources.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "gfx/image/shpx.h"
#include "host/assets/asset_override.h"
#include "host/common/status.h"
#include "ui/core/ui_manager.h"

namespace {

// Loads a layout in stages: the layout file is read, checked and attached to the manager, then its
// textures are created, and last the image list is built from both. The loader records each
// resource as it is gained, so after a failure ui_layout_loader_destroy can release what was
// reached. Teardown takes two calls, unload for the layout file and then destroy for the textures
// and the rest. The state field tells how far loading came and also gates the pause texture query.
bool path_of(char* out, size_t size, const char* folder, const char* suffix) {
  int n = snprintf(out, size, "%s%s", folder, suffix);
  // snprintf returns the length it wanted to write, so a result of size or more means the path was
  // cut and is refused.
  return n > 0 && (size_t)n < size;
}

void note_failure(UiLayoutLoader* l) { l->error = texture_create_report_status(&l->report); }

// A layout or texture file that cannot be read (missing, or a read fault): its one line.
void read_failure(const char* path, const AssetFile* file) {
  // The file's last error is preferred, then its status code, and the general I/O error stands in
  // when both are 0.
  const int32_t code = file->last_error != 0 ? file->last_error : file->status.code;
  fprintf(stderr, "UI_LAYOUT_READ_FAILURE path=%s error=%d\n", path, code != 0 ? code : ZARN_EIO);
}

}  // namespace

int ui_layout_textures_load(UiLayoutLoader* l, DrawContext* draw, FileService* files, const char* folder,
                            int32_t priority) {
  if (!l || !folder) return 0;
  char path[512];
  if (!path_of(path, sizeof path, folder, "_1.xsh")) return 0;
  if (!asset_file_load_unpacked(&l->xsh, files, path, priority)) {
    read_failure(path, &l->xsh);
    return 0;
  }
  ShpxDirectory dir{};
  if (shpx_parse(&dir, l->xsh.data, l->xsh.size) != 0) {
    fprintf(stderr, "UI_LAYOUT_REFUSED path=%s size=%llu\n", path, (unsigned long long)l->xsh.size);
    return 0;
  }
  char digest[65] = {0};
  bool remix = remix_digest_name(l->xsh.data, l->xsh.size, digest) == 1;
  int ok = 1;
  // The count must stay below 2^31, the first value a signed 32-bit integer cannot hold.
  if (dir.count >= 0x80000000ull) ok = 0;
  if (ok && dir.count) {
    l->textures = (int32_t*)calloc((size_t)dir.count, sizeof(int32_t));
    if (!l->textures) ok = 0;
  }
  for (uint64_t i = 0; ok && i < dir.count; ++i) {
    char name[16];
    // The entry's index is its replacement name: 00, 01 and so on, growing past two digits from
    // 100.
    snprintf(name, sizeof name, "%02u", (unsigned)i);
    int32_t id = -1;
    char replaced[65] = {0};
    if (!texture_slot_create_remix(draw, -1, dir.entries[i].block, dir.entries[i].remaining, &id, &l->report,
                                   "remix/ui", name, remix ? digest : nullptr, replaced)) {
      note_failure(l);
      l->state = UI_LOADER_TEXTURE_FAILED;
      ok = 0;
      break;
    }
    // The count rises only after a texture exists, so destroy releases exactly the slots created,
    // even when a later entry fails.
    l->textures[l->texture_count++] = id;
    // Guides are looked up only for an entry whose texture was actually replaced.
    if (remix && replaced[0]) {
      uint8_t* bytes = nullptr;
      uint64_t size = 0;
      if (asset_override_read("remix/ui", name, "guides", &bytes, &size) == 0) {
        ui_guides_add(&l->guides, bytes, size);
        free(bytes);
      }
    }
  }
  shpx_free(&dir);
  if (ok && remix && strcmp(folder, "data/ui/ov") == 0) {
    uint32_t scale = 1;
    uint8_t* pixels = remix_ui_image_load("remix/ui", "pause", digest, 512, 256, &scale);
    if (pixels) {
      ShpxMip level{};
      level.pixels = pixels;
      // The picture is 512 by 256 times the scale, at 4 bytes a pixel. Scale 2 gives 1024 by 512
      // with a pitch of 4096.
      level.width = 512 * scale;
      level.height = 256 * scale;
      level.pitch = (uint64_t)level.width * 4;
      level.size = level.pitch * level.height;
      int32_t id = -1;
      bool made = texture_slot_create_raw(draw, -1, level.width, level.height, 1, 0, 0, &level, &id, &l->report);
      free(pixels);
      if (!made || id < 0 || id > 32767) {
        if (!made) note_failure(l);
        l->state = UI_LOADER_TEXTURE_FAILED;
        ok = 0;
      } else {
        // The result goes into its own pointer because a failed realloc leaves the old array
        // alive, and destroy still needs it to release the other textures.
        int32_t* longer = (int32_t*)realloc(l->textures, ((size_t)l->texture_count + 1) * sizeof(int32_t));
        if (!longer) {
          // This id is not in the list yet, so destroy would never find it.
          texture_slot_release(draw, id);
          l->state = UI_LOADER_LOADING;
          ok = 0;
        } else {
          l->textures = longer;
          // The list owns the texture; pause_texture only repeats the id.
          l->textures[l->texture_count++] = id;
          l->pause_texture = id;
        }
      }
    }
  }
  // On failure the texture file stays loaded; ui_layout_loader_destroy releases it.
  if (!ok) return 0;
  if (!asset_file_release(&l->xsh, files)) {
    l->state = UI_LOADER_RELEASE_FAILED;
    return 0;
  }
  return 1;
}

int ui_layout_loader_open(UiLayoutLoader* l, UiManager* m, DrawContext* draw, FileService* files, const char* folder,
                          const int32_t* priority) {
  if (!l || !m || !folder || !priority) return 0;
  // Refused while a layout file is still held, or when loader or manager is already tied to a
  // different partner.
  if (l->lui.data || l->lui.handle || (l->manager && l->manager != m) || (m->resources && m->resources != l))
    return 0;
  // A zeroed loader would hold 0, which is a possible texture id, so -1 marks that there is none.
  // A loader already bound keeps its id.
  if (!l->manager) l->pause_texture = -1;
  l->state = UI_LOADER_LOADING;
  // The two are linked before any loading, so the link survives a failure until destroy clears it.
  l->manager = m;
  m->resources = l;
  char path[512];
  if (!path_of(path, sizeof path, folder, ".lui")) return 0;
  if (!asset_file_load(&l->lui, files, path, *priority)) {
    read_failure(path, &l->lui);
    return 0;
  }
  uint32_t a = 0;
  if (!ui_lui_header_check(l->lui.data, l->lui.size, &a, nullptr, nullptr)) {
    fprintf(stderr, "UI_LAYOUT_REFUSED path=%s size=%llu\n", path, (unsigned long long)l->lui.size);
    return 0;
  }
  // Points into the layout file's own buffer, so it is valid only until unload releases that file.
  l->animations = l->lui.data + a;
  l->animations_length = l->lui.size - a;
  if (!ui_manager_attach_layouts(m, l->lui.data, l->lui.size)) return 0;
  if (!ui_layout_textures_load(l, draw, files, folder, *priority)) return 0;
  l->state = UI_LOADER_LOADING;
  if (!ui_image_list_build(l->lui.data, l->lui.size, l->textures, l->texture_count, &l->images, &l->image_count))
    return 0;
  l->state = UI_LOADER_IDLE;
  return 1;
}

// The file is released first; if that fails, the animation pointer and the manager stay as they
// were. Textures and the image list are kept for destroy.
int ui_layout_loader_unload(UiLayoutLoader* l, UiManager* m, FileService* files, int32_t) {
  if (!l) return 0;
  if (!asset_file_release(&l->lui, files)) return 0;
  l->animations = nullptr;
  l->animations_length = 0;
  if (m) ui_manager_detach_layouts(m);
  return 1;
}

int ui_layout_loader_destroy(UiLayoutLoader* l, DrawContext* draw, FileService* files, int32_t) {
  // Unload must have succeeded first, since a layout still in memory blocks destruction.
  if (!l || l->lui.data) return 0;
  if ((l->xsh.data || l->xsh.handle) && !asset_file_release(&l->xsh, files)) return 0;
  // The index lives in the loader, so a call repeated after a failure at texture 3 resumes at 3
  // and does not release 0 to 2 twice.
  for (; l->release_index < l->texture_count; ++l->release_index)
    if (!texture_slot_release(draw, l->textures[l->release_index])) return 0;
  free(l->textures);
  free(l->images);
  if (l->manager && l->manager->resources == l) l->manager->resources = nullptr;
  // Zeroing clears the binding and the release index, so the loader can be opened again.
  memset(l, 0, sizeof *l);
  return 1;
}

int32_t ui_layout_loader_pause_texture(const UiLayoutLoader* l) {
  // The textures test also covers a zeroed loader, whose pause_texture of 0 would otherwise pass
  // for an id.
  if (!l || l->state == UI_LOADER_LOADING || !l->textures) return -1;
  return l->pause_texture;
}
