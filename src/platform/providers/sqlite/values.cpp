#include "platform/providers/sqlite/values.h"

#include <cstdint>
#include <limits>
#include <string_view>

namespace tessorin::platform::sqlite {
namespace {

bool IsWordChar(char c) noexcept {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// Reads ISO-8601 text left to right; every step fails on anything unexpected.
class IsoReader {
public:
    explicit IsoReader(std::string_view text) noexcept : text_(text) {}

    bool AtEnd() const noexcept { return pos_ == text_.size(); }
    bool Peek(char c) const noexcept { return pos_ < text_.size() && text_[pos_] == c; }
    bool Take(char c) noexcept {
        if (!Peek(c)) return false;
        ++pos_;
        return true;
    }
    // Exactly `count` digits.
    bool Number(int count, std::uint16_t *value) noexcept {
        std::uint16_t result = 0;
        for (int i = 0; i < count; ++i, ++pos_) {
            if (pos_ >= text_.size() || text_[pos_] < '0' || text_[pos_] > '9') return false;
            result = static_cast<std::uint16_t>(result * 10 + (text_[pos_] - '0'));
        }
        *value = result;
        return true;
    }
    // One digit or more, as a fraction: "5" is 0.5.
    bool Fraction(double *value) noexcept {
        double result = 0, scale = 0.1;
        const std::size_t start = pos_;
        while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') {
            result += (text_[pos_] - '0') * scale;
            scale /= 10;
            ++pos_;
        }
        *value = result;
        return pos_ > start;
    }

private:
    std::string_view text_;
    std::size_t pos_ = 0;
};

// HH:MM[:SS[.fff...]] up to the end of the text.
bool ReadTime(IsoReader &in, SYSTEMTIME *time, double *second_fraction) noexcept {
    if (!in.Number(2, &time->wHour) || !in.Take(':') || !in.Number(2, &time->wMinute)) return false;
    if (in.Take(':')) {
        if (!in.Number(2, &time->wSecond)) return false;
        if (in.Take('.') && !in.Fraction(second_fraction)) return false;
    }
    return in.AtEnd();
}

// A date the text names: its calendar fields, to the second, and the fraction of a second after.
struct IsoDateTime {
    SYSTEMTIME calendar{};
    double secondFraction = 0;
};

// "YYYY-MM-DD", the same with a time after a blank or 'T', or a time alone
// (on day 0, 30 December 1899); false for anything else or a date out of the
// calendar.
bool ParseIsoDateTime(std::string_view text, IsoDateTime *date) noexcept {
    SYSTEMTIME &time = date->calendar;
    // "YYYY-MM-DD HH:MM:SS", the commonest by far, read in place.
    if (text.size() == 19 && text[4] == '-' && text[7] == '-' && (text[10] == ' ' || text[10] == 'T') &&
        text[13] == ':' && text[16] == ':') {
        bool digits = true;
        auto pair = [&](std::size_t at) {
            const auto high = static_cast<unsigned>(text[at] - '0');
            const auto low = static_cast<unsigned>(text[at + 1] - '0');
            digits &= high < 10 && low < 10;
            return static_cast<std::uint16_t>(high * 10 + low);
        };
        time.wYear = static_cast<std::uint16_t>(pair(0) * 100 + pair(2));
        time.wMonth = pair(5);
        time.wDay = pair(8);
        time.wHour = pair(11);
        time.wMinute = pair(14);
        time.wSecond = pair(17);
        return digits && IsCalendarTime(time);
    }
    IsoReader in(text);
    const bool has_date = text.size() >= 5 && text[4] == '-';
    if (has_date) {
        if (!in.Number(4, &time.wYear) || !in.Take('-') || !in.Number(2, &time.wMonth) || !in.Take('-') ||
            !in.Number(2, &time.wDay))
            return false;
        if (!in.AtEnd()) {
            if (!in.Take(' ') && !in.Take('T')) return false;
            if (!ReadTime(in, &time, &date->secondFraction)) return false;
        }
    } else {
        time.wYear = 1899;
        time.wMonth = 12;
        time.wDay = 30;
        if (!ReadTime(in, &time, &date->secondFraction)) return false;
    }
    return IsCalendarTime(time);
}

bool AppendInteger(sqlite3_int64 value, ColumnKind kind, Snapshot &rows) noexcept {
    if (kind == ColumnKind::Boolean && (value == 0 || value == 1)) return rows.AppendBool(value != 0);
    if (value >= std::numeric_limits<std::int32_t>::min() &&
        value <= std::numeric_limits<std::int32_t>::max())
        return rows.AppendInt32(static_cast<std::int32_t>(value));
    // Wider than VT_I4: the exact digits, which no double could keep.
    return rows.AppendInt64Digits(value);
}

HRESULT AppendText(sqlite3_value *value, ColumnKind kind, Snapshot &rows) noexcept {
    // The text before its length: the conversion it may make is what bytes
    // measures. Only a lack of memory gives no text at all.
    const auto *text = reinterpret_cast<const char *>(sqlite3_value_text(value));
    if (!text) return E_OUTOFMEMORY;
    const std::string_view view(text, static_cast<std::size_t>(sqlite3_value_bytes(value)));
    IsoDateTime date;
    if (kind == ColumnKind::DateTime && ParseIsoDateTime(view, &date))
        return rows.AppendDate(date.calendar, date.secondFraction) ? S_OK : E_OUTOFMEMORY;
    return rows.AppendUtf8Text(view.data(), view.size()) ? S_OK : E_OUTOFMEMORY;
}

HRESULT AppendBlob(sqlite3_value *value, Snapshot &rows) noexcept {
    // A zero-length blob comes back as a null pointer.
    const void *bytes = sqlite3_value_blob(value);
    const int count = sqlite3_value_bytes(value);
    if (!bytes && count > 0) return E_OUTOFMEMORY;
    return rows.AppendBytes(bytes, static_cast<std::size_t>(count)) ? S_OK : E_OUTOFMEMORY;
}

}  // namespace

ColumnKind KindOfDeclaredType(const char *declared) noexcept {
    if (!declared) return ColumnKind::Plain;
    while (*declared == ' ' || *declared == '\t') ++declared;
    // The first word in capitals, as far as the longest name it could be; a longer word is none.
    char word[10];
    std::size_t length = 0;
    for (; IsWordChar(declared[length]); ++length) {
        if (length == sizeof word) return ColumnKind::Plain;
        const char c = declared[length];
        word[length] = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    }
    const std::string_view name(word, length);
    if (name == "DATE" || name == "DATETIME" || name == "TIMESTAMP" || name == "TIME")
        return ColumnKind::DateTime;
    if (name == "BOOLEAN" || name == "BIT") return ColumnKind::Boolean;
    return ColumnKind::Plain;
}

HRESULT AppendColumn(sqlite3_stmt *statement, int column, ColumnKind kind, Snapshot &rows) noexcept {
    // One call to find the value, then reads of it that check nothing again:
    // the connection is used by one thread at a time.
    sqlite3_value *value = sqlite3_column_value(statement, column);
    switch (sqlite3_value_type(value)) {
        case SQLITE_INTEGER:
            return AppendInteger(sqlite3_value_int64(value), kind, rows) ? S_OK : E_OUTOFMEMORY;
        case SQLITE_FLOAT:
            return rows.AppendDouble(sqlite3_value_double(value)) ? S_OK : E_OUTOFMEMORY;
        case SQLITE_TEXT:
            return AppendText(value, kind, rows);
        case SQLITE_BLOB:
            return AppendBlob(value, rows);
        default:
            return rows.AppendNull() ? S_OK : E_OUTOFMEMORY;
    }
}

HRESULT ReadColumn(sqlite3_stmt *statement, int column, ColumnKind kind, VARIANT *out) noexcept {
    VariantInit(out);
    Snapshot value(1);
    if (Failed(AppendColumn(statement, column, kind, value))) return E_OUTOFMEMORY;
    return Snapshot::Copy(value.FirstRow(), 0, out);
}

}  // namespace tessorin::platform::sqlite
