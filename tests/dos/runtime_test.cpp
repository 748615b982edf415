// The real-mode runtime on a real DOS: printf as the board build compiles
// it, written to a file through int 21h (CR LF, a line longer than the
// buffer), and the string-instruction memory functions called with ES
// pointing elsewhere, as the bus code may leave it. Its output is compared
// byte for byte with runtime_expected.txt.
//
// Given any command tail it prints two lines and halts for good instead:
// on a character device both are out already, on a file both are still in
// the buffer (buffering_check.sh).
#include <stdint.h>
#include <stdio.h>
#include <string.h>

// Some cases are printf misuse on purpose: conversions the runtime does
// not have.
#pragma GCC diagnostic ignored "-Wformat"
#pragma GCC diagnostic ignored "-Wformat-overflow"

namespace {

// ES on the next 64 KB segment: free memory under DOS, where a string
// instruction that trusted ES would write.
void es_elsewhere()
{
    __asm__ volatile("movw %%ds, %%ax\n\t"
                     "addw $0x1000, %%ax\n\t"
                     "movw %%ax, %%es" ::: "ax", "memory");
}

void es_home()
{
    __asm__ volatile("movw %%ds, %%ax\n\t"
                     "movw %%ax, %%es" ::: "ax", "memory");
}

char a[64], b[64];

void clear()
{
    for (int i = 0; i < 64; ++i)
        a[i] = b[i] = (char)0xCC;
}

// Where buffer differs from: fill between from and to, 0xCC elsewhere.
int first_wrong(const char* buffer, int from, int to, char fill)
{
    for (int i = 0; i < 64; ++i)
        if (buffer[i] != (i >= from && i < to ? fill : (char)0xCC))
            return i;
    return -1;
}

void report(const char* what, int wrong)
{
    if (wrong < 0)
        printf("%s ok\n", what);
    else
        printf("%s wrong at %d\n", what, wrong);
}

}  // namespace

int main()
{
    // The PSP's command tail length, at offset 80h of the segment. The
    // address goes through an empty asm: a constant address near 0 is, to
    // GCC, a pointer to no object.
    uintptr_t tail_length = 0x80;
    __asm__("" : "+r"(tail_length));
    if (*(volatile const uint8_t*)tail_length != 0) {
        printf("printed before the halt\n");
        printf("and this too\n");
        write_text("and this as it stands\r\n", 23);
        __asm__ volatile("cli\n\thlt");
    }
    printf("error count=%d\n", 0);
    printf("0x8000:1000*%d=%x\n", 32, 0xAA);
    printf("%d|%d|%d|%d\n", -1, 2147483647, (int)-2147483647 - 1, 262144);
    printf("%x|%x|%X|%X%x000-%X%xfff\n", 0xFFFFFFFFu, 0u, 0xBEEFu, 0xA, 8, 0xA, 0xF);
    printf("%s|%s|%s!!\n", "80000-8ffff erase ok!!", "", "fail");
    printf("100%%|%q|%ld|%d|\n", -42);
    const char* tenth = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789ab\n";
    printf("%s%s%s%s%s%s%s%s", tenth, tenth, tenth, tenth, tenth, tenth, tenth, tenth);
    // Text as it stands, after printf's and longer than the buffer: it
    // fills what is left, then the buffer again, in order.
    static char stretch[600];
    for (int i = 0; i < 600; ++i)
        stretch[i] = (i % 100 == 98) ? '\r' : (i % 100 == 99) ? '\n' : (char)('a' + i % 26);
    write_text(stretch, 600);
    printf("after the stretch %d\n", 600);

    clear();
    es_elsewhere();
    memset(a + 1, 0x5A, 37);
    es_home();
    report("memset", first_wrong(a, 1, 38, 0x5A));

    clear();
    memset(a, 0x11, 64);
    es_elsewhere();
    memcpy(b + 3, a + 5, 33);
    es_home();
    report("memcpy", first_wrong(b, 3, 36, 0x11));

    clear();
    for (int i = 0; i < 10; ++i)
        a[i] = (char)('0' + i);
    es_elsewhere();
    memmove(a + 2, a, 10);  // up, overlapping
    memmove(a + 20, a + 2, 10);
    memmove(a + 19, a + 20, 10);  // down, overlapping
    es_home();
    a[12] = a[29] = 0;  // the two runs, as strings
    printf("memmove %s|%s\n", a, a + 19);

    es_elsewhere();
    int less = memcmp("abcd", "abce", 4), same = memcmp("abcd", "abcd", 4), none = memcmp("a", "b", 0);
    int length = (int)strlen("80000-8ffff erase ok!!");
    es_home();
    printf("memcmp %d %d %d strlen %d\n", less < 0 ? -1 : less, same, none, length);
    printf("no line feed at the end");
    return 0;
}
