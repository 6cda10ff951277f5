#!/usr/bin/env python3
"""scripts/run-tests as the README describes its output: a copy of the script runs in a
scratch tree where cmake, ctest and the style check are stand-ins that report what each
case asks, and its last line must be the README's total line with the right counts, its
exit code non-zero when anything failed.

  run_tests_check.py --source DIR
"""

import os
import re
import shutil
import stat
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "install"))
from support import WAIT_SECONDS, check, option, run_group, scratch

# A ctest run of five tests: its summary line, and the list of failures when one failed.
CTEST = """#!/bin/sh
if [ -n "${FAIL_SUITE:-}" ] && [ "$FAIL_SUITE" = "$(basename -- "$2")" ]; then
    echo "80% tests passed, 1 tests failed out of 5"
    echo "The following tests FAILED:"
    echo "	  3 - Some.test (Failed)"
    exit 8
fi
echo "100% tests passed, 0 tests failed out of 5"
"""
STYLE = """#!/bin/sh
[ -z "${FAIL_STYLE:-}" ]
"""


def stand_in(path, text):
    with open(path, "w") as program:
        program.write(text)
    os.chmod(path, os.stat(path).st_mode | stat.S_IXUSR)


def readme_total_line(source):
    """The README's words for the last line, `total: N passed, ...`, as a pattern."""
    with open(os.path.join(source, "README.md")) as readme:
        text = readme.read()
    said = re.search(r"ends with a\s+`(total: [^`]*)`\s+line\s+as\s+its\s+last", text)
    check(said, "the README does not say what the last line of `make test` is")
    return re.escape(said.group(1)).replace("N", r"(\d+)")


def run_tests(args):
    source = option(args, "--source")
    total = re.compile(readme_total_line(source) + "$")
    tree = scratch("lectern-run-tests-")
    os.mkdir(os.path.join(tree, "scripts"))
    shutil.copy(os.path.join(source, "scripts", "run-tests"), os.path.join(tree, "scripts"))
    stand_in(os.path.join(tree, "scripts", "check-style"), STYLE)
    tools = os.path.join(tree, "tools")
    os.mkdir(tools)
    stand_in(os.path.join(tools, "cmake"), "#!/bin/sh\nexit 0\n")
    stand_in(os.path.join(tools, "ctest"), CTEST)
    cases = [
        # what fails, exit code, total passed, failed
        ({}, 0, 15, 0),
        ({"FAIL_SUITE": "build-asan"}, 1, 14, 1),
        ({"FAIL_STYLE": "yes"}, 1, 15, 0),
    ]
    for changes, code, passed, failed in cases:
        env = dict(os.environ, PATH=tools + os.pathsep + os.environ["PATH"],
                   LOG_DIR=os.path.join(tree, "logs"), **changes)
        run = subprocess.run([os.path.join(tree, "scripts", "run-tests")], env=env,
                             cwd=tree, capture_output=True, text=True, timeout=WAIT_SECONDS)
        last = run.stdout.rstrip("\n").split("\n")[-1]
        counts = total.match(last)
        check(counts, "%s: the last line is %r, not the total line:\n%s" %
              (changes, last, run.stdout))
        check([int(n) for n in counts.groups()] == [passed, failed, 0],
              "%s: %r" % (changes, last))
        check(run.returncode == code, "%s: exit %d:\n%s" % (changes, run.returncode,
                                                            run.stdout))


if __name__ == "__main__":
    sys.exit(run_group({"run-tests": run_tests}, sys.argv))
