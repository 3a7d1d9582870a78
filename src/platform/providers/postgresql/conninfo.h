// How a connection string in ADO's syntax becomes libpq's: the keys our users
// write, mapped onto libpq's keywords, and nothing left for libpq to fill from
// the environment.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/providers/statement_connection.h"

namespace tessorin::platform::postgresql {

struct ConnectSettings {
    std::string conninfo;  // for PQconnectStart; it holds the password
    Timeouts timeouts;
};

// The settings of `text`, or nullopt with `problem` saying what is wrong; no
// problem text holds a value, so none holds the password. Throws
// std::bad_alloc.
std::optional<ConnectSettings> ReadSettings(std::u16string_view text, std::u16string &problem);

}  // namespace tessorin::platform::postgresql
