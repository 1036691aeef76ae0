// Texts: byte strings with a length, no terminator, any byte value.
//
// Texts built at run time live in the text store, one fixed region of the
// program's data.  Long-lived values sit below the statement mark; the
// temporaries of a statement lie above it and are discarded when the
// statement ends or a failure abandons it.
#ifndef KORVELT_HOST_TEXTS_H
#define KORVELT_HOST_TEXTS_H

#include <stddef.h>
#include <stdint.h>

struct text {
  const uint8_t* bytes;
  uint16_t length;
};

// A text over a string literal; it does not live in the store.
#define T(literal) (text{reinterpret_cast<const uint8_t*>(literal), sizeof(literal) - 1})

enum : uint16_t { text_store_size = 4096 };

// A new temporary of the given length; *fill receives its bytes.
// A full store raises 7 "Out of memory".
text text_new(uint16_t length, uint8_t** fill);
text text_join(text a, text b);
text text_byte(uint8_t byte);  // the one-byte text of a code
bool text_equal(text a, text b);
// 1-based position of needle in haystack, searched from the first byte; 0 when absent.
uint16_t text_find(text haystack, text needle);

// Moves a text below the statement mark, where it lives for the whole run.
text text_keep(text value);
// Discards the temporaries of the statement that ends: the store is trimmed
// back to the statement mark.
void end_statement();
// Checks the store; an inconsistency is the fatal "String space corrupt".
void text_store_check();

// Drops the temporaries without looking at the store: a failure's landing
// uses it, also when the store itself is what failed.
void texts_discard_temporaries();

// Fresh state for a program run (a test process runs the program many times).
void texts_reset();

#endif
