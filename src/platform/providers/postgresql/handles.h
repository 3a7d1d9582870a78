// Owners of libpq's objects, so that every path out of a call releases them.
#pragma once

#include <libpq-fe.h>

#include <memory>

namespace tessorin::platform::postgresql {

struct ConnectionCloser {
    void operator()(PGconn *connection) const noexcept { PQfinish(connection); }
};
struct ResultClearer {
    void operator()(PGresult *result) const noexcept { PQclear(result); }
};
struct LibpqFreer {
    void operator()(void *memory) const noexcept { PQfreemem(memory); }
};

using ConnectionHandle = std::unique_ptr<PGconn, ConnectionCloser>;
using ResultHandle = std::unique_ptr<PGresult, ResultClearer>;
template <class T>
using LibpqMemory = std::unique_ptr<T, LibpqFreer>;

}  // namespace tessorin::platform::postgresql
