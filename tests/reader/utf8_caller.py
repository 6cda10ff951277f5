"""Callers on terminal models: the door, run on a socket, is called once by a terminal of
the kind it was made for (a CP437 stream, decoded as CP437, a clear screen homing the
cursor) and then by xterm-like UTF-8 terminals on lines with the utf8 options. Every
screen the UTF-8 callers see must be the screen the CP437 caller sees, cursor included.

Usage: utf8_caller.py LECTERN SAMPLE_DIR   (exit 0 when every screen matches)
"""
import codecs
import os
import select
import shutil
import socket
import subprocess
import sys
import tempfile
import time

import pyte

LECTERN, SAMPLE = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
BOUND = 60  # seconds: only a broken door takes this long

IAC, SB, SE = 255, 250, 240


class CallerScreen(pyte.Screen):
    """An 80 x 25 terminal that answers the door's cursor-position query when it can."""

    def __init__(self, answers, homes_on_clear):
        super().__init__(80, 25)
        self.answers = answers
        self.homes_on_clear = homes_on_clear
        self.to_door = b""

    def write_process_input(self, data):
        if self.answers:
            self.to_door += data.encode("ascii")

    def erase_in_display(self, how=0, *args, **kwargs):
        super().erase_in_display(how, *args, **kwargs)
        # What the door's own terminals do, and xterm does not.
        if how == 2 and self.homes_on_clear:
            self.cursor_position()


class Terminal:
    def __init__(self, utf8, answers, telnet):
        self.utf8 = utf8
        self.telnet = telnet
        self.telnet_state = "data"
        self.screen = CallerScreen(answers, homes_on_clear=not utf8)
        self.stream = pyte.Stream(self.screen)
        self.decoder = codecs.getincrementaldecoder("utf-8")(errors="replace")

    def untelnet(self, data):
        out = bytearray()
        for b in data:
            s = self.telnet_state
            if s == "data":
                if b == IAC:
                    self.telnet_state = "iac"
                else:
                    out.append(b)
            elif s == "iac":
                if b == IAC:
                    out.append(b)
                    self.telnet_state = "data"
                elif 251 <= b <= 254:
                    self.telnet_state = "option"
                elif b == SB:
                    self.telnet_state = "sub"
                else:
                    self.telnet_state = "data"
            elif s == "option":
                self.telnet_state = "data"
            elif s == "sub":
                if b == IAC:
                    self.telnet_state = "subiac"
            elif s == "subiac":
                self.telnet_state = "data" if b == SE else "sub"
        return bytes(out)

    def feed(self, data):
        if self.telnet:
            data = self.untelnet(data)
        if self.utf8:
            text = self.decoder.decode(data)
        else:
            # A PC screen shows NUL as a blank; the rest is code page 437.
            text = data.decode("cp437").replace("\x00", " ")
        self.stream.feed(text)

    def picture(self):
        return (list(self.screen.display), (self.screen.cursor.y, self.screen.cursor.x))


def door_sys(ansi):
    lines = ["COM1:", "19200", "8", "1", "19200", "Y", "Y", "Y", "Y", "Jane Reader",
             "Springfield", "", "", "", "", "", "", "3600", "", "GR" if ansi else ""]
    return "".join(line + "\r\n" for line in lines).encode("ascii")


def call(options, terminal, ansi, steps):
    """Runs one call; returns the screen after each step and the last one."""
    work = tempfile.mkdtemp(prefix="lectern-utf8-")
    try:
        library = os.path.join(work, "library")
        shutil.copytree(SAMPLE, library)
        with open(os.path.join(library, "DOOR.SYS"), "wb") as f:
            f.write(door_sys(ansi))
        ours, theirs = socket.socketpair()
        env = dict(os.environ)
        for name in ("LECTERN_LIBRARY", "LECTERN_LOG", "LECTERN_IDLE"):
            env.pop(name, None)
        env.update(LECTERN_SERIAL="3F8:4=fd:3" + options, LECTERN_CONSOLE="none",
                   LECTERN_SPEAKER="none")
        fd = theirs.fileno()
        door = subprocess.Popen(
            ["sh", "-c", 'exec "$0" DOOR.SYS 3<&%d %d<&-' % (fd, fd), LECTERN],
            cwd=library, env=env, pass_fds=(fd,), stdin=subprocess.DEVNULL,
            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        theirs.close()
        pictures = []
        seen = [b""]

        def pump(timeout):
            ready, _, _ = select.select([ours], [], [], timeout)
            if not ready:
                return True
            data = ours.recv(65536)
            if not data:
                return False
            seen[0] += data
            terminal.feed(data)
            if terminal.screen.to_door:
                ours.sendall(terminal.screen.to_door)
                terminal.screen.to_door = b""
            return True

        sent_at = 0   # how much had come when the last key went
        for marker, key, snapshot in steps:
            deadline = time.monotonic() + BOUND
            # A marker the door sends as it reads must come after the last key: the screen
            # may still show it from before, and a key sent then can arrive before the door
            # drops type-ahead. (One drawn in pieces by cursor moves is looked for on the
            # screen only.)
            def fresh():
                whole = marker.encode("ascii")
                return whole in seen[0][sent_at:] or whole not in seen[0]

            while marker not in "\n".join(terminal.screen.display) or not fresh():
                if time.monotonic() > deadline or not pump(0.2):
                    raise AssertionError("%r never showed %r; the screen:\n%s\nlast bytes %r" % (
                        options, marker, "\n".join(terminal.screen.display), seen[0][-200:]))
            # Only where the marker is the last thing the door draws before it waits is
            # the screen whole when the marker shows.
            if snapshot:
                pictures.append(terminal.picture())
            sent_at = len(seen[0])
            ours.sendall(key)
        deadline = time.monotonic() + BOUND
        while pump(0.2):
            if time.monotonic() > deadline:
                raise AssertionError("%r: the door did not end" % options)
        pictures.append(terminal.picture())
        code = door.wait(timeout=BOUND)
        errors = door.stderr.read().decode(errors="replace")
        if code != 0:
            raise AssertionError("%r: the door ended with %d: %s" % (options, code, errors))
        ours.close()
        with open(os.path.join(library, "LECTERN.LOG"), "rb") as f:
            start = f.readline().decode("cp437")
        # The call log's first line names the terminal found, UTF-8 included.
        if ("UTF-8" in start) != terminal.utf8:
            raise AssertionError("%r: the log says %r" % (options, start))
        return pictures, seen[0]
    finally:
        shutil.rmtree(work, ignore_errors=True)


def differences(name, expected, got):
    problems = []
    for index, (want, have) in enumerate(zip(expected, got)):
        if want[1] != have[1]:
            problems.append("%s, screen %d: cursor at %s, the CP437 caller's at %s" % (
                name, index + 1, have[1], want[1]))
        for row, (a, b) in enumerate(zip(want[0], have[0])):
            if a != b:
                problems.append("%s, screen %d, row %d:\n  CP437: %r\n  UTF-8: %r" % (
                    name, index + 1, row + 1, a, b))
    if len(expected) != len(got):
        problems.append("%s: %d screens, not %d" % (name, len(got), len(expected)))
    return problems


def main():
    # (what the screen shows when the door waits, the key then, compare that screen)
    ansi_steps = [("Your choice:", b"l", True), ("Which list?", b"a", True),
                  ("   1>>", b"b", True), ("   2>>", b"q", True), ("Your choice:", b"q", True)]
    plain_steps = [("Your choice:", b"l", True), ("Which list?", b"a", True),
                   ("Q to quit", b"q", False), ("Your choice:", b"q", True)]
    problems = []

    reference, _ = call("", Terminal(utf8=False, answers=True, telnet=False), True, ansi_steps)
    if not any("\u2500" in row for row in reference[2][0]):
        problems.append("the ANSI browser shows no box: the comparison would prove nothing")
    for name, options, telnet in [("utf8", ",utf8", False),
                                  ("utf8=auto", ",utf8=auto", False),
                                  ("telnet,utf8=auto", ",telnet,utf8=auto", True)]:
        got, wire = call(options, Terminal(utf8=True, answers=True, telnet=telnet), True,
                         ansi_steps)
        problems += differences(name, reference, got)
        if b"\xc3\xa9\x1b[6n" in wire and options == ",utf8":
            problems.append("utf8: the auto mode's probe was sent")
    # An auto line whose terminal turns out to be CP437 keeps the stream as it was.
    got, _ = call(",utf8=auto", Terminal(utf8=False, answers=True, telnet=False), True,
                  ansi_steps)
    problems += differences("utf8=auto on a CP437 terminal", reference, got)

    # A caller without ANSI: the plain screens, padded with NUL.
    reference, wire = call("", Terminal(utf8=False, answers=False, telnet=False), False,
                           plain_steps)
    if b"\x00" not in wire:
        problems.append("the plain browser sent no NUL: the comparison would prove less")
    got, _ = call(",utf8", Terminal(utf8=True, answers=False, telnet=False), False, plain_steps)
    problems += differences("plain utf8", reference, got)

    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
