// A stand-in for ADO: an in-process COM server registered in the tests' Wine
// prefix over ADO's class ids, so that what tessorin.dll asks of ADO, and what
// it makes of ADO's answers, can be shown where Wine's own ADO falls short. It
// has the members the library calls and no others: any other member ends the
// process with its number, and a call after an object's last release is
// refused and counted. Scenarios are chosen by the connection string's Double
// key and by the statement text. Built for the tests only, never shipped.
#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/providers/ado/ado_interfaces.h"
#include "platform/providers/ado/double/ado_double.h"

namespace {

using tessorin::platform::ado::kConnectionClass;
using tessorin::platform::ado::kConnectionId;
using tessorin::platform::ado::kErrorId;
using tessorin::platform::ado::kErrorsId;
using tessorin::platform::ado::kFieldId;
using tessorin::platform::ado::kFieldsId;
using tessorin::platform::ado::kRecordsetClass;
using tessorin::platform::ado::kRecordsetId;

constexpr ::HRESULT kOk = 0;
constexpr ::HRESULT kFalse = 1;
constexpr ::HRESULT kFail = static_cast<::HRESULT>(0x80004005);
constexpr ::HRESULT kNoInterface = static_cast<::HRESULT>(0x80004002);
constexpr ::HRESULT kUnexpected = static_cast<::HRESULT>(0x8000FFFF);
// ADO's own errors hold their number in the low word: 0x0E7A is 3706 and 0x0E78 is 3704.
constexpr ::HRESULT kProviderNotFound = static_cast<::HRESULT>(0x800A0E7A);
constexpr ::HRESULT kObjectClosed = static_cast<::HRESULT>(0x800A0E78);
constexpr ::HRESULT kNoCurrentRecord = static_cast<::HRESULT>(0x800A0BCD);
constexpr ::HRESULT kItemNotFound = static_cast<::HRESULT>(0x800A0CC1);
constexpr ::HRESULT kErrorsInCommand = static_cast<::HRESULT>(0x80040E14);
// The bound of a blocked Close: a hang fails its test in bounded time.
constexpr DWORD kBlockedCloseBound = 20000;

// Guards g_log only; the two counters are atomic, so they change without it. It is not recursive,
// so code that holds it must not call Log or Refuse.
std::mutex g_lock;
std::string g_log;
// Objects made and not yet released for the last time: Make raises it, the final Release lowers
// it. The class factories are static and stay out of it.
std::atomic<int> g_live{0};
std::atomic<int> g_refusals{0};
// The event a Close waits on in the block-close scenario; DllMain creates it and AdoDoubleUnblock
// sets it.
HANDLE g_unblock = nullptr;
HMODULE g_module = nullptr;

void Log(const std::string &line) {
    std::lock_guard<std::mutex> hold(g_lock);
    g_log += line;
    g_log += '\n';
}

// Only records the refusal: the caller picks what to return, and some, such as ErrorsItem, carry
// on with the call afterwards.
void Refuse(const std::string &what) {
    ++g_refusals;
    Log("REFUSED " + what);
    std::fprintf(stderr, "ado double: refused %s\n", what.c_str());
}

// UTF-16 units as ASCII, every other unit as \uXXXX: lone surrogates and NULs show as they came.
std::string Units(const wchar_t *text, UINT units) {
    std::string out;
    for (UINT i = 0; i < units; ++i) {
        // The cast to 16 bits keeps the escape at four hex digits. A backslash in the text is
        // printable and passes as it is.
        const unsigned unit = static_cast<std::uint16_t>(text[i]);
        if (unit >= 0x20 && unit < 0x7F) {
            out += static_cast<char>(unit);
        } else {
            // Six characters for the escape and one for the terminator, so 8 is enough.
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04X", unit);
            out += escaped;
        }
    }
    return out;
}

std::string Text(::BSTR s) {
    if (!s) return "null";
    return "[" + std::to_string(::SysStringLen(s)) + "]" + Units(s, ::SysStringLen(s));
}

std::string Guid(const GUID &g) {
    // The braced form takes 38 characters and a terminator. Register builds its registry key from
    // the same text, so the braces and dashes are part of the contract.
    char text[40];
    std::snprintf(text, sizeof text, "{%08lX-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  static_cast<unsigned long>(g.Data1), g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2],
                  g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    return text;
}

// Folds ASCII letters only, one unit for one unit. Value relies on that: offsets found in the
// lowered copy are used on the original text.
std::wstring Lower(std::wstring s) {
    for (wchar_t &c : s)
        if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
    return s;
}

// The value of `key` in a connection string (no quoting: the tests' strings need none).
std::wstring Value(const std::wstring &text, const std::wstring &key) {
    // Keys match in any case, and the value returns in its original case. In "Provider=X;
    // Double=refuse" the second part starts at 11, the space is skipped to 12, "double=" matches
    // there, and the text from 19 to the end is "refuse". The first matching key wins.
    const std::wstring lower = Lower(text);
    const std::wstring wanted = Lower(key) + L"=";
    std::size_t at = 0;
    while (at < lower.size()) {
        const std::size_t end = lower.find(L';', at);
        const std::size_t stop = end == std::wstring::npos ? lower.size() : end;
        std::size_t start = at;
        while (start < stop && lower[start] == L' ') ++start;
        // The wanted text holds no semicolon for the keys used here, so a match lies wholly before
        // `stop` and the length below cannot wrap.
        if (lower.compare(start, wanted.size(), wanted) == 0)
            return text.substr(start + wanted.size(), stop - start - wanted.size());
        at = stop + 1;
    }
    return L"";
}

// The values index the array in TableOf, so a new kind needs a larger array there as well as a
// case in Name and Id.
enum class Kind { Connection, Recordset, Errors, Error, Fields, Field };
const char *Name(Kind kind) {
    switch (kind) {
        case Kind::Connection:
            return "Connection";
        case Kind::Recordset:
            return "Recordset";
        case Kind::Errors:
            return "Errors";
        case Kind::Error:
            return "Error";
        case Kind::Fields:
            return "Fields";
        case Kind::Field:
            return "Field";
    }
    return "?";
}
// The interface an object of this kind stands for: QueryInterface answers to it, and
// InterfaceSupportsErrorInfo vouches for it alone.
const GUID &Id(Kind kind) {
    switch (kind) {
        case Kind::Connection:
            return kConnectionId;
        case Kind::Recordset:
            return kRecordsetId;
        case Kind::Errors:
            return kErrorsId;
        case Kind::Error:
            return kErrorId;
        case Kind::Fields:
            return kFieldsId;
        case Kind::Field:
            return kFieldId;
    }
    return kConnectionId;
}

struct Entry {
    long native = 0;
    std::wstring description;
};

using Row = std::vector<::VARIANT>;

// One struct for every kind: the interface's vtable first, ISupportErrorInfo's second. Objects are
// never freed, so that a call after the last release finds them and is refused.
struct Object {
    // Must stay first: a pointer to the object is handed out as the COM interface pointer, and a
    // caller reads the vtable from its first word.
    void *const *vtbl = nullptr;
    // The address of this member is what a caller holds as ISupportErrorInfo; FromSupport finds
    // the object again from it.
    void *const *support = nullptr;
    // Starts at 1, the reference that belongs to whoever called Make.
    LONG refs = 1;
    Kind kind = Kind::Connection;
    // Set when the count reaches zero. Alive checks it at the start of the members.
    bool dead = false;
    // Whether the object vouches for the thread's error object after its last failure.
    bool errorInfo = true;
    // Connection: open, its scenario, its Errors (one reference). Recordset: open, its rows,
    // where it stands, its connection (one reference while open).
    bool open = false;
    std::wstring scenario;
    Object *errors = nullptr;
    // VARIANT has no destructor, so strings and arrays in the rows are freed only by VariantClear;
    // clear each value before dropping a row.
    std::vector<Row> rows;
    // Runs from 0 to rows.size(); the upper end means past the last row, which is EOF.
    std::size_t position = 0;
    Object *connection = nullptr;
    // Errors: its entries; Error: its entry.
    std::vector<Entry> entries;
    // A copy, so an Error keeps its content after the collection is cleared or refilled.
    Entry entry;
    // Fields and Field: their recordset (one reference), Field: its column.
    Object *recordset = nullptr;
    // Counts from 0; FieldsItem has checked it against the column count.
    long column = 0;
};

ULONG Release(Object *o);

// Gives false for a dead object after counting the refusal, so that the member can return without
// touching the object's state.
bool Alive(Object *o, const char *member) {
    if (!o->dead) return true;
    Refuse(std::string(Name(o->kind)) + "." + member + " after its last release");
    return false;
}

ULONG STDMETHODCALLTYPE AddRef(Object *o) {
    if (!Alive(o, "AddRef")) return 0;
    return static_cast<ULONG>(::InterlockedIncrement(&o->refs));
}

// The object's memory stays, but what it holds is let go at zero. Releasing the last Field can so
// release its Recordset, then the Connection, then its Errors.
ULONG Release(Object *o) {
    if (!Alive(o, "Release")) return 0;
    const LONG left = ::InterlockedDecrement(&o->refs);
    if (left > 0) return static_cast<ULONG>(left);
    // Marked dead before the held references go, so any call that comes back to it is refused.
    o->dead = true;
    --g_live;
    // The exchange empties each pointer before the release, so a held reference is given back
    // once.
    for (Object **held : {&o->errors, &o->connection, &o->recordset})
        if (Object *other = std::exchange(*held, nullptr)) Release(other);
    for (Row &row : o->rows)
        for (::VARIANT &v : row) ::VariantClear(&v);
    return 0;
}
// The vtable needs the COM calling convention, which Release itself does not declare; this wrapper
// supplies it, while the code here calls Release directly.
ULONG STDMETHODCALLTYPE ReleaseMember(Object *o) {
    return Release(o);
}

HRESULT STDMETHODCALLTYPE QueryInterface(Object *o, REFIID iid, void **out) {
    *out = nullptr;
    if (!Alive(o, "QueryInterface")) return kUnexpected;
    Log(std::string(Name(o->kind)) + ".QueryInterface " + Guid(iid));
    // IDispatch is granted because the ADO interfaces derive from it, but its own methods keep
    // their Outside slots, so calling one ends the process.
    if (::IsEqualGUID(iid, IID_IUnknown) || ::IsEqualGUID(iid, IID_IDispatch) ||
        ::IsEqualGUID(iid, Id(o->kind))) {
        *out = o;
    } else if (::IsEqualGUID(iid, IID_ISupportErrorInfo)) {
        *out = &o->support;
    } else {
        return kNoInterface;
    }
    // Both interfaces share one count, so a reference taken through either may be released through
    // either.
    AddRef(o);
    return kOk;
}

// Steps back from the address of `support` to the start of the object. With 8-byte pointers that
// is 8 bytes, with 4-byte pointers 4.
Object *FromSupport(void *self) {
    return reinterpret_cast<Object *>(static_cast<char *>(self) - offsetof(Object, support));
}
// Goes through the object's own QueryInterface, so asking for IUnknown here gives the same pointer
// as asking the main interface, as COM's identity rule demands.
HRESULT STDMETHODCALLTYPE SupportQueryInterface(void *self, REFIID iid, void **out) {
    return QueryInterface(FromSupport(self), iid, out);
}
ULONG STDMETHODCALLTYPE SupportAddRef(void *self) {
    return AddRef(FromSupport(self));
}
ULONG STDMETHODCALLTYPE SupportRelease(void *self) {
    return Release(FromSupport(self));
}
// S_OK only for the object's own interface, after a failure that left an error object.
HRESULT STDMETHODCALLTYPE InterfaceSupportsErrorInfo(void *self, REFIID iid) {
    Object *o = FromSupport(self);
    if (!Alive(o, "InterfaceSupportsErrorInfo")) return kUnexpected;
    Log(std::string(Name(o->kind)) + ".InterfaceSupportsErrorInfo " + Guid(iid));
    // Both conditions are needed: after "fail silent" errorInfo is false and the answer is S_FALSE
    // even for the object's own interface.
    return o->errorInfo && ::IsEqualGUID(iid, Id(o->kind)) ? kOk : kFalse;
}

// A member the library never calls: the process ends with its number, since on 32-bit Windows
// the member's own arguments could not even be taken off the stack.
template <std::size_t N>
HRESULT STDMETHODCALLTYPE Outside(Object *o) {
    // N is a template argument, so each slot has a function of its own and the message can tell
    // which one was called.
    std::fprintf(stderr, "ado double: member %u of %s called, which the library never calls\n",
                 static_cast<unsigned>(N), Name(o->kind));
    // TerminateProcess skips the runtime's flushing at exit, so the message is flushed by hand
    // first.
    std::fflush(stderr);
    ::TerminateProcess(::GetCurrentProcess(), 3);
    return kFail;
}

// Must be larger than the highest slot that Put fills, since the array's index is not checked. It
// also bounds which unexpected calls still land on an Outside.
constexpr std::size_t kSlots = 192;
using Table = std::array<void *, kSlots>;
// Expands to one Outside address per slot, from 0 to kSlots - 1, so the tables built from it start
// with no empty slot.
template <std::size_t... I>
Table Outsides(std::index_sequence<I...>) {
    return {reinterpret_cast<void *>(&Outside<I>)...};
}

// The vtable slot of a virtual member, from its member pointer (GCC's ABI: one more than its
// offset in bytes).
template <class Member>
std::size_t Slot(Member member) {
    // The layout of a member pointer: for a virtual member `ptr` holds the encoded offset. Slot 3
    // with 8-byte pointers is offset 24, stored as 25, and (25 - 1) / 8 gives 3 again. A
    // non-virtual member would give a meaningless slot.
    struct {
        std::uintptr_t ptr;
        std::ptrdiff_t adjust;
    } raw;
    static_assert(sizeof member == sizeof raw);
    std::memcpy(&raw, &member, sizeof raw);
    return (raw.ptr - 1) / sizeof(void *);
}

template <class Member, class Function>
void Put(Table &table, Member member, Function function) {
    // The slot follows the interface's declaration in the header, so no slot numbers are written
    // by hand. The cast drops the function's type: a signature that differs from the member's
    // still compiles, so compare the two when adding one.
    table[Slot(member)] = reinterpret_cast<void *>(function);
}

Table BaseTable() {
    // Fills the whole table with Outside first; the three IUnknown slots and later Put replace
    // only what is answered.
    Table table = Outsides(std::make_index_sequence<kSlots>());
    table[0] = reinterpret_cast<void *>(&QueryInterface);
    table[1] = reinterpret_cast<void *>(&AddRef);
    table[2] = reinterpret_cast<void *>(&ReleaseMember);
    return table;
}

const Table &SupportTable() {
    // Built once and kept for the life of the module, because objects store a pointer into it.
    static const Table table = [] {
        Table t = Outsides(std::make_index_sequence<kSlots>());
        t[0] = reinterpret_cast<void *>(&SupportQueryInterface);
        t[1] = reinterpret_cast<void *>(&SupportAddRef);
        t[2] = reinterpret_cast<void *>(&SupportRelease);
        // The single method ISupportErrorInfo adds after IUnknown's three.
        t[3] = reinterpret_cast<void *>(&InterfaceSupportsErrorInfo);
        return t;
    }();
    return table;
}

// Declared ahead because Make needs the tables, while their definition needs the members below,
// some of which call Make.
const Table &TableOf(Kind kind);

// The caller owns the one reference and must pass it on or release it; otherwise g_live stays
// above zero and AdoDoubleLive shows it.
Object *Make(Kind kind) {
    Object *o = new Object();
    o->vtbl = TableOf(kind).data();
    o->support = SupportTable().data();
    o->kind = kind;
    ++g_live;
    return o;
}

void SetThreadError(const std::wstring &description) {
    ICreateErrorInfo *create = nullptr;
    // If no error object can be made, the function returns quietly and the thread is left with
    // what Fail had set, which is none.
    if (::CreateErrorInfo(&create) < 0 || !create) return;
    create->SetDescription(const_cast<LPOLESTR>(description.c_str()));
    IErrorInfo *info = nullptr;
    if (create->QueryInterface(IID_IErrorInfo, reinterpret_cast<void **>(&info)) >= 0 && info) {
        ::SetErrorInfo(0, info);
        // SetErrorInfo holds a reference of its own, so both local ones are given back here.
        info->Release();
    }
    create->Release();
}

// A status of kOk means the statement succeeds; the other members then have no use.
struct Failure {
    ::HRESULT status = kOk;
    std::vector<Entry> entries;
    // Whether the failure leaves a thread error object that the failing object vouches for.
    bool errorInfo = true;
};

// What a statement fails with, by its text.
Failure StatementFailure(const std::wstring &text) {
    // The text must match exactly, case and spaces included; a text not listed here succeeds.
    if (text == L"fail one") return {kErrorsInCommand, {{102, L"Incorrect syntax near 'one'."}}, true};
    // Two entries, of which the thread's error object carries only the first description; the
    // second is seen through the Errors collection alone.
    if (text == L"fail several")
        return {kErrorsInCommand,
                {{102, L"Incorrect syntax near 'several'."}, {8180, L"Statement(s) could not be prepared."}},
                true};
    // Leaves the caller nothing but the status: no entries, no error object and no vouching for
    // one.
    if (text == L"fail silent") return {kFail, {}, false};
    // A description outside ASCII, to show that it passes through BSTRs unchanged.
    if (text == L"fail cyrillic")
        return {kErrorsInCommand, {{1, L"\x041E\x0448\x0438\x0431\x043A\x0430"}}, true};
    return {};
}

// The failure goes into the connection's Errors and, where it has one, the thread's error object;
// `object` vouches for it.
::HRESULT Fail(Object *connection, Object *object, const Failure &failure) {
    // Replaces the entries rather than adding to them, so Errors shows one failure at a time. The
    // connection and the object differ when a Recordset's Open fails: the entries go to the
    // connection, the vouching to the recordset.
    connection->errors->entries = failure.entries;
    object->errorInfo = failure.errorInfo;
    ::SetErrorInfo(0, nullptr);
    // The thread's error object was cleared just before, so one from an earlier call cannot pass
    // for this failure's.
    if (failure.errorInfo && !failure.entries.empty()) SetThreadError(failure.entries.front().description);
    return failure.status;
}

// ---- Connection ----

bool KnownProvider(const std::wstring &name) {
    // Only the name given is lowered, so entries in this list must be in lower case. The whole
    // name has to match, version suffix included.
    static const wchar_t *const kKnown[] = {L"sqloledb",
                                            L"msoledbsql",
                                            L"msdasql",
                                            L"microsoft.jet.oledb.4.0",
                                            L"microsoft.ace.oledb.12.0",
                                            L"oraoledb.oracle",
                                            L"pgnp",
                                            L"mysqlprov"};
    const std::wstring lower = Lower(name);
    for (const wchar_t *known : kKnown)
        if (lower == known) return true;
    return false;
}

HRESULT STDMETHODCALLTYPE ConnectionOpen(Object *o, ::BSTR text, ::BSTR user, ::BSTR password, long options) {
    if (!Alive(o, "Open")) return kUnexpected;
    Log("Connection.Open " + Text(text) + " user=" + Text(user) + " password=" + Text(password) +
        " options=" + std::to_string(options));
    const std::wstring string = text ? std::wstring(text, ::SysStringLen(text)) : std::wstring();
    // Kept for later calls, since Close reads it again. Lowered so that it can be compared with
    // lower-case literals.
    o->scenario = Lower(Value(string, L"Double"));
    // Checked before the scenario: an unknown provider with Double=refuse answers
    // kProviderNotFound, not the login failure.
    if (!KnownProvider(Value(string, L"Provider")))
        return Fail(
            o, o, {kProviderNotFound, {{0, L"Provider cannot be found. It may not be properly installed."}}});
    if (o->scenario == L"refuse") return Fail(o, o, {kFail, {{18456, L"Login failed for user 'app'."}}});
    // Entries left by a failed earlier Open go away once one succeeds.
    o->errors->entries.clear();
    o->open = true;
    return kOk;
}

HRESULT STDMETHODCALLTYPE ConnectionState(Object *o, long *state) {
    if (!Alive(o, "State")) return kUnexpected;
    Log("Connection.State");
    *state = o->open ? 1 : 0;
    return kOk;
}

HRESULT STDMETHODCALLTYPE ConnectionClose(Object *o) {
    if (!Alive(o, "Close")) return kUnexpected;
    Log("Connection.Close");
    // A second Close, or one before a successful Open, gives this error and does not reach the
    // blocking scenario.
    if (!o->open) return kObjectClosed;
    if (o->scenario == L"block-close") {
        // Written before the wait, so another thread can read in the log that this one has arrived
        // and then call AdoDoubleUnblock. Log has let go of g_lock by then.
        Log("Connection.Close blocks");
        // After 20000 ms without the event the wait counts as a refusal, and the connection is
        // closed all the same.
        if (::WaitForSingleObject(g_unblock, kBlockedCloseBound) != WAIT_OBJECT_0)
            Refuse("a Close that stayed blocked");
    }
    o->open = false;
    return kOk;
}

Object *MakeRecordset(std::vector<Row> rows);

HRESULT STDMETHODCALLTYPE ConnectionExecute(Object *o, ::BSTR text, ::VARIANT *count, long options,
                                            ::_ADORecordset **result) {
    if (!Alive(o, "Execute")) return kUnexpected;
    // The count pointer is only logged as asked or null; nothing is written through it.
    Log("Connection.Execute " + Text(text) + " count=" + (count ? "asked" : "null") +
        " options=" + std::to_string(options) + " result=" + (result ? "asked" : "null"));
    // Cleared before the checks, so a caller finds null there after a failure.
    if (result) *result = nullptr;
    if (!o->open) return kObjectClosed;
    // A null text is treated as an empty statement rather than passed to the string's constructor.
    const Failure failure =
        StatementFailure(text ? std::wstring(text, ::SysStringLen(text)) : std::wstring());
    if (failure.status != kOk) return Fail(o, o, failure);
    // ADO hands back a closed recordset for a statement without rows.
    if (result) *result = reinterpret_cast<::_ADORecordset *>(MakeRecordset({}));
    return kOk;
}

HRESULT STDMETHODCALLTYPE ConnectionErrors(Object *o, ::ADOErrors **errors) {
    if (!Alive(o, "Errors")) return kUnexpected;
    Log("Connection.Errors");
    // The reference is the caller's to release. Each call hands out the same collection, which
    // FactoryCreate made along with the connection.
    AddRef(o->errors);
    *errors = reinterpret_cast<::ADOErrors *>(o->errors);
    return kOk;
}

// ---- Errors and Error ----

HRESULT STDMETHODCALLTYPE ErrorsClear(Object *o) {
    if (!Alive(o, "Clear")) return kUnexpected;
    Log("Errors.Clear");
    o->entries.clear();
    return kOk;
}

HRESULT STDMETHODCALLTYPE ErrorsCount(Object *o, long *count) {
    if (!Alive(o, "Count")) return kUnexpected;
    Log("Errors.Count");
    *count = static_cast<long>(o->entries.size());
    return kOk;
}

HRESULT STDMETHODCALLTYPE ErrorsItem(Object *o, ::VARIANT index, ::ADOError **item) {
    *item = nullptr;
    if (!Alive(o, "Item")) return kUnexpected;
    Log("Errors.Item vt=" + std::to_string(index.vt) + " " + std::to_string(index.intVal));
    // A position of another type is counted as a refusal, but the call goes on and reads intVal,
    // so the test sees both the refusal and the answer.
    if (index.vt != VT_INT) Refuse("Errors.Item with a position of type " + std::to_string(index.vt));
    // Positions count from 0: with two entries 0 and 1 are found and 2 gives kItemNotFound.
    if (index.intVal < 0 || static_cast<std::size_t>(index.intVal) >= o->entries.size()) return kItemNotFound;
    // A new object on each call, with a copy of the entry, so each one needs its own release
    // before AdoDoubleLive returns to its earlier value.
    Object *e = Make(Kind::Error);
    e->entry = o->entries[static_cast<std::size_t>(index.intVal)];
    *item = reinterpret_cast<::ADOError *>(e);
    return kOk;
}

HRESULT STDMETHODCALLTYPE ErrorDescription(Object *o, ::BSTR *text) {
    if (!Alive(o, "Description")) return kUnexpected;
    Log("Error.Description");
    *text = ::SysAllocStringLen(o->entry.description.data(), static_cast<UINT>(o->entry.description.size()));
    return kOk;
}

HRESULT STDMETHODCALLTYPE ErrorNativeError(Object *o, long *native) {
    if (!Alive(o, "NativeError")) return kUnexpected;
    Log("Error.NativeError");
    *native = o->entry.native;
    return kOk;
}

// ---- Recordset, Fields and Field ----

::VARIANT Of(VARTYPE vt) {
    ::VARIANT v;
    ::VariantInit(&v);
    // Sets the type alone; the caller fills in the value that goes with it.
    v.vt = vt;
    return v;
}

// One row of every type a provider hands ADO, the I4 numbering the row.
Row EveryType(long number) {
    // The order of the pushes is the column order, which a host sees as field indexes: the row
    // number is in column 3, after VT_EMPTY, VT_NULL and VT_I2. The strings and the array belong
    // to the row, so a shallow copy of it must not be cleared as well.
    Row row;
    row.push_back(Of(VT_EMPTY));
    row.push_back(Of(VT_NULL));
    ::VARIANT v = Of(VT_I2);
    v.iVal = -12;
    row.push_back(v);
    v = Of(VT_I4);
    v.lVal = number;
    row.push_back(v);
    v = Of(VT_R4);
    // This and the next value are exact in binary, so they can be compared without rounding.
    v.fltVal = 2.5f;
    row.push_back(v);
    v = Of(VT_R8);
    v.dblVal = -0.125;
    row.push_back(v);
    v = Of(VT_CY);
    // A currency counts ten-thousandths, so this is 1234.5678.
    v.cyVal.int64 = 12345678;
    row.push_back(v);
    v = Of(VT_DATE);
    // The whole part counts days and the fraction is the time of day, so .5 is noon.
    v.date = 45000.5;
    row.push_back(v);
    v = Of(VT_BSTR);
    v.bstrVal = ::SysAllocString(L"\x0401\x043B\x043A\x0430");
    row.push_back(v);
    v = Of(VT_ERROR);
    v.scode = static_cast<SCODE>(0x80020004);
    row.push_back(v);
    v = Of(VT_BOOL);
    // VARIANT_TRUE is -1, not 1.
    v.boolVal = -1;
    row.push_back(v);
    ::VARIANT d;
    ::VariantInit(&d);
    // The value is 125 with one decimal place and the sign bit set: -12.5. DECIMAL covers the
    // whole VARIANT and its reserved word lies over vt, so assigning a whole DECIMAL after the
    // type is set would overwrite the type.
    d.decVal.scale = 1;
    d.decVal.sign = 0x80;
    d.decVal.Hi32 = 0;
    d.decVal.Lo64 = 125;
    d.vt = VT_DECIMAL;
    row.push_back(d);
    v = Of(VT_I1);
    v.cVal = -5;
    row.push_back(v);
    v = Of(VT_UI1);
    // Above the signed maximum of its width, as are the next two unsigned values: read as signed,
    // 200 would turn into -56, 60000 into -5536 and 4000000000 into -294967296.
    v.bVal = 200;
    row.push_back(v);
    v = Of(VT_UI2);
    v.uiVal = 60000;
    row.push_back(v);
    v = Of(VT_UI4);
    v.ulVal = 4000000000u;
    row.push_back(v);
    v = Of(VT_I8);
    // This and the next value need more than 32 bits, so a cut to 32 would show.
    v.llVal = -9000000000LL;
    row.push_back(v);
    v = Of(VT_UI8);
    v.ullVal = 18000000000ULL;
    row.push_back(v);
    v = Of(VT_INT);
    v.intVal = 7;
    row.push_back(v);
    v = Of(VT_UINT);
    v.uintVal = 8;
    row.push_back(v);
    v = Of(VT_ARRAY | VT_UI1);
    // Three bytes with a lower bound of 0.
    v.parray = ::SafeArrayCreateVector(VT_UI1, 0, 3);
    row.push_back(v);
    // Embedded NULs: the text stops at the first, as a host reads it.
    v = Of(VT_BSTR);
    // The length is given because SysAllocString would stop at the first NUL and keep 2 units
    // instead of 5.
    v.bstrVal = ::SysAllocStringLen(L"ab\0cd", 5);
    row.push_back(v);
    return row;
}

// The recordset comes back closed, with one reference for the caller; RecordsetOpen is what opens
// it.
Object *MakeRecordset(std::vector<Row> rows) {
    Object *r = Make(Kind::Recordset);
    r->rows = std::move(rows);
    return r;
}

HRESULT STDMETHODCALLTYPE RecordsetOpen(Object *o, ::VARIANT source, ::VARIANT active,
                                        ::CursorTypeEnum cursor, ::LockTypeEnum lock, LONG options) {
    if (!Alive(o, "Open")) return kUnexpected;
    Object *connection = active.vt == VT_DISPATCH ? reinterpret_cast<Object *>(active.pdispVal) : nullptr;
    // COM objects begin with a vtable pointer, so comparing it with the Connection table tells
    // whether the argument is one of this module's own before any other member of it is read.
    const bool ours = connection && connection->vtbl == TableOf(Kind::Connection).data();
    Log("Recordset.Open source vt=" + std::to_string(source.vt) + " " +
        (source.vt == VT_BSTR ? Text(source.bstrVal) : std::string("?")) +
        " connection vt=" + std::to_string(active.vt) + (ours ? " (a Connection)" : " (not a Connection)") +
        " cursor=" + std::to_string(cursor) + " lock=" + std::to_string(lock) +
        " options=" + std::to_string(options));
    if (!ours || source.vt != VT_BSTR) {
        Refuse("Recordset.Open without a statement and a Connection");
        return kFail;
    }
    // A released connection is also counted as a refusal; one that is merely closed is not. Both
    // give the caller the same status.
    if (!Alive(connection, "Open (as the recordset's connection)") || !connection->open) return kObjectClosed;
    const std::wstring text =
        source.bstrVal ? std::wstring(source.bstrVal, ::SysStringLen(source.bstrVal)) : L"";
    const Failure failure = StatementFailure(text);
    // The recordset's rows, position and open state are not touched by a failed statement.
    if (failure.status != kOk) return Fail(connection, o, failure);
    // Frees the strings and arrays of an earlier Open before the vector forgets them.
    for (Row &row : o->rows)
        for (::VARIANT &v : row) ::VariantClear(&v);
    o->rows.clear();
    // The text picks the rows: "rows" gives two with a column of each type, "empty" none, any
    // other successful text a single row with one VT_I4 column holding 1.
    if (text == L"rows") {
        o->rows.push_back(EveryType(1));
        o->rows.push_back(EveryType(2));
    } else if (text != L"empty") {
        ::VARIANT one = Of(VT_I4);
        one.lVal = 1;
        o->rows.push_back({one});
    }
    o->position = 0;
    o->open = true;
    // Keeps the connection alive while the recordset is open; RecordsetClose gives the reference
    // back, or the last Release if Close was not called.
    AddRef(connection);
    o->connection = connection;
    return kOk;
}

// False means either dead or closed. The callers look at o->dead to tell the two apart:
// kUnexpected for the first, kObjectClosed for the second.
bool RecordsetOpenOrSay(Object *o, const char *member) {
    if (!Alive(o, member)) return false;
    Log(std::string("Recordset.") + member);
    return o->open;
}

HRESULT STDMETHODCALLTYPE RecordsetState(Object *o, long *state) {
    if (!Alive(o, "State")) return kUnexpected;
    Log("Recordset.State");
    *state = o->open ? 1 : 0;
    return kOk;
}

HRESULT STDMETHODCALLTYPE RecordsetClose(Object *o) {
    if (!RecordsetOpenOrSay(o, "Close")) return o->dead ? kUnexpected : kObjectClosed;
    o->open = false;
    // Here the connection loses the reference taken in RecordsetOpen. The rows stay until the next
    // Open or the last release.
    if (Object *c = std::exchange(o->connection, nullptr)) Release(c);
    return kOk;
}

HRESULT STDMETHODCALLTYPE RecordsetCount(Object *o, ADO_LONGPTR *count) {
    if (!RecordsetOpenOrSay(o, "RecordCount")) return o->dead ? kUnexpected : kObjectClosed;
    *count = static_cast<ADO_LONGPTR>(o->rows.size());
    return kOk;
}

HRESULT STDMETHODCALLTYPE RecordsetMoveFirst(Object *o) {
    if (!RecordsetOpenOrSay(o, "MoveFirst")) return o->dead ? kUnexpected : kObjectClosed;
    o->position = 0;
    // As ADO answers on a recordset without rows, with an error object and no Errors entry.
    if (o->rows.empty()) {
        // An earlier "fail silent" may have left this false, and then the error object set next
        // would not be vouched for.
        o->errorInfo = true;
        SetThreadError(L"Either BOF or EOF is True, or the current record has been deleted.");
        return kNoCurrentRecord;
    }
    return kOk;
}

HRESULT STDMETHODCALLTYPE RecordsetMoveNext(Object *o) {
    if (!RecordsetOpenOrSay(o, "MoveNext")) return o->dead ? kUnexpected : kObjectClosed;
    // With two rows, the first two moves reach positions 1 and 2, where EOF is true; a third gives
    // this error and leaves the position at 2.
    if (o->position >= o->rows.size()) return kNoCurrentRecord;
    ++o->position;
    return kOk;
}

HRESULT STDMETHODCALLTYPE RecordsetEof(Object *o, VARIANT_BOOL *eof) {
    if (!RecordsetOpenOrSay(o, "EOF")) return o->dead ? kUnexpected : kObjectClosed;
    *eof = o->position >= o->rows.size() ? -1 : 0;
    return kOk;
}

HRESULT STDMETHODCALLTYPE RecordsetFields(Object *o, ::ADOFields **fields) {
    *fields = nullptr;
    if (!RecordsetOpenOrSay(o, "Fields")) return o->dead ? kUnexpected : kObjectClosed;
    Object *f = Make(Kind::Fields);
    // The Fields object reads its recordset, so it keeps it alive even if the caller releases the
    // recordset first.
    AddRef(o);
    f->recordset = o;
    *fields = reinterpret_cast<::ADOFields *>(f);
    return kOk;
}

std::size_t Columns(const Object *recordset) {
    // The first row gives the width. Without rows an open recordset has one column, as after
    // "empty", and a closed one has 0, as after Execute.
    return recordset->rows.empty() ? (recordset->open ? 1 : 0) : recordset->rows.front().size();
}

HRESULT STDMETHODCALLTYPE FieldsCount(Object *o, long *count) {
    if (!Alive(o, "Count")) return kUnexpected;
    Log("Fields.Count");
    *count = static_cast<long>(Columns(o->recordset));
    return kOk;
}

HRESULT STDMETHODCALLTYPE FieldsItem(Object *o, ::VARIANT index, ::ADOField **item) {
    *item = nullptr;
    if (!Alive(o, "Item")) return kUnexpected;
    Log("Fields.Item vt=" + std::to_string(index.vt) + " " + std::to_string(index.lVal));
    // Fields are asked for by VT_I4, where Errors takes VT_INT. As there, a wrong type is counted
    // and the call goes on.
    if (index.vt != VT_I4) Refuse("Fields.Item with an index of type " + std::to_string(index.vt));
    if (index.lVal < 0 || static_cast<std::size_t>(index.lVal) >= Columns(o->recordset)) return kItemNotFound;
    Object *f = Make(Kind::Field);
    // The reference is taken on the recordset itself, so a Field outlives the Fields object it
    // came from.
    AddRef(o->recordset);
    f->recordset = o->recordset;
    f->column = index.lVal;
    *item = reinterpret_cast<::ADOField *>(f);
    return kOk;
}

HRESULT STDMETHODCALLTYPE FieldValue(Object *o, ::VARIANT *value) {
    if (!Alive(o, "Value")) return kUnexpected;
    Log("Field.Value");
    Object *r = o->recordset;
    // The row is looked up at the time of the call, so one Field gives the next row's value after
    // MoveNext and this error once EOF is reached.
    if (r->position >= r->rows.size()) return kNoCurrentRecord;
    // Strings and arrays are duplicated, so the caller owns the result. VariantCopy clears the
    // target first, which therefore has to be an initialised VARIANT.
    return ::VariantCopy(value, &r->rows[r->position][static_cast<std::size_t>(o->column)]);
}

const Table &TableOf(Kind kind) {
    // Built on first use and then fixed in place: objects point into it, and RecordsetOpen
    // recognises a Connection by the table's address.
    static const std::array<Table, 6> tables = [] {
        std::array<Table, 6> t;
        // Each table starts from BaseTable, so a member without a Put below ends the process when
        // called. To answer another member, write its function and add a Put here.
        for (Table &table : t) table = BaseTable();
        Table &c = t[static_cast<int>(Kind::Connection)];
        Put(c, &::_ADOConnection::Open, &ConnectionOpen);
        Put(c, &::_ADOConnection::get_State, &ConnectionState);
        Put(c, &::_ADOConnection::Close, &ConnectionClose);
        Put(c, &::_ADOConnection::Execute, &ConnectionExecute);
        Put(c, &::_ADOConnection::get_Errors, &ConnectionErrors);
        Table &r = t[static_cast<int>(Kind::Recordset)];
        Put(r, &::_ADORecordset::Open, &RecordsetOpen);
        Put(r, &::_ADORecordset::get_State, &RecordsetState);
        Put(r, &::_ADORecordset::Close, &RecordsetClose);
        Put(r, &::_ADORecordset::get_RecordCount, &RecordsetCount);
        Put(r, &::_ADORecordset::MoveFirst, &RecordsetMoveFirst);
        Put(r, &::_ADORecordset::MoveNext, &RecordsetMoveNext);
        Put(r, &::_ADORecordset::get_EOF, &RecordsetEof);
        Put(r, &::_ADORecordset::get_Fields, &RecordsetFields);
        Table &es = t[static_cast<int>(Kind::Errors)];
        Put(es, &::ADOErrors::Clear, &ErrorsClear);
        Put(es, &::ADOErrors::get_Count, &ErrorsCount);
        Put(es, &::ADOErrors::get_Item, &ErrorsItem);
        Table &e = t[static_cast<int>(Kind::Error)];
        Put(e, &::ADOError::get_Description, &ErrorDescription);
        Put(e, &::ADOError::get_NativeError, &ErrorNativeError);
        Table &fs = t[static_cast<int>(Kind::Fields)];
        Put(fs, &::ADOFields::get_Count, &FieldsCount);
        Put(fs, &::ADOFields::get_Item, &FieldsItem);
        Table &f = t[static_cast<int>(Kind::Field)];
        Put(f, &::ADOField::get_Value, &FieldValue);
        return t;
    }();
    return tables[static_cast<int>(kind)];
}

// ---- The class factory ----

struct Factory {
    // First for the same reason as in Object: the factory's address serves as its interface
    // pointer.
    void *const *vtbl;
    Kind kind;
};

HRESULT STDMETHODCALLTYPE FactoryQueryInterface(Factory *f, REFIID iid, void **out) {
    *out = nullptr;
    if (::IsEqualGUID(iid, IID_IUnknown) || ::IsEqualGUID(iid, IID_IClassFactory)) {
        *out = f;
        // Takes no reference: the factories are static, and their AddRef and Release return fixed
        // numbers without counting.
        return kOk;
    }
    return kNoInterface;
}
ULONG STDMETHODCALLTYPE FactoryAddRef(Factory *) {
    return 2;
}
ULONG STDMETHODCALLTYPE FactoryRelease(Factory *) {
    return 1;
}
HRESULT STDMETHODCALLTYPE FactoryCreate(Factory *f, IUnknown *outer, REFIID iid, void **out) {
    *out = nullptr;
    Log(std::string("Create ") + Name(f->kind) + " outer=" + (outer ? "given" : "null") +
        " iid=" + Guid(iid));
    // These objects have no outer IUnknown to delegate to, so aggregation is turned down before an
    // object is made.
    if (outer) return CLASS_E_NOAGGREGATION;
    Object *o = Make(f->kind);
    // The collection's first reference belongs to the connection, which releases it at its own
    // end.
    if (f->kind == Kind::Connection) o->errors = Make(Kind::Errors);
    const HRESULT hr = QueryInterface(o, iid, out);
    // Gives back Make's reference. After a granted interface one remains, the caller's; after a
    // refused one the count falls to zero, and the object and its Errors leave g_live again.
    Release(o);
    return hr;
}
HRESULT STDMETHODCALLTYPE FactoryLock(Factory *, BOOL) {
    // Needs no count, since DllCanUnloadNow keeps the module loaded in any case.
    return kOk;
}

const Table &FactoryTable() {
    static const Table table = [] {
        // IClassFactory has five methods; the slots after them stay null.
        Table t{};
        t[0] = reinterpret_cast<void *>(&FactoryQueryInterface);
        t[1] = reinterpret_cast<void *>(&FactoryAddRef);
        t[2] = reinterpret_cast<void *>(&FactoryRelease);
        t[3] = reinterpret_cast<void *>(&FactoryCreate);
        t[4] = reinterpret_cast<void *>(&FactoryLock);
        return t;
    }();
    return table;
}

bool Register(const GUID &cls, const std::wstring &path) {
    const std::string id = Guid(cls);
    // The text is plain ASCII, so widening it character by character is exact.
    const std::wstring key = L"CLSID\\" + std::wstring(id.begin(), id.end()) + L"\\InprocServer32";
    HKEY handle = nullptr;
    if (::RegCreateKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &handle,
                          nullptr) != ERROR_SUCCESS)
        return false;
    // With "Both", COM creates the object in the caller's own apartment, be it single- or
    // multi-threaded, so calls arrive directly without a proxy.
    const wchar_t both[] = L"Both";
    // The sizes are in bytes and count the terminator: a path of 10 characters is written as 22
    // bytes. The key is closed whether or not both values were written.
    const bool ok =
        ::RegSetValueExW(handle, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE *>(path.c_str()),
                         static_cast<DWORD>((path.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS &&
        ::RegSetValueExW(handle, L"ThreadingModel", 0, REG_SZ, reinterpret_cast<const BYTE *>(both),
                         sizeof both) == ERROR_SUCCESS;
    ::RegCloseKey(handle);
    return ok;
}

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        g_module = instance;
        // Manual reset and unset at first: one SetEvent lets waiting Closes through and later ones
        // pass at once, until AdoDoubleReset.
        g_unblock = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    }
    return TRUE;
}

extern "C" HRESULT STDMETHODCALLTYPE DllGetClassObject(REFCLSID cls, REFIID iid, void **out) {
    // Static, so the pointers handed out stay valid for as long as the module is loaded.
    static Factory connections{FactoryTable().data(), Kind::Connection};
    static Factory recordsets{FactoryTable().data(), Kind::Recordset};
    *out = nullptr;
    Factory *f = ::IsEqualGUID(cls, kConnectionClass)  ? &connections
                 : ::IsEqualGUID(cls, kRecordsetClass) ? &recordsets
                                                       : nullptr;
    if (!f) return CLASS_E_CLASSNOTAVAILABLE;
    return FactoryQueryInterface(f, iid, out);
}

// Stays loaded: the tests hold the module COM loaded for its log.
extern "C" HRESULT STDMETHODCALLTYPE DllCanUnloadNow() {
    return kFalse;
}

extern "C" HRESULT STDMETHODCALLTYPE DllRegisterServer() {
    wchar_t path[MAX_PATH];
    const DWORD length = ::GetModuleFileNameW(g_module, path, MAX_PATH);
    // A path that does not fit is cut and its length returned as MAX_PATH; failing here keeps a
    // cut path out of the registry.
    if (length == 0 || length >= MAX_PATH) return kFail;
    return Register(kConnectionClass, path) && Register(kRecordsetClass, path) ? kOk : kFail;
}

extern "C" HRESULT STDMETHODCALLTYPE DllUnregisterServer() {
    return kOk;
}

// Call it between tests, once earlier objects are released: one still alive would take g_live
// below zero at its last release. It also makes block-close wait again.
extern "C" void AdoDoubleReset() {
    std::lock_guard<std::mutex> hold(g_lock);
    g_log.clear();
    g_live = 0;
    g_refusals = 0;
    ::ResetEvent(g_unblock);
}

extern "C" std::int32_t AdoDoubleLog(char *buffer, std::int32_t size) {
    std::lock_guard<std::mutex> hold(g_lock);
    // A null buffer or a size of 0 only measures. With a log of 100 bytes and a buffer of 40, 39
    // bytes and a terminator are written and 100 is returned, so the caller can ask again with
    // 101.
    if (buffer && size > 0) {
        const std::size_t n = std::min<std::size_t>(g_log.size(), static_cast<std::size_t>(size - 1));
        std::memcpy(buffer, g_log.data(), n);
        buffer[n] = 0;
    }
    return static_cast<std::int32_t>(g_log.size());
}

extern "C" std::int32_t AdoDoubleLive() {
    return g_live;
}

extern "C" std::int32_t AdoDoubleRefusals() {
    return g_refusals;
}

// The event stays set, so a call made before the Close has started to wait is not lost.
extern "C" void AdoDoubleUnblock() {
    ::SetEvent(g_unblock);
}
