#!/usr/bin/env python3
"""The layering of src/: every quoted #include must point down or sideways, never up.

    layers.py SRC_DIR        fails (exit 1) naming each include against the layering
    layers.py --self-test    plants violations in a scratch tree and fails unless each is caught
"""
import os
import re
import sys
import tempfile

# Each folder, and the folders its files may include besides its own. A folder's subfolders belong
# to it (os/posix/files is os/posix); the longest matching folder decides.
MAY_INCLUDE = {
    "platform/text": [],
    "platform/os": ["platform/text"],
    "platform/os/posix": ["platform/os", "platform/text"],
    "platform/os/win32": ["platform/os", "platform/text"],
    "platform/com": ["platform/os", "platform/text"],
    "platform/ado": ["platform/com", "platform/os", "platform/text"],
    "platform/providers": ["platform/ado", "platform/com", "platform/os", "platform/text"],
    "core": ["platform/ado", "platform/com", "platform/os", "platform/text", "tessorin.h"],
    "connections": ["core", "platform/ado", "platform/com", "platform/os", "platform/text", "tessorin.h"],
    "cursors": ["core", "platform/ado", "platform/com", "platform/os", "platform/text", "tessorin.h"],
    "lookups": ["core", "platform/os", "platform/text", "tessorin.h"],
    "entry": ["core", "platform"],
}
# Within providers/ each provider keeps to itself and the shared files beside the folders.
PROVIDER = re.compile(r"^platform/providers/([^/]+)/")
# The Windows system headers of the ODBC provider come through the one file that wraps them.
# So do the COM headers of the ADO provider.
ALLOWED_ACROSS = {("platform/providers/odbc/odbc_api.h", "platform/os/win32/windows_api.h"),
                  ("platform/providers/ado/ado_interfaces.h", "platform/os/win32/windows_api.h")}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def folder_of(path):
    best = None
    for folder in MAY_INCLUDE:
        if path == folder or path.startswith(folder + "/"):
            if best is None or len(folder) > len(best):
                best = folder
    return best


def under(path, folder):
    return path == folder or path.startswith(folder + "/")


def violations(src):
    found = []
    for root, _, files in os.walk(src):
        for name in files:
            if not name.endswith((".cpp", ".h")):
                continue
            full = os.path.join(root, name)
            path = os.path.relpath(full, src).replace(os.sep, "/")
            home = folder_of(path)
            if home is None:
                found.append(f"{path}: in no layer (add its folder to {os.path.basename(__file__)})")
                continue
            with open(full, encoding="utf-8") as f:
                text = f.read()
            for target in INCLUDE.findall(text):
                if (path, target) in ALLOWED_ACROSS:
                    continue
                there = folder_of(target)
                if there is None and target != "tessorin.h":
                    found.append(f"{path}: includes {target}, which is in no layer")
                    continue
                if there == home or (there is not None and under(there, home) and home != "platform/os"):
                    pass
                elif any(under(target, allowed) for allowed in MAY_INCLUDE[home]):
                    pass
                else:
                    found.append(f"{path}: includes {target} ({there or target} is not below {home})")
                    continue
                mine, theirs = PROVIDER.match(path), PROVIDER.match(target)
                # The registry alone knows every provider, by its factory.
                registry = path == "platform/providers/registry.cpp" and target.endswith("/factory.h")
                if theirs and (not mine or mine.group(1) != theirs.group(1)) and not registry:
                    found.append(f"{path}: includes {target}, another provider's own")
                # The two systems never reach each other.
                for a, b in (("platform/os/posix", "platform/os/win32"), ("platform/os/win32", "platform/os/posix")):
                    if under(path, a) and under(target, b):
                        found.append(f"{path}: includes {target}, the other system's")
    return found


def self_test():
    planted = {
        "platform/providers/sqlite/x.cpp": '#include "core/state.h"\n',
        "platform/os/posix/y.cpp": '#include "platform/com/status.h"\n',
        "platform/com/z.cpp": '#include "platform/ado/ado.h"\n',
        "platform/providers/odbc/w.cpp": '#include "platform/providers/sqlite/values.h"\n',
        "core/v.cpp": '#include "cursors/cursors.h"\n',
        "platform/os/win32/u.cpp": '#include "platform/os/posix/files/ini_file.h"\n',
    }
    fine = {"platform/providers/sqlite/ok.cpp": '#include "platform/providers/snapshot.h"\n#include "platform/com/bstr.h"\n',
            "platform/os/posix/ok.cpp": '#include "platform/os/named_lock.h"\n#include "platform/text/utf.h"\n'}
    with tempfile.TemporaryDirectory() as scratch:
        for path, text in {**planted, **fine}.items():
            os.makedirs(os.path.dirname(os.path.join(scratch, path)), exist_ok=True)
            with open(os.path.join(scratch, path), "w", encoding="utf-8") as f:
                f.write(text)
        found = violations(scratch)
    missed = [p for p in planted if not any(line.startswith(p + ":") for line in found)]
    wrong = [line for line in found if line.split(":")[0] in fine]
    for p in missed:
        print(f"layers.py --self-test: the planted {p} was not caught")
    for line in wrong:
        print(f"layers.py --self-test: a fine include was refused: {line}")
    return 1 if missed or wrong else 0


def main():
    if sys.argv[1:] == ["--self-test"]:
        return self_test()
    if len(sys.argv) != 2:
        print(__doc__.strip())
        return 2
    found = violations(sys.argv[1])
    for line in found:
        print(f"layers.py: {line}")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
