#!/usr/bin/env python3
"""Fails when the README or a page under docs/ links a file that the repository does not hold.

Every relative link and picture of README.md and docs/**/*.md (markdown links and pictures,
reference definitions, the src and href of HTML tags) must name a file or folder that
`git ls-files` lists; without git, or outside a work tree, one on disk that no .gitignore leaves
out. Anchors and queries are dropped; links with a scheme (https:, mailto:) are not looked at, nor
is text in code. Each missing target is named with the page that links it.

Run by ctest: CheckDocLinks.py <repository> [--without-git]
"""

import os
import re
import shutil
import subprocess
import sys
import urllib.parse

FENCE = re.compile(r"^ {0,3}(`{3,}|~{3,})")
CODE_SPAN = re.compile(r"(`+)(?:(?!\1).)+?\1", re.S)
INLINE_TARGET = re.compile(r"\]\(\s*(<[^>\n]*>|[^)\s]+)")
REFERENCE = re.compile(r"^ {0,3}\[[^\]\n]+\]:\s*(<[^>\n]*>|\S+)", re.M)
TAG = re.compile(r"<[A-Za-z][^>]*>")
ATTRIBUTE = re.compile(r"\b(?:src|href)\s*=\s*(?:\"([^\"]*)\"|'([^']*)')", re.I)
SCHEME = re.compile(r"^[A-Za-z][A-Za-z0-9+.-]*:")


def documents(root):
    pages = ["README.md"] if os.path.isfile(os.path.join(root, "README.md")) else []
    for folder, _, files in os.walk(os.path.join(root, "docs")):
        pages += sorted(os.path.relpath(os.path.join(folder, f), root) for f in files if f.endswith(".md"))
    return pages


def without_code(text):
    """The text with fenced code blocks and code spans blanked out."""
    kept = []
    fence = None
    for line in text.splitlines():
        opening = FENCE.match(line)
        if fence is None and opening:
            fence = opening.group(1)[0] * len(opening.group(1))
            continue
        if fence is not None:
            if line.strip().startswith(fence):
                fence = None
            continue
        kept.append(line)
    return CODE_SPAN.sub("", "\n".join(kept))


def targets(text):
    text = without_code(text)
    found = [m.group(1) for m in INLINE_TARGET.finditer(text)]
    found += [m.group(1) for m in REFERENCE.finditer(text)]
    for tag in TAG.finditer(text):
        found += [a.group(1) if a.group(1) is not None else a.group(2) for a in ATTRIBUTE.finditer(tag.group(0))]
    return found


def local_path(page, target):
    """The repository path `target` names from `page`, or None for an anchor or another site."""
    target = target.strip()
    if target.startswith("<") and target.endswith(">"):
        target = target[1:-1].strip()
    if not target or SCHEME.match(target) or target.startswith("//"):
        return None
    target = urllib.parse.unquote(re.split(r"[#?]", target, maxsplit=1)[0])
    if not target:
        return None
    base = "" if target.startswith("/") else os.path.dirname(page)
    return os.path.normpath(os.path.join(base, target.lstrip("/")))


def git_files(root):
    """What `git ls-files` lists, or None where git cannot tell."""
    if shutil.which("git") is None:
        return None
    try:
        listed = subprocess.run(["git", "-C", root, "ls-files", "-z"], capture_output=True, check=True).stdout
        top = subprocess.run(["git", "-C", root, "rev-parse", "--show-toplevel"], capture_output=True,
                             check=True, text=True).stdout.strip()
    except (OSError, subprocess.CalledProcessError):
        return None
    if os.path.realpath(top) != os.path.realpath(root):
        return None
    return {f for f in listed.decode("utf-8", "surrogateescape").split("\0") if f}


def ignore_pattern(pattern):
    """A .gitignore line as (regular expression over a path below its folder, negated, folders only)."""
    negated = pattern.startswith("!")
    if negated:
        pattern = pattern[1:]
    folders_only = pattern.endswith("/")
    pattern = pattern.rstrip("/")
    anchored = "/" in pattern
    pattern = pattern.lstrip("/")
    out = ""
    i = 0
    while i < len(pattern):
        if pattern.startswith("**/", i):
            out += "(?:.*/)?"
            i += 3
        elif pattern.startswith("/**", i) and i + 3 == len(pattern):
            out += "/.*"
            i += 3
        elif pattern[i] == "*":
            out += "[^/]*"
            i += 1
        elif pattern[i] == "?":
            out += "[^/]"
            i += 1
        elif pattern[i] == "[" and "]" in pattern[i + 1:]:
            end = pattern.index("]", i + 1)
            out += "[" + pattern[i + 1:end].replace("!", "^", 1) + "]"
            i = end + 1
        else:
            out += re.escape(pattern[i])
            i += 1
    return re.compile(("" if anchored else "(?:.*/)?") + out), negated, folders_only


def disk_files(root):
    """The files on disk that no .gitignore leaves out (what git would hold once they are added)."""
    rules = {}

    def ignored(path, is_folder):
        verdict = False
        folder = os.path.dirname(path)
        scopes = [""] + [folder[: i] for i, c in enumerate(folder) if c == "/"] + ([folder] if folder else [])
        for scope in scopes:
            below = os.path.relpath(path, scope) if scope else path
            for regex, negated, folders_only in rules.get(scope, []):
                if (is_folder or not folders_only) and regex.fullmatch(below):
                    verdict = not negated
        return verdict

    held = set()
    for folder, subfolders, files in os.walk(root):
        here = os.path.relpath(folder, root)
        here = "" if here == "." else here
        ignore_file = os.path.join(folder, ".gitignore")
        if os.path.isfile(ignore_file):
            with open(ignore_file, encoding="utf-8") as lines:
                rules[here] = [ignore_pattern(line.strip()) for line in lines
                               if line.strip() and not line.startswith("#")]
        # A file in a folder left out cannot be taken back in.
        subfolders[:] = [s for s in subfolders if s != ".git" and not ignored(os.path.join(here, s), True)]
        held.update(os.path.join(here, f) for f in files if not ignored(os.path.join(here, f), False))
    return held


def main(argv):
    if len(argv) < 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    root = os.path.abspath(argv[1])
    held = None if "--without-git" in argv[2:] else git_files(root)
    source = "git ls-files"
    if held is None:
        held = disk_files(root)
        source = "the files on disk that no .gitignore leaves out"
    folders = {os.path.dirname(f) for f in held}
    folders |= {f[: i] for f in folders for i, c in enumerate(f) if c == "/"}
    missing = []
    for page in documents(root):
        with open(os.path.join(root, page), encoding="utf-8") as text:
            for target in targets(text.read()):
                path = local_path(page, target)
                if path is None:
                    continue
                if path == ".." or path.startswith("../"):
                    missing.append(f"{page}: {target} is outside the repository")
                elif path not in held and path not in folders and path != ".":
                    missing.append(f"{page}: {target} is not in the repository")
    for line in missing:
        print(line)
    if missing:
        print(f"{len(missing)} link(s) name a file the repository does not hold (checked against {source}).")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
