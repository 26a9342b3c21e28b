#!/usr/bin/env python3
"""Prints one licence text from a Debian machine-readable copyright file, unwrapped.

    tools/extract_licence.py /usr/share/doc/zlib1g/copyright Zlib > resources/licences/zlib.txt

tools/make_licence_texts.sh writes every text that the credits embed.

The "License: NAME" field with the longest text is taken (most are bare references from
"Files:" paragraphs). Continuation lines lose their one leading space, a line
holding only "." becomes an empty line, and a C comment border (" * ") around every line is
removed. A file given with --whole is printed unchanged (the texts in /usr/share/common-licenses).
"""
import re
import sys


def paragraphs(text):
    block = []
    for line in text.splitlines():
        if line.strip() == "":
            if block:
                yield block
            block = []
        else:
            block.append(line)
    if block:
        yield block


def licence_body(path, name):
    best = []
    with open(path, encoding="utf-8") as f:
        text = f.read()
    for block in paragraphs(text):
        for i, line in enumerate(block):
            if not re.match(r"^License:\s*" + re.escape(name) + r"\s*$", line):
                continue
            body = []
            for follower in block[i + 1:]:
                if not follower.startswith((" ", "\t")):
                    break
                body.append(follower)
            if len(body) > len(best):
                best = body
    if not best:
        sys.exit(f"no licence paragraph {name!r} in {path}")
    lines = []
    for line in best:
        line = line[1:] if line.startswith(" ") else line.lstrip("\t")
        lines.append("" if line.strip() == "." else line.rstrip())
    if all(l.lstrip().startswith("*") or l.strip() == "" for l in lines):
        lines = [re.sub(r"^\s*\* ?", "", l) for l in lines]
    # A common indent of every non-empty line is only layout.
    indent = min((len(l) - len(l.lstrip(" ")) for l in lines if l.strip()), default=0)
    return "\n".join(l[indent:] for l in lines).strip("\n") + "\n"


def main():
    # --from TEXT: start at the first line that begins with TEXT (drops a copyright line that
    # the credits show apart from the licence text).
    start = None
    if len(sys.argv) == 5 and sys.argv[1] == "--from":
        start = sys.argv[2]
        del sys.argv[1:3]
    if len(sys.argv) == 3 and sys.argv[1] == "--whole":
        with open(sys.argv[2], encoding="utf-8") as f:
            sys.stdout.write(f.read())
        return
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    body = licence_body(sys.argv[1], sys.argv[2])
    if start is not None:
        at = body.find("\n" + start)
        if not body.startswith(start):
            if at < 0:
                sys.exit(f"no line beginning with {start!r}")
            body = body[at + 1:]
    sys.stdout.write(body)


if __name__ == "__main__":
    main()
