#include "connections/connections.h"
#include "core/export_guard.h"
#include "tessorin.h"

using tessorin::core::Guarded;
namespace connections = tessorin::connections;

extern "C" {

TSR_EXPORT int32_t TSR_CALL cAdoDBConnect(const TsrChar *connection_string) {
    return Guarded(int32_t{-1}, [&] { return connections::Connect(connection_string); });
}

TSR_EXPORT void TSR_CALL cAdoDBDisconnect(int32_t connection) {
    Guarded([&] { connections::Disconnect(connection); });
}

TSR_EXPORT int32_t TSR_CALL cAdoDBFirstConnection(void) {
    return connections::FirstConnection();
}

TSR_EXPORT TsrBool TSR_CALL cAdoDBExecute(int32_t connection, const TsrChar *statement) {
    return Guarded(TsrBool{0},
                   [&]() -> TsrBool { return connections::Execute(connection, statement) ? 1 : 0; });
}

}  // extern "C"
