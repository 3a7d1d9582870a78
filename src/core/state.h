// Everything the library keeps: fixed tables and buffers in static memory.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/limits.h"
#include "platform/ado.h"
#include "platform/named_lock.h"

namespace tessorin::core {

struct ErrorRecord {
    std::int32_t number = 0;
    char16_t text[kErrorTextUnits] = {};
};

struct ConnectionSlot {
    std::int32_t id = 0;  // -1 when free, else the slot's own index
    platform::RefPtr<platform::Connection> connection;
    ErrorRecord error;
};

struct CursorSlot {
    std::int32_t id = 0;               // -1 when free, else the slot's own index
    std::int32_t connectionIndex = 0;  // the connection it was opened on, -1 when none
    std::uint8_t firstFetch = 0;       // 1: the next fetch is the first
    std::int32_t fieldCount = 0;       // set by the first fetch
    platform::RefPtr<platform::Recordset> recordset;
    char16_t valueText[kValueTextUnits] = {};
    ErrorRecord error;
};

// How narrow provider texts read back into UTF-16, and the decimal separator
// of "%f": the library's own locale, never the host's.
enum class TextLocale : std::uint8_t {
    Classic,  // each byte is the unit of the same value; '.' separator
    Russian,  // bytes in code page 1251; ',' separator
};

struct LibraryState {
    ConnectionSlot connectionTable[kConnectionSlots];
    CursorSlot cursorTable[kCursorSlots];
    ErrorRecord globalConnectionError;
    ErrorRecord globalCursorError;
    char16_t emptyText[1] = {};
    char16_t lookupBuffer[kLookupUnits] = {};
    platform::NamedLock *libraryLock = nullptr;
    // Written at a cursor open under the lock, read by every formatter on any thread.
    std::atomic<TextLocale> locale{TextLocale::Classic};
};

TextLocale CurrentLocale() noexcept;
void SetLocale(TextLocale locale) noexcept;

// The one state of the process. Lives until the process ends; its
// references are released by StaticDestroy.
LibraryState &State() noexcept;

bool IsConnectionIndex(std::int32_t index) noexcept;  // 0..255
bool IsCursorIndex(std::int32_t index) noexcept;      // 0..1023
bool ConnectionInUse(std::int32_t index) noexcept;
bool CursorInUse(std::int32_t index) noexcept;

std::int32_t FindFreeConnectionSlot() noexcept;
std::int32_t FindFreeCursorSlot() noexcept;
void ReleaseConnectionSlot(std::int32_t index) noexcept;
void ReleaseCursorSlot(std::int32_t index) noexcept;

// Holds LibraryLock for one scope.
class LibraryLockHolder {
public:
    LibraryLockHolder() noexcept;
    LibraryLockHolder(const LibraryLockHolder &) = delete;
    LibraryLockHolder &operator=(const LibraryLockHolder &) = delete;
    ~LibraryLockHolder();
};

}  // namespace tessorin::core
