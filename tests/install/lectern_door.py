#!/usr/bin/env python3
"""lectern-door, the package's telnet door, driven over a socket as systemd hands it a
connection, run as the door's user: the name prompt (each way a terminal sends Enter,
backspace, telnet commands, escape sequences), its settings from its file and the
environment, and a door that cannot take calls.

  lectern_door.py GROUP --root ROOT --source DIR
"""

import os
import re
import socket
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from support import (MENU_TEXT, Collector, DoorUser, Reader, check, environment, option,
                     reachable_scratch, reachable_tree, run_group, wait_exit, write_all)

SETTINGS_FILE = "/etc/default/lectern-door"
PROMPT = b"Your name: "
SORRY = b"Sorry, this door cannot take calls now. Please call again later.\r\n"
IAC, WILL, WONT, DO, DONT, SB, SE = b"\xff", b"\xfb", b"\xfc", b"\xfd", b"\xfe", b"\xfa", b"\xf0"
ECHO, SGA, NAWS, BINARY = b"\x01", b"\x03", b"\x1f", b"\x00"


class Door:
    """The installed lectern-door, its settings file moved into a scratch directory with a
    library and a node directory that belong to the door's user."""

    def __init__(self, args, settings_text=None):
        self.tree = reachable_tree(option(args, "--root"))
        self.user = DoorUser()
        self.top = reachable_scratch("lectern-door-")
        self.user.give(self.top)
        self.library = os.path.join(self.top, "library")
        self.nodes = os.path.join(self.top, "nodes")
        subprocess.run(self.user.argv(["cp", "-R", self.tree + "/usr/share/lectern/sample",
                                       self.library]), check=True)
        subprocess.run(self.user.argv(["mkdir", self.nodes]), check=True)
        self.settings = os.path.join(self.top, "lectern-door.settings")
        if settings_text is not None:
            with open(self.settings, "w") as settings:
                settings.write(settings_text)
        with open(os.path.join(self.tree, "usr/bin/lectern-door")) as installed:
            text = installed.read()
        check(SETTINGS_FILE in text, "lectern-door does not read %s" % SETTINGS_FILE)
        self.program = os.path.join(self.top, "lectern-door")
        with open(self.program, "w") as program:
            program.write(text.replace(SETTINGS_FILE, self.settings))
        os.chmod(self.program, 0o755)
        self.env = environment(self.tree, LECTERN_LIBRARY=self.library,
                               LECTERN_NODES=self.nodes)

    def start(self, stderr_is_line=False, **settings):
        """A connection handed to lectern-door: returns the process and the caller's end."""
        caller, door_side = socket.socketpair()
        env = dict(self.env, **settings)
        for name in [name for name, value in env.items() if value is None]:
            del env[name]
        door = subprocess.Popen(self.user.argv([self.program]), stdin=door_side,
                                stdout=door_side,
                                stderr=door_side if stderr_is_line else subprocess.PIPE, env=env)
        door_side.close()
        return door, caller

    def drop_file(self, node=1):
        with open(os.path.join(self.nodes, "node%d" % node, "DOOR.SYS"), "rb") as drop:
            return drop.read().split(b"\r\n")


def typed_call(door, keys, **settings):
    """A caller who types `keys` at the name prompt, reaches the menu and quits: what the
    caller received and the name DOOR.SYS gives."""
    process, caller = door.start(**settings)
    stderr = Collector(process.stderr)
    line = Reader(caller.fileno(), "the caller")
    line.wait_for(PROMPT)
    write_all(caller.fileno(), keys)
    line.wait_for(MENU_TEXT)
    write_all(caller.fileno(), b"Q")
    line.wait_for_end()
    code = wait_exit(process, "lectern-door")
    caller.close()
    check(code == 0, "the call ended with %d:\n%s" % (code, stderr.text()))
    return line.data, door.drop_file()[9].decode("latin-1")


# --- the name prompt --------------------------------------------------------------------

NAME_CASES = [
    # what the caller's terminal sends, the name, what the caller sees echoed after the
    # prompt's telnet options
    ("telnet's CR NUL", b"Jane Caller\r\x00", "Jane Caller", b"Jane Caller\r\n"),
    ("CR LF", b"Jane Caller\r\n", "Jane Caller", b"Jane Caller\r\n"),
    ("a lone CR", b"Jane Caller\r", "Jane Caller", b"Jane Caller\r\n"),
    ("a lone LF", b"Jane Caller\n", "Jane Caller", b"Jane Caller\r\n"),
    ("BS and DEL, and one too many", b"Jx\x08ane Cz\x7faller" + b"\x08" * 12 + b"Ted\r\x00",
     "Ted", b"Jx\b \bane Cz\b \baller" + b"\b \b" * 11 + b"Ted\r\n"),
    ("telnet commands between the letters",
     IAC + DO + ECHO + b"Ja" + IAC + SB + NAWS + b"\x00\x50\x00\x19" + IAC + SE + b"ne" +
     IAC + WILL + BINARY + b" C" + IAC + b"\xf1" + b"al" + IAC + SB + b"\x18\x00xt" + IAC + IAC +
     b"erm" + IAC + SE + b"ler" + IAC + DO + SGA + b"\r\x00",
     "Jane Caller", b"Jane Caller\r\n"),
    ("arrow keys, blanks around, other characters and a name too long",
     b"  \x1b[AJane\x1bOB \xc3\xa9Caller!\x1b[1;5D and a name longer than thirty  \r\n",
     "Jane Caller and a name longer", b"Jane Caller and a name longer \r\n"),
    ("nothing but Enter", b"\r\x00", "Guest", b"\r\n"),
]


def name_prompt(args):
    door = Door(args)
    for what, keys, name, echo in NAME_CASES:
        received, given = typed_call(door, keys)
        check(given == name, "%s: DOOR.SYS names %r, not %r" % (what, given, name))
        after = received[received.index(PROMPT) + len(PROMPT):]
        options = IAC + WILL + ECHO + IAC + WILL + SGA + IAC + DO + SGA
        check(after.startswith(options), "%s: the prompt does not ask for the echo: %r" %
              (what, after[:20]))
        check(after[len(options):].startswith(echo),
              "%s: the caller saw %r, not %r" % (what, after[len(options):][:len(echo) + 10],
                                                 echo))
    with open(os.path.join(door.library, "USERS.DAT"), "rb") as users:
        known = users.read().decode("latin-1").split("\r\n")[:-1]
    check(sorted(set(known)) == sorted({case[2] for case in NAME_CASES}),
          "USERS.DAT: %r" % known)

    # A terminal that keeps its own echo (DONT ECHO) is not echoed to; a line without
    # telnet is not sent telnet options, and its name is echoed.
    received, given = typed_call(door, IAC + DONT + ECHO + b"Jane\r\n")
    check(given == "Jane", "after DONT ECHO, DOOR.SYS names %r" % given)
    check(b"Jane" not in received[:received.index(b"Lectern V")],
          "the name was echoed to a terminal that said DONT ECHO")
    received, given = typed_call(door, b"Jane\r", LECTERN_DOOR_LINE="")
    check(given == "Jane", "on a plain line DOOR.SYS names %r" % given)
    check(IAC not in received, "telnet bytes on a line without telnet: %r" % received[:200])
    check(received.startswith(b"\r\nWelcome to node 1. Your name: Jane\r\n"),
          "on a plain line the caller saw %r" % received[:60])

    # A caller who hangs up at the prompt never starts the door, and frees the node.
    process, caller = door.start()
    Reader(caller.fileno(), "the caller").wait_for(PROMPT)
    write_all(caller.fileno(), b"Ja")
    caller.close()
    check(wait_exit(process, "lectern-door") == 0, "a hang-up at the prompt is not exit 0")


# --- the settings ----------------------------------------------------------------------

def settings(args):
    """The shipped settings file is all commented defaults, each one described by the man
    page; uncommented, it works as written. The environment wins over the file; any other
    door setting in it reaches the door; the node count is kept."""
    tree = reachable_tree(option(args, "--root"))
    with open(os.path.join(tree, SETTINGS_FILE.lstrip("/"))) as shipped:
        text = shipped.read()
    active = [line for line in text.splitlines() if line.strip() and not line.startswith("#")]
    check(not active, "the shipped settings file sets something: %r" % active)
    defaults = dict(re.findall(r"^#([A-Z_]+)=(.*)$", text, re.M))
    for name in ("LECTERN_LIBRARY", "LECTERN_NODES", "LECTERN_NODE_COUNT", "LECTERN_DOOR_LINE"):
        check(name in defaults, "the settings file does not show %s" % name)
    page = subprocess.run(["zcat", os.path.join(tree, "usr/share/man/man8/lectern-door.8.gz")],
                          capture_output=True, check=True).stdout.decode()
    described = page[page.index("\n.SH ENVIRONMENT\n"):]
    described = described[:described.index("\n.SH ", 5)]
    for name in defaults:
        check(name in described, "lectern-door(8)'s ENVIRONMENT does not name %s" % name)

    # Uncommented, with the package's places moved here: a call on node 1 of those places.
    door = Door(args)
    seats = os.path.join(door.top, "seats")
    os.mkdir(seats)
    door.user.give(seats)
    uncommented = re.sub(r"^#([A-Z_]+=)", r"\1", text, flags=re.M)
    uncommented = uncommented.replace("/var/lib/lectern/library", door.library)
    uncommented = uncommented.replace("/var/lib/lectern/nodes", door.nodes)
    uncommented = uncommented.replace("/run/lectern", seats)
    with open(door.settings, "w") as settings_file:
        settings_file.write(uncommented)
    _, given = typed_call(door, b"Jane\r\x00", LECTERN_LIBRARY=None, LECTERN_NODES=None)
    check(given == "Jane", "with the uncommented file DOOR.SYS names %r" % given)

    # The file says one node, somewhere else, a seat directory and an idle limit; the
    # environment says where the nodes are.
    elsewhere = os.path.join(door.top, "nodes-of-the-file")
    with open(door.settings, "w") as settings_file:
        settings_file.write("LECTERN_NODES=%s\nLECTERN_NODE_COUNT=1\nLECTERN_WATCH=%s\n" %
                            (elsewhere, seats))
    if os.path.exists(os.path.join(seats, "node-1.sock")):
        os.remove(os.path.join(seats, "node-1.sock"))
    first, first_caller = door.start()
    first_line = Reader(first_caller.fileno(), "the first caller")
    first_line.wait_for(b"Welcome to node 1. " + PROMPT)
    write_all(first_caller.fileno(), b"Ann\r\x00")
    first_line.wait_for(MENU_TEXT)
    check(os.path.exists(os.path.join(seats, "node-1.sock")),
          "LECTERN_WATCH from the file did not reach the door")
    check(not os.path.exists(elsewhere), "the file's LECTERN_NODES won over the environment's")
    second, second_caller = door.start()
    busy = Reader(second_caller.fileno(), "the second caller")
    busy.wait_for_end()
    check(busy.data == b"\r\nAll 1 nodes are busy. Please call again later.\r\n",
          "the second caller saw %r" % busy.data)
    check(wait_exit(second, "the busy lectern-door") == 0, "busy nodes are not exit 0")
    write_all(first_caller.fileno(), b"Q")
    first_line.wait_for_end()
    check(wait_exit(first, "lectern-door") == 0, "the call did not end with 0")


# --- a door that cannot take calls -----------------------------------------------------

def refusals(args):
    """What the unprivileged user cannot do ends the call with words for the caller, the
    reason on standard error (under xinetd, where that is the line, in the node
    directory's log) and exit 1."""
    door = Door(args)
    not_the_users = os.path.join(door.top, "root-nodes")
    os.mkdir(not_the_users)
    os.chmod(not_the_users, 0o755 if door.user.through_runuser else 0o555)
    cases = [
        ("no node directory", dict(LECTERN_NODES=door.top + "/missing"),
         "the node directory %s/missing is not there" % door.top),
        ("a node directory the user may not write", dict(LECTERN_NODES=not_the_users),
         "cannot make the node directory %s/node1: Permission denied" % not_the_users),
        ("no library", dict(LECTERN_LIBRARY=door.top + "/no-library"),
         "the library %s/no-library is not there" % door.top),
        ("a node count that is no number", dict(LECTERN_NODE_COUNT="four"),
         "LECTERN_NODE_COUNT must be a number of nodes from 1 up, not 'four'"),
        ("no nodes", dict(LECTERN_NODE_COUNT="0"),
         "LECTERN_NODE_COUNT must be a number of nodes from 1 up, not '0'"),
    ]
    for what, changes, reason in cases:
        process, caller = door.start(**changes)
        stderr = Collector(process.stderr)
        line = Reader(caller.fileno(), "the caller")
        line.wait_for_end()
        code = wait_exit(process, "lectern-door")
        caller.close()
        check(line.data == b"\r\n" + SORRY, "%s: the caller saw %r" % (what, line.data))
        check(code == 1, "%s: exit %d" % (what, code))
        said = stderr.text()
        check(said.startswith("lectern-door: " + reason) and said.count("\n") == 1,
              "%s: standard error said %r" % (what, said))

    # Standard error on the line too, as xinetd starts a server.
    process, caller = door.start(stderr_is_line=True, LECTERN_LIBRARY=door.top + "/no-library")
    line = Reader(caller.fileno(), "the caller")
    line.wait_for_end()
    check(wait_exit(process, "lectern-door") == 1, "no library under xinetd is not exit 1")
    check(line.data == b"\r\n" + SORRY, "under xinetd the caller saw %r" % line.data)
    with open(os.path.join(door.nodes, "lectern-door.log")) as log:
        logged = log.read()
    check("lectern-door: the library %s/no-library is not there" % door.top in logged,
          "lectern-door.log: %r" % logged)


if __name__ == "__main__":
    sys.exit(run_group({"name-prompt": name_prompt, "settings": settings,
                        "refusals": refusals}, sys.argv))
