// What the tests ask of the ADO test double (ado_double.dll), by name through
// GetProcAddress of the module COM loaded: the log of what it was passed, the
// count of its live objects, the calls it refused, and the blocked Close.
#pragma once

#include <cstdint>

extern "C" {
// Clears the log and the refusals and forgets the objects still alive.
typedef void (*AdoDoubleResetFn)();
// The log since the last reset, one call a line: copied into `buffer` (NUL
// ended, cut to `size`); returns its whole length.
typedef std::int32_t (*AdoDoubleLogFn)(char *buffer, std::int32_t size);
// Objects made and not yet released for the last time.
typedef std::int32_t (*AdoDoubleLiveFn)();
// Calls after an object's last release, releases too many and calls of
// members the library never makes, since the last reset.
typedef std::int32_t (*AdoDoubleRefusalsFn)();
// Lets a blocked Close return.
typedef void (*AdoDoubleUnblockFn)();
}
