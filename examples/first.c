/* Connect, run, read: the shortest host, linked to the library.
 *   cc -std=c11 first.c $(pkg-config --cflags --libs tessorin) -o first */
#include <stdio.h>

#include "tessorin.h"

/* Texts are UTF-16; this one's are ASCII, one unit a character. */
static void print(const TsrChar *text) {
    for (; *text; ++text) putchar(*text < 0x80 ? *text : '?');
}

int main(void) {
    int32_t db = cAdoDBConnect(u"Provider=SQLite;Data Source=:memory:");
    if (db < 0) return print(cGetAdoDBErrorDescription(-1)), 1;
    cAdoDBExecute(db,
                  u"CREATE TABLE tea (name TEXT, price REAL, picked DATE);"
                  u"INSERT INTO tea VALUES ('Sencha', 4.5, '2024-05-01'), ('Assam', 3, '2023-11-20')");
    int32_t cur = cAdoDBCursorOpen(db, u"SELECT name, price, picked FROM tea ORDER BY name");
    if (cur < 0) return print(cGetAdoDBErrorDescription(db)), 1;
    while (cAdoDBCursorFetchRow(cur))
        for (int32_t field = 0; field < 3; ++field) {
            print(cAdoDBGetRowField(cur, field)); /* valid until the next read on cur */
            fputs(field < 2 ? " | " : "\n", stdout);
        }
    cAdoDBCursorClose(cur);
    cAdoDBDisconnect(db);
    return 0;
}
