/*
 * Declares memory and string routines whose sizes must fit in 16 bits.
 */
#pragma once

typedef __SIZE_TYPE__ size_t;

extern "C" {

void* memcpy(void* dest, const void* src, size_t n);
// Copies downwards when dest starts inside the source's n bytes.
void* memmove(void* dest, const void* src, size_t n);
void* memset(void* dest, int c, size_t n);
int memcmp(const void* a, const void* b, size_t n);
size_t strlen(const char* s);

}  // extern "C"
