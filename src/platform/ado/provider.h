// Providers: what a connection string's `Provider` keyword chooses.
#pragma once

#include <string>
#include <string_view>

#include "platform/ado/ado.h"

namespace tessorin::platform {

// Makes a closed connection object of one provider; its Open receives the
// whole connection string.
using ProviderFactory = HRESULT (*)(RefPtr<Connection> &out);

// The provider used when a connection string names none.
inline constexpr std::u16string_view kDefaultProvider = u"ODBC";

// Looks a built-in provider up by name, case-insensitively. Null when there is none.
ProviderFactory FindProvider(std::u16string_view name) noexcept;

struct ProviderChoice {
    // Null: no provider takes the name.
    ProviderFactory create = nullptr;
    // The provider hands texts on as UTF-8 or to an engine that misreads a lone surrogate, and so
    // gets each one made U+FFFD; one that keeps UTF-16 end to end gets the host's text as it is.
    bool repairsText = true;
};
// Where a Provider name goes: its built-in provider; on a system whose own ADO is built in, ADO
// for every other name and for ADO's ODBC bridge (MSDASQL).
ProviderChoice ChooseProvider(std::u16string_view name) noexcept;

}  // namespace tessorin::platform
