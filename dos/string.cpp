// The memory functions the compiler may call, on the string instructions:
// a 32 KB fill is 8192 rep stosd steps, not a loop of 32768 stores.
//
// The string instructions write through ES, so each sets ES to DS for its
// run and puts it back: nothing else in the program promises ES = DS. Sizes
// and offsets are 16-bit (CX, SI, DI), as they are in a .COM segment.
#include <stdint.h>
#include <string.h>

extern "C" {

// memset is all asm, for its size: the compiler's prologue and 32-bit
// moves around the two string instructions took a quarter more. Its
// arguments come in EAX (dest), DL (the byte) and CX (the count), as
// -mregparm=3 passes them, and dest goes back in EAX. Its own section, so
// that a program that never fills memory leaves it out.
__asm__(".section .text.memset, \"ax\"\n\t"
        ".globl memset\n"
        "memset:\n\t"
        "pushl %edi\n\t"
        "pushl %eax\n\t"
        "pushw %es\n\t"
        "pushw %ds\n\t"
        "popw %es\n\t"
        "movl %eax, %edi\n\t"
        "movb %dl, %dh\n\t"  // the byte in all four of EAX
        "movw %dx, %ax\n\t"
        "shll $16, %eax\n\t"
        "movw %dx, %ax\n\t"
        "movw %cx, %dx\n\t"
        "shrw $2, %cx\n\t"
        "rep stosl\n\t"
        "movw %dx, %cx\n\t"
        "andw $3, %cx\n\t"
        "rep stosb\n\t"
        "popw %es\n\t"
        "popl %eax\n\t"
        "popl %edi\n\t"
        "retl\n\t"
        ".previous");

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
