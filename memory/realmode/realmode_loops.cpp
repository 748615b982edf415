// The board's own loops, the part out of line: the number line
// of the verification pass, in 16-bit steps and registers (every pointer
// is an offset in the program's one segment, its upper half 0).
#include <stddef.h>

#include "realmode_loops.h"

static_assert(offsetof(NUMBER_LINE, prefix) == 0 && offsetof(NUMBER_LINE, prefix_length) == 4 &&
                  offsetof(NUMBER_LINE, start) == 8 && offsetof(NUMBER_LINE, tail) == 12,
              "the members where bus_print_number reaches them");

// bus_print_number(line, value, end): line in AX, value in EDX, end in
// ECX, whose upper half is 0.
// The digits by 32-bit division, the last first, each stored just before
// the one after it; the prefix copied in front by one string move when
// they start elsewhere than last time; then the line from the prefix's
// start to end through write_text, which returns to the caller.
__asm__(".section .text.bus_print_number, \"ax\"\n\t"
        ".type bus_print_number, @function\n\t"
        ".globl bus_print_number\n"
        "bus_print_number:\n\t"
        "pushw %si\n\t"
        "pushw %di\n\t"
        "pushw %bx\n\t"
        "pushw %cx\n\t"
        "xchgl %eax, %edx\n\t"
        "movw %dx, %bx\n\t"
        "movw 12(%bx), %di\n\t"
        "movw $10, %cx\n"  // ECX 10: its upper half is 0
        "1:\n\t"
        "xorl %edx, %edx\n\t"
        "divl %ecx\n\t"
        "addb $0x30, %dl\n\t"
        "decw %di\n\t"
        "movb %dl, (%di)\n\t"
        "testl %eax, %eax\n\t"
        "jnz 1b\n\t"
        "movw 4(%bx), %cx\n\t"
        "subw %cx, %di\n\t"
        "movw %di, %ax\n\t"
        "cmpw %di, 8(%bx)\n\t"
        "je 2f\n\t"
        "movw %di, 8(%bx)\n\t"  // the pointer's upper half stays 0
        "movw (%bx), %si\n\t"
        "rep movsb\n"
        "2:\n\t"
        "popw %dx\n\t"
        "subw %ax, %dx\n\t"
        "popw %bx\n\t"
        "popw %di\n\t"
        "popw %si\n\t"
        "jmp write_text\n\t"
        ".size bus_print_number, . - bus_print_number");
