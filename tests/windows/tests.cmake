# The Windows test programs: the portable suites of the Linux build from the same files, and
# the Windows-only ones under tests/windows. GoogleTest is built from Debian's googletest
# sources with the same compiler. Run under Wine by ./test.sh.
set(TESSORIN_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest's sources (Debian's googletest)")
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
add_subdirectory(${TESSORIN_GTEST_SOURCE} ${CMAKE_CURRENT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

set(TESSORIN_TESTS ${PROJECT_SOURCE_DIR}/tests)
file(GLOB TESSORIN_TEST_SUPPORT CONFIGURE_DEPENDS ${TESSORIN_TESTS}/support/*.cpp ${TESSORIN_TESTS}/support/win32/*.cpp)
add_library(tessorin_test_support STATIC $<TARGET_OBJECTS:tessorin_objects> ${TESSORIN_TEST_SUPPORT})
target_include_directories(tessorin_test_support PUBLIC ${TESSORIN_TESTS})
# ws2_32 for the tests' own loopback listener; the library itself never imports it.
target_link_libraries(tessorin_test_support PUBLIC tessorin_objects GTest::gtest ws2_32)
target_compile_definitions(tessorin_test_support PUBLIC
  TESSORIN_LIBRARY_PATH="$<TARGET_FILE:tessorin>"
  TESSORIN_CLI_PATH="$<TARGET_FILE:tessorin-cli>"
  TESSORIN_SOURCE_DIR="${PROJECT_SOURCE_DIR}")

# Every suite that tests what both systems share. Those left out test the POSIX side itself:
# platform/message_box_test.cpp (the standard-error line), platform/named_lock_test.cpp (the
# shared-memory mutex), cli/cli_test.cpp (a terminal through openpty), abi/shared_library_test.cpp
# (the ELF symbol table), lookups/ini_file_test.cpp and lookups/reg_file_test.cpp (the INI and .reg
# readers that stand in for Windows' profile strings and registry); tests/windows holds their
# Windows counterparts.
set(TESSORIN_PORTABLE_TESTS
  cli/sql_splitter_test.cpp
  connections/connections_test.cpp
  core/capture_test.cpp core/errors_test.cpp core/lock_test.cpp core/text_writer_test.cpp
  cursors/cursors_test.cpp cursors/render_test.cpp cursors/sqlite_end_to_end_test.cpp cursors/threads_test.cpp
  lookups/lookup_exports_test.cpp
  odbc/odbc_decimal_test.cpp odbc/odbc_end_to_end_test.cpp odbc/odbc_provider_test.cpp
  platform/error_info_test.cpp platform/sqlite_provider_test.cpp platform/variant_time_test.cpp)
list(TRANSFORM TESSORIN_PORTABLE_TESTS PREPEND ${TESSORIN_TESTS}/)
file(GLOB TESSORIN_WINDOWS_TESTS CONFIGURE_DEPENDS ${TESSORIN_TESTS}/windows/*_test.cpp)
add_executable(tessorin_tests ${TESSORIN_PORTABLE_TESTS} ${TESSORIN_WINDOWS_TESTS})
target_link_libraries(tessorin_tests PRIVATE tessorin_test_support tessorin_sql_splitter GTest::gtest_main)
add_dependencies(tessorin_tests tessorin tessorin-cli tessorin_lock_holder tessorin_load_cycler)

# The other process of the named-lock tests.
add_executable(tessorin_lock_holder ${TESSORIN_TESTS}/windows/lock_holder.cpp)
target_include_directories(tessorin_lock_holder PRIVATE ${PROJECT_SOURCE_DIR}/src)
target_compile_definitions(tessorin_test_support PUBLIC TESSORIN_LOCK_HOLDER_PATH="$<TARGET_FILE:tessorin_lock_holder>")

# The host of the load-cycle tests: loads and unloads tessorin.dll over and over.
add_executable(tessorin_load_cycler ${TESSORIN_TESTS}/windows/load_cycler.cpp)
target_include_directories(tessorin_load_cycler PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/include)
target_link_libraries(tessorin_load_cycler PRIVATE psapi)
target_compile_definitions(tessorin_test_support PUBLIC TESSORIN_LOAD_CYCLER_PATH="$<TARGET_FILE:tessorin_load_cycler>")
