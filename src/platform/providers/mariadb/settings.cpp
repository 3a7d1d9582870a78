#include "platform/providers/mariadb/settings.h"

#include "platform/ado/connection_string.h"
#include "platform/text/utf.h"

namespace tessorin::platform::mariadb {
namespace {

enum class Field {
    Host,
    Port,
    Database,
    User,
    Password,
    Socket,
    TlsMode,
    TlsCa,
    TlsCaPath,
    TlsCert,
    TlsKey,
    TlsCipher,
    TlsCrl,
    TlsCrlPath,
    TlsVersion,
    LocalInfile,
};

struct Key {
    std::u16string_view name;
    Field field;
};

constexpr Key kKeys[] = {
    {u"Server", Field::Host},
    {u"Data Source", Field::Host},
    {u"Host", Field::Host},
    {u"Port", Field::Port},
    {u"Database", Field::Database},
    {u"Initial Catalog", Field::Database},
    {u"User ID", Field::User},
    {u"UID", Field::User},
    {u"Password", Field::Password},
    {u"PWD", Field::Password},
    {u"Socket", Field::Socket},
    {u"SSL Mode", Field::TlsMode},
    {u"SSL CA", Field::TlsCa},
    {u"SSL CA Path", Field::TlsCaPath},
    {u"SSL Cert", Field::TlsCert},
    {u"SSL Key", Field::TlsKey},
    {u"SSL Cipher", Field::TlsCipher},
    {u"SSL CRL", Field::TlsCrl},
    {u"SSL CRL Path", Field::TlsCrlPath},
    {u"TLS Version", Field::TlsVersion},
    {u"Allow Local Infile", Field::LocalInfile},
};

// A braced value, as ODBC strings write them, stands for what is inside.
std::u16string Unbraced(const std::u16string &value) {
    if (value.size() < 2 || value.front() != u'{' || value.back() != u'}') return value;
    std::u16string inner;
    for (std::size_t i = 1; i + 1 < value.size(); ++i) {
        inner.push_back(value[i]);
        if (value[i] == u'}' && value[i + 1] == u'}') ++i;
    }
    return inner;
}

bool OneOf(const std::u16string &value, std::initializer_list<std::u16string_view> names) {
    for (std::u16string_view name : names)
        if (EqualsIgnoreCase(value, name)) return true;
    return false;
}

std::u16string Refusal(std::u16string_view key, std::u16string_view rule) {
    return u"The " + std::u16string(key) + u" " + std::u16string(rule);
}

}  // namespace

std::optional<ConnectSettings> ReadSettings(std::u16string_view text, std::u16string &problem) {
    std::u16string parse_error;
    const std::optional<ConnectionString> parsed = ConnectionString::Parse(text, &parse_error);
    if (!parsed) {
        problem = u"The connection string is malformed: " + parse_error;
        return std::nullopt;
    }
    ConnectSettings settings;
    const std::optional<Timeouts> timeouts = ReadTimeouts(*parsed, problem);
    if (!timeouts) return std::nullopt;
    settings.timeouts = *timeouts;

    // In order, so that a later pair wins.
    for (const ConnectionString::Pair &pair : parsed->Pairs()) {
        if (EqualsIgnoreCase(pair.key, u"Provider") || EqualsIgnoreCase(pair.key, kConnectTimeoutKey) ||
            EqualsIgnoreCase(pair.key, kCommandTimeoutKey))
            continue;
        const Key *key = nullptr;
        for (const Key &k : kKeys)
            if (EqualsIgnoreCase(pair.key, k.name)) key = &k;
        if (!key) {
            problem = u"The connection string has an unknown key: " + pair.key + u".";
            return std::nullopt;
        }
        const std::u16string value = Unbraced(pair.value);
        if (value.find(u'\0') != std::u16string::npos) {
            problem = Refusal(key->name, u"holds a NUL character.");
            return std::nullopt;
        }
        std::string utf8 = ToUtf8(value);
        switch (key->field) {
            case Field::Host:
                settings.host = std::move(utf8);
                break;
            case Field::Port: {
                unsigned port = 0;
                bool digits = !value.empty() && value.size() <= 5;
                for (char16_t c : value) {
                    digits = digits && c >= u'0' && c <= u'9';
                    if (digits) port = port * 10 + static_cast<unsigned>(c - u'0');
                }
                if (!digits || port == 0 || port > 65535) {
                    problem = Refusal(key->name, u"must be a whole number from 1 to 65535.");
                    return std::nullopt;
                }
                settings.port = port;
                break;
            }
            case Field::Database:
                settings.database = std::move(utf8);
                break;
            case Field::User:
                settings.user = std::move(utf8);
                break;
            case Field::Password:
                settings.password = std::move(utf8);
                break;
            case Field::Socket:
                settings.socket = std::move(utf8);
                break;
            case Field::TlsMode:
                if (OneOf(value, {u"disable", u"disabled"})) {
                    settings.tls = TlsMode::Off;
                } else if (OneOf(value, {u"require", u"required"})) {
                    settings.tls = TlsMode::Required;
                } else if (OneOf(value, {u"verify-full", u"verify_identity"})) {
                    settings.tls = TlsMode::VerifyIdentity;
                } else {
                    problem = Refusal(key->name, u"must be disable, require or verify-full.");
                    return std::nullopt;
                }
                break;
            case Field::TlsCa:
                settings.tls_ca = std::move(utf8);
                break;
            case Field::TlsCaPath:
                settings.tls_ca_path = std::move(utf8);
                break;
            case Field::TlsCert:
                settings.tls_cert = std::move(utf8);
                break;
            case Field::TlsKey:
                settings.tls_key = std::move(utf8);
                break;
            case Field::TlsCipher:
                settings.tls_cipher = std::move(utf8);
                break;
            case Field::TlsCrl:
                settings.tls_crl = std::move(utf8);
                break;
            case Field::TlsCrlPath:
                settings.tls_crl_path = std::move(utf8);
                break;
            case Field::TlsVersion:
                settings.tls_version = std::move(utf8);
                break;
            case Field::LocalInfile:
                if (OneOf(value, {u"true", u"yes", u"1"})) {
                    settings.local_infile = true;
                } else if (OneOf(value, {u"false", u"no", u"0"})) {
                    settings.local_infile = false;
                } else {
                    problem = Refusal(key->name, u"must be true or false.");
                    return std::nullopt;
                }
                break;
        }
    }
    // A Server that is a path names the socket, as libpq reads a host.
    if (settings.host.starts_with('/')) {
        if (settings.socket.empty()) settings.socket = settings.host;
        settings.host.clear();
    }
    return settings;
}

}  // namespace tessorin::platform::mariadb
