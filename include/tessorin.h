/* Tessorin: database access through a flat C interface.
 *
 * The host knows connections and cursors only by slot index (connections
 * 0..255, cursors 0..1023; -1 means none). No call raises anything: each
 * returns a plain failure value and leaves a number and a text in an error
 * record that the four getters read back.
 *
 * Every text returned is owned by the library, lives in its static memory and
 * stays valid until the next call that writes the same buffer; copy what you
 * keep. Texts passed in are read only during the call. */
#ifndef TESSORIN_H
#define TESSORIN_H

#include <stdint.h>

#if defined(_WIN32) && !defined(_WIN64)
#define TSR_CALL __stdcall
#else
#define TSR_CALL
#endif

#if defined(_WIN32)
#define TSR_EXPORT __declspec(dllexport)
#elif defined(__GNUC__)
#define TSR_EXPORT __attribute__((visibility("default")))
#else
#define TSR_EXPORT
#endif

#ifdef __cplusplus
typedef char16_t TsrChar; /* one UTF-16 code unit */
extern "C" {
#else
typedef uint16_t TsrChar; /* one UTF-16 code unit */
#endif

typedef uint8_t TsrBool; /* 1 true, 0 false */

/* Opens a connection; returns its index, or -1 (read the reason with
 * cGetAdoDBErrorNumber(-1) / cGetAdoDBErrorDescription(-1)). */
TSR_EXPORT int32_t TSR_CALL cAdoDBConnect(const TsrChar *connection_string);
/* Closes the connection if it is open and frees its index. */
TSR_EXPORT void TSR_CALL cAdoDBDisconnect(int32_t connection);
/* Lowest connection index in use, or -1. */
TSR_EXPORT int32_t TSR_CALL cAdoDBFirstConnection(void);
/* Runs a statement that returns no rows; 1 when the database accepted it. */
TSR_EXPORT TsrBool TSR_CALL cAdoDBExecute(int32_t connection, const TsrChar *statement);

/* Opens a static, read-only cursor; returns its index, or -1. */
TSR_EXPORT int32_t TSR_CALL cAdoDBCursorOpen(int32_t connection, const TsrChar *statement);
/* Row count as the database reports it; 0 on failure (see the cursor's error number). */
TSR_EXPORT int32_t TSR_CALL cAdoDBCursorRows(int32_t cursor);
/* Closes the cursor and frees its index. */
TSR_EXPORT void TSR_CALL cAdoDBCursorClose(int32_t cursor);
/* Moves to the next row (the first call: to the first row); 0 past the last
 * row (error 6), on an invalid index or on failure. */
TSR_EXPORT TsrBool TSR_CALL cAdoDBCursorFetchRow(int32_t cursor);
/* Field `field` (0-based) of the current row as text. The pointer is the
 * cursor's value buffer, overwritten by the next read on the same cursor, or
 * a shared empty text; never null. */
TSR_EXPORT const TsrChar *TSR_CALL cAdoDBGetRowField(int32_t cursor, int32_t field);

/* Error number and text of a connection's record; -1, or an index naming no
 * connection in use, selects the library-wide record. They change nothing. */
TSR_EXPORT int32_t TSR_CALL cGetAdoDBErrorNumber(int32_t connection);
TSR_EXPORT const TsrChar *TSR_CALL cGetAdoDBErrorDescription(int32_t connection);
/* The same for cursors. */
TSR_EXPORT int32_t TSR_CALL cGetCursorErrorNumber(int32_t cursor);
TSR_EXPORT const TsrChar *TSR_CALL cGetCursorErrorDescription(int32_t cursor);

/* The library's name and version; constant text. */
TSR_EXPORT const TsrChar *TSR_CALL cAdoDBVersion(void);

/* One value from an INI file, or the empty text; the result buffer is shared
 * by both lookups and valid until the next lookup. */
TSR_EXPORT const TsrChar *TSR_CALL ReadIni(const TsrChar *file, const TsrChar *section, const TsrChar *key);
/* One value from the current user's settings store; the empty text on a miss. */
TSR_EXPORT const TsrChar *TSR_CALL ReadHKCUString(const TsrChar *subkey, const TsrChar *name);

#ifdef __cplusplus
}
#endif

#endif /* TESSORIN_H */
