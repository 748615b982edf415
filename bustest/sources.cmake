# bustest's sources, for each build that makes it (cmake/host.cmake,
# dos/CMakeLists.txt, tests/CMakeLists.txt): paths from the top of the tree.
set(BUSTEST_SOURCES bustest/main.cpp bustest/battery_lines.cpp bustest/flash_part.cpp bustest/flash_lines.cpp
  bustest/report.cpp bustest/diagnosis.cpp)
