// ADO's failures as the library's: the status as it comes, and the error
// object ADO left, when the object vouches for it, as the thread's own.
#pragma once

#include "platform/com/status.h"
#include "platform/providers/ado/ado_interfaces.h"

namespace tessorin::platform::ado {

// `status` of a call on the interface `iid` of `object`. A failure asks the
// object's ISupportErrorInfo about `iid` and, on S_OK, takes the thread's
// error object (GetErrorInfo) and its description (GetDescription) into the
// library's error object of the thread.
HRESULT Checked(::HRESULT status, ::IUnknown *object, const ::GUID &iid) noexcept;

}  // namespace tessorin::platform::ado
