#include "platform/providers/sqlite/values.h"

#include <charconv>
#include <cstdint>
#include <limits>
#include <string_view>

namespace tessorin::platform::sqlite {
namespace {

bool IsWordChar(char c) noexcept {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

bool EqualsAsciiIgnoreCase(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// Reads ISO-8601 text left to right; every step fails on anything unexpected.
class IsoReader {
public:
    explicit IsoReader(std::u16string_view text) noexcept : text_(text) {}

    bool AtEnd() const noexcept { return pos_ == text_.size(); }
    bool Peek(char16_t c) const noexcept { return pos_ < text_.size() && text_[pos_] == c; }
    bool Take(char16_t c) noexcept {
        if (!Peek(c)) return false;
        ++pos_;
        return true;
    }
    // Exactly `count` digits.
    bool Number(int count, std::uint16_t *value) noexcept {
        std::uint16_t result = 0;
        for (int i = 0; i < count; ++i, ++pos_) {
            if (pos_ >= text_.size() || text_[pos_] < u'0' || text_[pos_] > u'9') return false;
            result = static_cast<std::uint16_t>(result * 10 + (text_[pos_] - u'0'));
        }
        *value = result;
        return true;
    }
    // One digit or more, as a fraction: "5" is 0.5.
    bool Fraction(double *value) noexcept {
        double result = 0, scale = 0.1;
        const std::size_t start = pos_;
        while (pos_ < text_.size() && text_[pos_] >= u'0' && text_[pos_] <= u'9') {
            result += (text_[pos_] - u'0') * scale;
            scale /= 10;
            ++pos_;
        }
        *value = result;
        return pos_ > start;
    }

private:
    std::u16string_view text_;
    std::size_t pos_ = 0;
};

// HH:MM[:SS[.fff...]] up to the end of the text.
bool ReadTime(IsoReader &in, SYSTEMTIME *time, double *second_fraction) noexcept {
    if (!in.Number(2, &time->wHour) || !in.Take(u':') || !in.Number(2, &time->wMinute)) return false;
    if (in.Take(u':')) {
        if (!in.Number(2, &time->wSecond)) return false;
        if (in.Take(u'.') && !in.Fraction(second_fraction)) return false;
    }
    return in.AtEnd();
}

// "YYYY-MM-DD", the same with a time after a blank or 'T', or a time alone
// (on day 0, 30 December 1899).
bool ParseIsoDateTime(std::u16string_view text, double *date) noexcept {
    SYSTEMTIME time{};
    double second_fraction = 0;
    IsoReader in(text);
    const bool has_date = text.size() >= 5 && text[4] == u'-';
    if (has_date) {
        if (!in.Number(4, &time.wYear) || !in.Take(u'-') || !in.Number(2, &time.wMonth) || !in.Take(u'-') ||
            !in.Number(2, &time.wDay))
            return false;
        if (!in.AtEnd()) {
            if (!in.Take(u' ') && !in.Take(u'T')) return false;
            if (!ReadTime(in, &time, &second_fraction)) return false;
        }
    } else {
        time.wYear = 1899;
        time.wMonth = 12;
        time.wDay = 30;
        if (!ReadTime(in, &time, &second_fraction)) return false;
    }
    double calendar = 0;
    if (!SystemTimeToVariantTime(&time, &calendar)) return false;
    // Before the epoch the time of day counts away from zero, as it does in
    // SystemTimeToVariantTime itself.
    const double extra = second_fraction / 86400.0;
    *date = calendar >= 0 ? calendar + extra : calendar - extra;
    // In the last second of 9999 a fraction can round past the calendar's end.
    SYSTEMTIME fields{};
    if (!VariantTimeToSystemTime(*date, &fields)) *date = calendar;
    return true;
}

HRESULT ReadInteger(sqlite3_int64 value, ColumnKind kind, VARIANT *out) noexcept {
    if (kind == ColumnKind::Boolean && (value == 0 || value == 1)) {
        out->vt = VT_BOOL;
        out->boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
    }
    if (value >= std::numeric_limits<std::int32_t>::min() &&
        value <= std::numeric_limits<std::int32_t>::max()) {
        out->vt = VT_I4;
        out->lVal = static_cast<std::int32_t>(value);
        return S_OK;
    }
    // Wider than VT_I4: the exact digits, which no double could keep.
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    char16_t units[24];
    const auto count = static_cast<std::uint32_t>(end - digits);
    for (std::uint32_t i = 0; i < count; ++i) units[i] = static_cast<char16_t>(digits[i]);
    BSTR text = SysAllocStringLen(units, count);
    if (!text) return E_OUTOFMEMORY;
    out->vt = VT_BSTR;
    out->bstrVal = text;
    return S_OK;
}

HRESULT ReadText(sqlite3_stmt *statement, int column, ColumnKind kind, VARIANT *out) noexcept {
    // text16 before bytes16: the conversion it makes is what bytes16 measures.
    const auto *text = static_cast<const char16_t *>(sqlite3_column_text16(statement, column));
    const int bytes = sqlite3_column_bytes16(statement, column);
    if (!text && sqlite3_errcode(sqlite3_db_handle(statement)) == SQLITE_NOMEM) return E_OUTOFMEMORY;
    const std::u16string_view view(text ? text : u"", text ? static_cast<std::size_t>(bytes) / 2 : 0);
    double date = 0;
    if (kind == ColumnKind::DateTime && ParseIsoDateTime(view, &date)) {
        out->vt = VT_DATE;
        out->date = date;
        return S_OK;
    }
    BSTR copy = SysAllocStringLen(view.data(), static_cast<std::uint32_t>(view.size()));
    if (!copy) return E_OUTOFMEMORY;
    out->vt = VT_BSTR;
    out->bstrVal = copy;
    return S_OK;
}

HRESULT ReadBlob(sqlite3_stmt *statement, int column, VARIANT *out) noexcept {
    // A zero-length blob comes back as a null pointer.
    const void *bytes = sqlite3_column_blob(statement, column);
    const int count = sqlite3_column_bytes(statement, column);
    if (!bytes && count > 0) return E_OUTOFMEMORY;
    SAFEARRAY *array = SafeArrayCreateBytes(bytes, static_cast<std::uint32_t>(count));
    if (!array) return E_OUTOFMEMORY;
    out->vt = VT_ARRAY | VT_UI1;
    out->parray = array;
    return S_OK;
}

}  // namespace

ColumnKind KindOfDeclaredType(const char *declared) noexcept {
    if (!declared) return ColumnKind::Plain;
    std::string_view rest(declared);
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
    std::size_t length = 0;
    while (length < rest.size() && IsWordChar(rest[length])) ++length;
    const std::string_view word = rest.substr(0, length);
    for (std::string_view name : {"DATE", "DATETIME", "TIMESTAMP", "TIME"})
        if (EqualsAsciiIgnoreCase(word, name)) return ColumnKind::DateTime;
    for (std::string_view name : {"BOOLEAN", "BIT"})
        if (EqualsAsciiIgnoreCase(word, name)) return ColumnKind::Boolean;
    return ColumnKind::Plain;
}

HRESULT ReadColumn(sqlite3_stmt *statement, int column, ColumnKind kind, VARIANT *out) noexcept {
    VariantInit(out);
    switch (sqlite3_column_type(statement, column)) {
        case SQLITE_INTEGER:
            return ReadInteger(sqlite3_column_int64(statement, column), kind, out);
        case SQLITE_FLOAT:
            out->vt = VT_R8;
            out->dblVal = sqlite3_column_double(statement, column);
            return S_OK;
        case SQLITE_TEXT:
            return ReadText(statement, column, kind, out);
        case SQLITE_BLOB:
            return ReadBlob(statement, column, out);
        default:
            out->vt = VT_NULL;
            return S_OK;
    }
}

}  // namespace tessorin::platform::sqlite
