// Connection strings in ADO's syntax: `key=value` pairs separated by `;`.
// Keys are case-insensitive with blanks around them ignored; a value may be
// quoted with " or ' (a doubled quote inside stands for one) or, for ODBC
// drivers, braced with {} (a doubled } inside stands for one).
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessorin::platform {

class ConnectionString {
public:
    struct Pair {
        std::u16string key;    // as written, trimmed
        std::u16string value;  // unquoted and trimmed; braces kept
        std::size_t begin;     // the pair's span in the original text, its `;` excluded
        std::size_t end;
    };

    // nullopt for a malformed text (an unbalanced quote or brace); `error`
    // then says where.
    static std::optional<ConnectionString> Parse(std::u16string_view text, std::u16string *error = nullptr);

    // The value of the last pair named `key`, as ADO lets a later pair win.
    std::optional<std::u16string> Get(std::u16string_view key) const;
    const std::vector<Pair> &Pairs() const noexcept { return pairs_; }
    // The original text with every pair named `key` (or any of `keys`) cut
    // out, the rest unchanged.
    std::u16string Without(std::u16string_view key) const;
    std::u16string Without(std::initializer_list<std::u16string_view> keys) const;

private:
    std::u16string text_;
    std::vector<Pair> pairs_;
};

bool EqualsIgnoreCase(std::u16string_view a, std::u16string_view b) noexcept;

}  // namespace tessorin::platform
