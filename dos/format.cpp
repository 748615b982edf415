#include "format.h"

#include <stdint.h>

#if defined(FORMAT_REAL_MODE)

// The board's engine: the same rules as the portable one below (which the
// host's tests run), in one routine of string steps and registers, since
// printf's cost is most of what the programs do besides the bus: a plain
// character (above '%') is five instructions, LODSB, the test, the store
// and LOOP on the room left in the buffer; a conversion's text (a %s
// string, a number's digits, made backwards in a buffer of its own) goes
// out through the same loop, the format's place kept on the stack (0 while
// the format itself goes out). 16-bit addressing: every pointer is an
// offset in the program's one segment, nothing here needs ES.
//   ESI the text going out, EDI the next byte of the buffer, CX the room
//   left in it, EBX the FORMAT_BUFFER, EBP the arguments.
// The flush is a C function: it may change EAX, ECX and EDX.
__asm__(".section .text.format_to, \"ax\"\n\t"
        ".globl _Z9format_toR13FORMAT_BUFFERPKcPc\n"
        "_Z9format_toR13FORMAT_BUFFERPKcPc:\n\t"
        "pushl %ebp\n\t"
        "pushl %edi\n\t"
        "pushl %esi\n\t"
        "pushl %ebx\n\t"
        "movl %eax, %ebx\n\t"
        "movl %edx, %esi\n\t"
        "movl %ecx, %ebp\n\t"
        "pushl $0\n\t"
        "movl (%ebx), %edi\n\t"
        "movl 4(%ebx), %ecx\n\t"
        "subl %edi, %ecx\n"
        ".Lrun:\n\t"
        "jcxz .Lfull\n"
        ".Lplain:\n\t"
        "lodsb\n\t"
        "cmpb $0x25, %al\n\t"
        "jbe .Lspecial\n\t"
        "movb %al, (%di)\n\t"
        "incw %di\n\t"
        "loop .Lplain\n"
        // The buffer is full: the next character decides whether it is
        // flushed (a NUL ends with it still full).
        ".Lfull:\n\t"
        "lodsb\n\t"
        "cmpb $0x25, %al\n\t"
        "ja .Lstore\n"
        ".Lspecial:\n\t"
        "testb %al, %al\n\t"
        "jz .Lnul\n\t"
        "cmpb $0x25, %al\n\t"
        "je .Lpercent\n\t"
        "cmpb $0x0a, %al\n\t"
        "jne .Lstore\n\t"
        "movb $0x0d, %al\n\t"
        "calll .Lput\n\t"
        "movb $0x0a, %al\n"
        ".Lstore:\n\t"
        "calll .Lput\n\t"
        "jmp .Lrun\n"
        // The end of a conversion's text: back to the format; of the
        // format: the end.
        ".Lnul:\n\t"
        "movl (%esp), %eax\n\t"
        "testl %eax, %eax\n\t"
        "jz .Lend\n\t"
        "movl %eax, %esi\n\t"
        "movl $0, (%esp)\n\t"
        "jmp .Lrun\n"
        // In a conversion's text a % is plain. %% prints %; a conversion
        // this engine does not know prints as it stands: its % here, the
        // rest as plain text.
        ".Lpercent:\n\t"
        "cmpl $0, (%esp)\n\t"
        "jne .Lstore\n\t"
        "lodsb\n\t"
        "cmpb $0x73, %al\n\t"  // s
        "je .Lstring\n\t"
        "cmpb $0x64, %al\n\t"  // d
        "je .Lnumber\n\t"
        "cmpb $0x78, %al\n\t"  // x
        "je .Lnumber\n\t"
        "cmpb $0x58, %al\n\t"  // X
        "je .Lnumber\n\t"
        "cmpb $0x25, %al\n\t"
        "je .Lstore\n\t"
        "decw %si\n\t"
        "movb $0x25, %al\n\t"
        "jmp .Lstore\n"
        ".Lstring:\n\t"
        "movl %esi, (%esp)\n\t"
        "movl (%ebp), %esi\n\t"
        "addl $4, %ebp\n\t"
        "jmp .Lrun\n"
        // The digits, backwards from the NUL at the buffer's end: %d
        // signed decimal (the magnitude as unsigned, so that the most
        // negative value needs no negation that overflows), %x and %X
        // hexadecimal; past '9' to 'a' or 'A' by the conversion's case bit.
        ".Lnumber:\n\t"
        "movl %esi, (%esp)\n\t"
        "pushl %edi\n\t"
        "pushl %ecx\n\t"
        "movb %al, %cl\n\t"
        "movb %al, %ch\n\t"
        "andb $0x20, %ch\n\t"
        "addb $7, %ch\n\t"
        "movl (%ebp), %eax\n\t"
        "addl $4, %ebp\n\t"
        "movl $.Ldigits_end, %esi\n\t"
        "movl $16, %edi\n\t"
        "cmpb $0x64, %cl\n\t"
        "jne .Ldigit\n\t"
        "movl $10, %edi\n\t"
        "testl %eax, %eax\n\t"
        "jns .Ldigit\n\t"
        "negl %eax\n\t"
        "movb $0x2d, %cl\n"
        ".Ldigit:\n\t"
        "xorl %edx, %edx\n\t"
        "divl %edi\n\t"
        "addb $0x30, %dl\n\t"
        "cmpb $0x39, %dl\n\t"
        "jbe 1f\n\t"
        "addb %ch, %dl\n"
        "1:\n\t"
        "decw %si\n\t"
        "movb %dl, (%si)\n\t"
        "testl %eax, %eax\n\t"
        "jnz .Ldigit\n\t"
        "cmpb $0x2d, %cl\n\t"
        "jne 2f\n\t"
        "decw %si\n\t"
        "movb %cl, (%si)\n"
        "2:\n\t"
        "popl %ecx\n\t"
        "popl %edi\n\t"
        "jmp .Lrun\n"
        ".Lend:\n\t"
        "movl %edi, (%ebx)\n\t"
        "popl %eax\n\t"
        "popl %ebx\n\t"
        "popl %esi\n\t"
        "popl %edi\n\t"
        "popl %ebp\n\t"
        "retl\n"
        // AL into the buffer, flushed first if it is full.
        ".Lput:\n\t"
        "testw %cx, %cx\n\t"
        "jnz 1f\n\t"
        "pushl %eax\n\t"
        "movl %edi, (%ebx)\n\t"
        "movl %ebx, %eax\n\t"
        "calll *8(%ebx)\n\t"
        "movl (%ebx), %edi\n\t"
        "movl 4(%ebx), %ecx\n\t"
        "subl %edi, %ecx\n\t"
        "popl %eax\n"
        "1:\n\t"
        "movb %al, (%di)\n\t"
        "incw %di\n\t"
        "decw %cx\n\t"
        "retl\n\t"
        // Up to 10 digits and a sign, then the NUL, which nothing writes.
        ".section .bss.format_digits, \"aw\", @nobits\n"
        ".Ldigits:\n\t"
        ".zero 11\n"
        ".Ldigits_end:\n\t"
        ".zero 1\n\t"
        ".previous");

#else

namespace {

// The buffer flushed; gives where the next byte goes.
inline char* flushed(FORMAT_BUFFER& out, char* next)
{
    out.next = next;
    out.flush(out);
    return out.next;
}

// The text at s up to its NUL, or up to stop; gives where it stopped. This
// is the way of nearly every character: straight into the buffer, with one
// test for the few below '%' (NUL, the line feed, %).
__attribute__((noinline)) const char* emit(FORMAT_BUFFER& out, const char* s, char stop)
{
    char* next = out.next;
    for (;; ++s) {
        char c = *s;
        if ((uint8_t)c <= '%') {
            if (c == 0 || c == stop)
                break;
            if (c == '\n') {
                if (next == out.end)
                    next = flushed(out, next);
                *next++ = '\r';
            }
        }
        if (next == out.end)
            next = flushed(out, next);
        *next++ = c;
    }
    out.next = next;
    return s;
}

// A number's text, made backwards from the end: up to 10 digits and a
// sign, then the NUL, the last byte, which nothing writes. Program-wide, as
// the one output stream is, so that the engine needs no stack frame.
char digits[12];

// The digits of value for conversion c (%d signed decimal, %x or %X
// hexadecimal); gives the first.
__attribute__((noinline)) const char* number(unsigned value, char c)
{
    char* d = digits + sizeof digits - 1;
    unsigned base = 16;
    if (c == 'd') {
        base = 10;
        // The magnitude as unsigned, so that the most negative value needs
        // no negation that overflows.
        if ((int)value < 0) {
            value = 0u - value;
            c = '-';
        }
    }
    do {
        unsigned digit = value % base;
        value /= base;
        digit += '0';
        // Past '9' to 'a' or 'A': the conversion's case bit (0x20) is the
        // letters'.
        if (digit > '9')
            digit += 'A' - '9' - 1 + (c & 0x20);
        *--d = (char)digit;
    } while (value != 0);
    if (c == '-')
        *--d = c;
    return d;
}

}  // namespace

// Each pass writes plain text up to a %, then one conversion.
void format_to(FORMAT_BUFFER& out, const char* p, va_list args)
{
    while (*(p = emit(out, p, '%'))) {
        char c = p[1];
        p += 2;
        // %% prints %. A conversion this engine does not know prints as it
        // stands: its % here, the rest as plain text.
        const char* text = "%";
        if (c == 's')
            text = va_arg(args, const char*);
        else if (c == 'd' || c == 'x' || c == 'X')
            text = number(va_arg(args, unsigned), c);
        else if (c != '%')
            --p;
        emit(out, text, 0);
    }
}

#endif
