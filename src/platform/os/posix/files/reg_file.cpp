#include "platform/os/posix/files/reg_file.h"

#include <optional>
#include <utility>

#include "platform/os/posix/files/config_dir.h"
#include "platform/os/posix/files/names.h"
#include "platform/os/posix/files/text_file.h"

namespace tessorin::platform::files {
namespace {

constexpr std::u16string_view kVersion5Header = u"Windows Registry Editor Version 5.00";
constexpr std::u16string_view kVersion4Header = u"REGEDIT4";
constexpr std::uint32_t kBinaryType = 3;
constexpr std::size_t kNoPosition = std::u16string_view::npos;

using KeyPath = std::vector<std::u16string_view>;

// Empty components fall away, so a doubled or trailing backslash changes nothing.
KeyPath SplitKeyPath(std::u16string_view path) {
    KeyPath parts;
    while (!path.empty()) {
        const std::size_t slash = path.find(u'\\');
        const std::u16string_view part = path.substr(0, slash);
        if (!part.empty()) parts.push_back(part);
        if (slash == kNoPosition) break;
        path.remove_prefix(slash + 1);
    }
    return parts;
}

// True when `path` is `key` or a key below it.
bool IsWithin(const KeyPath &path, const KeyPath &key) {
    if (path.size() < key.size()) return false;
    for (std::size_t i = 0; i < key.size(); ++i) {
        if (!SameName(path[i], key[i])) return false;
    }
    return true;
}

bool StartsWithName(std::u16string_view text, std::u16string_view prefix) {
    return text.size() >= prefix.size() && SameName(text.substr(0, prefix.size()), prefix);
}

int HexDigit(char16_t unit) {
    if (unit >= u'0' && unit <= u'9') return unit - u'0';
    if (unit >= u'a' && unit <= u'f') return unit - u'a' + 10;
    if (unit >= u'A' && unit <= u'F') return unit - u'A' + 10;
    return -1;
}

// 1 to 8 hex digits and nothing else.
std::optional<std::uint32_t> ParseHex32(std::u16string_view digits) {
    if (digits.empty() || digits.size() > 8) return std::nullopt;
    std::uint32_t value = 0;
    for (const char16_t unit : digits) {
        const int digit = HexDigit(unit);
        if (digit < 0) return std::nullopt;
        value = (value << 4) | static_cast<std::uint32_t>(digit);
    }
    return value;
}

// Reads a quoted text from just after its opening quote; returns the position
// after the closing quote, or kNoPosition when it never closes.
std::size_t ReadQuoted(std::u16string_view line, std::size_t pos, std::u16string &text) {
    while (pos < line.size()) {
        const char16_t unit = line[pos];
        if (unit == u'"') return pos + 1;
        // Only \\ and \" are escapes; any other backslash is taken as written.
        if (unit == u'\\' && pos + 1 < line.size() && (line[pos + 1] == u'\\' || line[pos + 1] == u'"')) {
            text.push_back(line[pos + 1]);
            pos += 2;
        } else {
            text.push_back(unit);
            ++pos;
        }
    }
    return kNoPosition;
}

// A value's bytes as they arrive: all counted, the first `limit` kept.
class ValueBytes {
public:
    explicit ValueBytes(std::size_t limit) : limit_(limit) {}

    void Push(std::uint8_t byte) {
        if (data_.size() < limit_) data_.push_back(byte);
        ++size_;
    }
    void PushUnit(char16_t unit) {
        Push(static_cast<std::uint8_t>(unit & 0xFF));
        Push(static_cast<std::uint8_t>(unit >> 8));
    }

    std::size_t Size() const noexcept { return size_; }
    const std::vector<std::uint8_t> &Data() const noexcept { return data_; }
    std::vector<std::uint8_t> TakeData() noexcept { return std::move(data_); }

private:
    std::size_t limit_;
    std::size_t size_ = 0;
    std::vector<std::uint8_t> data_;
};

// One line of comma-separated hex bytes; `continues` when it ends in a backslash.
bool ReadHexBytes(std::u16string_view text, ValueBytes &out, bool &continues) {
    text = TrimBlanks(text);
    continues = !text.empty() && text.back() == u'\\';
    if (continues) text = TrimBlanks(text.substr(0, text.size() - 1));
    if (text.empty()) return true;
    // The comma before a line break, or one left at the very end.
    if (text.back() == u',') text.remove_suffix(1);
    while (true) {
        const std::size_t comma = text.find(u',');
        const std::u16string_view token = TrimBlanks(text.substr(0, comma));
        if (token.size() > 2) return false;
        const std::optional<std::uint32_t> byte = ParseHex32(token);
        if (!byte) return false;
        out.Push(static_cast<std::uint8_t>(*byte));
        if (comma == kNoPosition) return true;
        text.remove_prefix(comma + 1);
    }
}

// Follows one value of one key through the file, line by line.
class RegImport {
public:
    RegImport(std::u16string_view subkey, std::u16string_view name, std::size_t capacity)
        : target_(SplitKeyPath(subkey)), name_(name), capacity_(capacity) {}

    // False once the file turns out unreadable.
    bool Line(std::u16string_view line) {
        line = TrimBlanks(line);
        if (format_ == Format::Unknown) {
            format_ = line == kVersion5Header   ? Format::Version5
                      : line == kVersion4Header ? Format::Version4
                                                : Format::Unreadable;
            // HKEY_CURRENT_USER itself always exists.
            key_exists_ = target_.empty();
            return format_ != Format::Unreadable;
        }
        if (format_ == Format::Unreadable) return false;
        if (hex_continues_) {
            HexData(line);
            return true;
        }
        if (line.empty() || line[0] == u';') return true;
        if (line[0] == u'[') {
            Header(line);
        } else {
            ValueLine(line);
        }
        return true;
    }

    RegQuery Finish() {
        if (hex_continues_) EndHex();
        RegQuery query;
        if (format_ != Format::Version5 && format_ != Format::Version4) return query;
        query.keyFound = key_exists_;
        if (value_) {
            query.valueFound = true;
            query.size = value_->Size();
            query.data = value_->TakeData();
        }
        return query;
    }

private:
    enum class Format : std::uint8_t { Unknown, Unreadable, Version5, Version4 };

    void Header(std::u16string_view line) {
        in_key_ = false;
        const std::size_t close = line.rfind(u']');
        if (close == kNoPosition) return;
        std::u16string_view inner = line.substr(1, close - 1);
        const bool removal = inner.starts_with(u'-');
        if (removal) inner.remove_prefix(1);
        KeyPath path = SplitKeyPath(inner);
        if (path.empty() || !(SameName(path[0], u"HKEY_CURRENT_USER") || SameName(path[0], u"HKCU"))) return;
        path.erase(path.begin());
        if (removal) {
            // The hive itself cannot be deleted.
            if (!path.empty() && IsWithin(target_, path)) {
                key_exists_ = false;
                value_.reset();
            }
            return;
        }
        // Importing a key creates its parents.
        if (IsWithin(path, target_)) {
            key_exists_ = true;
            in_key_ = path.size() == target_.size();
        }
    }

    void ValueLine(std::u16string_view line) {
        std::u16string name;
        std::size_t pos = 1;
        if (line[0] == u'"') {
            pos = ReadQuoted(line, 1, name);
            if (pos == kNoPosition) return;
        } else if (line[0] != u'@') {
            return;
        }
        std::u16string_view data = TrimBlanks(line.substr(pos));
        if (!data.starts_with(u'=')) return;
        data = TrimBlanks(data.substr(1));
        const bool target = in_key_ && SameName(name, name_);

        if (data == u"-") {
            if (target) value_.reset();
        } else if (data.starts_with(u'"')) {
            std::u16string text;
            if (ReadQuoted(data, 1, text) != data.size() || !target) return;
            ValueBytes bytes(capacity_);
            for (const char16_t unit : text) bytes.PushUnit(unit);
            bytes.PushUnit(0);
            value_ = std::move(bytes);
        } else if (StartsWithName(data, u"dword:")) {
            const std::optional<std::uint32_t> number = ParseHex32(data.substr(6));
            if (!number || !target) return;
            ValueBytes bytes(capacity_);
            for (int shift = 0; shift < 32; shift += 8)
                bytes.Push(static_cast<std::uint8_t>(*number >> shift));
            value_ = std::move(bytes);
        } else if (StartsWithName(data, u"hex:")) {
            StartHex(kBinaryType, target, data.substr(4));
        } else if (StartsWithName(data, u"hex(")) {
            const std::size_t close = data.find(u')');
            if (close == kNoPosition || close + 1 >= data.size() || data[close + 1] != u':') return;
            const std::optional<std::uint32_t> type = ParseHex32(data.substr(4, close - 4));
            if (type) StartHex(*type, target, data.substr(close + 2));
        }
    }

    // The import widens a REGEDIT4 file's narrow strings to UTF-16.
    bool Widens(std::uint32_t type) const noexcept {
        return format_ == Format::Version4 && (type == 1 || type == 2 || type == 7);
    }

    void StartHex(std::uint32_t type, bool target, std::u16string_view data) {
        hex_type_ = type;
        hex_is_target_ = target;
        hex_valid_ = true;
        // Enough narrow bytes to widen past the capacity whatever they hold.
        const std::size_t limit = !target ? 0 : Widens(type) ? 2 * capacity_ + 4 : capacity_;
        hex_.emplace(limit);
        HexData(data);
    }

    void HexData(std::u16string_view text) {
        bool continues = false;
        hex_valid_ = ReadHexBytes(text, *hex_, continues) && hex_valid_;
        hex_continues_ = continues;
        if (!hex_continues_) EndHex();
    }

    void EndHex() {
        hex_continues_ = false;
        if (!hex_valid_ || !hex_is_target_) return;
        if (!Widens(hex_type_)) {
            value_ = std::move(*hex_);
            return;
        }
        const std::vector<std::uint8_t> &narrow = hex_->Data();
        std::u16string units;
        AppendUtf8(std::string_view(reinterpret_cast<const char *>(narrow.data()), narrow.size()), true,
                   BadUtf8::Latin1, units);
        ValueBytes wide(capacity_);
        for (const char16_t unit : units) wide.PushUnit(unit);
        value_ = std::move(wide);
    }

    KeyPath target_;
    std::u16string_view name_;
    std::size_t capacity_;
    Format format_ = Format::Unknown;
    bool key_exists_ = false;
    bool in_key_ = false;  // the lines at hand belong to the key looked for
    std::optional<ValueBytes> value_;

    // Hex data, possibly continued over several lines.
    bool hex_continues_ = false;
    bool hex_valid_ = false;
    bool hex_is_target_ = false;
    std::uint32_t hex_type_ = kBinaryType;
    std::optional<ValueBytes> hex_;
};

}  // namespace

std::string CurrentUserStorePath() {
    std::string folder = platform::ConfigDirectory();
    if (folder.empty()) return {};
    return folder + "/HKCU.reg";
}

RegQuery QueryRegValue(const std::string &path, std::u16string_view subkey, std::u16string_view name,
                       std::size_t capacity) {
    TextFile file(path, BadUtf8::Latin1);
    if (!file.IsOpen()) return {};
    RegImport import(subkey, name, capacity);
    std::u16string units;
    std::u16string line;
    bool after_cr = false;
    while (file.Read(units)) {
        for (const char16_t unit : units) {
            if (unit == u'\n' && after_cr) {
                after_cr = false;
                continue;
            }
            after_cr = unit == u'\r';
            if (unit != u'\r' && unit != u'\n') {
                line.push_back(unit);
                continue;
            }
            if (!import.Line(line)) return {};
            line.clear();
        }
    }
    if (file.Failed()) return {};
    if (!line.empty() && !import.Line(line)) return {};
    return import.Finish();
}

}  // namespace tessorin::platform::files
