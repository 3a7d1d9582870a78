#include "platform/providers/snapshot.h"

#include <new>

#include "platform/com/error_info.h"
#include "platform/ado/object_state.h"

namespace tessorin::platform {
namespace {

// Holds its recordset so that the values outlive the caller's reference to it.
class SnapshotField final : public Field {
public:
    SnapshotField(RefPtr<SnapshotRecordset> recordset, std::int32_t column) noexcept
        : recordset_(std::move(recordset)), column_(column) {}
    HRESULT get_Value(VARIANT *value) noexcept override { return recordset_->Value(column_, value); }

private:
    RefPtr<SnapshotRecordset> recordset_;
    std::int32_t column_;
};

class SnapshotFields final : public Fields {
public:
    explicit SnapshotFields(RefPtr<SnapshotRecordset> recordset) noexcept
        : recordset_(std::move(recordset)) {}
    HRESULT get_Count(std::int32_t *count) noexcept override { return recordset_->ColumnCount(count); }
    HRESULT get_Item(const VARIANT &index, RefPtr<Field> &item) noexcept override {
        std::int64_t position = 0;
        if (!IndexFromVariant(index, &position))
            return FailWith(DISP_E_TYPEMISMATCH, u"The index is not a number.");
        std::int32_t count = 0;
        if (const HRESULT hr = recordset_->ColumnCount(&count); Failed(hr)) return hr;
        if (position < 0 || position >= count)
            return FailWith(ADO_E_ITEM_NOT_FOUND, u"No field at that position.");
        try {
            item = MakeRef<SnapshotField>(recordset_, static_cast<std::int32_t>(position));
        } catch (const std::bad_alloc &) {
            return FailWith(E_OUTOFMEMORY, u"Out of memory.");
        }
        return S_OK;
    }

private:
    RefPtr<SnapshotRecordset> recordset_;
};

}  // namespace

Snapshot::~Snapshot() {
    for (VARIANT &cell : cells_) VariantClear(&cell);
}

bool Snapshot::Append(VARIANT &value) noexcept {
    try {
        cells_.push_back(value);
    } catch (const std::bad_alloc &) {
        VariantClear(&value);
        return false;
    }
    return true;
}

HRESULT SnapshotRecordset::Open(const VARIANT &, const VARIANT &, std::int32_t, std::int32_t,
                                std::int32_t) noexcept {
    return FailWith(E_NOTIMPL, u"This recordset opens through its connection.");
}

HRESULT SnapshotRecordset::get_State(std::int32_t *state) noexcept {
    if (!state) return E_POINTER;
    *state = rows_ ? adStateOpen : adStateClosed;
    return S_OK;
}

HRESULT SnapshotRecordset::Close() noexcept {
    if (!rows_) return FailWith(ADO_E_OBJECT_CLOSED, kClosedText);
    rows_.reset();
    position_ = 0;
    return S_OK;
}

HRESULT SnapshotRecordset::get_RecordCount(std::int32_t *count) noexcept {
    if (!count) return E_POINTER;
    if (!rows_) return FailWith(ADO_E_OBJECT_CLOSED, kClosedText);
    *count = static_cast<std::int32_t>(rows_->Rows());
    return S_OK;
}

HRESULT SnapshotRecordset::MoveFirst() noexcept {
    if (!rows_) return FailWith(ADO_E_OBJECT_CLOSED, kClosedText);
    if (rows_->Rows() == 0) return FailWith(ADO_E_NO_CURRENT_RECORD, kNoRowText);
    position_ = 0;
    return S_OK;
}

HRESULT SnapshotRecordset::MoveNext() noexcept {
    if (!rows_) return FailWith(ADO_E_OBJECT_CLOSED, kClosedText);
    if (position_ >= rows_->Rows()) return FailWith(ADO_E_NO_CURRENT_RECORD, kNoRowText);
    ++position_;
    return S_OK;
}

HRESULT SnapshotRecordset::get_EOF(VARIANT_BOOL *eof) noexcept {
    if (!eof) return E_POINTER;
    if (!rows_) return FailWith(ADO_E_OBJECT_CLOSED, kClosedText);
    *eof = position_ >= rows_->Rows() ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

HRESULT SnapshotRecordset::get_Fields(RefPtr<Fields> &fields) noexcept {
    if (!rows_) return FailWith(ADO_E_OBJECT_CLOSED, kClosedText);
    try {
        fields = MakeRef<SnapshotFields>(RefPtr<SnapshotRecordset>::Share(this));
    } catch (const std::bad_alloc &) {
        return FailWith(E_OUTOFMEMORY, u"Out of memory.");
    }
    return S_OK;
}

HRESULT SnapshotRecordset::ColumnCount(std::int32_t *count) noexcept {
    if (!count) return E_POINTER;
    if (!rows_) return FailWith(ADO_E_OBJECT_CLOSED, kClosedText);
    *count = rows_->Columns();
    return S_OK;
}

HRESULT SnapshotRecordset::Value(std::int32_t column, VARIANT *value) noexcept {
    if (!value) return E_POINTER;
    // An out parameter: whatever it held is not ours to free.
    VariantInit(value);
    if (!rows_) return FailWith(ADO_E_OBJECT_CLOSED, kClosedText);
    if (position_ >= rows_->Rows()) return FailWith(ADO_E_NO_CURRENT_RECORD, kNoRowText);
    if (column < 0 || column >= rows_->Columns())
        return FailWith(ADO_E_ITEM_NOT_FOUND, u"No field at that position.");
    if (Failed(VariantCopy(value, &rows_->At(position_, column))))
        return FailWith(E_OUTOFMEMORY, u"Out of memory.");
    return S_OK;
}

}  // namespace tessorin::platform
