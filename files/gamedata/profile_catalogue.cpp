// The reduction of the live bolt-on catalogue to the items a session needs, and its
// restoration: the full content waits in the profile's stash meanwhile.
#include <stdlib.h>
#include <string.h>

#include "files/gamedata/profile_state.h"
#include "host/common/status.h"

namespace {

const int32_t ALWAYS_WORN_ITEM = 4;  // every rider's selection holds it, and a session keeps it

// The ranges form one flat table, a run of BOLT_ON_GROUPS ranges for each list. Neither index is
// checked here, so callers pass a group below BOLT_ON_GROUPS; a rider number serves directly as
// its group.
const BoltOnRange& range_of(const BoltOnContent* c, uint32_t list, uint32_t group) {
  return c->ranges[list * BOLT_ON_GROUPS + group];
}

// Loops over all career blocks use one index i, split as i / RIDER_COUNT and i % RIDER_COUNT: with
// ten riders, block 23 is mode 2, rider 3. Neither part is checked here.
BoltOnSelection* selection_of(ProfileState* p, uint32_t mode, uint32_t rider) {
  return &p->careers[mode][rider].selection;
}

// True when all 30 selections are built and point at the live catalogue. Callers need this before
// they bind records again, because a selection held elsewhere would not follow a change of the
// live content.
bool blocks_bound(ProfileState* p) {
  for (uint32_t i = 0; i < CAREER_BLOCKS; ++i) {
    const BoltOnSelection* s = selection_of(p, i / RIDER_COUNT, i % RIDER_COUNT);
    if (s->catalogue != p->catalogue || !s->built) return false;
  }
  return true;
}

// The choices a session must keep: saved ones, companions of saved ones, the always-worn item.
int keep_session_choices(ProfileState* p) {
  // Flags are only added, so a second run changes nothing more. An item without a slot in the
  // selection fails the whole step, and the flags set until then stay.
  const BoltOnContent* c = &p->catalogue->content;
  for (uint32_t mode = 0; mode < PROFILE_MODES; ++mode) {
    for (uint32_t rider = 0; rider < RIDER_COUNT; ++rider) {
      BoltOnSelection* s = selection_of(p, mode, rider);
      for (uint64_t i = 0; i < s->used; ++i) {
        if (s->slots[i].flags & BOLT_ON_SLOT_SAVED) s->slots[i].flags |= BOLT_ON_SLOT_CHOSEN;
      }
      const BoltOnRange& cr = range_of(c, BOLT_ON_LIST_COMPANIONS, rider);
      for (uint64_t k = 0; k < cr.count; ++k) {
        const BoltOnPairRow& row = c->companions[cr.first + k];
        SelectionSlot* y = bolt_on_selection_slot(s, row.y);
        if (!y) return GAMEDATA_FAILED;
        // The test reads the saved flag, not the chosen one, so companions are not followed in
        // chains. With rows (5, 9) and (9, 12) and only item 5 saved, item 9 becomes chosen and
        // item 12 does not. A negative z names no companion.
        if (!(y->flags & BOLT_ON_SLOT_SAVED) || row.z < 0) continue;
        SelectionSlot* z = bolt_on_selection_slot(s, row.z);
        if (!z) return GAMEDATA_FAILED;
        z->flags |= BOLT_ON_SLOT_CHOSEN;
      }
      SelectionSlot* worn = bolt_on_selection_slot(s, ALWAYS_WORN_ITEM);
      if (!worn) return GAMEDATA_FAILED;
      worn->flags |= BOLT_ON_SLOT_CHOSEN;
    }
  }
  return GAMEDATA_OK;
}

struct Marking {
  BoltOnContent* content;
  uint8_t* marks;  // one per entry
};

// Marks the entries of a group a session uses: all of them without a selection, else the
// chosen ones; with the kind filter, items of a non-zero kind unless available and unchosen.
int mark_group(Marking* m, uint32_t group, BoltOnSelection* selection, bool kind_filter) {
  BoltOnContent* c = m->content;
  const BoltOnRange& er = range_of(c, BOLT_ON_LIST_ENTRIES, group);
  for (uint64_t k = 0; k < er.count; ++k) {
    uint64_t j = er.first + k;
    // Marks add up over all calls for a session. An entry that an earlier call marked stays marked
    // and needs no slot lookup, so two players with the same rider get the union of their items.
    if (m->marks[j]) continue;
    bool mark = true;
    if (selection) {
      SelectionSlot* slot = bolt_on_selection_slot(selection, c->keys[j].item_id);
      if (!slot) return GAMEDATA_FAILED;
      bool chosen = (slot->flags & BOLT_ON_SLOT_CHOSEN) != 0;
      mark = chosen;
      if (kind_filter && (c->entries[j].flags & BOLT_ON_ITEM_KIND_MASK)) {
        // Under the filter an item of non-zero kind that is neither available nor chosen is still
        // marked; only the available and unchosen one is dropped. Items of kind zero keep the
        // plain chosen test.
        mark = !((slot->flags & BOLT_ON_SLOT_AVAILABLE) && !chosen);
      }
    }
    if (mark) {
      // The mark and the in-use flag are set together. build_reduced goes by the marks; the flag
      // sits in the live content and has to be cleared again whether the reduction succeeds or
      // fails.
      m->marks[j] = 1;
      c->entries[j].flags |= BOLT_ON_ITEM_IN_USE;
    }
  }
  return GAMEDATA_OK;
}

bool is_stock(int32_t v) { return v >= (int32_t)PROFILE_STOCK_FIRST && v <= (int32_t)PROFILE_STOCK_LAST; }

int mark_session(ProfileState* p, Marking* m, const ProfileCatalogueCallbacks* cb, int32_t* error) {
  int rc;
  for (uint32_t player = 0; player < 2; ++player) {
    int32_t option = 0;
    int32_t e = cb->option(cb->user, player, &option);
    if (e) {
      *error = e;
      return GAMEDATA_FAILED;
    }
    // A stock option decides the player's group by itself, and the character callback is then not
    // asked. A value that is neither a rider nor a stock character marks nothing for that player.
    if (is_stock(option)) {
      if ((rc = mark_group(m, (uint32_t)option, nullptr, false)) != GAMEDATA_OK) return rc;
      continue;
    }
    int32_t character = 0;
    if ((e = cb->character(cb->user, player, &character)) != 0) {
      *error = e;
      return GAMEDATA_FAILED;
    }
    if (character >= 0 && character < (int32_t)RIDER_COUNT) {
      // The local player number doubles as the career mode: player 1 with rider 4 uses the
      // selection in careers[1][4].
      rc = mark_group(m, (uint32_t)character, selection_of(p, player, (uint32_t)character), true);
    } else if (is_stock(character)) {
      rc = mark_group(m, (uint32_t)character, nullptr, false);
    } else {
      rc = GAMEDATA_OK;
    }
    if (rc != GAMEDATA_OK) return rc;
  }
  // The mode 2 selections of all riders are kept as well, by their chosen items alone. The groups
  // after the riders have no selection and are kept whole.
  for (uint32_t rider = 0; rider < RIDER_COUNT; ++rider) {
    if ((rc = mark_group(m, rider, selection_of(p, 2, rider), false)) != GAMEDATA_OK) return rc;
  }
  for (uint32_t group = RIDER_COUNT; group < BOLT_ON_GROUPS; ++group) {
    if ((rc = mark_group(m, group, nullptr, false)) != GAMEDATA_OK) return rc;
  }
  return GAMEDATA_OK;
}

// The strings an entry keeps in a reduced catalogue: the name template only for items of
// a non-zero kind, strings two to seven always, never the eighth.
bool string_kept(const BoltOnEntry& e, uint32_t s) {
  if (s == 0) return (e.flags & BOLT_ON_ITEM_KIND_MASK) != 0;
  return s < BOLT_ON_STRINGS - 1;
}

// Builds in out the marked entries of full, their strings, and all companion rows.
int build_reduced(const BoltOnContent* full, const uint8_t* marks, BoltOnContent* out) {
  // Zeroing first lets a failure return at once from any later point: the caller clears out, and
  // what was not allocated yet is null. Nothing is freed here.
  memset(out, 0, sizeof *out);
  uint64_t count = 0, pool_size = 0;
  for (uint64_t j = 0; j < full->count; ++j) {
    if (!marks[j]) continue;
    ++count;
    for (uint32_t s = 0; s < BOLT_ON_STRINGS; ++s) {
      // The counting pass and the copying pass both ask string_kept, which keeps the pool exactly
      // large enough. Strings "ab" and "hat" need 3 + 4 = 7 bytes, and the second starts at offset
      // 3. Any change to the rule must reach both passes.
      if (string_kept(full->entries[j], s) && full->entries[j].strings[s])
        pool_size += strlen(full->entries[j].strings[s]) + 1;
    }
  }
  out->count = count;
  out->pool_size = pool_size;
  // At least one byte is requested, so a null pool can only mean that memory ran out. With no
  // marked entries, keys and entries stay null and that is not an error.
  out->pool = (char*)malloc(pool_size ? pool_size : 1);
  if (count) {
    out->keys = (BoltOnItemKey*)calloc(count, sizeof(BoltOnItemKey));
    out->entries = (BoltOnEntry*)calloc(count, sizeof(BoltOnEntry));
  }
  if (full->companion_count) out->companions = (BoltOnPairRow*)calloc(full->companion_count, sizeof(BoltOnPairRow));
  if (!out->pool || (count && (!out->keys || !out->entries)) || (full->companion_count && !out->companions))
    return GAMEDATA_NO_MEMORY;
  uint64_t at = 0, n = 0;
  bool seen[BOLT_ON_GROUPS] = {};
  int32_t current = -1;
  BoltOnRange* ranges = out->ranges + BOLT_ON_LIST_ENTRIES * BOLT_ON_GROUPS;
  for (uint64_t j = 0; j < full->count; ++j) {
    if (!marks[j]) continue;
    BoltOnEntry e = full->entries[j];
    if (e.group >= BOLT_ON_GROUPS) return GAMEDATA_FAILED;
    if (e.group != current) {
      // The marked entries of a group must be adjacent, since a range is just a start and a count.
      // Groups 2, 2, 5 give {0, 2} for group 2 and {2, 1} for group 5; the order 2, 5, 2 fails.
      if (seen[e.group]) return GAMEDATA_FAILED;
      seen[e.group] = true;
      current = e.group;
      ranges[e.group].first = n;
    }
    ranges[e.group].count++;
    e.flags &= ~BOLT_ON_ITEM_IN_USE;
    for (uint32_t s = 0; s < BOLT_ON_STRINGS; ++s) {
      const char* text = string_kept(e, s) ? e.strings[s] : nullptr;
      // The copied entry still points into the full pool. Each pointer is cleared before it is set
      // to the new pool, so a dropped string leaves no link to content that may be freed
      // separately.
      e.strings[s] = nullptr;
      if (!text) continue;
      size_t len = strlen(text) + 1;
      memcpy(out->pool + at, text, len);
      e.strings[s] = out->pool + at;
      at += len;
    }
    out->keys[n] = full->keys[j];
    out->entries[n++] = e;
  }
  // Companion rows are copied unfiltered, which is why their ranges can be taken over unchanged. A
  // row may therefore name an item that has no entry in the reduced content.
  if (full->companion_count) memcpy(out->companions, full->companions, full->companion_count * sizeof(BoltOnPairRow));
  out->companion_count = full->companion_count;
  for (uint32_t g = 0; g < BOLT_ON_GROUPS; ++g) {
    out->ranges[BOLT_ON_LIST_COMPANIONS * BOLT_ON_GROUPS + g] = full->ranges[BOLT_ON_LIST_COMPANIONS * BOLT_ON_GROUPS + g];
  }
  bolt_on_content_index(out);
  out->item_id_limit = full->item_id_limit;
  out->loaded = 1;
  return GAMEDATA_OK;
}

void clear_in_use(BoltOnContent* c) {
  for (uint64_t j = 0; j < c->count; ++j) c->entries[j].flags &= ~BOLT_ON_ITEM_IN_USE;
}

}  // namespace

int profile_catalogue_apply(ProfileState* profile, BoltOnCatalogue* other) {
  if (!profile || !other || !profile->catalogue || other == profile->catalogue) return GAMEDATA_FAILED;
  // Zeroed records let the last loop run over all 30 blocks even if preparation stopped early:
  // after a failure at block 7, blocks 8 to 29 are freed as empty records.
  BoltOnBound bound[CAREER_BLOCKS] = {};
  int rc = GAMEDATA_OK;
  for (uint32_t i = 0; i < CAREER_BLOCKS && rc == GAMEDATA_OK; ++i) {
    BoltOnSelection* s = selection_of(profile, i / RIDER_COUNT, i % RIDER_COUNT);
    rc = s->catalogue != profile->catalogue ? GAMEDATA_FAILED : bolt_on_bound_prepare(s, &other->content, &bound[i]);
  }
  // The records are prepared against other's content before the swap moves that content into the
  // live catalogue. Both steps that can fail come before the first install, so on failure the
  // selections keep their old records.
  if (rc == GAMEDATA_OK) rc = bolt_on_catalogue_swap(profile->catalogue, other);
  for (uint32_t i = 0; i < CAREER_BLOCKS; ++i) {
    if (rc == GAMEDATA_OK) {
      bolt_on_bound_install(selection_of(profile, i / RIDER_COUNT, i % RIDER_COUNT), &bound[i]);
    } else {
      bolt_on_bound_free(&bound[i]);
    }
  }
  return rc;
}

int profile_catalogue_reduce(ProfileState* profile, const ProfileCatalogueCallbacks* callbacks, int32_t* error) {
  if (error) *error = 0;
  if (!profile || !callbacks || !error || !callbacks->check || !callbacks->option || !callbacks->character)
    return GAMEDATA_FAILED;
  ProfileState* p = profile;
  BoltOnCatalogue* live = p->catalogue;
  if (!live || !live->content.loaded || p->blocks_built != (int32_t)CAREER_BLOCKS) return GAMEDATA_FAILED;
  // The catalogue must have exactly 30 users, one for each career block. A further user would be
  // left with records of the content that is swapped out.
  if (live->busy || live->users != (int32_t)CAREER_BLOCKS || !blocks_bound(p)) return GAMEDATA_BUSY;
  // The choices are settled before the check callback receives the profile and before marking
  // reads them. They stay set if a later step fails.
  int rc = keep_session_choices(p);
  if (rc != GAMEDATA_OK) return rc;
  int32_t check = callbacks->check(callbacks->user, callbacks, error, p);
  if (check != 0) {
    *error = check;
    return GAMEDATA_FAILED;
  }
  // In-use flags from an earlier run are dropped first, so that the flags reflect this session
  // alone.
  clear_in_use(&live->content);
  Marking m = {&live->content, (uint8_t*)calloc(live->content.count ? live->content.count : 1, 1)};
  if (!m.marks) return GAMEDATA_NO_MEMORY;
  BoltOnCatalogue* reduced = (BoltOnCatalogue*)calloc(1, sizeof(BoltOnCatalogue));
  rc = reduced ? mark_session(p, &m, callbacks, error) : GAMEDATA_NO_MEMORY;
  if (rc == GAMEDATA_OK) rc = build_reduced(&live->content, m.marks, &reduced->content);
  free(m.marks);
  if (rc == GAMEDATA_OK) rc = profile_catalogue_apply(p, reduced);
  if (rc != GAMEDATA_OK) {
    // The contents are swapped only when everything before has succeeded, so here the live
    // catalogue still has its own content. The partly built one is discarded together with its
    // holder.
    clear_in_use(&live->content);
    if (reduced) bolt_on_content_clear(&reduced->content);
    free(reduced);
    return rc;
  }
  // reduced now holds what was live: the previous reduced content, or the full one.
  if (p->stashed_catalogue) {
    // With a stash present the live content was already a reduced one. The outgoing content is
    // freed and the stash keeps the full catalogue; items dropped by the earlier reduction come
    // back only through profile_catalogue_restore.
    bolt_on_content_clear(&reduced->content);
    free(reduced);
  } else {
    // On the first reduction the outgoing content is the full one. The profile now owns it, until
    // the restore or profile_release frees it.
    clear_in_use(&reduced->content);
    p->stashed_catalogue = reduced;
  }
  return GAMEDATA_OK;
}

int profile_catalogue_restore(ProfileState* profile) {
  if (!profile || !profile->catalogue || profile->blocks_built != (int32_t)CAREER_BLOCKS) return ZARN_EINVAL;
  ProfileState* p = profile;
  if (p->stashed_catalogue) {
    if (p->catalogue->busy || p->catalogue->users != (int32_t)CAREER_BLOCKS) return ZARN_EBUSY;
    int rc = profile_catalogue_apply(p, p->stashed_catalogue);
    if (rc == GAMEDATA_NO_MEMORY) return ZARN_ENOMEM;
    if (rc != GAMEDATA_OK) return ZARN_EINVAL;
    // After the swap the stash holds the reduced content, which is no longer needed, and the full
    // content is live again.
    if (bolt_on_catalogue_release(p->stashed_catalogue) != GAMEDATA_OK) return ZARN_EBUSY;
    free(p->stashed_catalogue);
    p->stashed_catalogue = nullptr;
  }
  // This runs for all blocks even when nothing was stashed, and after the full content is back,
  // because the selections are bound to what the live catalogue holds.
  for (uint32_t i = 0; i < CAREER_BLOCKS; ++i) bolt_on_selection_restore(selection_of(p, i / RIDER_COUNT, i % RIDER_COUNT));
  return GAMEDATA_OK;
}

int profile_career_refresh(ProfileState* profile) {
  if (!profile || !profile->catalogue || !profile->catalogue->content.loaded) return ZARN_EINVAL;
  ProfileState* p = profile;
  if (p->catalogue->busy) return ZARN_EBUSY;
  if (p->blocks_built != (int32_t)CAREER_BLOCKS || p->catalogue->users != (int32_t)CAREER_BLOCKS ||
      !blocks_bound(p))
    return ZARN_EINVAL;
  // Every block is bound before any changes, so a failure leaves all of them as they were;
  // the slots (the player's choices) are kept, only the records are bound again.
  BoltOnBound bound[CAREER_BLOCKS] = {};
  int rc = GAMEDATA_OK;
  for (uint32_t i = 0; i < CAREER_BLOCKS && rc == GAMEDATA_OK; ++i) {
    // Unlike profile_catalogue_apply, this binds against the content that is already live, so no
    // swap is involved.
    rc = bolt_on_bound_prepare(selection_of(p, i / RIDER_COUNT, i % RIDER_COUNT), &p->catalogue->content, &bound[i]);
  }
  for (uint32_t i = 0; i < CAREER_BLOCKS; ++i) {
    if (rc == GAMEDATA_OK) {
      bolt_on_bound_install(selection_of(p, i / RIDER_COUNT, i % RIDER_COUNT), &bound[i]);
    } else {
      bolt_on_bound_free(&bound[i]);
    }
  }
  if (rc == GAMEDATA_NO_MEMORY) return ZARN_ENOMEM;
  return rc == GAMEDATA_OK ? ZARN_OK : ZARN_EINVAL;
}
