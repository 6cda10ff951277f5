"""A caller browses while the sysop takes a book in: SHELVER /I waits at each of the new
book's questions in turn, and at each one a caller (the CP437 terminal of
tests/reader/utf8_caller.py) opens the title list, where every title is shown beside its
author, and leaves. No call may end with "missing a description": the book is in no
list until its last answer is in, and then in all of them.

Usage: intake_browse_caller.py LECTERN SHELVER SAMPLE_DIR   (exit 0 when every call ended well)
"""
import os
import select
import shutil
import subprocess
import sys
import tempfile
import time

LECTERN, SHELVER, SAMPLE = (os.path.abspath(a) for a in sys.argv[1:4])
sys.argv = [sys.argv[0], LECTERN, SAMPLE]
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import utf8_caller  # noqa: E402  (the terminal and the call, shared)

BOUND = 60
PROMPTS = [b"entry for the ALLBOOK list", b"title", b"author", b"subject", b"category"]
ANSWERS = [b"A new book\r", b"A New Title\r", b"New, Author\r", b"Subjects\r", b"Things\r"]


def read_until(proc, seen, text):
    deadline = time.monotonic() + BOUND
    while text not in seen[0]:
        if time.monotonic() > deadline:
            raise AssertionError("SHELVER never showed %r; it showed:\n%s" % (text, seen[0]))
        ready, _, _ = select.select([proc.stdout], [], [], 0.2)
        if ready:
            data = os.read(proc.stdout.fileno(), 65536)
            if not data:
                raise AssertionError("SHELVER ended before %r:\n%s" % (text, seen[0]))
            seen[0] += data


def browse():
    """One call: the title list opened and left; raises when the door ends badly."""
    steps = [("Your choice:", b"l", False), ("Which list?", b"t", False),
             ("   1>>", b"q", True), ("Your choice:", b"q", False)]
    utf8_caller.call("", utf8_caller.Terminal(utf8=False, answers=True, telnet=False), True,
                     steps)


def main():
    work = tempfile.mkdtemp(prefix="lectern-intake-")
    problems = []
    try:
        library = os.path.join(work, "library")
        shutil.copytree(SAMPLE, library)
        with open(os.path.join(library, "TEXT", "NEWBOOK.TXT"), "wb") as f:
            f.write(b"A new book, a line or two long.\r\n")
        # Each call copies the library as it is at that moment: the lists as the sysop's
        # run has them while it waits.
        utf8_caller.SAMPLE = library
        env = dict(os.environ, LECTERN_CONSOLE="stream", LECTERN_LIBRARY=library)
        shelver = subprocess.Popen([SHELVER, "/I"], env=env, stdin=subprocess.PIPE,
                                   stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        seen = [b""]
        for prompt, answer in zip(PROMPTS, ANSWERS):
            read_until(shelver, seen, b"Please enter NEWBOOK.TXT's " + prompt)
            try:
                browse()
            except AssertionError as fault:
                problems.append("at the %s question: %s" % (prompt.decode(), fault))
            shelver.stdin.write(answer)
            shelver.stdin.flush()
        shelver.stdin.close()
        read_until(shelver, seen, b"Shelver Done!")
        if shelver.wait(timeout=BOUND) != 0:
            problems.append("SHELVER ended with %d" % shelver.returncode)
        try:
            browse()
        except AssertionError as fault:
            problems.append("after the run: %s" % fault)
        with open(os.path.join(library, "BOOKS", "TITLE.FNS"), "rb") as f:
            if b"NEWBOOK.TXT\r\n" not in f.read():
                problems.append("the book is not in TITLE.FNS after the run")
    finally:
        shutil.rmtree(work, ignore_errors=True)
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
