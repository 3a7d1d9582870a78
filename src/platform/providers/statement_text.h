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

// True when any statement of `text`, read by PostgreSQL's lexical rules
// (quotes, E'' and dollar quotes, nested comments), is a COPY whose data
// passes through the client: FROM STDIN or TO STDOUT.
bool HoldsClientCopy(std::u16string_view text) noexcept;

// True when `text`, read by MySQL's lexical rules (quotes with backslash escapes, `#`, `-- ` and
// `/* */` comments, the contents of `/*!` ones read as code), holds LOCAL INFILE: a LOAD DATA or
// LOAD XML that has the client send a file of its own machine.
bool HoldsLocalInfile(std::u16string_view text) noexcept;

}  // namespace tessorin::platform
