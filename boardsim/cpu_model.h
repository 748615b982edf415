// Which x86 the emulated board has. Unicorn is a 386 or later; an older
// CPU is shown by what its programs can see of it:
//  - an instruction it does not have stops the run (the table is in
//    oldest_cpu_for);
//  - FLAGS bits 12-15: an 8086/80186 pushes them set, an 80286 in real mode
//    pushes them clear, and POPF or IRET changes them on neither.
// Other differences (PUSH SP, shift counts of 32 and more) are not shown;
// the 8086's wrap of a word at offset FFFFh is a fault on the 80286 and
// 80386 (segment_limits.h, with --strict).
// Unicorn also runs what came after the 386 (CPUID, XADD, BSWAP, CMPXCHG,
// RDTSC, CMOV, STAC and the other 0Fh 01h register forms, FCMOV, FCOMI...):
// on the 80386 that is an invalid opcode (exception 6), which stops the
// run, and EFLAGS bits 18 (AC, the 486's) and 21 (ID, CPUID's) stay 0. The
// board has a 387 beside its 386: the 387's escapes run (Unicorn's x87).
// The system registers the board does not model (CR0-CR4 written, the
// debug and test registers) stop the run before the instruction.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

namespace boardsim {

// i80486 stands for the 80486 and everything after it: what an
// instruction may need, never a board's CPU.
enum class Cpu { i8086, i80186, i80286, i80386, i80486 };

const char* cpu_name(Cpu cpu);
// "8086", "80186", "80286" or "80386"; false for anything else.
bool parse_cpu(const std::string& name, Cpu* cpu);

// The oldest CPU that has the instruction whose bytes start at code (size
// of them readable): 0Fh opcodes the 386 does not have are the 80486's or
// later; the prefixes 64h-67h and 0Fh opcodes beyond the 286's few are the
// 386's; PUSHA, POPA, BOUND, PUSH and IMUL with an
// immediate, INS, OUTS, shifts by an immediate, ENTER and LEAVE the 186's;
// the 0Fh 00h-03h and 06h system instructions and ARPL the 286's; of
// those, 0Fh 01h /5 and /7 and its register forms but SMSW's and LMSW's
// are later, as are MOV with CR4, and the escapes of FCMOV, FCOMI, FUCOMI
// (and their popping forms) and FISTTP.
// Anything else (including what no CPU has) counts as the 8086's and is
// left to the emulator.
// cpu_name(Cpu::i80486) is "80486 or later".
Cpu oldest_cpu_for(const uint8_t* code, size_t size);

// The opcode byte after any prefixes; size when there is none.
size_t opcode_index(const uint8_t* code, size_t size);

// A move to a system register the board does not model at code: "a write
// to DR7" (MOV to CR0-CR7, DR0-DR7 or TR0-TR7, LMSW; a read of a test
// register, which Unicorn does not have); "" for any other instruction.
// Reads of CR0, CR2, CR3 and the debug registers, and CLTS, run.
std::string unmodeled_register(const uint8_t* code, size_t size);

// Why the run stops at an instruction cpu does not have, needing needs:
// "an 80386 instruction (26 66 c7) at 0800:0105, which the 8086 does not
// have" (the bytes up to the one after the opcode; after 0Fh 01h, 20h
// and 22h, one more); on the 80386, "invalid opcode (CPU exception 6) at 0800:0103 (0f
// a2): an 80486 or later instruction, which the 80386 does not have".
std::string missing_instruction(Cpu needs, Cpu cpu, const uint8_t* code, size_t size, uint16_t cs,
                                uint16_t ip);

}  // namespace boardsim
