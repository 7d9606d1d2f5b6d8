#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Types command lines with a TAB into a real interactive bash, with bash-completion and
the project's completion scripts loaded, and prints as one JSON object the words each
command then received (the commands are shell functions that print their arguments).

Usage: completion_probe.py SOURCE_DIR WORK_DIR LINE...
Each LINE is typed as given, "\\t" standing for TAB, and then Enter.
Exit code 3: bash or bash-completion is missing (the test skips)."""
import json
import os
import pty
import select
import sys
import time

BASH_COMPLETION = "/usr/share/bash-completion/bash_completion"
DONE = "@@done@@"


def read_until(fd, marker, timeout=20):
    out, end = b"", time.time() + timeout
    while marker.encode() not in out:
        left = end - time.time()
        if left <= 0:
            raise TimeoutError(out.decode(errors="replace")[-2000:])
        ready, _, _ = select.select([fd], [], [], left)
        if ready:
            try:
                chunk = os.read(fd, 4096)
            except OSError:
                break
            if not chunk:
                break
            out += chunk
    return out.decode(errors="replace")


def main():
    if not os.path.exists("/bin/bash") or not os.path.exists(BASH_COMPLETION):
        print("bash or bash-completion is not installed", file=sys.stderr)
        sys.exit(3)
    source, work, lines = sys.argv[1], sys.argv[2], sys.argv[3:]
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "TERM": "dumb", "HOME": work,
           "INPUTRC": "/dev/null", "LC_ALL": "C.UTF-8"}
    pid, fd = pty.fork()
    if pid == 0:
        os.chdir(work)
        os.execve("/bin/bash", ["bash", "--noprofile", "--norc", "-i"], env)
    setup = [
        "PS1='$ '; PS2='> '",
        "bind 'set bell-style none'; bind 'set enable-bracketed-paste off'",
        "source " + BASH_COMPLETION,
        "source '%s/tools/completion/tsvr'; source '%s/tools/completion/tsvr-scan'" % (source, source),
        # The programs themselves only show the words they were given.
        "tsvr() { printf 'W<%s>\\n' \"$@\"; }; tsvr-scan() { printf 'W<%s>\\n' \"$@\"; }",
        "echo " + DONE[:2] + "''" + DONE[2:],
    ]
    os.write(fd, ("\n".join(setup) + "\n").encode())
    read_until(fd, DONE + "\r\n")
    results = {}
    for line in lines:
        typed = line.replace("\\t", "\t")
        os.write(fd, typed.encode())
        time.sleep(0.3)  # the completion runs between the TAB and the Enter
        os.write(fd, ("\necho " + DONE[:2] + "''" + DONE[2:] + "\n").encode())
        out = read_until(fd, DONE + "\r\n")
        results[line] = [l[2:-1] for l in out.replace("\r", "").split("\n")
                         if l.startswith("W<") and l.endswith(">")]
    os.write(fd, b"exit\n")
    os.close(fd)
    os.waitpid(pid, 0)
    print(json.dumps(results))


main()
