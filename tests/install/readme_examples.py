"""The example code the README and docs/ show is the files in examples/, byte for
byte, and every file there is shown or linked.

    readme_examples.py EXAMPLES-FOLDER PAGE...

A shown file is a paragraph starting "[`examples/NAME`](LINK)", LINK the file's
path from the page, followed by a fenced block holding the file's text. A
linked file is any Markdown link to it.
"""
import difflib
import os
import re
import sys

LABEL = re.compile(r"^\[`(examples/[^`]+)`\]\(([^)]+)\)")
LINK = re.compile(r"\]\(([^)#]+)\)")
FENCE = re.compile(r"^(```+)")


def from_page(page_path, link, base):
    """The examples/... path a link on the page leads to, or None."""
    target = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(page_path)), link))
    relative = os.path.relpath(target, base).replace(os.sep, "/")
    return relative if relative.startswith("examples/") else None


def linked_files(page_path, base):
    with open(page_path, encoding="utf-8") as page:
        for link in LINK.findall(page.read()):
            path = from_page(page_path, link, base)
            if path:
                yield path


def shown_files(readme_path, base):
    """Yields (line number, path, text) for every labelled block."""
    name = os.path.relpath(readme_path, base)
    with open(readme_path, encoding="utf-8", newline="") as readme:
        lines = readme.read().split("\n")
    i = 0
    while i < len(lines):
        label = LABEL.match(lines[i])
        if not label:
            i += 1
            continue
        number, path = i + 1, label.group(1)
        if from_page(readme_path, label.group(2), base) != path:
            raise ValueError(f"{name}:{number}: the link to {path} points at {label.group(2)}")
        i += 1
        while i < len(lines) and lines[i] != "" and not FENCE.match(lines[i]):
            i += 1  # the rest of the label's paragraph
        while i < len(lines) and lines[i] == "":
            i += 1
        opening = FENCE.match(lines[i]) if i < len(lines) else None
        if not opening:
            raise ValueError(f"{name}:{number}: no code block after the label of {path}")
        body = []
        i += 1
        while i < len(lines) and lines[i] != opening.group(1):
            body.append(lines[i])
            i += 1
        if i == len(lines):
            raise ValueError(f"{name}:{number}: the code block of {path} never closes")
        yield number, path, "\n".join(body) + "\n"
        i += 1


def main(examples_dir, pages):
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
    for page in pages:
        name = os.path.relpath(page, base)
        seen.update(linked_files(page, base))
        try:
            for number, path, text in shown_files(page, base):
                seen.add(path)
                if path not in on_disk:
                    problems.append(f"{name}:{number}: shows {path}, which is not in examples/")
                elif on_disk[path] != text:
                    diff = difflib.unified_diff(on_disk[path].splitlines(keepends=True),
                                                text.splitlines(keepends=True), path, f"{name}:{number}")
                    problems.append(f"{name}:{number}: the block differs from {path}:\n" + "".join(diff))
        except ValueError as error:
            problems.append(str(error))
    for path in sorted(set(on_disk) - seen):
        problems.append(f"no page shows or links {path}")
    for problem in problems:
        print(problem, file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2:]))
