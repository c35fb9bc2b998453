#!/usr/bin/python3
"""Runs a command on a pseudo-terminal whose other side is a pyte screen (a
plain VT100/VT220 emulator), until a file appears; then prints the screen,
one line each, and the cursor as "cursor X Y" (from 0).

usage: pyte_terminal.py COLUMNS ROWS TERM DONE-FILE COMMAND...
"""
import os
import pty
import select
import signal
import struct
import sys
import time
import fcntl
import termios

import pyte


def main():
    columns, rows, term, done = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3], sys.argv[4]
    command = sys.argv[5:]
    screen = pyte.Screen(columns, rows)
    stream = pyte.ByteStream(screen)
    pid, master = pty.fork()
    if pid == 0:
        # The size is set before the command runs, which reads it at start.
        fcntl.ioctl(0, termios.TIOCSWINSZ, struct.pack("HHHH", rows, columns, 0, 0))
        os.environ["TERM"] = term
        os.environ["LANG"] = "C.UTF-8"
        os.execvp(command[0], command)
    # The cursor position report and other answers go back to the program.
    screen.write_process_input = lambda text: os.write(master, text.encode())
    deadline = time.monotonic() + 20
    quiet_since = None
    while time.monotonic() < deadline:
        ready, _, _ = select.select([master], [], [], 0.05)
        if ready:
            try:
                data = os.read(master, 65536)
            except OSError:
                break
            if not data:
                break
            stream.feed(data)
            quiet_since = None
        elif os.path.exists(done):
            # Done, and nothing more came for a while: the picture is complete.
            if quiet_since is None:
                quiet_since = time.monotonic()
            elif time.monotonic() - quiet_since > 0.2:
                break
    try:
        os.kill(pid, signal.SIGKILL)
        os.waitpid(pid, 0)
    except OSError:
        pass
    for line in screen.display:
        print(line.rstrip())
    print("cursor %d %d" % (screen.cursor.x, screen.cursor.y))


if __name__ == "__main__":
    main()
