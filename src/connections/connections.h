// Connecting, disconnecting, listing, and statements that return no rows.
#pragma once

#include <cstdint>

namespace tessorin::connections {

std::int32_t Connect(const char16_t *connection_string);
void Disconnect(std::int32_t index);
std::int32_t FirstConnection() noexcept;
bool Execute(std::int32_t index, const char16_t *statement);

}  // namespace tessorin::connections
