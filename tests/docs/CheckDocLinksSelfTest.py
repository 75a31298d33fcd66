#!/usr/bin/env python3
"""Runs CheckDocLinks.py over a small made-up repository, with git and without: every link to a
file the repository does not hold must be named, and no other.

Run by ctest: CheckDocLinksSelfTest.py <scratch folder>
"""

import os
import shutil
import subprocess
import sys

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "CheckDocLinks.py")

FILES = {
    "README.md": """# Made up
[Development](docs/DEVELOPMENT.md), [a part of it](docs/DEVELOPMENT.md#building), [here](#made-up),
[the site](https://example.com/missing.md), [mail](mailto:someone@example.com), [pics](docs/pics/),
[spaced](notes/my%20notes.txt), [rooted](/LICENSE), [titled](LICENSE "The licence").
<p><img src="docs/pics/kept.png" alt="kept" width="200"> <img src='docs/pics/left-out.png'></p>
<a href="docs/gone.html">gone</a>
[missing](nothing.txt) and ![a missing picture](docs/pics/missing.png "its title")
[![a picture in a link](docs/pics/inner-missing.png)](docs/pics/kept.png)
Code is no link: `[x](in-a-code-span.md)`.
```
[y](in-a-code-block.md)
```
[gone]: docs/gone.md
[outside](../elsewhere.md)
""",
    "docs/DEVELOPMENT.md": "[back](../README.md), [a sibling](ABSENT.md), [the licence](../LICENSE?plain=1)\n",
    "docs/pics/.gitignore": "*.png\n!kept.png\n",
    "docs/pics/kept.png": "",
    "docs/pics/left-out.png": "",
    "notes/my notes.txt": "",
    "LICENSE": "",
}

# What the check must name, in either run.
EXPECTED = [
    "README.md: docs/pics/left-out.png is not in the repository",
    "README.md: docs/gone.html is not in the repository",
    "README.md: nothing.txt is not in the repository",
    "README.md: docs/pics/missing.png is not in the repository",
    "README.md: docs/pics/inner-missing.png is not in the repository",
    "README.md: docs/gone.md is not in the repository",
    "README.md: ../elsewhere.md is outside the repository",
    "docs/DEVELOPMENT.md: ABSENT.md is not in the repository",
]


def run(root, *extra):
    done = subprocess.run([sys.executable, CHECK, root, *extra], capture_output=True, text=True)
    reported = [line for line in done.stdout.splitlines() if line.startswith(("README.md:", "docs/"))]
    return done.returncode, reported


def main(argv):
    root = os.path.join(os.path.abspath(argv[1]), "doc-links-self-test")
    shutil.rmtree(root, ignore_errors=True)
    for path, text in FILES.items():
        os.makedirs(os.path.dirname(os.path.join(root, path)), exist_ok=True)
        with open(os.path.join(root, path), "w", encoding="utf-8") as out:
            out.write(text)
    failures = []

    def expect(name, result, expected):
        status, reported = result
        if status != 1:
            failures.append(f"{name}: the check ended with {status}, not 1")
        for line in expected:
            if line not in reported:
                failures.append(f"{name}: not named: {line}")
        for line in reported:
            if line not in expected:
                failures.append(f"{name}: named without cause: {line}")

    expect("without git", run(root, "--without-git"), EXPECTED)
    if shutil.which("git"):
        subprocess.run(["git", "init", "-q", root], check=True)
        subprocess.run(["git", "-C", root, "add", "-A"], check=True)
        # On disk and not left out, but never added: the repository does not hold it.
        with open(os.path.join(root, "LICENSE.draft"), "w", encoding="utf-8") as out:
            out.write("")
        with open(os.path.join(root, "README.md"), "a", encoding="utf-8") as out:
            out.write("[draft](LICENSE.draft)\n")
        expect("with git", run(root), EXPECTED + ["README.md: LICENSE.draft is not in the repository"])
    shutil.rmtree(root, ignore_errors=True)
    for line in failures:
        print(line)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
