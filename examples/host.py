#!/usr/bin/env python3
"""A Python host: loads libtessorin with ctypes, as scripting hosts load native
libraries, walks a query and reads the error record after every call.

Text crosses as UTF-16-LE in 16-bit units. ctypes' wide strings are 32 bits a
unit on Linux, so c_wchar_p would hand the library the wrong bytes.

    python3 host.py [LIBRARY]      (LIBRARY: libtessorin.so.3, found by the dynamic loader)
"""
import ctypes
import sys

TEXT = ctypes.POINTER(ctypes.c_uint16)  # a returned text: 16-bit units up to a zero unit
INT, BOOL = ctypes.c_int32, ctypes.c_uint8

SIGNATURES = {
    "cAdoDBConnect": (INT, [ctypes.c_char_p]),
    "cAdoDBDisconnect": (None, [INT]),
    "cAdoDBFirstConnection": (INT, []),
    "cAdoDBExecute": (BOOL, [INT, ctypes.c_char_p]),
    "cAdoDBCursorOpen": (INT, [INT, ctypes.c_char_p]),
    "cAdoDBCursorRows": (INT, [INT]),
    "cAdoDBCursorClose": (None, [INT]),
    "cAdoDBCursorFetchRow": (BOOL, [INT]),
    "cAdoDBGetRowField": (TEXT, [INT, INT]),
    "cGetAdoDBErrorNumber": (INT, [INT]),
    "cGetAdoDBErrorDescription": (TEXT, [INT]),
    "cGetCursorErrorNumber": (INT, [INT]),
    "cGetCursorErrorDescription": (TEXT, [INT]),
    "cAdoDBVersion": (TEXT, []),
    "ReadIni": (TEXT, [ctypes.c_char_p] * 3),
    "ReadHKCUString": (TEXT, [ctypes.c_char_p] * 2),
}

WRONG_FIELD, LAST_RECORD = -4, 6


def utf16(text):
    """An argument: UTF-16-LE bytes ending in a zero unit."""
    return text.encode("utf-16-le") + b"\0\0"


def read(pointer):
    """A returned text, copied out at once: the library reuses its buffers."""
    length = 0
    while pointer[length]:
        length += 1
    return ctypes.string_at(pointer, 2 * length).decode("utf-16-le", errors="replace")


class Library:
    def __init__(self, path):
        self.lib = ctypes.CDLL(path)
        for name, (result, arguments) in SIGNATURES.items():
            function = getattr(self.lib, name)
            function.restype, function.argtypes = result, arguments

    def connection_record(self, index):
        lib = self.lib
        return lib.cGetAdoDBErrorNumber(index), read(lib.cGetAdoDBErrorDescription(index))

    def cursor_record(self, index):
        lib = self.lib
        return lib.cGetCursorErrorNumber(index), read(lib.cGetCursorErrorDescription(index))


class Failure(Exception):
    pass


def report(call, result, record, succeeded=True):
    """Prints a call's result and the record it left; a failure ends the walk."""
    number, text = record
    print(f"{call} -> {result}; record: {number} {text}")
    if not succeeded:
        raise Failure(call)


def count_fields(tsr, cursor):
    """No function tells the number of fields: read the current row's until the
    library-wide record (-1) says "Wrong number of field."."""
    count = 0
    while True:
        tsr.lib.cAdoDBGetRowField(cursor, count)
        if tsr.lib.cGetCursorErrorNumber(-1) == WRONG_FIELD:
            report(f"cAdoDBGetRowField(field {count})", '""', tsr.cursor_record(-1))
            return count
        record = tsr.cursor_record(cursor)
        if record[0] != 0:
            report(f"cAdoDBGetRowField(field {count})", '""', record, False)
        count += 1


def walk(tsr, db, query):
    lib = tsr.lib
    cursor = lib.cAdoDBCursorOpen(db, utf16(query))
    report("cAdoDBCursorOpen", cursor, tsr.connection_record(db), cursor >= 0)
    try:
        rows = lib.cAdoDBCursorRows(cursor)
        record = tsr.cursor_record(cursor)
        report("cAdoDBCursorRows", rows, record, record[0] == 0)
        fields = None
        while True:
            fetched = lib.cAdoDBCursorFetchRow(cursor)
            record = tsr.cursor_record(cursor)
            # 0 means the end only when the record says so.
            report("cAdoDBCursorFetchRow", fetched, record, fetched or record[0] == LAST_RECORD)
            if not fetched:
                return
            if fields is None:
                fields = count_fields(tsr, cursor)
            values = []
            for field in range(fields):
                values.append(read(lib.cAdoDBGetRowField(cursor, field)))
                record = tsr.cursor_record(cursor)
                if record[0] != 0:
                    report(f"cAdoDBGetRowField(field {field})", '""', record, False)
            print("    " + " | ".join(values))
    finally:
        lib.cAdoDBCursorClose(cursor)
        # Closing frees the index (a close that failed would keep it, its record saying why).
        report("cAdoDBCursorRows(closed cursor)", lib.cAdoDBCursorRows(cursor), tsr.cursor_record(cursor))


def main():
    try:
        tsr = Library(sys.argv[1] if len(sys.argv) > 1 else "libtessorin.so.3")
    except (OSError, AttributeError) as error:  # not loadable, or an export missing
        print(error, file=sys.stderr)
        return 2
    lib = tsr.lib
    print(read(lib.cAdoDBVersion()))

    db = lib.cAdoDBConnect(utf16("Provider=Nowhere"))
    report("cAdoDBConnect(Provider=Nowhere)", db, tsr.connection_record(-1))
    db = lib.cAdoDBConnect(utf16("Provider=SQLite;Data Source=:memory:"))
    try:
        report("cAdoDBConnect", db, tsr.connection_record(-1), db >= 0)
        done = lib.cAdoDBExecute(db, utf16(
            "CREATE TABLE tea (name TEXT, origin TEXT);"
            "INSERT INTO tea VALUES ('Sencha', '日本 🍵'), ('Пуэр', '中国'), ('Darjeeling', 'भारत')"))
        report("cAdoDBExecute", done, tsr.connection_record(db), done)
        walk(tsr, db, "SELECT name, origin, length(name) FROM tea ORDER BY name")
    except Failure:
        return 1
    finally:
        lib.cAdoDBDisconnect(db)
        report("cAdoDBDisconnect", None, tsr.connection_record(-1))
        print(f"cAdoDBFirstConnection -> {lib.cAdoDBFirstConnection()}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
