/*
 * Turns a connection string into ConnectSettings. The parsed string gives the timeouts first;
 * ReadKeys then matches it against kKeys and uses `take` to convert a value by its Field. The
 * first failure ends the reading with nullopt and leaves its text in `problem`. The choice between
 * host and socket comes last, because it needs the whole string to have been read.
 */
#include "platform/providers/mariadb/settings.h"

#include "platform/ado/connection_string.h"
#include "platform/text/utf.h"

namespace tessorin::platform::mariadb {
namespace {

// A text goes into its member as UTF-8; the others are read by their own rule.
enum class Field { Text, Port, TlsMode, LocalInfile };

// `text` is the member that a Text key fills; it stays null for the kinds that `take` reads by a
// rule of their own. A Text entry has to name one, since `take` uses it without a check.
struct Key {
    std::u16string_view name;
    Field field;
    std::string ConnectSettings::*text = nullptr;
};

// Names of one setting share a member, so the later pair wins across names too: "Server=a;Host=b"
// leaves the host "b".
constexpr Key kKeys[] = {
    {u"Server", Field::Text, &ConnectSettings::host},
    {u"Data Source", Field::Text, &ConnectSettings::host},
    {u"Host", Field::Text, &ConnectSettings::host},
    {u"Port", Field::Port},
    {u"Database", Field::Text, &ConnectSettings::database},
    {u"Initial Catalog", Field::Text, &ConnectSettings::database},
    {u"User ID", Field::Text, &ConnectSettings::user},
    {u"UID", Field::Text, &ConnectSettings::user},
    {u"Password", Field::Text, &ConnectSettings::password},
    {u"PWD", Field::Text, &ConnectSettings::password},
    {u"Socket", Field::Text, &ConnectSettings::socket},
    {u"SSL Mode", Field::TlsMode},
    {u"SSL CA", Field::Text, &ConnectSettings::tls_ca},
    {u"SSL CA Path", Field::Text, &ConnectSettings::tls_ca_path},
    {u"SSL Cert", Field::Text, &ConnectSettings::tls_cert},
    {u"SSL Key", Field::Text, &ConnectSettings::tls_key},
    {u"SSL Cipher", Field::Text, &ConnectSettings::tls_cipher},
    {u"SSL CRL", Field::Text, &ConnectSettings::tls_crl},
    {u"SSL CRL Path", Field::Text, &ConnectSettings::tls_crl_path},
    {u"TLS Version", Field::Text, &ConnectSettings::tls_version},
    {u"Allow Local Infile", Field::LocalInfile},
};

bool OneOf(const std::u16string &value, std::initializer_list<std::u16string_view> names) {
    for (std::u16string_view name : names)
        if (EqualsIgnoreCase(value, name)) return true;
    return false;
}

// Gives the key and the rule but not the value, which keeps what the user wrote out of the error:
// "The Port must be a whole number from 1 to 65535."
std::u16string Refusal(std::u16string_view key, std::u16string_view rule) {
    return u"The " + std::u16string(key) + u" " + std::u16string(rule);
}

}  // namespace

std::optional<ConnectSettings> ReadSettings(std::u16string_view text, std::u16string &problem) {
    const std::optional<ConnectionString> parsed = ParseConnectionString(text, problem);
    if (!parsed) return std::nullopt;
    ConnectSettings settings;
    const std::optional<Timeouts> timeouts = ReadTimeouts(*parsed, problem);
    if (!timeouts) return std::nullopt;
    settings.timeouts = *timeouts;

    // In order, so that a later pair wins.
    const auto take = [&](const Key &key, const std::u16string &value) {
        switch (key.field) {
            case Field::Text:
                settings.*key.text = ToUtf8(value);
                break;
            case Field::Port: {
                unsigned port = 0;
                // At most 5 digits keep the number below 100000, so it cannot overflow. "3306"
                // grows as 3, 33, 330, 3306; "70000" has only digits but fails the range below,
                // and "+80" fails at its first character.
                bool digits = !value.empty() && value.size() <= 5;
                for (char16_t c : value) {
                    digits = digits && c >= u'0' && c <= u'9';
                    if (digits) port = port * 10 + static_cast<unsigned>(c - u'0');
                }
                if (!digits || port == 0 || port > 65535) {
                    problem = Refusal(key.name, u"must be a whole number from 1 to 65535.");
                    return false;
                }
                settings.port = port;
                break;
            }
            case Field::TlsMode:
                if (OneOf(value, {u"disable", u"disabled"})) {
                    settings.tls = TlsMode::Off;
                } else if (OneOf(value, {u"require", u"required"})) {
                    settings.tls = TlsMode::Required;
                } else if (OneOf(value, {u"verify-full", u"verify_identity"})) {
                    settings.tls = TlsMode::VerifyIdentity;
                } else {
                    problem = Refusal(key.name, u"must be disable, require or verify-full.");
                    return false;
                }
                break;
            case Field::LocalInfile:
                if (OneOf(value, {u"true", u"yes", u"1"})) {
                    settings.local_infile = true;
                } else if (OneOf(value, {u"false", u"no", u"0"})) {
                    settings.local_infile = false;
                } else {
                    problem = Refusal(key.name, u"must be true or false.");
                    return false;
                }
                break;
        }
        return true;
    };
    if (!ReadKeys(*parsed, kKeys, problem, take)) return std::nullopt;
    // A Server that is a path names the socket, as libpq reads a host.
    if (settings.host.starts_with('/')) {
        // An explicit Socket wins over the path in Server. The host is cleared either way, since
        // Connect would otherwise pass the path on as a host name.
        if (settings.socket.empty()) settings.socket = settings.host;
        settings.host.clear();
    }
    return settings;
}

}  // namespace tessorin::platform::mariadb
