// The memory functions the compiler may call, on the string instructions:
// a 32 KB fill is 8192 rep stosd steps, not a loop of 32768 stores.
//
// The string instructions write through ES, so each sets ES to DS for its
// run and puts it back: nothing else in the program promises ES = DS. Sizes
// and offsets are 16-bit (CX, SI, DI), as they are in a .COM segment.
#include <stdint.h>
#include <string.h>

extern "C" {

void* memset(void* dest, int c, size_t n)
{
    uint32_t fill = (uint8_t)c * 0x01010101u;
    void* d = dest;
    uint16_t tail = (uint16_t)(n & 3);
    __asm__ volatile("pushw %%es\n\t"
                     "pushw %%ds\n\t"
                     "popw %%es\n\t"
                     "shrw $2, %%cx\n\t"
                     "rep stosl\n\t"
                     "movw %%dx, %%cx\n\t"
                     "rep stosb\n\t"
                     "popw %%es"
                     : "+D"(d), "+c"(n)
                     : "a"(fill), "d"(tail)
                     : "memory", "cc");
    return dest;
}

void* memcpy(void* dest, const void* src, size_t n)
{
    void* d = dest;
    uint16_t tail = (uint16_t)(n & 3);
    __asm__ volatile("pushw %%es\n\t"
                     "pushw %%ds\n\t"
                     "popw %%es\n\t"
                     "shrw $2, %%cx\n\t"
                     "rep movsl\n\t"
                     "movw %%dx, %%cx\n\t"
                     "rep movsb\n\t"
                     "popw %%es"
                     : "+D"(d), "+S"(src), "+c"(n)
                     : "d"(tail)
                     : "memory", "cc");
    return dest;
}

void* memmove(void* dest, const void* src, size_t n)
{
    if ((uintptr_t)dest - (uintptr_t)src >= n)
        return memcpy(dest, src, n);
    // The destination overlaps the source from above: copy downwards.
    void* d = (char*)dest + n - 1;
    const void* s = (const char*)src + n - 1;
    __asm__ volatile("pushw %%es\n\t"
                     "pushw %%ds\n\t"
                     "popw %%es\n\t"
                     "std\n\t"
                     "rep movsb\n\t"
                     "cld\n\t"
                     "popw %%es"
                     : "+D"(d), "+S"(s), "+c"(n)
                     :
                     : "memory", "cc");
    return dest;
}

int memcmp(const void* a, const void* b, size_t n)
{
    if (!n)
        return 0;
    const unsigned char* x = (const unsigned char*)a;
    const unsigned char* y = (const unsigned char*)b;
    __asm__ volatile("pushw %%es\n\t"
                     "pushw %%ds\n\t"
                     "popw %%es\n\t"
                     "repe cmpsb\n\t"
                     "popw %%es"
                     : "+S"(x), "+D"(y), "+c"(n)
                     :
                     : "memory", "cc");
    // Both stop one past the last pair compared.
    return x[-1] - y[-1];
}

size_t strlen(const char* s)
{
    const char* e = s;
    size_t n = 0xFFFF;
    __asm__ volatile("pushw %%es\n\t"
                     "pushw %%ds\n\t"
                     "popw %%es\n\t"
                     "repne scasb\n\t"
                     "popw %%es"
                     : "+D"(e), "+c"(n)
                     : "a"(0)
                     : "memory", "cc");
    return (size_t)(e - s) - 1;
}

}  // extern "C"
