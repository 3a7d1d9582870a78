// The Errors collection every provider keeps on its connection: the provider
// errors of the last operation that failed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/ado/ado.h"

namespace tessorin::platform {

class ErrorEntry final : public Error {
public:
    ErrorEntry(HRESULT number, std::int32_t native, std::optional<std::u16string> description)
        : number_(number), native_(native), description_(std::move(description)) {}
    HRESULT get_Description(BSTR *description) noexcept override;
    HRESULT get_NativeError(std::int32_t *native) noexcept override;
    HRESULT get_Number(HRESULT *number) noexcept override;

private:
    HRESULT number_;
    std::int32_t native_;
    std::optional<std::u16string> description_;  // nullopt: a null description
};

class ErrorCollection final : public Errors {
public:
    HRESULT Clear() noexcept override;
    HRESULT get_Count(std::int32_t *count) noexcept override;
    HRESULT get_Item(const VARIANT &index, RefPtr<Error> &item) noexcept override;

    // For providers: appends one entry of a failure whose status is `number`;
    // false when memory ran out.
    bool Add(std::int32_t native, std::optional<std::u16string> description,
             HRESULT number = E_FAIL) noexcept;

private:
    std::vector<RefPtr<Error>> entries_;
};

}  // namespace tessorin::platform
