#include "platform/os/posix/files/ini_file.h"

#include "platform/os/posix/files/config_dir.h"
#include "platform/os/posix/files/names.h"
#include "platform/os/posix/files/text_file.h"
#include "platform/text/utf.h"

#include <algorithm>
#include <cstdint>
#include <utility>

namespace tessorin::platform::files {
namespace {

// Compares a name arriving unit by unit, blanks around it ignored, with a
// trimmed name, holding nothing of it: a line may be longer than memory.
class NameMatcher {
public:
    explicit NameMatcher(std::u16string_view name) noexcept : name_(name) {}

    void Reset() noexcept {
        length_ = 0;
        trimmed_length_ = 0;
        failed_ = false;
    }

    void Feed(char16_t unit) noexcept {
        if (length_ == 0 && IsBlank(unit)) return;
        // A blank that differs is no trailing one either: the trimmed text would be too short.
        if (!failed_ && length_ < name_.size()) failed_ = FoldCase(unit) != FoldCase(name_[length_]);
        ++length_;
        if (!IsBlank(unit)) trimmed_length_ = length_;
    }

    bool Matches() const noexcept { return !failed_ && trimmed_length_ == name_.size(); }

private:
    std::u16string_view name_;
    std::size_t length_ = 0;
    std::size_t trimmed_length_ = 0;
    bool failed_ = false;
};

// Keeps the start of a value arriving unit by unit: enough for an opening
// quote and `max_units` units, plus what decides whether the quotes come off.
class ValueCollector {
public:
    explicit ValueCollector(std::size_t max_units) noexcept : max_units_(max_units) {}

    void Feed(char16_t unit) {
        if (length_ == 0 && IsBlank(unit)) return;
        if (head_.size() <= max_units_) head_.push_back(unit);
        ++length_;
        if (!IsBlank(unit)) {
            trimmed_length_ = length_;
            last_ = unit;
        }
    }

    std::u16string Take() {
        std::size_t begin = 0;
        std::size_t end = trimmed_length_;
        if (end >= 2 && (head_[0] == u'"' || head_[0] == u'\'') && last_ == head_[0]) {
            begin = 1;
            --end;
        }
        const std::size_t count = std::min(end - begin, max_units_);
        return head_.substr(begin, count);
    }

private:
    std::size_t max_units_;
    std::u16string head_;
    std::size_t length_ = 0;
    std::size_t trimmed_length_ = 0;
    char16_t last_ = 0;
};

class IniScanner {
public:
    IniScanner(std::u16string_view section, std::u16string_view key, std::size_t max_units)
        : section_matcher_(section), key_matcher_(key), value_(max_units) {}

    bool Done() const noexcept { return done_; }

    void Feed(std::u16string_view units) {
        for (const char16_t unit : units) {
            Unit(unit);
            if (done_) return;
        }
    }

    // The last line may lack its line end.
    void Finish() {
        if (!done_) EndLine();
    }

    std::optional<std::u16string> TakeResult() { return std::move(result_); }

private:
    enum class Part : std::uint8_t { Start, Ignored, Header, Key, Value };

    void Unit(char16_t unit) {
        if (unit == u'\n' && after_cr_) {
            after_cr_ = false;
            return;
        }
        after_cr_ = unit == u'\r';
        if (unit == u'\r' || unit == u'\n') {
            EndLine();
            return;
        }
        switch (part_) {
            case Part::Start:
                if (IsBlank(unit)) break;
                if (unit == u';' || unit == u'#') {
                    part_ = Part::Ignored;
                } else if (unit == u'[') {
                    part_ = Part::Header;
                    section_matcher_.Reset();
                } else if (in_section_) {
                    part_ = Part::Key;
                    key_matcher_.Reset();
                    key_matcher_.Feed(unit);
                } else {
                    part_ = Part::Ignored;
                }
                break;
            case Part::Header:
                if (unit != u']') {
                    section_matcher_.Feed(unit);
                } else if (in_section_) {
                    // The first section of the name has ended without the key; a later one is not merged.
                    done_ = true;
                } else {
                    in_section_ = section_matcher_.Matches();
                    part_ = Part::Ignored;
                }
                break;
            case Part::Key:
                if (unit != u'=') {
                    key_matcher_.Feed(unit);
                } else {
                    part_ = key_matcher_.Matches() ? Part::Value : Part::Ignored;
                }
                break;
            case Part::Value:
                value_.Feed(unit);
                break;
            case Part::Ignored:
                break;
        }
    }

    void EndLine() {
        if (part_ == Part::Value) {
            result_ = value_.Take();
            done_ = true;
        }
        part_ = Part::Start;
    }

    NameMatcher section_matcher_;
    NameMatcher key_matcher_;
    ValueCollector value_;
    Part part_ = Part::Start;
    bool after_cr_ = false;
    bool in_section_ = false;
    bool done_ = false;
    std::optional<std::u16string> result_;
};

}  // namespace

std::string IniPath(std::u16string_view file) {
    if (file.empty()) return {};
    std::string name = platform::ToUtf8(file);
    if (name.find('/') != std::string::npos) return name;
    std::string folder = platform::ConfigDirectory();
    if (folder.empty()) return {};
    return folder + '/' + name;
}

std::optional<std::u16string> FindIniValue(const std::string &path, std::u16string_view section,
                                           std::u16string_view key, std::size_t max_units) {
    section = TrimBlanks(section);
    key = TrimBlanks(key);
    if (section.empty() || key.empty()) return std::nullopt;
    TextFile file(path, BadUtf8::Replacement);
    if (!file.IsOpen()) return std::nullopt;
    IniScanner scanner(section, key, max_units);
    std::u16string units;
    while (!scanner.Done() && file.Read(units)) scanner.Feed(units);
    // A read error leaves the line at hand incomplete: no value from it.
    if (!file.Failed()) scanner.Finish();
    return scanner.TakeResult();
}

}  // namespace tessorin::platform::files
