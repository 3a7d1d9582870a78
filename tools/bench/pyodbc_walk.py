#!/usr/bin/env python3
"""What a Python host would write instead of the library: pyodbc over the same ODBC driver.

    pyodbc_walk.py TABLE     walks every row of TABLE, turning every field into text, and prints
                             "SECONDS ROWS CHARACTERS" (connect to close, the interpreter's start left out)
    pyodbc_walk.py --probe   prints pyodbc's version; exits 3 when pyodbc is missing

The ODBC connection string comes from TESSORIN_BENCH_ODBC, so that no password shows in a process list.
"""
import os
import sys
import time

try:
    import pyodbc
except ImportError:
    print("pyodbc is not installed (Debian: python3-pyodbc)", file=sys.stderr)
    sys.exit(3)


def main():
    if sys.argv[1:] == ["--probe"]:
        print(pyodbc.version)
        return
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    table = sys.argv[1]
    start = time.perf_counter()
    connection = pyodbc.connect(os.environ["TESSORIN_BENCH_ODBC"], autocommit=True)
    cursor = connection.cursor()
    cursor.execute("select * from " + table)
    rows = 0
    characters = 0
    while True:
        batch = cursor.fetchmany(10000)
        if not batch:
            break
        rows += len(batch)
        # Text, as the library hands out: str() of each int, float, str and datetime.
        for row in batch:
            for value in row:
                characters += len(str(value))
    cursor.close()
    connection.close()
    print(f"{time.perf_counter() - start:.6f} {rows} {characters}")


main()
