// How a connection string in ADO's syntax becomes Connector/C's arguments and
// options: the keys our users write, and nothing left for the client library
// to take from an option file or the environment.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/providers/statement_connection.h"

namespace tessorin::platform::mariadb {

enum class TlsMode { Off, Required, VerifyIdentity };

struct ConnectSettings {
    // Empty where the string gives none; the host then is localhost, over
    // the socket when one is named (a Server that is a path names one).
    std::string host;
    std::string socket;
    unsigned port = 3306;
    std::string user;
    std::string password;
    std::string database;
    TlsMode tls = TlsMode::Off;
    // Connector/C's TLS options, by MYSQL_OPT_SSL_* / MARIADB_OPT_TLS_*; empty: unset.
    std::string tls_ca, tls_ca_path, tls_cert, tls_key, tls_cipher, tls_crl, tls_crl_path, tls_version;
    bool local_infile = false;
    Timeouts timeouts;
};

// The settings of `text`, or nullopt with `problem` saying what is wrong; no
// problem text holds a value, so none holds the password. Throws
// std::bad_alloc.
std::optional<ConnectSettings> ReadSettings(std::u16string_view text, std::u16string &problem);

}  // namespace tessorin::platform::mariadb
