// What can be told of a statement text without a database: whether it holds
// any statement at all.
#pragma once

#include <string_view>

namespace tessorin::platform {

// True when `text` is nothing but blanks, `;`, `--` line comments and `/* */`
// block comments (one left open runs to the end), as SQLite reads them. A
// block comment opening `/*!` or `/*M!` counts as a statement: MariaDB and
// MySQL run what it holds.
bool HoldsNoStatement(std::u16string_view text) noexcept;

}  // namespace tessorin::platform
