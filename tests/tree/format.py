#!/usr/bin/env python3
"""Every tracked C/C++ file is as clang-format-14 (Debian 12's) writes it with the committed .clang-format.

    format.py ROOT            fails (exit 1) naming each file that differs
    format.py --self-test ROOT  fails unless a badly formatted text is caught and a good one passes
"""
import os
import shutil
import subprocess
import sys

EXTENSIONS = (".c", ".cpp", ".h")


def clang_format():
    for name in ("clang-format-14", "clang-format"):
        path = shutil.which(name)
        if path:
            return path
    return None


def tracked(root):
    try:
        out = subprocess.run(["git", "-C", root, "ls-files", "-z"], check=True, capture_output=True).stdout
        files = [f for f in out.decode().split("\0") if f]
    except (OSError, subprocess.CalledProcessError):
        files = []
        for base, dirs, names in os.walk(root):
            dirs[:] = [d for d in dirs if not d.startswith(".") and not d.startswith("build")]
            files += [os.path.relpath(os.path.join(base, n), root) for n in names]
    return sorted(f for f in files if f.endswith(EXTENSIONS))


def differs(tool, root, path, text=None):
    """True when clang-format would change the file (or `text`, read as if it were that file)."""
    command = [tool, "--dry-run", "--Werror", "--style=file"]
    if text is None:
        result = subprocess.run(command + [path], cwd=root, capture_output=True)
    else:
        result = subprocess.run(command + ["--assume-filename=" + path], cwd=root, input=text.encode(),
                                capture_output=True)
    return result.returncode != 0


def main():
    args = sys.argv[1:]
    self_test = args[:1] == ["--self-test"]
    if self_test:
        args = args[1:]
    if len(args) != 1:
        print(__doc__.strip())
        return 2
    root = args[0]
    tool = clang_format()
    if not tool:
        print("format.py: no clang-format-14 (apt-get install clang-format-14)")
        return 1
    if self_test:
        bad = "int  main( ) {return 0 ;}\n"
        good = "int main() {\n    return 0;\n}\n"
        ok = differs(tool, root, "src/planted.cpp", bad) and not differs(tool, root, "src/planted.cpp", good)
        if not ok:
            print("format.py --self-test: a planted misformatted file was not caught, or a good one was refused")
        return 0 if ok else 1
    drift = [f for f in tracked(root) if differs(tool, root, f)]
    for f in drift:
        print(f"format.py: {f} differs from clang-format's output (clang-format-14 -i {f})")
    return 1 if drift else 0


if __name__ == "__main__":
    sys.exit(main())
