#include "platform/providers/odbc/ado_keywords.h"

#include <optional>
#include <unordered_map>
#include <vector>

#include "platform/ado/connection_string.h"

namespace tessorin::platform::odbc {
namespace {

constexpr std::u16string_view kExtendedProperties = u"Extended Properties";
constexpr std::u16string_view kDataSource = u"Data Source";

struct Synonym {
    std::u16string_view ado;
    std::u16string_view odbc;
};
// Data Source is DSN only when nothing else names the data source.
constexpr Synonym kSynonyms[] = {
    {u"User ID", u"UID"},
    {u"Password", u"PWD"},
    {u"Initial Catalog", u"DATABASE"},
    {kDataSource, u"DSN"},
};

struct Entry {
    std::u16string key;    // as written, trimmed
    std::u16string value;  // as ODBC reads it (EntryOf)
};

bool IsBlank(char16_t c) {
    return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n';
}

// A pair of `text` as the driver manager would read it: ODBC knows no quotes, only braces, which a
// value ADO quoted takes only where it needs them (a `;`, a leading `{`, blanks at its ends).
// Throws std::bad_alloc.
Entry EntryOf(std::u16string_view text, const ConnectionString::Pair &pair) {
    std::u16string_view value = text.substr(pair.begin, pair.end - pair.begin);
    value.remove_prefix(value.find(u'=') + 1);
    while (!value.empty() && IsBlank(value.front())) value.remove_prefix(1);
    while (!value.empty() && IsBlank(value.back())) value.remove_suffix(1);
    if (value.empty() || (value.front() != u'"' && value.front() != u'\''))
        return {pair.key, std::u16string(value)};
    const std::u16string &unquoted = pair.value;
    const bool needs_braces = unquoted.find(u';') != std::u16string::npos ||
                              (!unquoted.empty() && (unquoted.front() == u'{' || IsBlank(unquoted.front()) ||
                                                     IsBlank(unquoted.back())));
    if (!needs_braces) return {pair.key, unquoted};
    std::u16string braced = u"{";
    for (const char16_t c : unquoted) {
        braced.push_back(c);
        if (c == u'}') braced.push_back(c);
    }
    braced.push_back(u'}');
    return {pair.key, std::move(braced)};
}

// A braced value without its braces, a doubled } inside as one; a quoted one comes unquoted.
std::u16string Unbraced(const std::u16string &value) {
    if (value.size() < 2 || value.front() != u'{' || value.back() != u'}') return value;
    std::u16string out;
    for (std::size_t i = 1; i + 1 < value.size(); ++i) {
        out.push_back(value[i]);
        if (value[i] == u'}' && value[i + 1] == u'}') ++i;
    }
    return out;
}

const Entry *FirstNamed(const std::vector<Entry> &entries, std::u16string_view key) {
    for (const Entry &entry : entries)
        if (EqualsIgnoreCase(entry.key, key)) return &entry;
    return nullptr;
}

}  // namespace

bool OdbcKeywordsFromAdo(std::u16string_view text, std::u16string &odbc_text, std::u16string &problem) {
    odbc_text = text;
    const std::optional<ConnectionString> parsed = ConnectionString::Parse(text);
    if (!parsed) return true;
    bool any_ado_key = false;
    for (const ConnectionString::Pair &pair : parsed->Pairs()) {
        any_ado_key = any_ado_key || EqualsIgnoreCase(pair.key, kExtendedProperties);
        for (const Synonym &synonym : kSynonyms)
            any_ado_key = any_ado_key || EqualsIgnoreCase(pair.key, synonym.ado);
    }
    if (!any_ado_key) return true;

    std::vector<Entry> entries;
    for (const ConnectionString::Pair &pair : parsed->Pairs()) {
        if (!EqualsIgnoreCase(pair.key, kExtendedProperties)) {
            entries.push_back(EntryOf(text, pair));
            continue;
        }
        const std::u16string inner_text = Unbraced(pair.value);
        std::u16string error;
        const std::optional<ConnectionString> inner = ConnectionString::Parse(inner_text, &error);
        if (!inner) {
            problem = u"The value of " + pair.key + u" is not a connection string: " + error;
            return false;
        }
        for (const ConnectionString::Pair &inner_pair : inner->Pairs())
            entries.push_back(EntryOf(inner_text, inner_pair));
    }

    const bool data_source_is_dsn = !FirstNamed(entries, u"Driver") && !FirstNamed(entries, u"DSN");
    for (const Synonym &synonym : kSynonyms) {
        const Entry *ado = FirstNamed(entries, synonym.ado);
        const Entry *odbc = FirstNamed(entries, synonym.odbc);
        if (!ado || !odbc) continue;
        problem = u"The connection string names both " + ado->key + u" and " + odbc->key + u'.';
        return false;
    }
    for (Entry &entry : entries) {
        for (const Synonym &synonym : kSynonyms) {
            if (!EqualsIgnoreCase(entry.key, synonym.ado)) continue;
            if (synonym.ado == kDataSource && !data_source_is_dsn) break;
            entry.key = synonym.odbc;
            break;
        }
    }
    // Each key once, at its last place: the driver manager's own choice among repeats is not
    // ADO's "last one wins". Keys compare as EqualsIgnoreCase does, ASCII letters in any case.
    std::unordered_map<std::u16string, std::size_t> last;
    std::vector<std::u16string> folded(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        for (const char16_t c : entries[i].key)
            folded[i].push_back(c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c);
        last[folded[i]] = i;
    }
    odbc_text.clear();
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (last[folded[i]] != i) continue;
        if (!odbc_text.empty()) odbc_text += u';';
        odbc_text += entries[i].key;
        odbc_text += u'=';
        odbc_text += entries[i].value;
    }
    return true;
}

}  // namespace tessorin::platform::odbc
