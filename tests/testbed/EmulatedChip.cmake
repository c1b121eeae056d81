# The emulated FT232R chip (a USB/IP server for the test-bed guest) and its
# own tests on the host, over loopback without the kernel. Included from
# tests/CMakeLists.txt, so paths start at tests/.
add_library(umt_emulated_chip STATIC
  testbed/UsbIpWire.h
  testbed/UsbIpWire.cpp
  testbed/Ft232rDescriptors.h
  testbed/Ft232rDescriptors.cpp
  testbed/Ft232rChip.h
  testbed/Ft232rChip.cpp
  testbed/EmulatedChip.h
  testbed/EmulatedChip.cpp
)
target_include_directories(umt_emulated_chip PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/testbed)
find_package(Threads REQUIRED)
target_link_libraries(umt_emulated_chip PUBLIC umt_core Threads::Threads PRIVATE umt_warnings)

add_executable(emulated_chip_tests testbed/EmulatedChipTest.cpp)
target_link_libraries(emulated_chip_tests PRIVATE umt_emulated_chip GTest::gtest_main umt_warnings)
gtest_discover_tests(emulated_chip_tests)
