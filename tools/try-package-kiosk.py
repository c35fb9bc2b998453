#!/usr/bin/env python3
"""The kiosk service tried on a terminal in a booted container.

Used by tools/try-package.sh. The terminal is a pseudo-terminal made in the
container's own devpts (through /proc/PID/root), whose master this program
holds: it reads what the station writes and types into it, as an operator
at the console would. The service runs on its slave as xydist@pts-N. For
the unit a pty stands in for a virtual console in all it uses: systemd opens
it by TTYPath, resets its modes (TTYReset) and hangs up its earlier users
(TTYVHangup); only a VT's deallocation, which the unit leaves off, has no
pty counterpart. Like the console, it answers the station's cursor position
request.

Prints one line per check and exits 1 when any failed.
"""

import fcntl
import os
import select
import struct
import subprocess
import sys
import termios
import threading
import time

TIOCGPTN = 0x80045430
TIOCSPTLCK = 0x40045431

PROMPT = b"PLEASE ENTER DISTANCE NUMBER :(MAX VAL IS 11)"
OFFER = b"DO YOU NEED CALCULATE AVERAGE DISTANCE ENTER (Y/N)?"
BREAK_KEY = b"\x1c"
INSTRUMENT_LINK = "/run/xydist-try/com1"
MISSING_PRINTER = "/dev/lp9"
DATA_FILE = "/var/lib/xydist/series.csv"
DATA_HEADER = b"time,station,series,kind,index,x,y,value,error,step\n"
# The rows of the worked example's series, by kind.
DATA_KINDS = sorted(["count", "point", "point", "distance", "point", "distance", "average", "deviation",
                     "deviation"])


class Container:
    """Runs commands inside the booted container and reads its files."""

    def __init__(self, leader):
        self.leader = leader
        self.root = f"/proc/{leader}/root"

    def run(self, *command, check=False):
        result = subprocess.run(
            ["nsenter", "-t", str(self.leader), "-m", "-u", "-i", "-n", "-p", "-r", "-w", "--",
             "env", "-i", "PATH=/usr/sbin:/usr/bin:/sbin:/bin", "LANG=C.UTF-8", *command],
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        if check and result.returncode != 0:
            raise RuntimeError(f"{' '.join(command)}: {result.stdout.strip()}")
        return result

    def read(self, path):
        try:
            with open(self.root + path, "rb") as f:
                return f.read()
        except FileNotFoundError:
            return None

    def write(self, path, text):
        os.makedirs(os.path.dirname(self.root + path), exist_ok=True)
        with open(self.root + path, "w") as f:
            f.write(text)

    def remove(self, path):
        try:
            os.remove(self.root + path)
        except FileNotFoundError:
            pass

    def show(self, unit, *properties):
        out = self.run("systemctl", "show", unit, *[f"--property={p}" for p in properties]).stdout
        return dict(line.split("=", 1) for line in out.splitlines() if "=" in line)


class Console:
    """The master side of a pty made in the container: all output kept, keys typed."""

    def __init__(self, container):
        self.fd = os.open(container.root + "/dev/pts/ptmx", os.O_RDWR | os.O_NOCTTY)
        fcntl.ioctl(self.fd, TIOCSPTLCK, struct.pack("i", 0))
        self.number = struct.unpack("i", fcntl.ioctl(self.fd, TIOCGPTN, struct.pack("i", 0)))[0]
        # A console's size: 25 rows of 80 columns.
        fcntl.ioctl(self.fd, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
        self.output = bytearray()
        self.changed = threading.Condition()
        self.closed = False
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        while not self.closed:
            ready, _, _ = select.select([self.fd], [], [], 0.5)
            if not ready:
                continue
            try:
                data = os.read(self.fd, 4096)
            except OSError:
                # No one holds the slave (between two starts of the station):
                # the master reads EIO until systemd opens it again.
                time.sleep(0.05)
                continue
            if b"\x1b[6n" in data:
                os.write(self.fd, b"\x1b[1;1R")
            with self.changed:
                self.output += data
                self.changed.notify_all()

    def mark(self):
        with self.changed:
            return len(self.output)

    def wait_for(self, text, since, timeout):
        """Waits until text appears in the output after since; gives its end or None."""
        deadline = time.monotonic() + timeout
        with self.changed:
            while True:
                found = self.output.find(text, since)
                if found >= 0:
                    return found + len(text)
                left = deadline - time.monotonic()
                if left <= 0:
                    return None
                self.changed.wait(left)

    def type(self, keys):
        os.write(self.fd, keys)


class Checks:
    def __init__(self):
        self.failed = 0

    def report(self, ok, what, detail=""):
        print(f"{'ok  ' if ok else 'FAIL'} {what}{': ' + detail if detail and not ok else ''}", flush=True)
        if not ok:
            self.failed += 1
        return ok


def wait_until(condition, timeout, step=0.1):
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value or time.monotonic() >= deadline:
            return value
        time.sleep(step)


def main():
    leader, golden_paper, holder_file = int(sys.argv[1]), sys.argv[2], sys.argv[3]
    with open(golden_paper, "rb") as f:
        expected_paper = f.read()
    container = Container(leader)
    checks = Checks()
    console = Console(container)
    unit = f"xydist@pts-{console.number}.service"
    dropin = f"/run/systemd/system/{unit}.d"

    # The instrument: the worked example's three points, sent as the station
    # asks for each, from a pty that the station's user may open. Its order
    # before the station also keeps the station's unit loaded once stopped,
    # so that its exit status can still be read.
    container.run("systemd-run", "--quiet", "--unit=xydist-try-instrument", "--uid=xydist",
                  "--property=RuntimeDirectory=xydist-try", f"--property=Before={unit}", "sh", "-c",
                  f"printf '0 0\\n3 4\\n3 0\\n' | exec xydist-instrument --link {INSTRUMENT_LINK}",
                  check=True)
    wait_until(lambda: os.path.islink(container.root + INSTRUMENT_LINK), 10)
    container.write(f"{dropin}/instrument.conf",
                    f"[Service]\nEnvironment=XYDIST_COM1={INSTRUMENT_LINK} XYDIST_DATA={DATA_FILE}\n")
    container.run("systemctl", "daemon-reload", check=True)

    since = console.mark()
    started = container.run("systemctl", "start", unit)
    prompt_end = console.wait_for(PROMPT, since, 15)
    checks.report(started.returncode == 0 and prompt_end is not None,
                  f"systemctl start {unit} shows the count prompt on the terminal",
                  started.stdout.strip() or "no prompt within 15 s")

    # The worked example: count 2, three points, the average accepted.
    if prompt_end is not None:
        console.type(b"2\r")
        offer_end = console.wait_for(OFFER, prompt_end, 20)
        if offer_end is not None:
            console.type(b"y")
        next_prompt = console.wait_for(PROMPT, offer_end or prompt_end, 10) if offer_end else None
        printed = wait_until(lambda: container.read("/var/lib/xydist/paper.txt") == expected_paper, 5)
        got = container.read("/var/lib/xydist/paper.txt")
        checks.report(next_prompt is not None and printed,
                      "the worked example (count 2, (0,0) (3,4) (3,0), y) is printed to /var/lib/xydist/paper.txt exactly",
                      f"offer {'seen' if offer_end else 'not seen'}, paper {got!r}")

        def data_rows():
            data = container.read(DATA_FILE) or b""
            lines = data[len(DATA_HEADER):].decode("ascii", "replace").splitlines()
            kinds = sorted(line.split(",")[3] for line in lines if line.count(",") >= 3)
            return data.startswith(DATA_HEADER) and kinds == DATA_KINDS
        checks.report(wait_until(data_rows, 5), f"the series is written to the data file {DATA_FILE} as CSV rows",
                      f"{container.read(DATA_FILE)!r}")

        # The break key ends the station; the service starts it again.
        before = container.show(unit, "MainPID", "NRestarts")
        since = console.mark()
        console.type(BREAK_KEY)
        typed = time.monotonic()
        again = console.wait_for(PROMPT, since, 6)
        took = time.monotonic() - typed
        after = container.show(unit, "MainPID", "NRestarts")
        checks.report(again is not None and took <= 3.0 and after.get("MainPID") != before.get("MainPID")
                      and int(after.get("NRestarts", 0)) == int(before.get("NRestarts", 0)) + 1,
                      f"after Ctrl+\\ the station starts again within 3 s ({took:.1f} s)",
                      f"before {before}, after {after}, prompt {'seen' if again else 'not seen'}")

    # A fatal report: the printer names a device that is not there.
    container.write(f"{dropin}/printer.conf", f"[Service]\nEnvironment=XYDIST_LPT1={MISSING_PRINTER}\n")
    container.run("systemctl", "daemon-reload", check=True)
    container.run("systemctl", "restart", unit)

    def fatal_in_journal():
        log = container.run("journalctl", "--no-pager", "-o", "cat", f"--unit={unit}").stdout
        logged = [line for line in log.splitlines()
                  if "fatal error 24" in line and f"XYDIST_LPT1={MISSING_PRINTER}" in line]
        exited = [line for line in log.splitlines() if "status=1/FAILURE" in line]
        return (logged[0], exited[0]) if logged and exited else None

    found = wait_until(fatal_in_journal, 15, 0.5)
    checks.report(bool(found), "a fatal report (a missing printer) is in the journal and the station exits with status 1",
                  "journalctl -u shows no 'fatal error 24 ... XYDIST_LPT1=/dev/lp9' and 'status=1/FAILURE'")

    container.remove(f"{dropin}/printer.conf")
    container.run("systemctl", "daemon-reload", check=True)
    since = console.mark()
    container.run("systemctl", "restart", unit)
    prompt_end = console.wait_for(PROMPT, since, 15)
    # The station awaits the count: running and not started again since.
    first = container.show(unit, "MainPID", "ActiveState")
    time.sleep(1.5)
    steady = container.show(unit, "MainPID", "ActiveState")
    checks.report(prompt_end is not None and first == steady and steady.get("ActiveState") == "active",
                  "with the printer file again the station awaits the count", f"{first} then {steady}")

    since = console.mark()
    stopped = container.run("systemctl", "stop", unit)
    state = container.show(unit, "ExecMainCode", "ExecMainStatus", "Result", "ActiveState")
    # ExecMainCode 1 is CLD_EXITED: an exit of its own, not a kill.
    checks.report(stopped.returncode == 0 and state.get("ExecMainCode") == "1" and state.get("ExecMainStatus") == "0"
                  and state.get("ActiveState") == "inactive",
                  "systemctl stop ends the station with status 0", f"{stopped.stdout.strip()} {state}")
    # The terminal's full scrolling region, as the linux terminfo entry gives
    # it (csr for rows 1 to 25). The cursor was shown at the count prompt.
    region = console.wait_for(b"\x1b[1;25r", since, 2)
    checks.report(region is not None, "the stopped station gives the terminal back its full scrolling region",
                  f"sent {bytes(console.output[since:])[-200:]!r}")

    container.run("systemctl", "stop", "xydist-try-instrument.service")
    container.remove(f"{dropin}/instrument.conf")
    container.run("systemctl", "daemon-reload")
    # The station is left running, its terminal held by a child that outlives
    # this program (its process id written to the file named third): removing
    # the package must stop it.
    since = console.mark()
    container.run("systemctl", "start", unit)
    console.wait_for(PROMPT, since, 15)
    console.closed = True
    holder = subprocess.Popen(["sleep", "600"], pass_fds=[console.fd], start_new_session=True)
    with open(holder_file, "w") as f:
        f.write(f"{holder.pid}\n")
    return 1 if checks.failed else 0


if __name__ == "__main__":
    sys.exit(main())
