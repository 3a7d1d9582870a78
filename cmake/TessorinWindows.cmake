# What a Windows build does differently, included by the top CMakeLists.txt:
# SQLite compiled in from the amalgamation tools/build-windows.sh makes from
# Debian's source package, odbc32 in place of unixODBC, the exports through a
# .def made from include/tessorin_exports.txt, and the C and C++ runtimes
# linked in so that the DLL needs only Windows' own DLLs.

set(TESSORIN_SQLITE_DIR "" CACHE PATH "Folder with sqlite3.c, sqlite3.h and sqlite3.options (tools/build-windows.sh)")
if(NOT EXISTS "${TESSORIN_SQLITE_DIR}/sqlite3.c" OR NOT EXISTS "${TESSORIN_SQLITE_DIR}/sqlite3.options")
  message(FATAL_ERROR "TESSORIN_SQLITE_DIR must hold sqlite3.c and sqlite3.options: build with tools/build-windows.sh")
endif()
# One -D a line, as tools/build-windows.sh read them from Debian's debian/rules.
file(STRINGS "${TESSORIN_SQLITE_DIR}/sqlite3.options" TESSORIN_SQLITE_OPTIONS REGEX "^-D")
list(TRANSFORM TESSORIN_SQLITE_OPTIONS REPLACE "^-D" "")
add_library(tessorin_sqlite3 STATIC "${TESSORIN_SQLITE_DIR}/sqlite3.c")
target_include_directories(tessorin_sqlite3 SYSTEM PUBLIC "${TESSORIN_SQLITE_DIR}")
target_compile_definitions(tessorin_sqlite3 PRIVATE ${TESSORIN_SQLITE_OPTIONS})
# SQLite's own code is not held to the project's warnings.
target_compile_options(tessorin_sqlite3 PRIVATE -w)
add_library(PkgConfig::SQLITE3 ALIAS tessorin_sqlite3)

add_library(tessorin_odbc32 INTERFACE)
target_link_libraries(tessorin_odbc32 INTERFACE odbc32)
add_library(PkgConfig::ODBC ALIAS tessorin_odbc32)

# GCC 12 at -O3 warns of overlapping copies inside libstdc++'s own string
# insert (its bug 105329), which no code of ours can avoid.
add_compile_options(-Wno-restrict)

# Everything static but Windows' own import libraries.
add_link_options(-static -static-libgcc -static-libstdc++)

function(tessorin_windows_exports target)
  set(def "LIBRARY tessorin\nEXPORTS\n")
  foreach(name IN LISTS TESSORIN_EXPORTS)
    string(APPEND def "  ${name}\n")
  endforeach()
  set(def_file ${PROJECT_BINARY_DIR}/tessorin.def)
  file(GENERATE OUTPUT ${def_file} CONTENT "${def}")
  # --kill-at: the stdcall names go out as the list spells them, without @N.
  target_sources(${target} PRIVATE ${def_file})
  target_link_options(${target} PRIVATE -Wl,--kill-at -Wl,--enable-stdcall-fixup -Wl,--no-undefined)
  set_target_properties(${target} PROPERTIES PREFIX "" OUTPUT_NAME tessorin LINK_DEPENDS ${def_file})
endfunction()

# What the DLL supplies of the C++ runtime itself, so that no load takes a TLS
# index that FreeLibrary cannot give back (src/entry/win32/cxx_runtime.cpp):
# the exceptions' per-thread records, a pthread_once for libgcc's unwinder, and
# the runtime's mutexes kept track of, to destroy those it leaves.
# The test programs are executables, which never unload, and keep the runtime's own.
# The x86_64 build takes the same: its unwinder reads the system's SEH tables and
# registers no frames, so less goes through the wraps, and the load-cycle tests
# (tests/entry/win32/load_cycles_test.cpp) run under wine64 too.
function(tessorin_windows_runtime target)
  target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/src/entry/win32/cxx_runtime.cpp)
  target_link_options(${target} PRIVATE
    -Wl,--wrap=pthread_once -Wl,--wrap=pthread_mutex_init -Wl,--wrap=pthread_mutex_destroy)
endfunction()
