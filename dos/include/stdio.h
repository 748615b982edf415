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

}  // extern "C"
