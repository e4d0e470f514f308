/*
 * Keeps a table of speech banks, each built from a packed header. Adding a bank checks the header,
 * decodes its records and copies the parts that it changes, while the bank still points at the
 * header bytes. A bank that came from an archive is counted there, which holds up the archive's
 * release; borrows in turn hold up the bank's removal, and a filled slot holds up the table's
 * destruction. Teardown therefore runs from borrows to banks, then to the table and the archive.
 */
#include "audio/game/speech/speech_bank.h"

#include <stdlib.h>
#include <string.h>

#include "host/common/status.h"

namespace {

uint16_t le16(const uint8_t* p) { return (uint16_t)(p[0] | p[1] << 8); }
uint32_t le32(const uint8_t* p) {
  return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

// Also takes a half-built bank, whose unset pointers are null from calloc. The slot and the
// owner's count are left to the caller.
void bank_free(SpeechBank* bank) {
  if (!bank) return;
  free(bank->history);
  free(bank->partition);
  free(bank->variants);
  free(bank->records);
  free(bank);
}

// Fills the records from the record table (entries of 2 + L bytes at offset 12).
int fill_records(SpeechBank* bank, const uint8_t* header, uint32_t n, uint32_t layers, uint32_t unit,
                 uint32_t bank_length) {
  uint32_t stride = 2 + layers;
  const uint8_t* table = header + 12;
  for (uint32_t r = 0; r < n; ++r) {
    const uint8_t* entry = table + r * stride;
    SpeechBankRecord* out = &bank->records[r];
    // The layer bytes come from the entry itself, even for an alias; only the stream range is
    // taken from the record it leads to.
    memcpy(out->layers, entry + 2, layers);
    // An alias chain is followed to its plain record; more than N steps is a cycle.
    uint32_t target = r;
    // A set high bit in the first byte marks an alias, and the second byte is the index of the
    // next record: 80 02 leads to record 2.
    for (uint32_t steps = 0; table[target * stride] & 0x80; ++steps) {
      uint32_t next = table[target * stride + 1];
      if (next >= n || steps >= n) return ZARN_EINVAL;
      target = next;
    }
    const uint8_t* plain = table + target * stride;
    uint32_t start = (uint32_t)plain[0] << 8 | plain[1];
    // The range runs to the start of the next plain record, skipping aliases, or to the end of the
    // bank for the last one.
    uint32_t end = bank_length;
    for (uint32_t j = target + 1; j < n; ++j) {
      const uint8_t* e = table + j * stride;
      if (!(e[0] & 0x80)) {
        end = (uint32_t)e[0] << 8 | e[1];
        break;
      }
    }
    // A range that ends before it starts, or lies beyond what a signed offset can name, is no
    // fragment of a stream.
    if (end < start) return ZARN_EINVAL;
    // Positions count in units: with a unit of 2048, start 3 and end 5 give offset 6144 and size
    // 4096.
    uint64_t offset = (uint64_t)start * unit;
    uint64_t size = (uint64_t)(end - start) * unit;
    if (offset > INT32_MAX || size > INT32_MAX) return ZARN_EINVAL;
    out->offset = (int32_t)offset;
    out->size = (int32_t)size;
  }
  return 0;
}

// The variant bitmap of ceil(N x V / 8) bytes at offset at.
int copy_variants(SpeechBank* bank, const uint8_t* header, uint32_t length, uint32_t at, uint32_t n,
                  uint32_t variant_count) {
  // 10 records with 3 variants need 30 bits, so 4 bytes. With no bits at all the bitmap stays null
  // and its size 0.
  uint64_t bits = (uint64_t)n * variant_count;
  uint64_t bytes = (bits + 7) / 8;
  if (at > length || length - at < bytes) return ZARN_EINVAL;
  if (bits == 0) return 0;
  bank->variants = (uint8_t*)malloc((size_t)bytes);
  if (!bank->variants) return ZARN_ENOMEM;
  memcpy(bank->variants, header + at, (size_t)bytes);
  bank->variant_size = (uint32_t)bytes;
  return 0;
}

}  // namespace

// The table must start zeroed; one that already has slots is refused, so its banks are not lost.
int speech_bank_table_create(SpeechBankTable* table) {
  if (!table || table->slots) return ZARN_EINVAL;
  table->slots = (SpeechBank**)calloc(SPEECH_BANK_SLOTS, sizeof(SpeechBank*));
  if (!table->slots) return ZARN_ENOMEM;
  table->length = SPEECH_BANK_SLOTS;
  return 0;
}

int speech_bank_table_destroy(SpeechBankTable* table) {
  if (!table) return ZARN_EINVAL;
  for (uint32_t i = 0; table->slots && i < table->length; ++i)
    if (table->slots[i]) return ZARN_EBUSY;
  free(table->slots);
  table->slots = nullptr;
  table->length = 0;
  return 0;
}

// Has two ways of not adding: an error code for a bad header or a failed allocation, and 0 with
// *slot -1 when the table is full or the history block is not in its starting state. Callers must
// look at both.
int speech_bank_add(SpeechBankTable* table, SpeechArchive* owner, const uint8_t* header, uint32_t length,
                    uint32_t key, int32_t* slot) {
  if (!table || !slot || !header || !table->slots || table->length == 0) return ZARN_EINVAL;
  *slot = -1;
  if (length < 12) return ZARN_EINVAL;
  uint8_t flags = header[4];
  uint32_t layers = flags & 15u;
  uint32_t n = header[5];
  uint32_t h = header[6];
  // The stored byte is one less than the number of 256-byte blocks: 0 gives 256, 7 gives 2048.
  uint32_t unit = ((uint32_t)header[7] + 1) * 256;
  uint32_t bank_length = le16(header + 8);
  uint16_t variant_count = le16(header + 10);
  // The record table is padded to a multiple of 4: 3 records with 3 layers end at 27, so the layer
  // masks start at 28.
  uint32_t a = (12 + n * (2 + layers) + 3) & ~3u;
  if (length < a || (length - a) / 4 < layers) return ZARN_EINVAL;
  uint32_t bitmap_bytes = (n + 7) / 8;
  // After the masks come the optional partition (a count byte and one bit per record), the
  // optional history (a lead byte and h bytes) and the variant bitmap. Each position depends on
  // the ones before it.
  uint32_t partition_at = a + 4 * layers;
  uint32_t history_at = partition_at + ((flags & 0x80) ? 1 + bitmap_bytes : 0);

  if (h != 0) {
    if (history_at >= length || length - history_at - 1 < h) return ZARN_EINVAL;
    // The history has to be a 0 byte followed by h bytes of 0xFF; anything else leaves the bank
    // out without an error.
    if (header[history_at] != 0) return 0;
    for (uint32_t i = 0; i < h; ++i)
      if (header[history_at + 1 + i] != 0xFF) return 0;
  }

  uint32_t free_slot = table->length;
  for (uint32_t i = 0; i < table->length; ++i) {
    if (!table->slots[i]) {
      free_slot = i;
      break;
    }
  }
  if (free_slot == table->length) return 0;

  SpeechBank* bank = (SpeechBank*)calloc(1, sizeof(SpeechBank));
  if (!bank) return ZARN_ENOMEM;
  bank->owner = owner;
  bank->header = header;
  bank->header_length = length;
  bank->flags = flags;
  bank->record_count = (uint8_t)n;
  bank->layer_count = (uint8_t)layers;
  bank->history_length = h;
  bank->slot = free_slot;
  bank->identity = le32(header);
  bank->variant_count = variant_count;
  // Fits 32 bits at its largest: 65536 times 65535 is 4294901760.
  bank->variant_block = unit * bank_length;
  for (uint32_t i = 0; i < layers; ++i) bank->layer_masks[i] = le32(header + a + 4 * i);

  // From here a failure only sets rc, the later steps are skipped, and the single exit below frees
  // the bank.
  int rc = 0;
  if (n != 0) {
    if ((length - 12) / (2 + layers) < n) rc = ZARN_EINVAL;
    if (!rc && !(bank->records = (SpeechBankRecord*)calloc(n, sizeof(SpeechBankRecord)))) rc = ZARN_ENOMEM;
    if (!rc) rc = fill_records(bank, header, n, layers, unit, bank_length);
  }
  if (!rc && h != 0) {
    // The bank gets a history of its own, since the header is read-only.
    if (!(bank->history = (uint8_t*)malloc(h))) rc = ZARN_ENOMEM;
    else memset(bank->history, 0xFF, h);
  }
  if (!rc && (flags & 0x80)) {
    if (partition_at >= length || length - partition_at - 1 < bitmap_bytes) rc = ZARN_EINVAL;
    if (!rc && n != 0) {
      if (!(bank->partition = (uint8_t*)malloc(bitmap_bytes))) {
        rc = ZARN_ENOMEM;
      } else {
        memcpy(bank->partition, header + partition_at + 1, bitmap_bytes);
        bank->partition_size = bitmap_bytes;
      }
    }
    if (!rc) {
      uint32_t p = header[partition_at];
      bank->partition_count = (uint8_t)p;
      if (p != 0 && bank->partition) {
        // The key picks one of p slices, whose bits are set on top of the stored ones. With 10
        // records, p 3 and key 7, k is 1 and bits 3 to 5 are set. The slices 0-2, 3-5 and 6-9
        // cover the records without gap or overlap.
        uint32_t k = key % p;
        uint32_t first = n * k / p;
        uint32_t end = n * (k + 1) / p;
        for (uint32_t bit = first; bit < end; ++bit) bank->partition[bit >> 3] |= (uint8_t)(1u << (bit & 7));
      }
    }
  }
  // The count is taken before the variant copy and given back if that fails, so a failed add
  // leaves the owner unchanged. A variant count of 0xFFFF means there is no bitmap to copy.
  if (!rc && owner) {
    if (owner->banks == UINT64_MAX) rc = ZARN_EOVERFLOW;
    else ++owner->banks;
    if (!rc && variant_count != 0xFFFF) {
      rc = copy_variants(bank, header, length, history_at + (h ? h + 1 : 0), n, variant_count);
      if (rc) --owner->banks;
    }
  } else if (!rc && variant_count != 0xFFFF) {
    rc = copy_variants(bank, header, length, history_at + (h ? h + 1 : 0), n, variant_count);
  }
  if (rc) {
    bank_free(bank);
    return rc;
  }
  // The bank enters the table last, so a lookup cannot meet an unfinished one.
  table->slots[free_slot] = bank;
  *slot = (int32_t)free_slot;
  return 0;
}

int speech_bank_add_member(SpeechBankTable* table, SpeechArchive* archive, const BigDirectoryEntry* entry,
                           uint32_t key, int32_t* slot) {
  if (slot) *slot = -1;
  if (!table || !archive || !entry || !slot || !archive->file.data) return ZARN_EINVAL;
  uint64_t size = archive->file.size;
  // The offset is compared first so that the subtraction cannot wrap.
  if (entry->offset > size || size - entry->offset < entry->size) return ZARN_EINVAL;
  return speech_bank_add(table, archive, archive->file.data + entry->offset, entry->size, key, slot);
}

// With no owner nothing counts this bank's hold on header, so the caller has to keep those bytes
// for as long as the bank exists.
int speech_bank_add_file(SpeechBankTable* table, const uint8_t* header, uint32_t length, uint32_t key,
                         int32_t* slot) {
  return speech_bank_add(table, nullptr, header, length, key, slot);
}

int speech_bank_remove(SpeechBankTable* table, int32_t slot) {
  if (!table || !table->slots || slot < 0 || (uint32_t)slot >= table->length) return ZARN_EINVAL;
  SpeechBank* bank = table->slots[slot];
  // Removing an empty slot succeeds, so a repeated removal is no error.
  if (!bank) return 0;
  if (bank->borrows) return ZARN_EBUSY;
  table->slots[slot] = nullptr;
  if (bank->owner && bank->owner->banks) --bank->owner->banks;
  bank_free(bank);
  return 0;
}

// The pointer lies inside the bank and lasts until its removal; a bank without records gives null.
const SpeechBankRecord* speech_bank_record(const SpeechBank* bank, uint32_t index) {
  if (!bank || index >= bank->record_count || !bank->records) return nullptr;
  return &bank->records[index];
}

// The lower half of the identity is the bank id, the upper half the second id: 0x00050012 is bank
// 0x12 with second id 5. Among equals the lowest slot wins.
int32_t speech_bank_find(const SpeechBankTable* table, uint16_t bank_id, uint32_t second_id, int match_second) {
  if (!table || !table->slots) return -1;
  for (uint32_t i = 0; i < table->length; ++i) {
    const SpeechBank* bank = table->slots[i];
    if (!bank || (uint16_t)(bank->identity & 0xFFFF) != bank_id) continue;
    if (match_second && (bank->identity >> 16) != (second_id & 0xFFFF)) continue;
    return (int32_t)i;
  }
  return -1;
}

// A borrow keeps the slot from being removed, so the pointer stays valid until the matching
// speech_bank_return.
int speech_bank_borrow(SpeechBankTable* table, int32_t slot, SpeechBank** bank) {
  if (bank) *bank = nullptr;
  if (!table || !bank || !table->slots || slot < 0 || (uint32_t)slot >= table->length) return ZARN_EINVAL;
  SpeechBank* b = table->slots[slot];
  if (!b) return ZARN_ENOENT;
  if (b->borrows == UINT64_MAX) return ZARN_EOVERFLOW;
  ++b->borrows;
  *bank = b;
  return 0;
}

void speech_bank_return(SpeechBank* bank) {
  // A return with no borrow left is ignored, since the unsigned count would otherwise wrap and
  // block removal.
  if (bank && bank->borrows > 0) --bank->borrows;
}
