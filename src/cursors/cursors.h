// Read-only cursors: opening, counting and closing them, walking their rows,
// and reading a field of the current row as text.
#pragma once

#include <cstdint>

namespace tessorin::cursors {

std::int32_t Open(std::int32_t connection, const char16_t *statement);
std::int32_t Rows(std::int32_t cursor);
void Close(std::int32_t cursor);
bool FetchRow(std::int32_t cursor);
const char16_t *GetRowField(std::int32_t cursor, std::int32_t field);

}  // namespace tessorin::cursors
