#!/usr/bin/env python3
"""Checks that every path into the repository that the Markdown documents name exists.

A path counts when it starts with one of the repository's own top-level folders (`native/`,
`scripts/`, `tests/`, ...): in inline code, in fenced code blocks and as a relative link target.
`<name>`, `…` and `*` stand for any text; `file:line` is the file. Paths git ignores (build output,
web/node_modules/) and paths outside the repository (`~/.local/…`, `/usr/bin/…`) are not checked.

    tests/docs_paths.py [ROOT]    prints each missing path with the document and line; fails if any
"""

import glob
import re
import subprocess
import sys
from pathlib import Path

root = Path(sys.argv[1] if len(sys.argv) > 1 else Path(__file__).resolve().parent.parent)


def git(*args):
    done = subprocess.run(["git", "-C", str(root), *args], capture_output=True, text=True)
    return done.returncode, done.stdout


status, tracked = git("ls-files")
if status != 0:
    sys.exit(f"docs_paths: {root} is not a git checkout")
tracked = tracked.splitlines()
top_folders = {line.split("/", 1)[0] for line in tracked if "/" in line}
documents = [root / line for line in tracked
             if line.endswith(".md") and (line == "README.md" or line.startswith("docs/") or line.endswith("/README.md"))]

INLINE = re.compile(r"`([^`\n]+)`")
LINK = re.compile(r"\]\(([^)\s]+)\)")
TOKEN_EDGES = "\"'“”«»()[]{},;.:"


def candidates(text):
    """Repository paths among the whitespace-separated words of `text`."""
    for word in text.split():
        word = re.sub(r":\d+(:\d+)?$", "", word.strip(TOKEN_EDGES)).strip(TOKEN_EDGES)
        if word.startswith("./"):
            word = word[2:]
        if word.split("/", 1)[0] in top_folders and "/" in word:
            yield word


def exists(path):
    pattern = re.sub(r"<[^>]*>|…|\.\.\.", "*", path)
    if any(c in pattern for c in "*?["):
        return bool(glob.glob(str(root / pattern)))
    if (root / pattern).exists():
        return True
    ignored, _ = git("check-ignore", "-q", "--no-index", pattern)
    return ignored == 0


missing = []
for document in documents:
    fenced = False
    for number, line in enumerate(document.read_text(encoding="utf-8").splitlines(), 1):
        if line.lstrip().startswith("```"):
            fenced = not fenced
            continue
        # Indented blocks are code too, and so is a fenced block's every word.
        if fenced or line.startswith("    "):
            found = list(candidates(line))
        else:
            found = [p for span in INLINE.findall(line) for p in candidates(span)]
        for target in LINK.findall(line):
            if re.match(r"^[a-z]+:|^#", target):
                continue
            resolved = (document.parent / target.split("#", 1)[0]).resolve()
            try:
                found.append(str(resolved.relative_to(root)))
            except ValueError:
                missing.append(f"{document.relative_to(root)}:{number}: {target} (outside the repository)")
        missing += [f"{document.relative_to(root)}:{number}: {path}" for path in found if not exists(path)]

for entry in missing:
    print(f"docs_paths: no such path: {entry}")
print(f"docs_paths: {len(documents)} documents checked, {len(missing)} missing paths")
sys.exit(1 if missing else 0)
