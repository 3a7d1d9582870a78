// The fake provider as a real provider meets a shortage of memory. The fake's
// own bookkeeping (its call log, its script, the answers it queues) runs
// paused, outside the injection: it is the test's, and it allocates in calls
// that may not throw. What a provider allocates for the library, the objects
// it hands out, is allocated under the injection, and a failed allocation
// comes back as E_OUTOFMEMORY with an error object, as a provider answers.
#pragma once

#include <string_view>

namespace tessorin::testing {

// The provider's name in connection strings.
inline constexpr std::u16string_view kSealedFakeName = u"SealedFake";

// Registers it over the fake provider, which must be installed already.
void InstallSealedFake();

}  // namespace tessorin::testing
