// ADO's names for ODBC's connection keys, as strings written for ADO's ODBC bridge spell them:
// `Data Source` (the DSN when the string names no Driver and no DSN), `User ID`, `Password`,
// `Initial Catalog` (UID, PWD, DATABASE), and `Extended Properties`, an ODBC connection string
// whose pairs join the rest.
#pragma once

#include <string>
#include <string_view>

namespace tessorin::platform::odbc {

// `text` with ADO's keys in ODBC's, into `odbc_text`: unchanged when it names none of them;
// otherwise rebuilt, each key once, its last value kept. False, with `problem` naming the keys,
// for a key written in both forms or an Extended Properties that is not a connection string; a
// malformed `text` is left as written for the parse that reports it. Throws std::bad_alloc.
bool OdbcKeywordsFromAdo(std::u16string_view text, std::u16string &odbc_text, std::u16string &problem);

}  // namespace tessorin::platform::odbc
