# Real-mode DOS .COM programs with the host's g++: 386 code in 16-bit mode,
# no C library, a flat binary at 0x100.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR i386)
set(MEMTEST_DOS ON)

set(CMAKE_CXX_COMPILER g++)
set(CMAKE_ASM_COMPILER gcc)
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

set(DOS_FLAGS "-m16 -march=i386 -mtune=i386 -ffreestanding -fno-pic -fno-pie -fno-exceptions -fno-rtti -fno-asynchronous-unwind-tables -fno-unwind-tables -fno-stack-protector -fcf-protection=none -fno-threadsafe-statics -fno-use-cxa-atexit -ffunction-sections -fdata-sections -mpreferred-stack-boundary=2 -mregparm=3 -ftree-loop-distribute-patterns -mstringop-strategy=libcall -fomit-frame-pointer")
set(CMAKE_CXX_FLAGS_INIT "${DOS_FLAGS}")
set(CMAKE_ASM_FLAGS_INIT "-m16")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-m16 -nostdlib -no-pie -static -Wl,--build-id=none -Wl,--no-warn-rwx-segments")
set(CMAKE_CXX_FLAGS_RELEASE_INIT "-Oz")
