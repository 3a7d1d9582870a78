#include "platform/providers/sqlite/statement_cache.h"

#include <cstring>
#include <new>
#include <utility>

namespace tessorin::platform::sqlite {
namespace {

// FNV-1a over the units, eight bytes a step: a texts' fingerprint, not a defence (the text is still
// compared on a match).
std::uint64_t HashText(std::u16string_view text) noexcept {
    constexpr std::uint64_t kPrime = 0x100000001B3ull;
    std::uint64_t hash = 0xCBF29CE484222325ull ^ text.size();
    const char16_t *p = text.data();
    std::size_t left = text.size();
    for (; left >= 4; left -= 4, p += 4) {
        std::uint64_t block;
        std::memcpy(&block, p, sizeof block);
        hash = (hash ^ block) * kPrime;
        hash ^= hash >> 29;
    }
    for (; left > 0; --left, ++p) hash = (hash ^ *p) * kPrime;
    return hash;
}

// As many bytes are as many units: one memcmp, not a loop over units.
bool SameText(const std::u16string &kept, std::u16string_view text) noexcept {
    return kept.size() == text.size() &&
           std::memcmp(kept.data(), text.data(), text.size() * sizeof(char16_t)) == 0;
}

}  // namespace

sqlite3_stmt *StatementCache::Take(std::u16string_view text, StatementKinds &kinds) noexcept {
    const std::uint64_t hash = HashText(text);
    for (Entry &entry : entries_) {
        // Never a statement still in use: it would be stepped by two at once.
        if (!entry.statement || entry.busy || entry.hash != hash || !SameText(entry.text, text)) continue;
        entry.busy = true;
        entry.used = ++clock_;
        entry.kinds.swap(kinds);
        return entry.statement;
    }
    return nullptr;
}

StatementCache::Entry *StatementCache::Find(sqlite3_stmt *statement) noexcept {
    for (Entry &entry : entries_)
        if (entry.statement == statement) return &entry;
    return nullptr;
}

void StatementCache::Return(sqlite3_stmt *statement, StatementKinds &kinds) noexcept {
    // The error of a failed step goes with the reset; it was reported already.
    sqlite3_reset(statement);
    if (Entry *entry = Find(statement)) {
        entry->busy = false;
        entry->kinds.swap(kinds);
    }
}

void StatementCache::Drop(sqlite3_stmt *statement) noexcept {
    if (Entry *entry = Find(statement)) {
        entry->statement = nullptr;
        entry->busy = false;
        entry->text.clear();
        entry->kinds = {};
    }
    sqlite3_finalize(statement);
}

void StatementCache::Keep(std::u16string_view text, sqlite3_stmt *statement, StatementKinds &kinds) noexcept {
    sqlite3_reset(statement);
    Entry *room = nullptr;
    for (Entry &entry : entries_) {
        if (entry.busy) continue;
        if (!entry.statement) {
            room = &entry;
            break;
        }
        if (!room || entry.used < room->used) room = &entry;
    }
    if (!room) {
        sqlite3_finalize(statement);
        return;
    }
    if (room->statement) sqlite3_finalize(std::exchange(room->statement, nullptr));
    try {
        room->text.assign(text);
    } catch (const std::bad_alloc &) {
        // Not kept costs only a prepare next time.
        room->text.clear();
        sqlite3_finalize(statement);
        return;
    }
    room->statement = statement;
    room->hash = HashText(text);
    room->kinds.swap(kinds);
    room->used = ++clock_;
}

void StatementCache::Clear() noexcept {
    for (Entry &entry : entries_) {
        if (entry.statement) sqlite3_finalize(std::exchange(entry.statement, nullptr));
        entry.busy = false;
        entry.text.clear();
        entry.kinds = {};
    }
}

StatementLease &StatementLease::operator=(StatementLease &&other) noexcept {
    if (this == &other) return *this;
    Release();
    cache_ = other.cache_;
    statement_ = std::exchange(other.statement_, nullptr);
    text_ = other.text_;
    from_cache_ = std::exchange(other.from_cache_, false);
    keep_ = std::exchange(other.keep_, false);
    kinds_.swap(other.kinds_);
    return *this;
}

bool StatementLease::TakeCached(std::u16string_view text) noexcept {
    Release();
    statement_ = cache_->Take(text, kinds_);
    from_cache_ = statement_ != nullptr;
    return from_cache_;
}

void StatementLease::Adopt(sqlite3_stmt *statement, std::u16string_view text, bool keep) noexcept {
    Release();
    statement_ = statement;
    text_ = text;
    keep_ = keep && text.size() <= StatementCache::kMaxTextUnits;
}

void StatementLease::Drop() noexcept {
    if (!statement_) return;
    if (from_cache_) {
        cache_->Drop(std::exchange(statement_, nullptr));
    } else {
        sqlite3_finalize(std::exchange(statement_, nullptr));
    }
    from_cache_ = keep_ = false;
    kinds_ = {};
}

void StatementLease::Release() noexcept {
    sqlite3_stmt *statement = std::exchange(statement_, nullptr);
    if (!statement) return;
    if (from_cache_) {
        cache_->Return(statement, kinds_);
    } else if (keep_) {
        cache_->Keep(text_, statement, kinds_);
    } else {
        sqlite3_finalize(statement);
    }
    from_cache_ = keep_ = false;
    kinds_ = {};
}

const ColumnKind *StatementLease::ColumnKinds(int columns) noexcept {
    const int preparation = sqlite3_stmt_status(statement_, SQLITE_STMTSTATUS_REPREPARE, 0);
    std::vector<ColumnKind> &kinds = kinds_.kinds;
    if (kinds.size() != static_cast<std::size_t>(columns) || kinds_.preparation != preparation) {
        try {
            kinds.resize(static_cast<std::size_t>(columns));
        } catch (const std::bad_alloc &) {
            kinds_ = {};
            return nullptr;
        }
        for (int i = 0; i < columns; ++i)
            kinds[static_cast<std::size_t>(i)] = KindOfDeclaredType(sqlite3_column_decltype(statement_, i));
        kinds_.preparation = preparation;
    }
    return kinds.data();
}

}  // namespace tessorin::platform::sqlite
