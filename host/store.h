// The host's own storage: channel states and their buffers, a pool in
// the data area.  A damaged pool is the fatal "Far heap corrupt".
#ifndef KORVELT_HOST_STORE_H
#define KORVELT_HOST_STORE_H

#include <stdint.h>

// A block of at least bytes, or a null pointer when there is no room.
void* store_alloc(uint16_t bytes);
void store_free(void* block);

// Coalesces the free blocks of the pool, before memory goes back to DOS.
void store_compact();

// An empty pool for a program run (a test process runs the program many times).
void store_reset();

#endif
