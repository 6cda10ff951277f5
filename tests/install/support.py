"""What the install and guide checks share: an installed tree, waiting for a caller's
screen text without sleeping, the guide's examples, the user the door runs as, and the
exit codes ctest reads."""

import os
import pwd
import re
import select
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

SKIP = 77   # ctest's SKIP_RETURN_CODE for these checks
WAIT_SECONDS = 60   # generous: the machine may be loaded
MENU_TEXT = b"Quit back to the BBS"   # the last line of the main menu, in every variant


class Failure(Exception):
    pass


class Skipped(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def run_group(groups, argv):
    """Runs the named group; 0 passed, 1 failed, SKIP skipped."""
    if len(argv) < 2 or argv[1] not in groups:
        print("usage: %s GROUP [options]; groups: %s" % (argv[0], " ".join(sorted(groups))))
        return 2
    try:
        groups[argv[1]](argv[2:])
    except Skipped as why:
        print("skipped: %s" % why)
        return SKIP
    except Failure as why:
        print("FAILED: %s" % why)
        return 1
    print("passed")
    return 0


def option(args, name):
    """A directory option, absolute: the checks change directories."""
    check(name in args, "missing option " + name)
    return os.path.abspath(args[args.index(name) + 1])


def scratch(prefix):
    """A scratch directory under the build tree's temporary area, removed at exit."""
    path = tempfile.mkdtemp(prefix=prefix)
    import atexit
    atexit.register(shutil.rmtree, path, True)
    return path


def reachable_scratch(prefix):
    """A scratch directory every user can reach, for what another user must run or read:
    under the temporary directory when others may pass through it, else under /tmp."""
    path = scratch(prefix)
    ancestors = [os.path.dirname(path)]
    while ancestors[-1] != "/":
        ancestors.append(os.path.dirname(ancestors[-1]))
    if not all(os.stat(directory).st_mode & 0o001 for directory in ancestors):
        path = tempfile.mkdtemp(prefix=prefix, dir="/tmp")
        import atexit
        atexit.register(shutil.rmtree, path, True)
    os.chmod(path, 0o755)
    return path


def reachable_tree(root):
    """A copy of an installed tree that another user can run: the build tree itself may lie
    where only its owner can go (a checkout under /root, or in a `mktemp -d` directory)."""
    copy = os.path.join(reachable_scratch("lectern-tree-"), "root")
    shutil.copytree(root, copy, symlinks=True)
    for directory, subdirectories, files in os.walk(copy):
        for name in subdirectories + files:
            path = os.path.join(directory, name)
            if not os.path.islink(path):
                mode = os.stat(path).st_mode
                os.chmod(path, mode | 0o044 | (0o011 if mode & 0o100 else 0))
    return copy


class DoorUser:
    """Who runs what the guide runs as the door's system user: the user running the
    checks, or, as root, `nobody`, through runuser (as a unit's User= or xinetd's user)."""

    def __init__(self):
        self.through_runuser = os.geteuid() == 0
        entry = pwd.getpwnam("nobody") if self.through_runuser else pwd.getpwuid(os.getuid())
        self.name, self.uid, self.gid = entry.pw_name, entry.pw_uid, entry.pw_gid

    def argv(self, argv):
        return ["runuser", "-u", self.name, "--"] + list(argv) if self.through_runuser else list(argv)

    def runuser_prefix(self):
        """What `runuser -u lectern -- ` in an example becomes."""
        return "runuser -u %s -- " % self.name if self.through_runuser else ""

    def give(self, path):
        """Makes a path (a whole tree) the user's."""
        if not self.through_runuser:
            return
        os.chown(path, self.uid, self.gid, follow_symlinks=False)
        for directory, subdirectories, files in os.walk(path):
            for name in subdirectories + files:
                os.chown(os.path.join(directory, name), self.uid, self.gid,
                         follow_symlinks=False)


def installed_programs(root):
    return os.path.join(root, "usr", "bin")


def environment(root, extra_path=(), **settings):
    env = dict(os.environ)
    for name in list(env):
        if name.startswith("LECTERN_") or name in ("BOOKLIST", "BOOKTEXT", "BOOKMARK"):
            del env[name]
    env["PATH"] = os.pathsep.join([installed_programs(root), *extra_path, env.get("PATH", "")])
    env.update(settings)
    return env


def help_text(root):
    """What `lectern --help` prints: the features a guide example needs are named there."""
    run = subprocess.run([os.path.join(installed_programs(root), "lectern"), "--help"],
                         stdin=subprocess.DEVNULL, capture_output=True, timeout=WAIT_SECONDS,
                         env=environment(root, LECTERN_CONSOLE="none"))
    return (run.stdout + run.stderr).decode("latin-1")


def need_feature(root, word, what):
    if word not in help_text(root):
        raise Skipped("%s: `lectern --help` does not name %s yet" % (what, word))


class Reader:
    """Collects what a descriptor delivers and waits for a text in it, with a deadline."""

    def __init__(self, fd, name):
        self.fd = fd
        self.name = name
        self.data = b""
        self.ended = False

    def _read_some(self, deadline):
        left = deadline - time.monotonic()
        if left <= 0:
            return False
        ready, _, _ = select.select([self.fd], [], [], left)
        if not ready:
            return False
        try:
            chunk = os.read(self.fd, 65536)
        except OSError:   # a pty whose other side closed reads EIO
            chunk = b""
        if not chunk:
            self.ended = True
        self.data += chunk
        return True

    def wait_for(self, text, seconds=WAIT_SECONDS):
        deadline = time.monotonic() + seconds
        while text not in self.data:
            if self.ended or not self._read_some(deadline):
                raise Failure("%s never showed %r; it showed:\n%s" %
                              (self.name, text, self.data[-2000:].decode("latin-1")))

    def wait_for_end(self, seconds=WAIT_SECONDS):
        deadline = time.monotonic() + seconds
        while not self.ended:
            if not self._read_some(deadline):
                raise Failure("%s did not end" % self.name)

    def consume(self):
        """Forgets what was read, so the next wait looks only at newer text."""
        self.data = b""


class Collector:
    """Reads a stream to its end on a thread of its own, so that a program writing to it
    never waits for the check to read."""

    def __init__(self, stream):
        self.chunks = []
        self.thread = threading.Thread(target=self._read, args=(stream,), daemon=True)
        self.thread.start()

    def _read(self, stream):
        for chunk in iter(lambda: stream.read1(65536), b""):
            self.chunks.append(chunk)

    def text(self):
        self.thread.join(WAIT_SECONDS)
        return b"".join(self.chunks).decode("latin-1")


def write_all(fd, data):
    while data:
        data = data[os.write(fd, data):]


def wait_exit(process, what, seconds=WAIT_SECONDS):
    try:
        return process.wait(timeout=seconds)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()
        raise Failure("%s did not end within %d s" % (what, seconds))


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def connect(port, seconds=WAIT_SECONDS):
    try:
        return socket.create_connection(("127.0.0.1", port), timeout=seconds)
    except OSError as why:
        raise Failure("nothing answered on port %d: %s" % (port, why))


def start_listener(command, port, env):
    """Starts an inetd-like runner (its stderr says when it listens) and returns it once
    it does."""
    process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                               stderr=subprocess.PIPE, env=env)
    said = Reader(process.stderr.fileno(), command[0])
    said.wait_for(b"istening on")
    # The runner goes on logging; its pipe must not fill up and stop it.
    threading.Thread(target=shutil.copyfileobj, args=(process.stderr, open(os.devnull, "wb")),
                     daemon=True).start()
    return process


def stop(process):
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(timeout=WAIT_SECONDS)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


EXAMPLE = re.compile(r"<!-- example: (\S+) -->\n```[a-z]*\n(.*?)```\n", re.S)


def guide_examples(source):
    with open(os.path.join(source, "docs", "sysop.md"), encoding="utf-8") as guide:
        return {name: body for name, body in EXAMPLE.findall(guide.read())}


def dos_text(text):
    """A drop file as a BBS writes it: CR LF line ends."""
    return text.replace("\n", "\r\n").encode("latin-1")
