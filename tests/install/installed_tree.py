#!/usr/bin/env python3
"""Checks of what `cmake --install` and the Debian package put on a sysop's machine.

  installed_tree.py setup    --build DIR --root ROOT   install the build under ROOT/usr
  installed_tree.py layout   --build DIR --root ROOT --source DIR
  installed_tree.py manpages --root ROOT --source DIR
  installed_tree.py local-call --root ROOT
  installed_tree.py package  --build DIR
  installed_tree.py dpkg     --build DIR   (as root: dpkg -i, a call, dpkg -r; on demand)
"""

import filecmp
import os
import re
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from support import (MENU_TEXT, WAIT_SECONDS, Failure, Reader, Skipped, check, environment,
                     option, run_group, scratch, wait_exit, write_all)

PROGRAMS = ("lectern", "shelver")
PAGES = ("share/man/man1/lectern.1", "share/man/man8/shelver.8")
DOCS = ("share/doc/lectern/README.md", "share/doc/lectern/sysop.md")
UNITS = ("lectern-web.socket", "lectern-web@.service", "lectern-websockify.service")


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


def check_tree(top, source, build, units):
    for program in PROGRAMS:
        path = os.path.join(top, "bin", program)
        check(os.access(path, os.X_OK), "%s is not installed as a program" % path)
        check(not symbols_left(path), "%s is not stripped: %s" % (path, symbols_left(path)))
    for name in PAGES + DOCS:
        check(os.path.isfile(os.path.join(top, name)), "%s is not installed" % name)
    for name in UNITS:
        check(os.path.isfile(os.path.join(units, name)), "%s is not in %s" % (name, units))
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
    root, source = option(args, "--root"), option(args, "--source")
    build = option(args, "--build")
    check_tree(os.path.join(root, "usr"), source, build, os.path.join(root, "lib/systemd/system"))
    # The default prefix of `make install`, into a DESTDIR of its own: every path, the
    # stripping included, follows both.
    other = scratch("lectern-prefix-")
    install(build, other, "/usr/local")
    local = os.path.join(other, "usr", "local")
    check_tree(local, source, build, os.path.join(local, "lib/systemd/system"))
    with open(os.path.join(local, "lib/systemd/system/lectern-web@.service")) as unit:
        check("/usr/local/bin/lectern-door" in unit.read(),
              "the web door's unit does not run the prefix's lectern-door")
    check(not os.path.exists(os.path.join(other, "usr", "bin")), "files outside the prefix")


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
        groff = subprocess.run(["groff", "-ww", "-z", "-man", page], capture_output=True,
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
    with open(pages[0], encoding="utf-8") as page:
        lectern = page.read()
    for section in ("SYNOPSIS", "ENVIRONMENT", "DROP FILES", "FILES", "EXIT STATUS",
                    "EXAMPLES"):
        check(re.search(r'^\.SH "?%s"?$' % section, lectern, re.M),
              "lectern.1 has no %s section" % section)
    described = environment_tags(lectern)
    for name in settings_in_readme(source):
        check(name in described,
              "lectern.1's ENVIRONMENT does not describe %s from the README's settings" % name)
    with open(pages[1], encoding="utf-8") as page:
        shelver = page.read()
    for section in ("SYNOPSIS", "FILES", "EXIT STATUS", "EXAMPLES"):
        check(re.search(r'^\.SH "?%s"?$' % section, shelver, re.M),
              "shelver.8 has no %s section" % section)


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


def package(args):
    deb = build_package(option(args, "--build"), scratch("lectern-package-"))
    fields = subprocess.run(["dpkg-deb", "-f", deb], capture_output=True, text=True,
                            check=True).stdout
    control = dict(re.findall(r"^([A-Za-z-]+): (.*)$", fields, re.M))
    check(control.get("Package") == "lectern", "package name: %r" % control.get("Package"))
    for library in ("libc6", "libstdc++6", "libsqlite3-0"):
        check(library in control.get("Depends", ""),
              "Depends lacks %s: %r" % (library, control.get("Depends")))
    check("lrzsz" in control.get("Recommends", ""), "lrzsz is not recommended")
    listing = subprocess.run(["dpkg-deb", "-c", deb], capture_output=True, text=True,
                             check=True).stdout
    web = ["usr/share/lectern/web/index.html"] if os.path.isdir(
        os.path.join(option(args, "--build"), "web", "page")) else []
    for name in ["usr/bin/" + p for p in PROGRAMS] + ["usr/" + p for p in PAGES + DOCS] + [
            "lib/systemd/system/" + u for u in UNITS] + [
            "usr/share/lectern/sample/DSZ.COM", "usr/share/lectern/sample/ANSI/BOOKMENU.ANS"] + web:
        check(re.search(r" \./%s$" % re.escape(name), listing, re.M),
              "the package lacks %s" % name)
    check(re.search(r"^-rwxr-xr-x .* \./usr/share/lectern/sample/DSZ\.COM$", listing, re.M),
          "DSZ.COM is not executable in the package")


def dpkg(args):
    """For real, as root: the package installs, `man lectern` finds its page, the
    installed door takes a call on a copy of the installed sample, and it removes."""
    if os.geteuid() != 0:
        raise Skipped("installing a package needs root")
    deb = build_package(option(args, "--build"), scratch("lectern-package-"))
    was_installed = subprocess.run(["dpkg-query", "-W", "lectern"],
                                   capture_output=True).returncode == 0
    check(not was_installed, "a lectern package is installed already; not touching it")
    run = subprocess.run(["dpkg", "-i", deb], capture_output=True, timeout=300)
    check(run.returncode == 0, "dpkg -i failed:\n%s" % (run.stdout + run.stderr).decode())
    try:
        where = subprocess.run(["man", "-w", "lectern"], capture_output=True, text=True)
        check(where.stdout.strip() == "/usr/share/man/man1/lectern.1",
              "man -w lectern: %r" % where.stdout)
        shown = subprocess.run(["man", "lectern"], capture_output=True,
                               env=dict(os.environ, MANWIDTH="80", MANPAGER="cat"))
        check(b"EXIT STATUS" in shown.stdout, "man lectern shows no page")
        env = dict(os.environ, LECTERN_CONSOLE="stream", PATH="/usr/bin:/bin")
        call_in_copy(env, "/usr/share/lectern/sample", scratch("lectern-dpkg-"))
    finally:
        removed = subprocess.run(["dpkg", "-r", "lectern"], capture_output=True, timeout=300)
    check(removed.returncode == 0, "dpkg -r failed:\n%s" % removed.stderr.decode())
    check(not os.path.exists("/usr/bin/lectern"), "dpkg -r left /usr/bin/lectern")


if __name__ == "__main__":
    sys.exit(run_group({"setup": setup, "layout": layout, "manpages": manpages,
                        "local-call": local_call, "package": package, "dpkg": dpkg},
                       sys.argv))
