#include "platform/providers/sqlite/check.h"

#include <new>
#include <string>

#include "platform/text/utf.h"

namespace tessorin::platform::sqlite {
namespace {

HRESULT StatusOf(int rc, Call call) noexcept {
    const int primary = rc & 0xFF;
    if (primary == SQLITE_NOMEM) return E_OUTOFMEMORY;
    if (primary == SQLITE_ERROR && call == Call::Prepare) return DB_E_ERRORSINCOMMAND;
    return E_FAIL;
}

std::u16string MessageOf(int rc, sqlite3 *db) {
    if (db) {
        if (const auto *text = static_cast<const char16_t *>(sqlite3_errmsg16(db))) return text;
    }
    const char *text = sqlite3_errstr(rc);
    return FromUtf8(text ? text : "");
}

}  // namespace

HRESULT Check(int rc, sqlite3 *db, Call call, ErrorCollection &errors) noexcept {
    if (rc == SQLITE_OK || rc == SQLITE_ROW || rc == SQLITE_DONE) return S_OK;
    const HRESULT status = StatusOf(rc, call);
    // A misuse can fail without recording anything on the handle.
    std::int32_t native = db ? sqlite3_extended_errcode(db) : rc;
    if (native == SQLITE_OK) native = rc;
    try {
        return Report(status, native, MessageOf(rc, db), errors);
    } catch (const std::bad_alloc &) {
        return ReportBare(status, errors);
    }
}

}  // namespace tessorin::platform::sqlite
