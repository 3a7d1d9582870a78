#include "platform/ado/error_collection.h"

#include <new>

#include "platform/com/error_info.h"

namespace tessorin::platform {

HRESULT ErrorEntry::get_Description(BSTR *description) noexcept {
    if (!description) return E_POINTER;
    *description = nullptr;
    if (!description_) return S_OK;
    *description = SysAllocStringLen(description_->data(), static_cast<std::uint32_t>(description_->size()));
    return *description ? S_OK : E_OUTOFMEMORY;
}

HRESULT ErrorEntry::get_NativeError(std::int32_t *native) noexcept {
    if (!native) return E_POINTER;
    *native = native_;
    return S_OK;
}

HRESULT ErrorEntry::get_Number(HRESULT *number) noexcept {
    if (!number) return E_POINTER;
    *number = number_;
    return S_OK;
}

HRESULT ErrorCollection::Clear() noexcept {
    entries_.clear();
    return S_OK;
}

HRESULT ErrorCollection::get_Count(std::int32_t *count) noexcept {
    if (!count) return E_POINTER;
    *count = static_cast<std::int32_t>(entries_.size());
    return S_OK;
}

HRESULT ErrorCollection::get_Item(const VARIANT &index, RefPtr<Error> &item) noexcept {
    std::int64_t position = 0;
    if (!IndexFromVariant(index, &position))
        return FailWith(DISP_E_TYPEMISMATCH, u"The index is not a number.");
    if (position < 0 || position >= static_cast<std::int64_t>(entries_.size()))
        return FailWith(ADO_E_ITEM_NOT_FOUND, u"No error at that position.");
    item = entries_[static_cast<std::size_t>(position)];
    return S_OK;
}

bool ErrorCollection::Add(std::int32_t native, std::optional<std::u16string> description,
                          HRESULT number) noexcept {
    try {
        entries_.push_back(MakeRef<ErrorEntry>(number, native, std::move(description)));
        return true;
    } catch (const std::bad_alloc &) {
        return false;
    }
}

}  // namespace tessorin::platform
