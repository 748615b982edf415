// The host's side of the device test's seam (march.h): the same accesses,
// in the same order, as the board's loops, through the attached bus; the
// window's copy in the host's memory; the host's standard input as the
// console; the command tail the host runtime was given.
#pragma once

#include <stdint.h>

#include <string>

bool bus_march_up(uint16_t& at, uint16_t blocks, uint8_t expect, uint8_t write, uint8_t& bits);
bool bus_march_down(uint16_t& at, uint16_t blocks, uint8_t expect, uint8_t write, uint8_t& bits);
bool bus_march_read_up(uint16_t& at, uint16_t blocks, uint8_t expect, uint8_t& bits);
void bus_march_write_up(uint16_t at, uint16_t blocks, uint8_t write);

// The copy's memory is the host's: any size up to 64 KB is there. Its
// segment is where DOS would give it after the program's own.
uint16_t bus_copy_memory(uint16_t paragraphs, uint16_t& largest);
void bus_free_copy_memory(uint16_t segment);
void bus_save_window(uint16_t device_segment, uint16_t copy_segment, uint16_t count);
void bus_restore_window(uint16_t device_segment, uint16_t copy_segment, uint16_t count);
uint16_t bus_compare_window(uint16_t device_segment, uint16_t copy_segment, uint16_t at,
                            uint16_t count, bool& differs);

// A byte waiting on standard input (taken); at its end, never again.
bool bus_key_pressed();

// The host runtime hands the program's arguments over as DOS would: one
// line, the words after its name.
void attach_command_tail(const std::string& tail);
const char* bus_command_tail(uint16_t& length);

uint8_t bus_copy_byte(uint16_t copy_segment, uint16_t offset);
