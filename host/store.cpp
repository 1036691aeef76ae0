// The host's own storage: channel states and their buffers.
//
// A pool inside the data area, a list of blocks laid end to end.  Each
// block starts with its size and a check word derived from it, so that a
// damaged list is found (the fatal "Far heap corrupt") instead of followed.
#include "host/store.h"

#include "host/trap.h"

namespace {

enum : uint16_t {
  pool_size = 12288,
  unit = 8,  // every block and its header keep this alignment
  check_used = 0xC3A5,
  check_free = 0x5A3C,
};

struct block_header {
  uint16_t size;   // bytes, header included, a multiple of unit
  uint16_t check;  // size ^ check_used or size ^ check_free
  uint16_t spare[2];
};
static_assert(sizeof(block_header) == unit, "block header is one unit");

alignas(unit) uint8_t pool[pool_size] = {};
bool pool_ready = false;

block_header* at(uint16_t offset) { return reinterpret_cast<block_header*>(pool + offset); }

bool is_used(const block_header* b) { return (b->size ^ b->check) == check_used; }

[[noreturn]] void damaged() { raise_failure(failure::fatal_far_heap_corrupt); }

// Checks one block where the walk found it.
void check_block(uint16_t offset) {
  const block_header* b = at(offset);
  uint16_t kind = static_cast<uint16_t>(b->size ^ b->check);
  if (b->size < unit || b->size % unit != 0 || b->size > pool_size - offset ||
      (kind != check_used && kind != check_free))
    damaged();
}

void set_block(uint16_t offset, uint16_t size, bool used) {
  block_header* b = at(offset);
  b->size = size;
  b->check = static_cast<uint16_t>(size ^ (used ? check_used : check_free));
}

// Joins the free blocks that follow the free block at offset into it.
void join_free_after(uint16_t offset) {
  block_header* b = at(offset);
  for (uint16_t next = static_cast<uint16_t>(offset + b->size); next < pool_size;
       next = static_cast<uint16_t>(offset + b->size)) {
    check_block(next);
    if (is_used(at(next))) return;
    set_block(offset, static_cast<uint16_t>(b->size + at(next)->size), false);
  }
}

void make_ready() {
  if (pool_ready) return;
  set_block(0, pool_size, false);
  pool_ready = true;
}

}  // namespace

void store_reset() { pool_ready = false; }

void* store_alloc(uint16_t bytes) {
  make_ready();
  if (bytes > pool_size - unit) return nullptr;
  uint16_t need = static_cast<uint16_t>((bytes + unit - 1) / unit * unit + unit);
  for (uint16_t offset = 0; offset < pool_size;) {
    check_block(offset);
    block_header* b = at(offset);
    if (!is_used(b)) {
      join_free_after(offset);  // before the room is judged
      if (b->size >= need) {
        uint16_t rest = static_cast<uint16_t>(b->size - need);
        if (rest >= unit) {
          set_block(static_cast<uint16_t>(offset + need), rest, false);
          set_block(offset, need, true);
        } else {
          set_block(offset, b->size, true);
        }
        return pool + offset + unit;
      }
    }
    offset = static_cast<uint16_t>(offset + b->size);
  }
  return nullptr;
}

void store_free(void* block) {
  if (!block) return;
  make_ready();
  uint8_t* place = static_cast<uint8_t*>(block);
  if (place < pool + unit || place >= pool + pool_size) damaged();
  uint16_t wanted = static_cast<uint16_t>(place - pool - unit);
  // Only a block the list leads to may be freed.
  uint16_t offset = 0;
  while (offset < wanted) {
    check_block(offset);
    offset = static_cast<uint16_t>(offset + at(offset)->size);
  }
  if (offset != wanted) damaged();
  check_block(offset);
  if (!is_used(at(offset))) damaged();
  set_block(offset, at(offset)->size, false);
}

void store_compact() {
  make_ready();
  for (uint16_t offset = 0; offset < pool_size;
       offset = static_cast<uint16_t>(offset + at(offset)->size)) {
    check_block(offset);
    if (!is_used(at(offset))) join_free_after(offset);
  }
}
