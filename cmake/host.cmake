# The host build: the three programs against the simulated board, boardsim,
# the tests and the benchmarks.
add_compile_options(-Wall -Wextra -Werror=return-type)

add_subdirectory(board)

# The memory window with the host's side of the bus seam. It knows no
# board: a host program attaches one (board/host_bus.h).
add_library(memory_hosted STATIC memory/memory.cpp memory/hosted/hosted_bus.cpp memory/hosted/march_bus.cpp)
target_include_directories(memory_hosted PUBLIC memory memory/hosted)
target_compile_definitions(memory_hosted PUBLIC MEMORY_BUS_HOSTED)

add_library(flash STATIC flash/flash.cpp flash/autoselect.cpp)
target_include_directories(flash PUBLIC flash)
target_link_libraries(flash PUBLIC memory_hosted)

# The wait bounds, once as the board has them and once small for tests:
# a part that never finishes then ends in moments, yet the status-read
# model's part (3 reads a byte, 40 an erase, 12 to time out; 250 ns a read
# on the nominal clock) never meets the timer.
set(FLASH_WAITS_BOARD ${FLASH_PROGRAM_TIME_LIMIT_US} ${FLASH_ERASE_TIME_LIMIT_US}
    ${FLASH_PROGRAM_UNTIMED_PASSES} ${FLASH_ERASE_UNTIMED_POLLS})
set(FLASH_WAITS_TEST 20 200 16 256)
function(flash_wait_limits name)
  add_library(${name} OBJECT flash/wait_limits.cpp)
  target_link_libraries(${name} PUBLIC flash)
  set(definitions)
  foreach(setting value IN ZIP_LISTS FLASH_WAIT_SETTINGS ARGN)
    list(APPEND definitions ${setting}=${value})
  endforeach()
  target_compile_definitions(${name} PRIVATE ${definitions})
endfunction()
flash_wait_limits(flash_limits_board ${FLASH_WAITS_BOARD})
flash_wait_limits(flash_limits_test ${FLASH_WAITS_TEST})

# A program's main, renamed so that the host runtime can attach the board
# around it.
function(program_object name entry)
  add_library(${name} OBJECT ${ARGN})
  target_compile_definitions(${name} PRIVATE main=${entry})
  target_link_libraries(${name} PUBLIC flash)
endfunction()

include(${PROJECT_SOURCE_DIR}/bustest/sources.cmake)
foreach(program secttest nvfill nvcheck bustest nvmarch)
  set(sources ${program}/main.cpp)
  if(program STREQUAL bustest)
    set(sources ${BUSTEST_SOURCES})
  endif()
  program_object(${program}_program ${program}_main ${sources})
  add_executable(${program} board/host_main.cpp)
  target_compile_definitions(${program} PRIVATE PROGRAM_MAIN=${program}_main)
  target_link_libraries(${program} PRIVATE ${program}_program flash_limits_board host_runtime)
endforeach()

add_subdirectory(boardsim)

# The board's .COM programs, built by the same build (as the dos preset
# would) so that the tests can run them.
option(MEMTEST_BUILD_DOS "build the real-mode .COM programs too" ON)
if(MEMTEST_BUILD_DOS)
  include(ExternalProject)
  function(dos_programs name binary_dir)
    set(wait_args)
    foreach(setting value IN ZIP_LISTS FLASH_WAIT_SETTINGS ARGN)
      list(APPEND wait_args -D${setting}=${value})
    endforeach()
    ExternalProject_Add(${name}
      SOURCE_DIR ${PROJECT_SOURCE_DIR}
      BINARY_DIR ${binary_dir}
      CMAKE_ARGS
        -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/dos/toolchain.cmake
        -DCMAKE_BUILD_TYPE=Release
        ${wait_args}
      INSTALL_COMMAND ""
      BUILD_ALWAYS ON)
  endfunction()
  set(DOS_BINARY_DIR ${CMAKE_BINARY_DIR}/dos)
  dos_programs(dos_programs ${DOS_BINARY_DIR} ${FLASH_WAITS_BOARD})
  # With the tests' small wait bounds, to set beside the host programs built
  # the same way (a part that never finishes then ends in moments).
  set(DOS_TEST_BINARY_DIR ${CMAKE_BINARY_DIR}/dos-test-limits)
  dos_programs(dos_programs_test_limits ${DOS_TEST_BINARY_DIR} ${FLASH_WAITS_TEST})
endif()

include(CTest)
if(BUILD_TESTING)
  add_subdirectory(tests)
  add_subdirectory(fuzz)
endif()
