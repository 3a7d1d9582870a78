// A C++ host linked to libtessorin, through find_package(Tessorin) (see
// CMakeLists.txt here) or pkg-config. Every failure becomes an exception that
// carries the library's error record; the library itself never throws.
//
//   c++ -std=c++17 host.cpp $(pkg-config --cflags --libs tessorin) -o host-cpp
#include <cstdint>
#include <iostream>
#include <stdexcept>
#include <string>

#include "tessorin.h"

namespace {

constexpr std::int32_t kWrongField = -4;
constexpr std::int32_t kLastRecord = 6;

std::string Utf8(const char16_t *text) {
    std::string out;
    for (; *text; ++text) {
        char32_t c = *text;
        if (c >= 0xD800 && c <= 0xDBFF && text[1] >= 0xDC00 && text[1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[1] - 0xDC00);
            ++text;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

struct DatabaseError : std::runtime_error {
    DatabaseError(std::int32_t number, const char16_t *text)
        : std::runtime_error("error " + std::to_string(number) + ": " + Utf8(text)) {}
};

[[noreturn]] void ThrowConnectionError(std::int32_t connection) {
    throw DatabaseError(cGetAdoDBErrorNumber(connection), cGetAdoDBErrorDescription(connection));
}

[[noreturn]] void ThrowCursorError(std::int32_t cursor) {
    throw DatabaseError(cGetCursorErrorNumber(cursor), cGetCursorErrorDescription(cursor));
}

class Connection {
public:
    explicit Connection(const char16_t *connection_string) : index_(cAdoDBConnect(connection_string)) {
        if (index_ < 0) ThrowConnectionError(-1);  // a failed connect leaves its reason in record -1
    }
    ~Connection() { cAdoDBDisconnect(index_); }
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    void Execute(const char16_t *statement) const {
        if (!cAdoDBExecute(index_, statement)) ThrowConnectionError(index_);
    }
    std::int32_t Index() const { return index_; }

private:
    std::int32_t index_;
};

class Cursor {
public:
    Cursor(const Connection &connection, const char16_t *query)
        : index_(cAdoDBCursorOpen(connection.Index(), query)) {
        if (index_ < 0) ThrowConnectionError(connection.Index());
    }
    ~Cursor() { cAdoDBCursorClose(index_); }
    Cursor(const Cursor &) = delete;
    Cursor &operator=(const Cursor &) = delete;

    std::int32_t Rows() const {
        const std::int32_t rows = cAdoDBCursorRows(index_);
        if (cGetCursorErrorNumber(index_) != 0) ThrowCursorError(index_);
        return rows;
    }
    // False past the last row; a fetch that fails for another reason throws.
    bool Next() const {
        if (cAdoDBCursorFetchRow(index_)) return true;
        if (cGetCursorErrorNumber(index_) != kLastRecord) ThrowCursorError(index_);
        return false;
    }
    // The text is copied: the library overwrites its buffer on the next read.
    std::string Field(std::int32_t field) const {
        const char16_t *text = cAdoDBGetRowField(index_, field);
        if (cGetCursorErrorNumber(index_) != 0) ThrowCursorError(index_);
        return Utf8(text);
    }
    // No function tells the number of fields: read until the library-wide
    // record (-1) says "Wrong number of field.".
    std::int32_t CountFields() const {
        std::int32_t count = 0;
        for (;; ++count) {
            cAdoDBGetRowField(index_, count);
            if (cGetCursorErrorNumber(-1) == kWrongField) return count;
            if (cGetCursorErrorNumber(index_) != 0) ThrowCursorError(index_);
        }
    }

private:
    std::int32_t index_;
};

}  // namespace

int main() {
    try {
        std::cout << Utf8(cAdoDBVersion()) << '\n';
        const Connection db(u"Provider=SQLite;Data Source=:memory:");
        db.Execute(u"CREATE TABLE tea (name TEXT, kind TEXT, grams INTEGER, price REAL)");
        db.Execute(
            u"INSERT INTO tea VALUES ('Sencha', 'green', 100, 4.5), ('Пуэр', 'dark', 357, 21),"
            u" ('凍頂烏龍', 'oolong', 50, 12.25), ('Gyokuro', 'green', 50, 9.8)");
        {
            const Cursor cursor(
                db, u"SELECT kind, COUNT(*), SUM(grams), AVG(price) FROM tea GROUP BY kind ORDER BY kind");
            std::cout << cursor.Rows() << " rows\n";
            std::int32_t fields = -1;
            while (cursor.Next()) {
                if (fields < 0) fields = cursor.CountFields();
                for (std::int32_t field = 0; field < fields; ++field)
                    std::cout << (field ? " | " : "") << cursor.Field(field);
                std::cout << '\n';
            }
        }
        try {
            db.Execute(u"DELETE FROM coffee");
        } catch (const DatabaseError &error) {
            std::cout << "DELETE FROM coffee: " << error.what() << '\n';
        }
    } catch (const DatabaseError &error) {
        std::cerr << error.what() << '\n';
        return 1;
    }
    return 0;
}
