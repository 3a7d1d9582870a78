// The system's COM on the calling thread. Windows' providers behind ADO need
// it started; on other systems there is no COM and nothing to start.
#pragma once

#include <cstdint>

namespace tessorin::platform {

// Starts COM for a single-threaded apartment on the calling thread (each call
// counts, and none is ever undone: the host's thread keeps COM as long as it
// lives). A status with COM's values: 0 or 1 when it runs, 1 too when the
// host's thread is already multithreaded (RPC_E_CHANGED_MODE: COM runs there
// as the host chose), another failure as it comes.
std::int32_t EnterSingleThreadedApartment() noexcept;

}  // namespace tessorin::platform
