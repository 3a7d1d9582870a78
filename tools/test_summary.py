#!/usr/bin/env python3
"""Counts what one stage of ./test.sh left in its results folder.

    test_summary.py FOLDER

Reads every *.xml there (ctest's JUnit file, or a Google Test XML report) and every *.checks
file (one line a check: "pass NAME", "fail NAME" or "skip NAME: REASON"). Prints one line
"PASSED FAILED SKIPPED", then one line "COUNT<TAB>REASON" for each reason tests were skipped.
"""
import collections
import glob
import os
import re
import sys
import xml.etree.ElementTree as ElementTree

LOCATION = re.compile(r"^\S+:\d+$")  # "file.cpp:42", the line Google Test puts before a reason


def reason_of(text):
    """The reason of a skip from Google Test's message or output: the text after "Skipped"."""
    lines = [line.strip() for line in (text or "").splitlines()]
    if "Skipped" in " ".join(lines):
        for i, line in enumerate(lines):
            if line.endswith("Skipped") or line.endswith(": Skipped"):
                rest = [l for l in lines[i + 1:] if l and not l.startswith("[")]
                return rest[0] if rest else "no reason given"
    rest = [l for l in lines if l and not LOCATION.match(l) and l != "Skipped"]
    return rest[0] if rest else "no reason given"


def count_xml(path, counts, reasons):
    try:
        root = ElementTree.parse(path).getroot()
    except ElementTree.ParseError as error:
        print(f"{path}: {error}", file=sys.stderr)
        counts["failed"] += 1
        return
    for case in root.iter("testcase"):
        failed = case.find("failure") is not None or case.find("error") is not None
        skipped = case.find("skipped")
        status = case.get("status", "")
        result = case.get("result", "")
        if failed or status == "fail":
            counts["failed"] += 1
        elif skipped is not None or status in ("notrun", "disabled") or result == "skipped":
            counts["skipped"] += 1
            text = ""
            if skipped is not None:
                text = skipped.get("message", "") + "\n" + (skipped.text or "")
            output = case.find("system-out")
            if output is not None and "Skipped" in (output.text or ""):
                text = output.text
            reasons[reason_of(text)] += 1
        elif status in ("", "run") and result in ("", "completed"):
            counts["passed"] += 1
        else:
            counts["failed"] += 1


def count_checks(path, counts, reasons):
    with open(path, encoding="utf-8", errors="replace") as checks:
        for line in checks:
            word, _, rest = line.strip().partition(" ")
            if word == "pass":
                counts["passed"] += 1
            elif word == "fail":
                counts["failed"] += 1
            elif word == "skip":
                counts["skipped"] += 1
                reasons[rest.partition(": ")[2] or "no reason given"] += 1


def main(folder):
    counts = collections.Counter(passed=0, failed=0, skipped=0)
    reasons = collections.Counter()
    for path in sorted(glob.glob(os.path.join(folder, "*.xml"))):
        count_xml(path, counts, reasons)
    for path in sorted(glob.glob(os.path.join(folder, "*.checks"))):
        count_checks(path, counts, reasons)
    print(counts["passed"], counts["failed"], counts["skipped"])
    for reason, count in reasons.most_common():
        print(f"{count}\t{reason}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
