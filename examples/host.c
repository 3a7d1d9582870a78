/* A C host that loads libtessorin at run time, as a plugin host does, and
 * calls all sixteen functions, checking the error record after each call.
 *
 *   cc -std=c11 $(pkg-config --cflags tessorin) host.c -ldl -o host-c
 *   ./host-c [LIBRARY]      (LIBRARY: libtessorin.so.3, found by the dynamic loader) */
#define _POSIX_C_SOURCE 200809L
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tessorin.h"

static struct {
    int32_t (*connect)(const TsrChar *);
    void (*disconnect)(int32_t);
    int32_t (*first_connection)(void);
    TsrBool (*execute)(int32_t, const TsrChar *);
    int32_t (*cursor_open)(int32_t, const TsrChar *);
    int32_t (*cursor_rows)(int32_t);
    void (*cursor_close)(int32_t);
    TsrBool (*fetch_row)(int32_t);
    const TsrChar *(*row_field)(int32_t, int32_t);
    int32_t (*connection_error_number)(int32_t);
    const TsrChar *(*connection_error_text)(int32_t);
    int32_t (*cursor_error_number)(int32_t);
    const TsrChar *(*cursor_error_text)(int32_t);
    const TsrChar *(*version)(void);
    const TsrChar *(*read_ini)(const TsrChar *, const TsrChar *, const TsrChar *);
    const TsrChar *(*read_user_string)(const TsrChar *, const TsrChar *);
} tsr;

/* Writes UTF-16 text as UTF-8; a lone surrogate becomes U+FFFD. */
static void print16(const TsrChar *text) {
    for (; *text; ++text) {
        unsigned long c = *text;
        if (c >= 0xD800 && c <= 0xDBFF && text[1] >= 0xDC00 && text[1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[1] - 0xDC00);
            ++text;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        if (c < 0x80) {
            putchar((int)c);
        } else if (c < 0x800) {
            putchar((int)(0xC0 | (c >> 6)));
            putchar((int)(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            putchar((int)(0xE0 | (c >> 12)));
            putchar((int)(0x80 | ((c >> 6) & 0x3F)));
            putchar((int)(0x80 | (c & 0x3F)));
        } else {
            putchar((int)(0xF0 | (c >> 18)));
            putchar((int)(0x80 | ((c >> 12) & 0x3F)));
            putchar((int)(0x80 | ((c >> 6) & 0x3F)));
            putchar((int)(0x80 | (c & 0x3F)));
        }
    }
}

static void print_record(const char *what, int32_t number, const TsrChar *text) {
    printf("%s: %d ", what, (int)number);
    print16(text);
    putchar('\n');
}

static void connection_record(const char *what, int32_t connection) {
    print_record(what, tsr.connection_error_number(connection), tsr.connection_error_text(connection));
}

static void cursor_record(const char *what, int32_t cursor) {
    print_record(what, tsr.cursor_error_number(cursor), tsr.cursor_error_text(cursor));
}

static int bind(void *lib) {
    struct {
        const char *name;
        void **slot;
    } exports[] = {
        {"cAdoDBConnect", (void **)&tsr.connect},
        {"cAdoDBDisconnect", (void **)&tsr.disconnect},
        {"cAdoDBFirstConnection", (void **)&tsr.first_connection},
        {"cAdoDBExecute", (void **)&tsr.execute},
        {"cAdoDBCursorOpen", (void **)&tsr.cursor_open},
        {"cAdoDBCursorRows", (void **)&tsr.cursor_rows},
        {"cAdoDBCursorClose", (void **)&tsr.cursor_close},
        {"cAdoDBCursorFetchRow", (void **)&tsr.fetch_row},
        {"cAdoDBGetRowField", (void **)&tsr.row_field},
        {"cGetAdoDBErrorNumber", (void **)&tsr.connection_error_number},
        {"cGetAdoDBErrorDescription", (void **)&tsr.connection_error_text},
        {"cGetCursorErrorNumber", (void **)&tsr.cursor_error_number},
        {"cGetCursorErrorDescription", (void **)&tsr.cursor_error_text},
        {"cAdoDBVersion", (void **)&tsr.version},
        {"ReadIni", (void **)&tsr.read_ini},
        {"ReadHKCUString", (void **)&tsr.read_user_string},
    };
    for (size_t i = 0; i < sizeof exports / sizeof exports[0]; ++i) {
        /* POSIX lets a data pointer stand for a function; dlsym has no other way. */
        *exports[i].slot = dlsym(lib, exports[i].name);
        if (!*exports[i].slot) {
            fprintf(stderr, "the library lacks %s\n", exports[i].name);
            return 0;
        }
    }
    return 1;
}

/* Prints the fields of the current row, `count` of them. */
static int print_row(int32_t cur, int32_t count) {
    for (int32_t field = 0; field < count; ++field) {
        const TsrChar *text = tsr.row_field(cur, field); /* valid until the next read on cur */
        if (tsr.cursor_error_number(cur) != 0) {
            cursor_record("field read failed", cur);
            return 0;
        }
        printf(field ? " | " : "  ");
        print16(text);
    }
    putchar('\n');
    return 1;
}

/* No function tells the number of fields: read the first row's until the
 * library-wide record (-1) says "Wrong number of field.". */
static int count_fields(int32_t cur, int32_t *count) {
    for (*count = 0;; ++*count) {
        tsr.row_field(cur, *count);
        if (tsr.cursor_error_number(-1) == -4) return 1;
        if (tsr.cursor_error_number(cur) != 0) {
            cursor_record("field read failed", cur);
            return 0;
        }
    }
}

static int walk(int32_t db, const TsrChar *query) {
    int32_t cur = tsr.cursor_open(db, query);
    if (cur < 0) {
        connection_record("cursor open failed", db);
        return 0;
    }
    int32_t rows = tsr.cursor_rows(cur), count = 0;
    int ok = tsr.cursor_error_number(cur) == 0;
    if (!ok) cursor_record("row count failed", cur);
    if (ok && tsr.fetch_row(cur)) {
        ok = count_fields(cur, &count);
        if (ok) {
            printf("cursor %d: %d rows of %d fields\n", (int)cur, (int)rows, (int)count);
            cursor_record("the library-wide record after the count", -1);
            do ok = print_row(cur, count);
            while (ok && tsr.fetch_row(cur));
        }
    }
    if (ok) {
        /* 0 from a fetch means the end only when the record says so. */
        cursor_record("after the last row", cur);
        ok = tsr.cursor_error_number(cur) == 6;
    }
    tsr.cursor_close(cur);
    /* Closing frees the index (a close that failed would keep it, its record saying why). */
    tsr.cursor_rows(cur);
    cursor_record("its index after the close", cur);
    return ok;
}

static int write_file(const char *path, const char *text) {
    FILE *file = fopen(path, "w");
    if (!file) return 0;
    int ok = fputs(text, file) >= 0;
    return fclose(file) == 0 && ok;
}

/* The lookups read ${XDG_CONFIG_HOME}/tessorin/: pointed at a folder of
 * our own, they read the example's files instead of the user's. */
static int lookups(void) {
    char home[] = "/tmp/tessorin-host-XXXXXX", dir[64], ini[80], reg[80];
    if (!mkdtemp(home)) return 0;
    snprintf(dir, sizeof dir, "%s/tessorin", home);
    snprintf(ini, sizeof ini, "%s/app.ini", dir);
    snprintf(reg, sizeof reg, "%s/HKCU.reg", dir);
    int ok = mkdir(dir, 0700) == 0 && setenv("XDG_CONFIG_HOME", home, 1) == 0 &&
             write_file(ini, "[Database]\nName = Чайная\n") &&
             write_file(reg,
                        "Windows Registry Editor Version 5.00\n\n"
                        "[HKEY_CURRENT_USER\\Software\\Tessorin]\n\"Greeting\"=\"Здравствуйте\"\n");
    if (ok) {
        printf("ReadIni: ");
        print16(tsr.read_ini(u"app.ini", u"Database", u"Name"));
        printf("\nReadHKCUString: ");
        print16(tsr.read_user_string(u"Software\\Tessorin", u"Greeting"));
        printf("\nReadHKCUString, a miss: \"");
        print16(tsr.read_user_string(u"Software\\Tessorin", u"Missing"));
        printf("\"\n");
    }
    remove(ini);
    remove(reg);
    rmdir(dir);
    rmdir(home);
    return ok;
}

int main(int argc, char **argv) {
    const char *path = argc > 1 ? argv[1] : "libtessorin.so.3";
    void *lib = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        fprintf(stderr, "%s\n", dlerror());
        return 2;
    }
    if (!bind(lib)) return 2;

    print16(tsr.version());
    putchar('\n');

    int32_t db = tsr.connect(u"Provider=SQLite;Data Source=:memory:");
    if (db < 0) {
        connection_record("connect failed", -1);
        return 1;
    }
    printf("connection %d; first connection in use: %d\n", (int)db, (int)tsr.first_connection());

    int ok = tsr.execute(db,
                         u"CREATE TABLE tea (id INTEGER, name TEXT, price REAL, picked DATE);"
                         u"INSERT INTO tea VALUES (1, 'Sencha 🍵', 4.5, '2024-05-01'),"
                         u" (2, 'Пуэр', NULL, '2023-11-20 06:30:00'), (3, '凍頂烏龍', 12.25, '2024-04-12')");
    connection_record("execute", db);
    /* A failure the host is meant to see: the provider's number and text. */
    if (ok && !tsr.execute(db, u"INSERT INTO coffee VALUES (1)")) connection_record("execute failed", db);

    ok = ok && walk(db, u"SELECT id, name, price, picked FROM tea ORDER BY id");

    tsr.disconnect(db);
    /* The index is freed even when the close fails; record -1 would say why. */
    connection_record("disconnect", -1);
    printf("first connection in use: %d\n", (int)tsr.first_connection());

    ok = ok && lookups();
    dlclose(lib);
    return ok ? 0 : 1;
}
