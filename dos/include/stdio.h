// The formatted output the programs use, for real-mode DOS: printf to
// standard output as a text stream (LF written as CR LF), unbuffered on a
// character device and fully buffered on a file.
#pragma once

#define EOF (-1)

extern "C" {

typedef struct dos_file FILE;
extern FILE* const stdout;

// No count of what it wrote: no program looks at one.
void printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
int fflush(FILE* stream);

// The runtime's own: length bytes of text to standard output as they
// stand (a line end in them already CR LF), through printf's buffer and in
// order with it, out before it returns on a character device as printf's.
void write_text(const char* text, unsigned short length);

}  // extern "C"
