// The prepared statements of one connection, kept for reuse under the exact
// text each was prepared from, found by the text's hash. A statement is reset whenever it comes back,
// so it holds no lock and no error while it waits; SQLite prepares it again by
// itself when the schema has changed (sqlite3_prepare_v3).
#pragma once

#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/providers/sqlite/values.h"

namespace tessorin::platform::sqlite {

// The kinds of a statement's columns, and which of its preparations they are of: SQLite prepares a
// statement again by itself after a schema change.
struct StatementKinds {
    std::vector<ColumnKind> kinds;
    int preparation = -1;
    void swap(StatementKinds &other) noexcept {
        kinds.swap(other.kinds);
        std::swap(preparation, other.preparation);
    }
};

class StatementCache {
public:
    static constexpr std::size_t kCapacity = 16;
    // A key is a copy of its text: a longer one is prepared every time.
    static constexpr std::size_t kMaxTextUnits = 4096;

    StatementCache() = default;
    StatementCache(const StatementCache &) = delete;
    StatementCache &operator=(const StatementCache &) = delete;
    ~StatementCache() { Clear(); }

    // The statement prepared from exactly `text`, now in use, with the kinds of
    // its columns as last worked out swapped into `kinds`; null when there is
    // none free.
    sqlite3_stmt *Take(std::u16string_view text, StatementKinds &kinds) noexcept;
    // A statement Take gave, reset and free again, its kinds swapped back.
    void Return(sqlite3_stmt *statement, StatementKinds &kinds) noexcept;
    // A statement Take gave, finalized.
    void Drop(sqlite3_stmt *statement) noexcept;
    // A statement just prepared from the whole of `text`, reset and kept in
    // place of the one used longest ago with the kinds of its columns, which
    // `kinds` gives up; finalized when it cannot be kept.
    void Keep(std::u16string_view text, sqlite3_stmt *statement, StatementKinds &kinds) noexcept;
    // Finalizes every statement: the connection closes.
    void Clear() noexcept;

private:
    struct Entry {
        std::u16string text;
        std::uint64_t hash = 0;  // of `text`: a miss compares no text
        StatementKinds kinds;
        sqlite3_stmt *statement = nullptr;  // null: free for a new text
        std::uint64_t used = 0;             // when last taken or kept
        bool busy = false;
    };
    Entry *Find(sqlite3_stmt *statement) noexcept;

    Entry entries_[kCapacity];
    std::uint64_t clock_ = 0;
};

// One statement of a command while it runs, and where it goes afterwards: back
// to the cache, kept by it, or finalized.
class StatementLease {
public:
    explicit StatementLease(StatementCache &cache) noexcept : cache_(&cache) {}
    StatementLease(StatementLease &&other) noexcept : cache_(other.cache_) {
        *this = static_cast<StatementLease &&>(other);
    }
    StatementLease &operator=(StatementLease &&other) noexcept;
    StatementLease(const StatementLease &) = delete;
    StatementLease &operator=(const StatementLease &) = delete;
    ~StatementLease() { Release(); }

    sqlite3_stmt *Get() const noexcept { return statement_; }
    explicit operator bool() const noexcept { return statement_ != nullptr; }
    bool FromCache() const noexcept { return from_cache_; }

    // The cache's statement for exactly `text`; false when it has none free.
    bool TakeCached(std::u16string_view text) noexcept;
    // A statement just prepared; the cache may keep it under `text` when
    // `keep` says that it is the whole of that text.
    void Adopt(sqlite3_stmt *statement, std::u16string_view text, bool keep) noexcept;
    // Finalized: its text no longer compiles.
    void Drop() noexcept;
    void Release() noexcept;

    // The kinds of its `columns` columns by their declared types, worked out once a preparation;
    // null without memory.
    const ColumnKind *ColumnKinds(int columns) noexcept;

private:
    StatementCache *cache_;
    sqlite3_stmt *statement_ = nullptr;
    std::u16string_view text_;
    bool from_cache_ = false;
    bool keep_ = false;
    StatementKinds kinds_;
};

}  // namespace tessorin::platform::sqlite
