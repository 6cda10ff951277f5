"""UTF-8 books taken in from a manifest with no console, then read by callers: one on a
CP437 line (a terminal of the door's own kind) and one on a ,utf8 line (an xterm-like
UTF-8 terminal), each played by the pyte terminal emulator as tests/reader/utf8_caller.py
plays them. Both see the book's first page right: straight quotes, dashes spelled out,
accented letters as themselves, the same screen on both lines.

Usage: utf8_book_caller.py LECTERN SHELVER SAMPLE_DIR SHARED_BOOKS_DIR
Exit 0 when every check holds; 77 when the shared books are not there.
"""
import os
import shutil
import subprocess
import sys
import tempfile

LECTERN, SHELVER, SAMPLE, SHARED = (os.path.abspath(a) for a in sys.argv[1:5])
sys.argv = [sys.argv[0], LECTERN, SAMPLE]
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import utf8_caller  # noqa: E402  (the terminals and the call, shared)

SHARED_BOOKS = [("war_and_peace.txt", "WARPEACE.TXT", "War and Peace", "Leo Tolstoy"),
                ("HP_lovecraft_completed_works.txt", "LOVECRFT.TXT", "Complete Works",
                 "H. P. Lovecraft"),
                ("edgar_allen_poe_completed_works.txt", "POE.TXT", "Complete Works",
                 "Edgar Allan Poe")]

# A book of our own whose first page holds each kind of character, written as today's
# texts write it.
SAMPLER = ("Sampler line one\n"
           "\u201cCaf\u00e9,\u201d she said \u2014 na\u00efve, d\u00e9j\u00e0 vu\u2026\n"
           "\u2018Single\u2019 quotes \u2013 an en dash, \u00c5ngstr\u00f6m, \u00fcber, "
           "se\u00f1or, \u00bd and \u00a3\n"
           "Ligatures: \ufb01ne \ufb02ow; \u00c0 la \u00c9cole \u0160koda\n")
SAMPLER_PAGE = ["Sampler line one",
                "\"Caf\u00e9,\" she said -- na\u00efve, d\u00e9j\u00e0 vu...",
                "'Single' quotes - an en dash, \u00c5ngstr\u00f6m, \u00fcber, se\u00f1or, "
                "\u00bd and \u00a3",
                "Ligatures: fine flow; A la \u00c9cole Skoda"]


def library_with_books(work):
    library = os.path.join(work, "library")
    shutil.copytree(SAMPLE, library)
    manifest = []
    for source, name, title, author in SHARED_BOOKS:
        with open(os.path.join(SHARED, source), "rb") as f, \
                open(os.path.join(library, "TEXT", name), "wb") as out:
            out.write(f.read())
        manifest.append("\t".join([name, title + " by " + author, title, author, "Classics",
                                   "Public domain"]))
    with open(os.path.join(library, "TEXT", "SAMPLER.TXT"), "wb") as out:
        out.write(SAMPLER.encode("utf-8"))
    manifest.append("\t".join(["SAMPLER.TXT", "A caf\u00e9 sampler \u2014 quotes and accents",
                               "Sampler", "Anonymous", "Tests", "Samples"]))
    path = os.path.join(work, "manifest.tsv")
    with open(path, "w", encoding="utf-8") as f:
        f.write("\n".join(manifest) + "\n")
    env = dict(os.environ, LECTERN_CONSOLE="none", LECTERN_LIBRARY=library)
    run = subprocess.run([SHELVER, "/A", path], env=env, stdin=subprocess.DEVNULL,
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=600)
    if run.returncode != 0:
        raise AssertionError("shelver /A ended with %d: %s" % (run.returncode, run.stderr))
    return library


def entry_number(library, name):
    with open(os.path.join(library, "BOOKS", "TITLE.FNS"), "rb") as f:
        names = f.read().decode("cp437").split("\r\n")
    return names.index(name) + 1


def first_page(options, terminal, number):
    # The title list: each title beside its author.
    steps = [("Your choice:", b"l", False), ("Which list?", b"t", False),
             # The entry's number, typed, echoed, then taken with Enter.
             ("   1>>", str(number).encode("ascii"), False),
             (str(number), b"\r", False),
             ("or arrow keys.", b"q", True), ("Mark this book here", b"n", False),
             ("Your choice:", b"q", False)]
    pictures, _ = utf8_caller.call(options, terminal, True, steps)
    return pictures[0]


def main():
    if not all(os.path.exists(os.path.join(SHARED, b[0])) for b in SHARED_BOOKS):
        print("the shared books are not there")
        return 77
    problems = []
    work = tempfile.mkdtemp(prefix="lectern-books-")
    try:
        library = library_with_books(work)
        utf8_caller.SAMPLE = library
        for name, check in [("SAMPLER.TXT", SAMPLER_PAGE), ("WARPEACE.TXT", None)]:
            number = entry_number(library, name)
            cp437 = first_page("", utf8_caller.Terminal(utf8=False, answers=True,
                                                         telnet=False), number)
            utf8 = first_page(",utf8", utf8_caller.Terminal(utf8=True, answers=True,
                                                             telnet=False), number)
            problems += utf8_caller.differences(name + " on ,utf8", [cp437], [utf8])
            rows = [row.rstrip() for row in cp437[0]]
            screen = "\n".join(rows)
            # What a UTF-8 book taken in as it was shows on a CP437 screen.
            for broken in ("\u0393\u00c7", "\u251c", "\u00d4\u00c7"):
                if broken in screen:
                    problems.append("%s: %r on the first page:\n%s" % (name, broken, screen))
            if check is not None:
                for line in check:
                    if line not in rows:
                        problems.append("%s: no row %r on the first page:\n%s" % (
                            name, line, screen))
            elif "\"Well, Prince, so Genoa and Lucca" not in screen.replace("\n", " "):
                problems.append("%s: the first page lacks its opening words:\n%s" % (
                    name, screen))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
