#!/usr/bin/env python3
"""Runs the shell examples of README.md and doc/*.md and compares their output with the page.

The marker convention, which every page follows:

  * A fenced block marked ```console holds examples that are run. A line beginning with "$ " is
    a command; the lines after it, up to the next "$ " line or the end of the block, are its
    expected output: standard output and standard error together, as they arrive through one
    pipe. A command continues on the next line when its line ends with a backslash, and on
    every line right after it that begins with "> " (the shell's second prompt, as for a
    here-document).
  * In expected output, a line that is exactly "..." stands for any number of lines (also
    none), and "<ANY>" inside a line matches any run of characters (paths, times, sizes).
    Trailing spaces and trailing blank lines are not compared.
  * Each block runs in a fresh temporary folder with bash, one command after another in one
    shell, so files, `cd` and variables carry from one command to the next within a block
    (never from one block to another). Standard input is empty.
  * Environment: the built tool's bin folder first on PATH (so pages write `urlskip ...`);
    URLSKIP_DATA names a folder holding a copy of the built sample database prsm.db;
    URLSKIP_CATEGORIES names a copy of the sample categories file; LC_ALL=C.UTF-8, TZ=UTC.
    The folder also holds build/release/bin (the bin folder) and build/release/data/prsm.db
    (a copy), so that commands written for the root of a built checkout run as they are.
  * Blocks marked ```sh (or anything other than console) are shown, never run: examples that
    need the network, root, a proxy, an installed tree or files outside the temporary folder.

On a mismatch the runner prints the page, the line, the command, the expected and the actual
output, and exits with 1 once every block has run.

usage: run_doc_examples.py --source DIR --bin DIR --data DIR --categories FILE [--keep] [PAGE...]
PAGE defaults to README.md and every doc/*.md under --source.
"""

import argparse
import os
import re
import secrets
import shutil
import signal
import subprocess
import sys
import tempfile

BLOCK_SECONDS = 120  # a block that runs longer is stopped and fails

FENCE = re.compile(r"^(\s*)(`{3,}|~{3,})\s*([^\s`]*)")


class Step:
    def __init__(self, line, command):
        self.line = line  # line number of the "$ " line
        self.command = command
        self.expected = []


class Block:
    def __init__(self, page, line):
        self.page = page
        self.line = line  # line number of the opening fence
        self.steps = []
        self.problem = None


def parse_page(page, text):
    """Returns the ```console blocks of a page, each with its commands and expected output."""
    blocks = []
    lines = text.split("\n")
    i = 0
    while i < len(lines):
        match = FENCE.match(lines[i])
        if not match:
            i += 1
            continue
        indent, fence, info = match.group(1), match.group(2), match.group(3)
        body = []
        start = i + 1
        i += 1
        while i < len(lines):
            stripped = lines[i].strip()
            if stripped.startswith(fence) and set(stripped) == {fence[0]}:
                break
            line = lines[i]
            body.append(line[len(indent):] if line.startswith(indent) else line.lstrip())
            i += 1
        i += 1
        if info == "console":
            blocks.append(parse_block(page, start, body))
    return blocks


def parse_block(page, start, body):
    block = Block(page, start)
    j = 0
    while j < len(body):
        line = body[j]
        number = start + 1 + j
        if line.startswith("$ "):
            command = line[2:]
            while command.endswith("\\") and j + 1 < len(body):
                j += 1
                command += "\n" + body[j]
            while j + 1 < len(body) and body[j + 1].startswith("> "):
                j += 1
                command += "\n" + body[j][2:]
            block.steps.append(Step(number, command))
        elif block.steps:
            block.steps[-1].expected.append(line)
        elif line.strip():
            block.problem = f"line {number}: output before the first command ('$ ' line)"
        j += 1
    if not block.steps and block.problem is None:
        block.problem = "a console block without a command ('$ ' line)"
    return block


def normalise(lines):
    lines = [line.rstrip() for line in lines]
    while lines and not lines[-1]:
        lines.pop()
    return lines


def line_pattern(expected):
    parts = [re.escape(part) for part in expected.split("<ANY>")]
    return re.compile(".*".join(parts) + r"\Z", re.DOTALL)


def matches(expected, actual):
    """True when the actual lines match the expected ones ("..." any lines, <ANY> any text)."""
    patterns = [None if line == "..." else line_pattern(line) for line in expected]
    memo = {}

    def match_from(e, a):
        key = (e, a)
        if key in memo:
            return memo[key]
        if e == len(patterns):
            result = a == len(actual)
        elif patterns[e] is None:
            result = any(match_from(e + 1, k) for k in range(a, len(actual) + 1))
        else:
            result = (a < len(actual) and bool(patterns[e].match(actual[a]))
                      and match_from(e + 1, a + 1))
        memo[key] = result
        return result

    return match_from(0, 0)


def prepare_folder(root, args):
    """Lays out one block's temporary folder; returns (working folder, environment)."""
    data = os.path.join(root, "data")
    os.makedirs(data)
    shutil.copy(os.path.join(args.data, "prsm.db"), os.path.join(data, "prsm.db"))
    categories = os.path.join(root, "categories.txt")
    shutil.copy(args.categories, categories)
    work = os.path.join(root, "work")
    release = os.path.join(work, "build", "release")
    os.makedirs(os.path.join(release, "data"))
    os.symlink(os.path.abspath(args.bin), os.path.join(release, "bin"))
    shutil.copy(os.path.join(args.data, "prsm.db"), os.path.join(release, "data", "prsm.db"))
    home = os.path.join(root, "home")
    os.makedirs(home)
    env = {key: value for key, value in os.environ.items()
           if key not in ("COLUMNS", "LINES", "CDPATH", "BASH_ENV", "ENV")}
    env.update({
        "PATH": os.path.abspath(args.bin) + os.pathsep + os.environ.get("PATH", "/usr/bin:/bin"),
        "URLSKIP_DATA": data,
        "URLSKIP_CATEGORIES": categories,
        "LC_ALL": "C.UTF-8",
        "LANG": "C.UTF-8",
        "TZ": "UTC",
        "HOME": home,
        "TMPDIR": home,
    })
    return work, env


def run_block(block, args):
    """Runs the block's commands in one shell.

    Returns each command's output lines (None: the shell ended before it) and whether the block
    was stopped for running too long.
    """
    root = tempfile.mkdtemp(prefix="urlskip-doc-")
    try:
        work, env = prepare_folder(root, args)
        marker = "@@urlskip-doc-" + secrets.token_hex(8) + "@@"
        script = []
        for step in block.steps:
            script.append(step.command)
            script.append(f"__doc_status=$?; printf '\\n%s\\n' '{marker}'; (exit $__doc_status)")
        command = ["bash", "--noprofile", "--norc", "-c", "\n".join(script), "bash"]
        process = subprocess.Popen(command, cwd=work,
                                   env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                   stderr=subprocess.STDOUT, start_new_session=True)
        timed_out = False
        try:
            output, _ = process.communicate(timeout=BLOCK_SECONDS)
        except subprocess.TimeoutExpired:
            timed_out = True
            os.killpg(process.pid, signal.SIGKILL)
            output, _ = process.communicate()
        try:  # whatever an example left running in the background
            os.killpg(process.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        text = output.decode("utf-8", errors="backslashreplace")
        pieces = text.split("\n" + marker + "\n")
        results = []
        for index in range(len(block.steps)):
            if index < len(pieces) - 1:
                results.append(normalise(pieces[index].split("\n")))
            elif index == len(pieces) - 1 and pieces[index]:
                results.append(normalise(pieces[index].split("\n")))  # the shell ended in it
            else:
                results.append(None)
        return results, timed_out
    finally:
        if args.keep:
            print(f"kept {root}")
        else:
            shutil.rmtree(root, ignore_errors=True)


def show(title, lines):
    print(f"  {title}:")
    if lines is None:
        print("    (the command did not run: the shell ended before it)")
    elif not lines:
        print("    (no output)")
    for line in lines or []:
        print("    | " + line)


def check_page(path, display, args):
    with open(path, encoding="utf-8") as page:
        blocks = parse_page(display, page.read())
    failures = 0
    commands = 0
    for block in blocks:
        if block.problem:
            print(f"{display}:{block.line}: malformed console block: {block.problem}")
            failures += 1
            continue
        results, timed_out = run_block(block, args)
        if timed_out:
            print(f"{display}:{block.line}: the block ran longer than {BLOCK_SECONDS} s "
                  "and was stopped")
            failures += 1
        for step, actual in zip(block.steps, results):
            commands += 1
            expected = normalise(step.expected)
            if actual is not None and matches(expected, actual):
                continue
            failures += 1
            print(f"{display}:{step.line}: the output differs from the page")
            print("  command:")
            for number, line in enumerate(step.command.split("\n")):
                print(("    $ " if number == 0 else "      ") + line)
            show("expected", expected)
            show("actual", actual)
    return len(blocks), commands, failures


def main():
    parser = argparse.ArgumentParser(
        description="Runs the ```console examples of the documentation.")
    parser.add_argument("--source", required=True, help="the source tree (README.md, doc/)")
    parser.add_argument("--bin", required=True, help="the built tool's bin folder")
    parser.add_argument("--data", required=True, help="the folder of the built sample prsm.db")
    parser.add_argument("--categories", required=True, help="the sample categories file")
    parser.add_argument("--keep", action="store_true", help="keep the temporary folders")
    parser.add_argument("pages", nargs="*", help="pages to check (default: README.md, doc/*.md)")
    args = parser.parse_args()

    pages = args.pages
    if not pages:
        pages = [os.path.join(args.source, "README.md")]
        doc = os.path.join(args.source, "doc")
        if os.path.isdir(doc):
            pages += sorted(os.path.join(doc, name) for name in os.listdir(doc)
                            if name.endswith(".md"))
    total_blocks = total_commands = total_failures = 0
    for path in pages:
        display = os.path.relpath(path, args.source)
        blocks, commands, failures = check_page(path, display, args)
        total_blocks += blocks
        total_commands += commands
        total_failures += failures
    verdict = "all match" if total_failures == 0 else f"{total_failures} failed"
    print(f"documentation examples: {total_commands} commands in {total_blocks} blocks on "
          f"{len(pages)} pages: {verdict}")
    return 1 if total_failures else 0


if __name__ == "__main__":
    sys.exit(main())
