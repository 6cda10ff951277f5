#!/usr/bin/env python3
"""Runs the examples of the sysop's guide (docs/sysop.md) against an installed tree, from
the tree's own files (the telnet door, its settings, units and xinetd entry, the
tmpfiles.d directories) and as the user the guide names: the door's user is the user
running the checks, or, as root, `nobody`.

Each example is taken from the guide as it stands, with its fixed places moved into a
scratch directory (/srv, /var/lib/lectern, /run/lectern, /etc and the units of the tree,
the installed sample and telnet door) and a serial device replaced by a pseudo-terminal
whose other side is the caller.

  guide_examples.py GROUP --root ROOT --source DIR
"""

import fcntl
import grp
import os
import re
import shlex
import shutil
import socket
import struct
import subprocess
import sys
import termios
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from support import (MENU_TEXT, WAIT_SECONDS, Collector, DoorUser, Failure, Reader, Skipped,
                     check, connect, dos_text, environment, free_port, guide_examples,
                     need_feature, option, reachable_scratch, reachable_tree, run_group,
                     start_listener, stop, wait_exit, write_all)

DOOR = "/usr/bin/lectern-door"
SETTINGS_FILE = "/etc/default/lectern-door"
XINETD_ENTRY = "/etc/xinetd.d/lectern"
UNITS = "/lib/systemd/system"


class Site:
    """The guide's machine, moved into a scratch directory, with the package installed."""

    def __init__(self, args):
        self.root = reachable_tree(option(args, "--root"))
        self.examples = guide_examples(option(args, "--source"))
        self.user = DoorUser()
        self.top = reachable_scratch("lectern-guide-")
        # What a Debian machine has already, root's.
        for directory in ("srv", "var/lib", "run"):
            os.makedirs(os.path.join(self.top, directory))
        self.places = [
            ("/usr/share/lectern", os.path.join(self.root, "usr/share/lectern")),
            (DOOR, os.path.join(self.top, "lectern-door")),
            ("/etc/", os.path.join(self.root, "etc") + "/"),
            (UNITS, os.path.join(self.root, UNITS.lstrip("/"))),
            ("/srv/", self.top + "/srv/"),
            ("/var/lib/lectern", self.top + "/var/lib/lectern"),
            ("/run/lectern", self.top + "/run/lectern"),
            ("runuser -u lectern -- ", self.user.runuser_prefix()),
        ]
        self.env = environment(self.root)
        self.install_door()
        self.install_node()

    def moved(self, text):
        for guide_path, here in self.places:
            text = text.replace(guide_path, here)
        return text

    def example(self, name, **devices):
        check(name in self.examples, "the guide has no example %r" % name)
        text = self.moved(self.examples[name])
        for device, here in devices.items():
            text = text.replace(device, here)
        return text

    def path(self, guide_path):
        for before, after in self.places:
            if guide_path.startswith(before):
                return after + guide_path[len(before):]
        raise Failure("no scratch place for " + guide_path)

    def shipped(self, guide_path):
        with open(self.path(guide_path)) as shipped:
            return shipped.read()

    def install_door(self):
        """The installed telnet door, its places moved."""
        with open(os.path.join(self.root, DOOR.lstrip("/"))) as installed:
            text = installed.read()
        check(SETTINGS_FILE in text, "lectern-door does not read " + SETTINGS_FILE)
        with open(self.path(DOOR), "w") as door:
            door.write(self.moved(text))
        os.chmod(self.path(DOOR), 0o755)

    def package_user(self):
        """The system user the package makes (sysusers.d), whom everything else names."""
        with open(os.path.join(self.root, "usr/lib/sysusers.d/lectern.conf")) as sysusers:
            text = sysusers.read()
        users = re.findall(r"^u\s+(\S+)", text, re.M)
        check(len(users) == 1, "sysusers.d makes %r" % users)
        return users[0]

    def install_node(self):
        """What the package's postinst does: the tmpfiles.d directories, the user's, and
        the library copied from the sample by that user."""
        user = self.package_user()
        with open(os.path.join(self.root, "usr/lib/tmpfiles.d/lectern.conf")) as tmpfiles:
            lines = [line.split() for line in tmpfiles
                     if line.strip() and not line.startswith("#")]
        for kind, path, mode, owner, group, *_ in lines:
            check(kind == "d" and owner == user and group == user,
                  "tmpfiles.d line %r is not a directory of %s" % ([kind, path], user))
            here = self.path(path)
            os.mkdir(here, int(mode, 8))
            os.chmod(here, int(mode, 8))
            self.user.give(here)
        self.as_user(["cp", "-R", self.path("/usr/share/lectern/sample"),
                      self.path("/var/lib/lectern/library")])

    def as_user(self, argv, **options):
        return subprocess.run(self.user.argv(argv), env=self.env, check=True,
                              timeout=WAIT_SECONDS, **options)

    def shell(self, name, as_user=True, pass_fds=(), **devices):
        """Starts a shell example, as the door's user unless the guide runs it as root;
        its output is collected."""
        argv = ["sh", "-c", self.example(name, **devices)]
        return subprocess.Popen(self.user.argv(argv) if as_user else argv, env=self.env,
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT, pass_fds=pass_fds, cwd=self.top)

    def run_shell(self, name, as_user=True, **devices):
        process = self.shell(name, as_user, **devices)
        output = Reader(process.stdout.fileno(), name)
        output.wait_for_end()
        code = wait_exit(process, name)
        check(code == 0, "example %s ended with %d:\n%s" % (name, code,
                                                            output.data.decode("latin-1")))
        return output.data.decode("latin-1")

    def library(self):
        """The library as the package leaves it, maintained once as the guide says."""
        self.run_shell("library", as_user=False)
        return self.path("/var/lib/lectern/library")

    def drop_file(self, example, guide_path, **changes):
        path = self.path(guide_path)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        text = self.example(example)
        lines = text.split("\n")
        for number, value in changes.items():
            lines[int(number[4:]) - 1] = value
        with open(path, "wb") as drop:
            drop.write(dos_text("\n".join(lines)))

    def owns(self, path):
        return os.stat(path).st_uid == self.user.uid


def users(library):
    with open(os.path.join(library, "USERS.DAT"), "rb") as index:
        return index.read().decode("latin-1").split("\r\n")[:-1]


# --- the library and maintenance -------------------------------------------------------

def library(args):
    site = Site(args)
    top = site.library()
    for directory in ("BOOKS", "TEXT", "MARKS", "ANSI"):
        check(os.path.isdir(os.path.join(top, directory)), "no %s after the set-up" % directory)
    for path in (top, os.path.join(top, "BOOKS", "POPULAR.LST")):
        check(site.owns(path), "%s is not the door's user's" % path)


def cron(args):
    site = Site(args)
    top = site.library()
    line = site.example("cron").strip()
    fields = line.split(None, 5)
    check(len(fields) == 6 and all(re.fullmatch(r"[0-9*,/-]+", f) for f in fields[:5]),
          "not a crontab line: %r" % line)
    command = fields[5]
    check("%" not in command, "a % in a crontab command is a line end")
    log_path = re.search(r">>(\S+)", command).group(1)
    for night in (1, 2):   # a second night appends
        site.as_user(["sh", "-c", command], stdin=subprocess.DEVNULL, capture_output=True,
                     cwd=site.top)
        with open(log_path, "rb") as log:
            report = log.read()
        check(report.count(b"Shelver Done!") == night, "night %d's log:\n%r" % (night, report))
    check(b"\x1b" not in report, "the log holds escape sequences")
    check(os.path.isdir(os.path.join(top, "BOOKS")), "the library went away")
    check(log_path in rotated_logs(site), "the logrotate file does not rotate %s" % log_path)


def dsz(args):
    site = Site(args)
    top = site.library()
    os.remove(os.path.join(top, "DSZ.COM"))
    output = site.run_shell("dsz", as_user=False)
    check(os.access(os.path.join(top, "DSZ.COM"), os.X_OK), "DSZ.COM is not a program")
    check(site.owns(os.path.join(top, "DSZ.COM")), "DSZ.COM is not the library user's")
    check(output.strip().endswith("/rz"), "command -v rz printed %r" % output)


# --- a serial modem BBS ----------------------------------------------------------------

def serial_call(site, example, drop_example, drop_path, device, caller_name):
    top = site.library()
    site.drop_file(drop_example, drop_path)
    master, slave = os.openpty()
    if site.user.through_runuser:   # the BBS's user may open its modem's device
        os.chown(os.ttyname(slave), site.user.uid, site.user.gid)
    door = site.shell(example, **{device: os.ttyname(slave)})
    sysop = Collector(door.stdout)
    caller = Reader(master, "the caller's modem line")
    caller.wait_for(MENU_TEXT)
    write_all(master, b"Q")
    code = wait_exit(door, "the door")
    os.close(slave)
    os.close(master)
    check(code == 0, "the door ended with %d after Q:\n%s" % (code, sysop.text()))
    check(users(top) == [caller_name], "USERS.DAT: %r" % users(top))


def serial_door_sys(args):
    serial_call(Site(args), "serial-door-sys", "door-sys", "/srv/bbs/node1/DOOR.SYS",
                "/dev/ttyS0", "Jane Caller")


def serial_dorinfo(args):
    serial_call(Site(args), "serial-dorinfo", "dorinfo", "/srv/bbs/node2/DORINFO2.DEF",
                "/dev/ttyS1", "JOHN READER")


# --- the telnet door under systemd and xinetd ------------------------------------------

def telnet_call(port, name, keys=b"Q"):
    """One caller: answers the name prompt as telnet sends Enter, waits for the menu,
    leaves."""
    with connect(port) as line:
        fd = line.fileno()
        caller = Reader(fd, "caller %s" % name)
        caller.wait_for(b"Your name: ")
        write_all(fd, name.encode() + b"\r\x00")
        caller.wait_for(MENU_TEXT)
        write_all(fd, keys)
        caller.wait_for_end()
        return caller.data


def node_directory(site, node):
    return os.path.join(site.path("/var/lib/lectern/nodes"), "node%d" % node)


def node_of_call(site, node):
    with open(os.path.join(node_directory(site, node), "DOOR.SYS"), "rb") as drop:
        return drop.read().split(b"\r\n")


def node_is_free(site, node):
    lock = os.path.join(node_directory(site, node), "NODE.LCK")
    return subprocess.run(["flock", "-n", lock, "true"]).returncode == 0


def check_call_as_user(site, top, name, node=1):
    check(users(top) == [name], "USERS.DAT: %r" % users(top))
    check(node_is_free(site, node), "node %d is still locked after the call" % node)
    for path in (node_directory(site, node), os.path.join(top, "USERS.DAT")):
        check(site.owns(path), "%s is not the door's user's: the door ran as another" % path)


def enabled_xinetd_entry(site):
    """The shipped entry, disabled, turned on by the guide's command; what xinetd runs."""
    def entry():
        return dict(re.findall(r"^\s*(\w+)\s*=\s*(.*?)\s*$",
                               site.moved(site.shipped(XINETD_ENTRY)), re.M))
    check(entry().get("disable") == "yes", "the xinetd entry is not shipped disabled")
    site.run_shell("xinetd", as_user=False)
    enabled = entry()
    check(enabled.get("disable") == "no", "the guide's command left %r" % enabled)
    check(enabled.get("socket_type") == "stream" and enabled.get("wait") == "no",
          "the xinetd entry is not one process per connection: %r" % enabled)
    check(enabled.get("user") == site.package_user(),
          "xinetd runs the door as %r" % enabled.get("user"))
    check(enabled.get("server") == site.path(DOOR), "xinetd runs %r" % enabled.get("server"))
    return [enabled["server"]] + shlex.split(enabled.get("server_args", ""))


def socat_runner(site, server, port, as_user=True):
    """What xinetd does for `wait = no`: the connection itself as stdin, stdout and
    stderr, the server run as the entry's user."""
    argv = ["socat", "-d", "-d", "TCP-LISTEN:%d,bind=127.0.0.1,reuseaddr,fork" % port,
            "EXEC:%s,nofork,stderr" % " ".join(shlex.quote(word) for word in server)]
    return site.user.argv(argv) if as_user else argv


def stdio_xinetd(args):
    site = Site(args)
    top = site.library()
    port = free_port()
    runner = start_listener(socat_runner(site, enabled_xinetd_entry(site), port), port,
                            site.env)
    try:
        telnet_call(port, "Jane Caller")
    finally:
        stop(runner)
    drop = node_of_call(site, 1)
    check(drop[3] == b"1" and drop[9] == b"Jane Caller", "node 1's DOOR.SYS: %r" % drop[:10])
    check_call_as_user(site, top, "Jane Caller")


def unit_settings(text):
    return dict(re.findall(r"^(\w+)=(.*)$", text, re.M))


def stdio_systemd(args):
    site = Site(args)
    top = site.library()
    check(site.example("systemd").strip() == "systemctl enable --now lectern.socket",
          "the guide enables %r" % site.example("systemd"))
    wanted = os.path.join(site.root, "etc/systemd/system/sockets.target.wants/lectern.socket")
    check(not os.path.lexists(wanted), "the install enabled lectern.socket")
    socket_unit = unit_settings(site.moved(site.shipped(UNITS + "/lectern.socket")))
    service = unit_settings(site.moved(site.shipped(UNITS + "/lectern@.service")))
    check(socket_unit.get("Accept") == "yes", "the socket unit must start one door a call")
    check(socket_unit.get("ListenStream", "").isdigit(), "ListenStream: %r" % socket_unit)
    check(socket_unit.get("WantedBy") == "sockets.target", "enable would not start it at boot")
    check(service.get("StandardInput") == "socket" and
          service.get("StandardOutput") == "socket", "the service's stdio is not the socket")
    check(service.get("User") == site.package_user(), "the service runs as %r" %
          service.get("User"))
    command = shlex.split(service["ExecStart"].lstrip("-"))
    check(command == [site.path(DOOR)], "the service runs %r" % command)
    port = free_port()
    if shutil.which("systemd-socket-activate"):
        runner = ["systemd-socket-activate", "--inetd", "-a", "-l", "127.0.0.1:%d" % port]
        runner = site.user.argv(runner + command)
    else:   # no systemd on this machine: the same hand-over by socat
        runner = socat_runner(site, command, port)
    listener = start_listener(runner, port, site.env)
    try:
        telnet_call(port, "Sam Systemd")
    finally:
        stop(listener)
    check_call_as_user(site, top, "Sam Systemd")


def nodes(args):
    """Two callers at once get a node each; a third after them takes node 1 again."""
    site = Site(args)
    top = site.library()
    port = free_port()
    runner = start_listener(socat_runner(site, enabled_xinetd_entry(site), port), port,
                            site.env)
    try:
        first = connect(port)
        first_caller = Reader(first.fileno(), "the first caller")
        first_caller.wait_for(b"Welcome to node 1.")
        write_all(first.fileno(), b"Ann\r\n")
        first_caller.wait_for(MENU_TEXT)
        # Node 1 is busy while its caller reads: the second caller gets node 2.
        second = telnet_call(port, "Bob")
        check(b"Welcome to node 2." in second, "the second caller was not on node 2")
        write_all(first.fileno(), b"Q")
        first_caller.wait_for_end()
        first.close()
        third = telnet_call(port, "Cy")
        check(b"Welcome to node 1." in third, "node 1 was not free again")
    finally:
        stop(runner)
    check(node_of_call(site, 2)[3] == b"2", "node 2's DOOR.SYS does not name node 2")
    check(sorted(users(top)) == ["Ann", "Bob", "Cy"], "USERS.DAT: %r" % users(top))


# --- a BBS that hands over the socket --------------------------------------------------

class SocketCall:
    """The BBS: the caller's connection on `descriptor` in the door, the example as its
    door command run as the BBS's user; the caller waits on the main menu."""

    def __init__(self, site, example, descriptor, name):
        # The descriptor is taken first, so that neither end of the pair lands on it.
        placeholder = os.open(os.devnull, os.O_RDONLY)
        if placeholder != descriptor:
            os.dup2(placeholder, descriptor)
            os.close(placeholder)
        bbs_side, self.line = socket.socketpair()
        os.dup2(bbs_side.fileno(), descriptor, inheritable=True)
        bbs_side.close()
        self.door = site.shell(example, pass_fds=(descriptor,))
        os.close(descriptor)
        self.sysop = Collector(self.door.stdout)
        self.caller = Reader(self.line.fileno(), "caller %s" % name)
        self.caller.wait_for(MENU_TEXT)

    def quit(self):
        write_all(self.line.fileno(), b"Q")
        code = wait_exit(self.door, "the door")
        self.caller.wait_for_end()
        self.line.close()
        check(code == 0, "the door ended with %d:\n%s" % (code, self.sysop.text()))


def socket_call(site, example, descriptor, name):
    SocketCall(site, example, descriptor, name).quit()


def socket_door_sys(args):
    site = Site(args)
    top = site.library()
    site.drop_file("door-sys", "/srv/bbs/node4/DOOR.SYS", line4="4")
    descriptor = int(re.search(r"fd:(\d+)", site.example("socket-door-sys")).group(1))
    socket_call(site, "socket-door-sys", descriptor, "Jane Caller")
    check(users(top) == ["Jane Caller"], "USERS.DAT: %r" % users(top))


def door32_is_read(site):
    """A door that takes DOOR32.SYS for a DOOR.SYS finds its port line corrupt; one that
    reads it gives the caller no minutes, so both end at once."""
    os.makedirs(os.path.join(site.top, "probe"))
    probe = os.path.join(site.top, "probe", "DOOR32.SYS")
    with open(probe, "wb") as drop:
        drop.write(dos_text("0\n0\n38400\nBBS\n1\nProbe\nprobe\n10\n0\n0\n1\n"))
    run = subprocess.run(["lectern", probe], cwd=os.path.dirname(probe),
                         env=dict(site.env, LECTERN_CONSOLE="none"),
                         stdin=subprocess.DEVNULL, capture_output=True, timeout=WAIT_SECONDS)
    return b"COM port corrupt" not in run.stdout + run.stderr


def socket_door32(args):
    site = Site(args)
    need_feature(site.root, "LECTERN_LIBRARY", "the library setting")
    top = site.library()
    if not door32_is_read(site):
        raise Skipped("the door does not read DOOR32.SYS yet")
    site.drop_file("door32", "/srv/bbs/node3/DOOR32.SYS")
    descriptor = int(site.example("door32").split("\n")[1])
    socket_call(site, "socket-door32", descriptor, "Jane Caller")
    check(users(top) == ["Jane Caller"], "USERS.DAT: %r" % users(top))


def rotated_logs(site):
    text = site.moved(site.shipped("/etc/logrotate.d/lectern"))
    return text[:text.index("{")].split()


def rotate_logs(site):
    """The package's logrotate file forced once, its places moved, as its `su` user."""
    text = site.moved(site.shipped("/etc/logrotate.d/lectern"))
    user = site.package_user()
    check(re.search(r"^\s*su %s %s$" % (user, user), text, re.M),
          "the logrotate file does not rotate as %s" % user)
    if site.user.through_runuser:
        text = re.sub(r"^(\s*su) .*$", r"\1 %s %s" % (site.user.name,
                                                      grp.getgrgid(site.user.gid).gr_name),
                      text, flags=re.M)
    else:   # only root may change users: the checks' own user rotates its own logs
        text = re.sub(r"^\s*su .*\n", "", text, flags=re.M)
    config = os.path.join(site.top, "logrotate.conf")
    with open(config, "w") as conf:
        conf.write(text)
    run = subprocess.run(["logrotate", "-f", "-s", os.path.join(site.top, "logrotate.state"),
                          config], capture_output=True, timeout=WAIT_SECONDS)
    check(run.returncode == 0 and not run.stderr,
          "logrotate on the package's file:\n%s" % (run.stdout + run.stderr).decode())


def call_log(args):
    site = Site(args)
    need_feature(site.root, "LECTERN_LOG", "the call log")
    top = site.library()
    site.drop_file("door-sys", "/srv/bbs/node4/DOOR.SYS", line4="4")
    descriptor = int(re.search(r"fd:(\d+)", site.example("socket-door-sys")).group(1))
    socket_call(site, "socket-door-sys", descriptor, "Jane Caller")
    log = os.path.join(top, "LECTERN.LOG")
    if not os.path.exists(log):
        raise Skipped("the door wrote no LECTERN.LOG: the call log is not there yet")
    output = site.run_shell("call-log")
    lines = [line for line in output.splitlines() if "Jane Caller" in line]
    # grep and tail both show the call's start and its end.
    check(len(lines) >= 4, "the call log shows too little of the call:\n%s" % output)
    check(any("quit" in line for line in lines), "the call's end is not logged as quit")

    # Rotated as the package says, the log is begun anew by the next call.
    check(log in rotated_logs(site), "the logrotate file does not rotate %s" % log)
    if not shutil.which("logrotate"):
        raise Skipped("logrotate is not installed (scripts/install-deps brings it)")
    rotate_logs(site)
    check(not os.path.exists(log) and os.path.exists(log + ".1"),
          "logrotate did not rename the call log: %s" % sorted(os.listdir(top)))
    site.drop_file("door-sys", "/srv/bbs/node4/DOOR.SYS", line4="4", line10="Sam Second")
    socket_call(site, "socket-door-sys", descriptor, "Sam Second")
    with open(log) as fresh:
        text = fresh.read()
    check("Sam Second" in text and "Jane Caller" not in text,
          "the call log after rotation:\n%s" % text)


def watch(args):
    """A socket door with a seat: the sysop lists it, takes it from a terminal, sees the
    caller's session, leaves with Ctrl-], and the call goes on to its end."""
    site = Site(args)
    top = site.library()
    site.drop_file("door-sys", "/srv/bbs/node4/DOOR.SYS", line4="4")
    descriptor = int(re.search(r"fd:(\d+)", site.example("watch-door")).group(1))
    call = SocketCall(site, "watch-door", descriptor, "Jane Caller")
    listing = site.run_shell("watch-list")
    check(re.search(r"node-4\.sock.*Jane Caller", listing),
          "the list does not show node 4's caller:\n%s" % listing)
    master, slave = os.openpty()
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
    watcher = subprocess.Popen(site.user.argv(["sh", "-c", site.example("watch-node")]),
                               stdin=slave, stdout=slave, stderr=slave,
                               env=dict(site.env, TERM="xterm"), cwd=site.top,
                               start_new_session=True)
    os.close(slave)
    seat = Reader(master, "the sysop's seat")
    seat.wait_for(b"Jane Caller")   # the status line of the door's screen
    write_all(master, b"\x1d")
    code = wait_exit(watcher, "the watcher")
    os.close(master)
    check(code == 0, "the watcher ended with %d" % code)
    check(call.door.poll() is None, "the door ended when the sysop left its seat")
    call.quit()
    check(users(top) == ["Jane Caller"], "USERS.DAT: %r" % users(top))


# --- callers in a web browser ---------------------------------------------------------

WEB_TEST = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "web")


def read_unit(site, name):
    path = os.path.join(site.root, "lib/systemd/system", name)
    check(os.path.isfile(path), "the package has no %s" % name)
    with open(path, encoding="utf-8") as unit:
        return unit_settings(unit.read())


def nginx_front(site, web_port):
    """nginx (when it is here) in front of websockify with the guide's location block,
    on plain HTTP: what TLS adds does not change the block. Its URL and process."""
    top = os.path.join(site.top, "nginx")
    os.makedirs(os.path.join(top, "logs"))
    port = free_port()
    block = site.example("web-nginx").replace("127.0.0.1:8023", "127.0.0.1:%d" % web_port)
    path = re.search(r"location (\S+) \{", block).group(1)
    with open(os.path.join(top, "nginx.conf"), "w") as conf:
        conf.write("daemon off;\npid %s/nginx.pid;\nerror_log stderr notice;\n"
                   "events {}\nhttp {\n access_log off;\n"
                   " client_body_temp_path %s/body; proxy_temp_path %s/proxy;\n"
                   " server {\n  listen 127.0.0.1:%d;\n%s\n }\n}\n"
                   % (top, top, top, port, block))
    nginx = subprocess.Popen(["nginx", "-p", top, "-c", os.path.join(top, "nginx.conf")],
                             stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                             stderr=subprocess.PIPE)
    Reader(nginx.stderr.fileno(), "nginx").wait_for(b"start worker process")
    threading.Thread(target=shutil.copyfileobj, args=(nginx.stderr, open(os.devnull, "wb")),
                     daemon=True).start()
    return "http://127.0.0.1:%d%s" % (port, path), nginx


def web(args):
    """The package's web units wired as systemd would: the door's web port per
    connection with the door service's line, websockify as its unit runs it on the
    guide's listen address and the installed page; a browser (Chromium, driven by the
    browser test) calls through them, and through the guide's nginx block when nginx is
    here."""
    site = Site(args)
    build = option(args, "--build")
    for program in ("node", "chromium", "websockify"):
        if not shutil.which(program):
            raise Skipped("no %s here (scripts/install-deps brings it)" % program)
    top = site.library()
    enable = site.example("web-enable")
    check("websockify" in enable.split("\n")[0], "the guide does not install websockify")
    for unit in re.findall(r"lectern-[\w@-]+\.(?:socket|service)", enable):
        read_unit(site, unit)
    door_port_unit = read_unit(site, "lectern-web.socket")
    door = read_unit(site, "lectern-web@.service")
    bridge = read_unit(site, "lectern-websockify.service")
    check(door_port_unit.get("Accept") == "yes", "the web port must start one door a call")
    check(door.get("StandardInput") == "socket" and door.get("StandardOutput") == "socket",
          "the web door's stdio is not the socket")
    line = dict(re.findall(r"(\w+)=(\S+)", door.get("Environment", "")))
    check(line.get("LECTERN_DOOR_LINE") == "utf8",
          "the web door's line is not UTF-8 without telnet: %r" % line)
    door_listen = door_port_unit["ListenStream"]
    check(door_listen.startswith("127.0.0.1:"), "the door's web port is not on the loopback")
    setting, value = site.example("web-listen").strip().split("=", 1)
    check("${%s}" % setting in bridge["ExecStart"], "websockify does not listen where %s says"
          % setting)
    check(door_listen in bridge["ExecStart"], "websockify does not carry to %s" % door_listen)

    door_port, web_port = free_port(), free_port()
    nodes = os.path.join(site.top, "web-nodes")
    os.makedirs(nodes)
    env = dict(site.env, WEB_LIBRARY=top, WEB_NODES=nodes,
               LECTERN=os.path.join(site.root, "usr/bin/lectern"), **line)
    door_runner = [os.path.join(WEB_TEST, "call_door.sh")]
    if shutil.which("systemd-socket-activate"):
        # Like systemd, it hands the service only the environment it is told to.
        passed = [word for name in ("PATH", "WEB_LIBRARY", "WEB_NODES", "LECTERN", *line)
                  for word in ("-E", name)]
        door_runner = ["systemd-socket-activate", "--inetd", "-a", "-l",
                       "127.0.0.1:%d" % door_port, *passed] + door_runner
    else:
        door_runner = socat_runner(site, door_runner, door_port, as_user=False)
    command = (bridge["ExecStart"]
               .replace("${%s}" % setting, value.replace("8023", str(web_port)))
               .replace(door_listen, "127.0.0.1:%d" % door_port)
               .replace("/usr/share/lectern", os.path.join(site.root, "usr/share/lectern")))
    command = shlex.split(command)
    command[0] = shutil.which(os.path.basename(command[0]))
    runners = [start_listener(door_runner, door_port, env)]
    try:
        runners.append(subprocess.Popen(command, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        urls = ["http://127.0.0.1:%d/" % web_port]
        if shutil.which("nginx"):
            url, nginx = nginx_front(site, web_port)
            runners.append(nginx)
            urls.append(url)
        else:
            print("no nginx here: the guide's nginx block is not tried")
        for calls, url in enumerate(urls, 1):
            wait_for_page(url)
            visit = subprocess.run(["node", os.path.join(WEB_TEST, "browser_call.mjs"), "visit",
                                    "--url", url, "--build", build], capture_output=True,
                                   text=True, timeout=5 * WAIT_SECONDS)
            check(visit.returncode == 0, "the call at %s:\n%s" % (url, visit.stdout))
            with open(os.path.join(nodes, "node1", "CALLS")) as ends:
                check(ends.read().split() == ["exit", "0"] * calls,
                      "the web door did not end with 0")
    finally:
        for runner in runners:
            stop(runner)
    check(users(top) == ["Web Caller 1"], "USERS.DAT: %r" % users(top))


def wait_for_page(url):
    import urllib.request
    import time
    end = time.monotonic() + WAIT_SECONDS
    while True:
        try:
            with urllib.request.urlopen(url, timeout=WAIT_SECONDS) as page:
                check(b"lectern.js" in page.read(), "%s is not the web page" % url)
                return
        except OSError:
            check(time.monotonic() < end, "nothing served %s" % url)
            time.sleep(0.1)


def every_example_is_run(args):
    """Each example in the guide belongs to one of the checks here, so none goes stale."""
    site = Site(args)
    used = {"library", "cron", "dsz", "door-sys", "serial-door-sys", "dorinfo",
            "serial-dorinfo", "systemd", "xinetd", "door32", "socket-door32",
            "socket-door-sys", "call-log", "watch-door", "watch-list", "watch-node",
            "web-enable", "web-listen", "web-nginx"}
    unused = sorted(set(site.examples) - used)
    missing = sorted(used - set(site.examples))
    check(not unused, "examples no check runs: %s" % unused)
    check(not missing, "checks whose example the guide lost: %s" % missing)


if __name__ == "__main__":
    sys.exit(run_group({
        "library": library, "cron": cron, "dsz": dsz,
        "serial-door-sys": serial_door_sys, "serial-dorinfo": serial_dorinfo,
        "stdio-xinetd": stdio_xinetd, "stdio-systemd": stdio_systemd, "nodes": nodes,
        "socket-door-sys": socket_door_sys, "socket-door32": socket_door32,
        "call-log": call_log, "watch": watch, "web": web, "coverage": every_example_is_run,
    }, sys.argv))
