#!/usr/bin/env python3
"""Checks of what `cmake --install` and the Debian package put on a sysop's machine.

  installed_tree.py setup    --build DIR --root ROOT   install the build under ROOT/usr
  installed_tree.py layout   --build DIR --root ROOT --source DIR
  installed_tree.py manpages --root ROOT --source DIR
  installed_tree.py local-call --root ROOT
  installed_tree.py package  --build DIR
  installed_tree.py lintian  --build DIR
  installed_tree.py dpkg     --build DIR   (as root: dpkg -i, a call as the package's user
                                           from its own files, dpkg --purge; on demand)
"""

import filecmp
import gzip
import os
import pwd
import re
import shutil
import socket
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from support import (MENU_TEXT, WAIT_SECONDS, Failure, Reader, Skipped, check, environment,
                     free_port, option, run_group, scratch, start_listener, stop, wait_exit,
                     write_all)

PROGRAMS = ("lectern", "shelver")
# Installed page, its source.
PAGES = {"share/man/man1/lectern.1.gz": "man/lectern.1",
         "share/man/man8/shelver.8.gz": "man/shelver.8",
         "share/man/man8/lectern-door.8.gz": "man/lectern-door.8"}
DOCS = ("share/doc/lectern/README.md", "share/doc/lectern/sysop.md",
        "share/doc/lectern/copyright", "share/doc/lectern/changelog.gz")
# The telnet door's files under the prefix, with their sources.
DOOR_FILES = {"bin/lectern-door": "scripts/lectern-door",
              "lib/sysusers.d/lectern.conf": "packaging/sysusers.conf",
              "lib/tmpfiles.d/lectern.conf": "packaging/tmpfiles.conf"}
# And those in /etc and /lib for the prefix /usr, else in the prefix's etc/ and lib/.
CONFIGURATION = {"etc/default/lectern-door": "packaging/lectern-door.default",
                 "etc/xinetd.d/lectern": "packaging/xinetd",
                 "etc/logrotate.d/lectern": "packaging/logrotate",
                 "lib/systemd/system/lectern.socket": "packaging/lectern.socket",
                 "lib/systemd/system/lectern@.service": "packaging/lectern@.service",
                 "lib/systemd/system/lectern-web.socket": "packaging/lectern-web.socket",
                 "lib/systemd/system/lectern-web@.service": "packaging/lectern-web@.service",
                 "lib/systemd/system/lectern-websockify.service":
                     "packaging/lectern-websockify.service"}


def install(build, root, prefix):
    shutil.rmtree(root, ignore_errors=True)
    env = dict(os.environ, DESTDIR=root)
    run = subprocess.run(["cmake", "--install", build, "--prefix", prefix], env=env,
                         capture_output=True, timeout=WAIT_SECONDS)
    check(run.returncode == 0, "cmake --install failed:\n" + run.stderr.decode())


def setup(args):
    install(option(args, "--build"), option(args, "--root"), "/usr")


def symbols_left(program):
    sections = subprocess.run(["readelf", "-S", "-W", program], capture_output=True,
                              check=True).stdout.decode()
    return [name for name in (".symtab", ".debug_info") if name in sections]


def source_text(source, name):
    with open(os.path.join(source, name), "rb") as text:
        return text.read()


def check_compressed(path, plain):
    """Compressed as Debian wants it (gzip -9n): no file name or time in the header, so a
    rebuild gives the same bytes."""
    with open(path, "rb") as packed:
        header = packed.read(10)
    check(header[:3] == b"\x1f\x8b\x08" and not header[3] & 0x08 and header[4:8] == b"\0" * 4,
          "%s is not compressed with gzip -9n: header %r" % (path, header))
    check(header[8] == 2, "%s is not compressed at -9" % path)
    with gzip.open(path) as packed:
        check(packed.read() == plain, "%s is not its source" % path)


def check_tree(root, prefix, source, build):
    top = root + prefix
    for program in PROGRAMS:
        path = os.path.join(top, "bin", program)
        check(os.access(path, os.X_OK), "%s is not installed as a program" % path)
        check(not symbols_left(path), "%s is not stripped: %s" % (path, symbols_left(path)))
    for name, page in PAGES.items():
        check_compressed(os.path.join(top, name), source_text(source, page))
    check_compressed(os.path.join(top, "share/doc/lectern/changelog.gz"),
                     source_text(source, "packaging/changelog"))
    for name in DOCS:
        check(os.path.isfile(os.path.join(top, name)), "%s is not installed" % name)
    # The package's places, in the package's own files, become this prefix's.
    etc, lib = ("/etc", "/lib") if prefix == "/usr" else (prefix + "/etc", prefix + "/lib")
    places = [(b"/usr/bin/lectern-door", (prefix + "/bin/lectern-door").encode()),
              (b"/etc/default/lectern-door", (etc + "/default/lectern-door").encode()),
              (b"/usr/share/lectern/web", (prefix + "/share/lectern/web").encode())]
    installed = [(os.path.join(top, name), text) for name, text in DOOR_FILES.items()]
    installed += [(root + (etc if name.startswith("etc/") else lib) + name[name.index("/"):],
                   text) for name, text in CONFIGURATION.items()]
    for path, name in installed:
        check(os.path.isfile(path), "%s is not installed" % path)
        expected = source_text(source, name)
        for package_place, here in places:
            expected = expected.replace(package_place, here)
        with open(path, "rb") as text:
            check(text.read() == expected, "%s is not %s with the prefix's places" % (path, name))
    check(os.access(os.path.join(top, "bin/lectern-door"), os.X_OK),
          "lectern-door is not a program")
    # The web page as built, whole (a build without npm has none).
    page = os.path.join(build, "web", "page")
    if os.path.isdir(page):
        for name in os.listdir(page):
            installed = os.path.join(top, "share", "lectern", "web", name)
            check(os.path.isfile(installed), "%s is not installed" % installed)
            check(filecmp.cmp(os.path.join(page, name), installed, shallow=False),
                  "%s differs from the built page" % installed)
    # The sample library whole and unchanged, DSZ.COM still a program.
    sample = os.path.join(source, "sample")
    tracked = subprocess.run(["git", "-C", source, "ls-files", "sample"], capture_output=True,
                             text=True).stdout.split()
    if not tracked:   # not a git checkout: every file of the sample directory
        tracked = [os.path.relpath(os.path.join(d, f), source)
                   for d, _, files in os.walk(sample) for f in files]
    for name in tracked:
        installed = os.path.join(top, "share", "lectern", name)
        check(os.path.isfile(installed), "%s is not installed" % installed)
        check(filecmp.cmp(os.path.join(source, name), installed, shallow=False),
              "%s differs from %s" % (installed, name))
    check(os.access(os.path.join(top, "share/lectern/sample/DSZ.COM"), os.X_OK),
          "the installed DSZ.COM is not executable")


def layout(args):
    root, source, build = option(args, "--root"), option(args, "--source"), option(args, "--build")
    check_tree(root, "/usr", source, build)
    # The default prefix of `make install`, into a DESTDIR of its own: every path, the
    # stripping included, follows both.
    other = scratch("lectern-prefix-")
    install(build, other, "/usr/local")
    check_tree(other, "/usr/local", source, build)
    check(os.listdir(other) == ["usr"] and os.listdir(os.path.join(other, "usr")) == ["local"],
          "files outside the prefix: %s" % os.listdir(other))


def settings_in_readme(source):
    """The settings the README's table names: the man page must describe each one."""
    with open(os.path.join(source, "README.md"), encoding="utf-8") as readme:
        text = readme.read()
    table = text[text.index("## Settings"):]
    table = table[:table.index("\n## ", 3)]
    names = set()
    for first_cell in re.findall(r"^\|([^|]*)\|", table, re.M):
        names.update(re.findall(r"`([A-Z][A-Z_]+)`", first_cell))
    return sorted(names)


def environment_tags(page):
    """The names each ENVIRONMENT entry is about: the tag line after every .TP."""
    section = page[page.index("\n.SH ENVIRONMENT\n"):]
    section = section[:section.index("\n.SH ", 5)]
    tags = re.findall(r"^\.TP\n(.*)$", section, re.M)
    return set(re.findall(r"[A-Z][A-Z_]+", " ".join(tags)))


def manpages(args):
    root, source = option(args, "--root"), option(args, "--source")
    pages = [os.path.join(root, "usr", page) for page in PAGES]
    for page in pages:
        with gzip.open(page) as packed:
            text = packed.read()
        groff = subprocess.run(["groff", "-ww", "-z", "-man"], input=text, capture_output=True,
                               timeout=WAIT_SECONDS)
        check(groff.returncode == 0 and not groff.stderr,
              "groff -ww on %s:\n%s" % (page, groff.stderr.decode()))
        if shutil.which("mandoc"):
            lint = subprocess.run(["mandoc", "-Tlint", page], capture_output=True,
                                  timeout=WAIT_SECONDS)
            check(not lint.stdout and not lint.stderr,
                  "mandoc -Tlint on %s:\n%s" % (page, (lint.stdout + lint.stderr).decode()))
        if shutil.which("man"):
            # What a sysop sees: `man -l` on an ordinary terminal width, without warnings.
            shown = subprocess.run(["man", "-l", page], capture_output=True,
                                   timeout=WAIT_SECONDS,
                                   env=dict(os.environ, MANWIDTH="80", MAN_KEEP_STDERR="1"))
            check(shown.returncode == 0 and b"EXIT STATUS" in shown.stdout,
                  "man -l %s shows no page" % page)
            check(not shown.stderr, "man -l %s warns:\n%s" % (page, shown.stderr.decode()))
    with gzip.open(pages[0], "rt", encoding="utf-8") as page:
        lectern = page.read()
    for section in ("SYNOPSIS", "ENVIRONMENT", "DROP FILES", "FILES", "EXIT STATUS",
                    "EXAMPLES"):
        check(re.search(r'^\.SH "?%s"?$' % section, lectern, re.M),
              "lectern.1 has no %s section" % section)
    described = environment_tags(lectern)
    for name in settings_in_readme(source):
        check(name in described,
              "lectern.1's ENVIRONMENT does not describe %s from the README's settings" % name)
    for page in pages[1:]:
        with gzip.open(page, "rt", encoding="utf-8") as packed:
            text = packed.read()
        for section in ("SYNOPSIS", "FILES", "EXIT STATUS", "EXAMPLES"):
            check(re.search(r'^\.SH "?%s"?$' % section, text, re.M),
                  "%s has no %s section" % (os.path.basename(page), section))


def call_in_copy(programs_env, sample, work):
    """A local call on a copy of the installed sample: the menu shows, Q ends it with 0."""
    library = os.path.join(work, "library")
    shutil.copytree(sample, library, symlinks=True)
    door = subprocess.Popen(["lectern"], cwd=library, stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                            env=programs_env)
    screen = Reader(door.stdout.fileno(), "the installed door")
    screen.wait_for(MENU_TEXT)
    write_all(door.stdin.fileno(), b"Q")
    code = wait_exit(door, "the installed door")
    check(code == 0, "the door ended with %d after Q" % code)
    with open(os.path.join(library, "USERS.DAT"), "rb") as users:
        check(users.read() == b"SysOp\r\n", "USERS.DAT does not name the local caller")


def local_call(args):
    root = option(args, "--root")
    call_in_copy(environment(root, LECTERN_CONSOLE="stream"),
                 os.path.join(root, "usr/share/lectern/sample"), scratch("lectern-call-"))


def build_package(build, out):
    if not shutil.which("dpkg-deb"):
        raise Skipped("dpkg-deb is not on this machine")
    run = subprocess.run(["cpack", "-G", "DEB", "--config",
                          os.path.join(build, "CPackConfig.cmake"), "-B", out],
                         capture_output=True, timeout=300)
    check(run.returncode == 0, "cpack failed:\n%s" % (run.stdout + run.stderr).decode())
    debs = [name for name in os.listdir(out) if name.endswith(".deb")]
    check(len(debs) == 1, "cpack made %s" % debs)
    return os.path.join(out, debs[0])


def control_fields(deb):
    fields = subprocess.run(["dpkg-deb", "-f", deb], capture_output=True, text=True,
                            check=True).stdout
    control = dict(re.findall(r"^([A-Za-z-]+): (.*)$", fields, re.M))
    control["Description"] = fields[fields.index("Description:"):]
    return control


def package(args):
    deb = build_package(option(args, "--build"), scratch("lectern-package-"))
    control = control_fields(deb)
    check(control.get("Package") == "lectern", "package name: %r" % control.get("Package"))
    for library in ("libc6", "libstdc++6", "libsqlite3-0", "systemd-sysusers",
                    "systemd-tmpfiles"):
        check(library in control.get("Depends", ""),
              "Depends lacks %s: %r" % (library, control.get("Depends")))
    check("lrzsz" in control.get("Recommends", ""), "lrzsz is not recommended")
    check(not re.search(r"@(localhost|[^>]*\.localdomain)\b", control.get("Maintainer", "")),
          "the maintainer's address is on this machine: %r" % control.get("Maintainer"))
    description = re.sub(r"\s+", " ", control["Description"])
    for word in ("DOOR.SYS", "DORINFO1.DEF", "DOOR32.SYS", "telnet", "UTF-8", "lectern-door"):
        check(word in description, "the description does not name %s" % word)
    listing = subprocess.run(["dpkg-deb", "-c", deb], capture_output=True, text=True,
                             check=True).stdout
    configuration = ["/" + name for name in CONFIGURATION]
    web = ["usr/share/lectern/web/index.html"] if os.path.isdir(
        os.path.join(option(args, "--build"), "web", "page")) else []
    for name in (["usr/bin/" + p for p in PROGRAMS] + ["usr/" + p for p in PAGES] +
                 ["usr/" + p for p in DOCS] + ["usr/" + p for p in DOOR_FILES] +
                 [name.lstrip("/") for name in configuration] +
                 ["usr/share/lectern/sample/DSZ.COM", "usr/share/lectern/sample/ANSI/BOOKMENU.ANS"] +
                 web):
        check(re.search(r" \./%s$" % re.escape(name), listing, re.M),
              "the package lacks %s" % name)
    for program in ("usr/share/lectern/sample/DSZ.COM", "usr/bin/lectern-door"):
        check(re.search(r"^-rwxr-xr-x .* \./%s$" % re.escape(program), listing, re.M),
              "%s is not executable in the package" % program)
    check(not re.search(r"\.wants/", listing), "the package enables a unit itself")
    # Every file in /etc is a conffile, so that the sysop's changes survive an upgrade;
    # the maintainer scripts make the user and the directories.
    control_dir = scratch("lectern-control-")
    subprocess.run(["dpkg-deb", "-e", deb, control_dir], check=True)
    with open(os.path.join(control_dir, "conffiles")) as conffiles:
        listed = sorted(conffiles.read().split())
    in_etc = sorted("/" + name for name in re.findall(r" \./(etc/\S+[^/])$", listing, re.M))
    check(listed == in_etc, "conffiles %r, files in /etc %r" % (listed, in_etc))
    with open(os.path.join(control_dir, "postinst")) as postinst:
        script = postinst.read()
    for step in ("systemd-sysusers lectern.conf", "systemd-tmpfiles --create lectern.conf",
                 "/usr/share/lectern/sample"):
        check(step in script, "the postinst lacks %r" % step)


def lintian(args):
    """The package as Debian's checker sees it: no error and no warning."""
    if not shutil.which("lintian"):
        raise Skipped("lintian is not installed (scripts/install-deps brings it)")
    deb = build_package(option(args, "--build"), scratch("lectern-package-"))
    run = subprocess.run(["lintian", deb], capture_output=True, text=True, timeout=280)
    found = [line for line in run.stdout.splitlines() if re.match(r"^[EWX]: ", line)]
    check(run.returncode == 0 and not found, "lintian:\n%s%s" % (run.stdout, run.stderr))
    print(run.stdout, end="")


def unit(path):
    with open(path) as text:
        return dict(re.findall(r"^(\w+)=(.*)$", text.read(), re.M))


def telnet_call_through_units(name):
    """A call as systemd would take it: the installed units' own command and user, with a
    service's clean environment, on a free port."""
    service = unit("/lib/systemd/system/lectern@.service")
    socket_unit = unit("/lib/systemd/system/lectern.socket")
    check(socket_unit.get("Accept") == "yes", "lectern.socket does not accept")
    port = free_port()
    runner = ["runuser", "-u", service["User"], "--", "systemd-socket-activate", "--inetd",
              "-a", "-l", "127.0.0.1:%d" % port] + service["ExecStart"].split()
    listener = start_listener(runner, port,
                              {"PATH": "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"})
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=WAIT_SECONDS) as line:
            caller = Reader(line.fileno(), "the package's telnet caller")
            caller.wait_for(b"Welcome to node 1. Your name: ")
            write_all(line.fileno(), name.encode() + b"\r\x00")
            caller.wait_for(MENU_TEXT)
            write_all(line.fileno(), b"Q")
            caller.wait_for_end()
    finally:
        stop(listener)
    return service["User"]


def owner(path):
    return pwd.getpwuid(os.stat(path).st_uid).pw_name


def check_node_set_up(user):
    """What the postinst made: the user, its directories, the library."""
    entry = pwd.getpwnam(user)
    check(entry.pw_dir == "/var/lib/lectern" and entry.pw_shell.endswith("nologin"),
          "the package's user: %r" % (entry,))
    for directory, mode in (("/var/lib/lectern", 0o755), ("/var/lib/lectern/nodes", 0o750),
                            ("/run/lectern", 0o700),
                            ("/var/lib/lectern/library", None)):
        check(os.path.isdir(directory) and owner(directory) == user,
              "%s is not a directory of %s" % (directory, user))
        check(mode is None or os.stat(directory).st_mode & 0o777 == mode,
              "%s has mode %o" % (directory, os.stat(directory).st_mode & 0o777))
    compared = filecmp.dircmp("/usr/share/lectern/sample", "/var/lib/lectern/library")
    check(not compared.left_only and not compared.diff_files,
          "the library is not a copy of the sample: %s %s" % (compared.left_only,
                                                              compared.diff_files))


def dpkg(args):
    """For real, as root: the package installs and sets up a node (its user, directories
    and library), `man lectern` finds its page, the installed units take a telnet call as
    the package's user from the package's own files, the installed door takes a local call
    on a copy of the sample, an upgrade leaves the library alone, and a purge removes the
    package. What the check itself made (the user, /var/lib/lectern) goes at the end."""
    if os.geteuid() != 0:
        raise Skipped("installing a package needs root")
    deb = build_package(option(args, "--build"), scratch("lectern-package-"))
    was_installed = subprocess.run(["dpkg-query", "-W", "lectern"],
                                   capture_output=True).returncode == 0
    check(not was_installed, "a lectern package is installed already; not touching it")
    had_user = subprocess.run(["getent", "passwd", "lectern"], capture_output=True).returncode == 0
    had_home = os.path.exists("/var/lib/lectern")
    run = subprocess.run(["dpkg", "-i", deb], capture_output=True, timeout=300)
    check(run.returncode == 0, "dpkg -i failed:\n%s" % (run.stdout + run.stderr).decode())
    try:
        where = subprocess.run(["man", "-w", "lectern"], capture_output=True, text=True)
        check(where.stdout.strip() == "/usr/share/man/man1/lectern.1.gz",
              "man -w lectern: %r" % where.stdout)
        for page in ("lectern", "lectern-door"):
            shown = subprocess.run(["man", page], capture_output=True,
                                   env=dict(os.environ, MANWIDTH="80", MANPAGER="cat"))
            check(b"EXIT STATUS" in shown.stdout, "man %s shows no page" % page)
        check_node_set_up("lectern")
        if shutil.which("systemd-analyze"):
            verify = subprocess.run(["systemd-analyze", "verify", "/lib/systemd/system/lectern.socket",
                                     "/lib/systemd/system/lectern@.service"],
                                    capture_output=True, text=True, timeout=WAIT_SECONDS)
            check(verify.returncode == 0 and not verify.stderr.strip(),
                  "systemd-analyze verify:\n%s" % (verify.stdout + verify.stderr))
        if shutil.which("logrotate"):
            rotate = subprocess.run(["logrotate", "-d", "/etc/logrotate.d/lectern"],
                                    capture_output=True, text=True, timeout=WAIT_SECONDS)
            check(rotate.returncode == 0 and "error" not in rotate.stderr.lower(),
                  "logrotate -d:\n%s" % rotate.stderr)
        user = telnet_call_through_units("Pat Package")
        with open("/var/lib/lectern/library/USERS.DAT", "rb") as index:
            check(index.read() == b"Pat Package\r\n", "USERS.DAT after the telnet call")
        for path in ("/var/lib/lectern/library/USERS.DAT", "/var/lib/lectern/nodes/node1"):
            check(owner(path) == user, "%s is %s's, not %s's" % (path, owner(path), user))
        env = dict(os.environ, LECTERN_CONSOLE="stream", PATH="/usr/bin:/bin")
        call_in_copy(env, "/usr/share/lectern/sample", scratch("lectern-dpkg-"))
        # An upgrade leaves the library, and so the callers, alone.
        run = subprocess.run(["dpkg", "-i", deb], capture_output=True, timeout=300)
        check(run.returncode == 0, "dpkg -i again failed:\n%s" % (run.stdout + run.stderr).decode())
        with open("/var/lib/lectern/library/USERS.DAT", "rb") as index:
            check(index.read() == b"Pat Package\r\n", "the upgrade replaced the library")
    finally:
        removed = subprocess.run(["dpkg", "--purge", "lectern"], capture_output=True,
                                 timeout=300)
        purged_nodes = not os.path.exists("/var/lib/lectern/nodes")
        if not had_home:
            shutil.rmtree("/var/lib/lectern", ignore_errors=True)
        if not had_user:
            subprocess.run(["userdel", "lectern"], capture_output=True)
            subprocess.run(["groupdel", "lectern"], capture_output=True)
    check(removed.returncode == 0, "dpkg --purge failed:\n%s" % removed.stderr.decode())
    check(purged_nodes, "dpkg --purge left the node directories")
    for path in ("/usr/bin/lectern", "/usr/bin/lectern-door", "/etc/default/lectern-door",
                 "/etc/xinetd.d/lectern", "/lib/systemd/system/lectern.socket"):
        check(not os.path.exists(path), "dpkg --purge left %s" % path)


if __name__ == "__main__":
    sys.exit(run_group({"setup": setup, "layout": layout, "manpages": manpages,
                        "local-call": local_call, "package": package, "lintian": lintian,
                        "dpkg": dpkg},
                       sys.argv))
