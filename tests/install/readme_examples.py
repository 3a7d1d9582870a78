"""The README's example code is the files in examples/, byte for byte, and every
file there is shown once.

    readme_examples.py README.md EXAMPLES-FOLDER

A shown file is a paragraph starting "[`examples/NAME`](examples/NAME)" and
followed by a fenced block holding the file's text.
"""
import difflib
import os
import re
import sys

LABEL = re.compile(r"^\[`(examples/[^`]+)`\]\(([^)]+)\)")
FENCE = re.compile(r"^(```+)")


def shown_files(readme_path):
    """Yields (line number, path, text) for every labelled block."""
    with open(readme_path, encoding="utf-8", newline="") as readme:
        lines = readme.read().split("\n")
    i = 0
    while i < len(lines):
        label = LABEL.match(lines[i])
        if not label:
            i += 1
            continue
        number, path = i + 1, label.group(1)
        if label.group(2) != path:
            raise ValueError(f"README.md:{number}: the link to {path} points at {label.group(2)}")
        i += 1
        while i < len(lines) and lines[i] != "" and not FENCE.match(lines[i]):
            i += 1  # the rest of the label's paragraph
        while i < len(lines) and lines[i] == "":
            i += 1
        opening = FENCE.match(lines[i]) if i < len(lines) else None
        if not opening:
            raise ValueError(f"README.md:{number}: no code block after the label of {path}")
        body = []
        i += 1
        while i < len(lines) and lines[i] != opening.group(1):
            body.append(lines[i])
            i += 1
        if i == len(lines):
            raise ValueError(f"README.md:{number}: the code block of {path} never closes")
        yield number, path, "\n".join(body) + "\n"
        i += 1


def main(readme_path, examples_dir):
    problems = []
    on_disk = {}
    base = os.path.dirname(os.path.normpath(os.path.abspath(examples_dir)))
    for folder, _, names in os.walk(examples_dir):
        for name in names:
            full = os.path.join(folder, name)
            relative = os.path.relpath(full, base)
            with open(full, encoding="utf-8", newline="") as file:
                on_disk[relative.replace(os.sep, "/")] = file.read()
    seen = set()
    try:
        for number, path, text in shown_files(readme_path):
            if path in seen:
                problems.append(f"README.md:{number}: {path} is shown twice")
            seen.add(path)
            if path not in on_disk:
                problems.append(f"README.md:{number}: shows {path}, which is not in examples/")
            elif on_disk[path] != text:
                diff = difflib.unified_diff(on_disk[path].splitlines(keepends=True), text.splitlines(keepends=True),
                                            path, f"README.md:{number}")
                problems.append(f"README.md:{number}: the block differs from {path}:\n" + "".join(diff))
    except ValueError as error:
        problems.append(str(error))
    for path in sorted(set(on_disk) - seen):
        problems.append(f"README.md does not show {path}")
    for problem in problems:
        print(problem, file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
