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

import csv
import fcntl
import os
import select
import stat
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
MISSING_PRINTER = "/dev/lp9"
DATA_FILE = "/var/lib/xydist/series.csv"
EARLIER_HEADER = "time,station,series,kind,index,x,y,value,error,step\n"
DATA_HEADER = b"time,station,pid,version,instrument,series,kind,index,x,y,value,error,step\n"
# The rows of the worked example's series, by kind.
DATA_KINDS = sorted(["count", "point", "point", "distance", "point", "distance", "average", "deviation",
                     "deviation"])
READER = "/root/read_series_data.py"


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


class Instrument:
    """The simulated instrument as a service of the container, as the station's
    user, its points written into a FIFO that it reads; each point waits in it
    until the station listens for a record."""

    def __init__(self, container, name, before):
        self.container = container
        self.unit = f"xydist-try-{name}.service"
        folder = f"/run/xydist-try-{name}"
        self.link = f"{folder}/com1"
        points = f"{folder}/points"
        # Its order before the station keeps the station's unit loaded once
        # stopped, so that its exit status can still be read.
        container.run("systemd-run", "--quiet", f"--unit={self.unit}", "--uid=xydist",
                      f"--property=RuntimeDirectory=xydist-try-{name}", f"--property=Before={before}", "sh", "-c",
                      f"mkfifo {points} && exec xydist-instrument --link {self.link} <{points}", check=True)

        def writer():
            try:
                return os.open(container.root + points, os.O_WRONLY | os.O_NONBLOCK)
            except OSError:
                return None
        self.fifo = wait_until(writer, 10)
        if self.fifo is None:
            raise RuntimeError(f"{self.unit}: its FIFO has no reader")
        fcntl.fcntl(self.fifo, fcntl.F_SETFL, fcntl.fcntl(self.fifo, fcntl.F_GETFL) & ~os.O_NONBLOCK)
        if not wait_until(lambda: os.path.islink(container.root + self.link), 10):
            raise RuntimeError(f"{self.unit}: no link {self.link}")

    def give(self, points):
        os.write(self.fifo, points.encode())

    def stop(self):
        os.close(self.fifo)
        self.container.run("systemctl", "stop", self.unit)


def data_rows(container, path):
    """The data file's rows as dictionaries, and how many header lines it has."""
    text = (container.read(path) or b"").decode("ascii", "replace")
    lines = text.splitlines()
    headers = sum(1 for line in lines if line + "\n" == DATA_HEADER.decode())
    return list(csv.DictReader(lines)) if text.startswith(DATA_HEADER.decode()) else [], headers


def mode_of(container, path):
    info = os.stat(container.root + path)
    return stat.S_IMODE(info.st_mode), info.st_uid


def check_lines(text, *wanted):
    """The wanted texts that the check's report does not have."""
    return [w for w in wanted if w not in text]


def main():
    leader, golden_paper, holder_file = int(sys.argv[1]), sys.argv[2], sys.argv[3]
    with open(golden_paper, "rb") as f:
        expected_paper = f.read()
    container = Container(leader)
    checks = Checks()
    host = container.run("hostname").stdout.strip()
    xydist_uid = int(container.run("id", "-u", "xydist").stdout.strip())
    xydist_gid = int(container.run("id", "-g", "xydist").stdout.strip())
    console = Console(container)
    instance = f"pts-{console.number}"
    unit = f"xydist@{instance}.service"
    paper = f"/var/lib/xydist/{instance}/paper.txt"
    dropin = f"/run/systemd/system/{unit}.d"
    console_file = f"/etc/default/xydist-{instance}"
    instrument = Instrument(container, "a", unit)

    # The console's own settings, as an administrator writes them, quoted and
    # commented; the check is asked first, then the station is run.
    container.write(console_file, f"# the first bench\nXYDIST_COM1 = \"{instrument.link}\"\n"
                                  f"XYDIST_DATA='{DATA_FILE}'\n; XYDIST_LPT1=/dev/lp9\n")
    checked = container.run("xydist", "--check", f"--service={instance}")
    first_line = checked.stdout.split("\n", 1)[0]
    groups = first_line.partition("(groups ")[2].partition(")")[0].split()
    missing = [] if sorted(groups) == ["dialout", "lp", "xydist"] else [f"the groups xydist, dialout and lp: {groups}"]
    missing += check_lines(checked.stdout, f"service: {unit}: as the user xydist (groups ",
                          f"station {host}/{instance}", f"instrument: XYDIST_COM1={instrument.link}: usable",
                          f"printer: XYDIST_LPT1={paper}: usable", f"data file: XYDIST_DATA={DATA_FILE}: usable")
    checks.report(checked.returncode == 0 and not missing,
                  f"xydist --check --service={instance} reads the unit and {console_file} and finds all usable",
                  f"status {checked.returncode}, missing {missing}: {checked.stdout!r}")

    since = console.mark()
    started = container.run("systemctl", "start", unit)
    prompt_end = console.wait_for(PROMPT, since, 15)
    checks.report(started.returncode == 0 and prompt_end is not None,
                  f"systemctl start {unit} shows the count prompt on the terminal",
                  started.stdout.strip() or "no prompt within 15 s")

    # The worked example: count 2, three points, the average accepted.
    if prompt_end is not None:
        console.type(b"2\r")
        instrument.give("0 0\n3 4\n3 0\n")
        offer_end = console.wait_for(OFFER, prompt_end, 20)
        if offer_end is not None:
            console.type(b"y")
        next_prompt = console.wait_for(PROMPT, offer_end or prompt_end, 10) if offer_end else None
        printed = wait_until(lambda: container.read(paper) == expected_paper, 5)
        checks.report(next_prompt is not None and printed,
                      f"the worked example (count 2, (0,0) (3,4) (3,0), y) is printed to the console's own {paper} exactly",
                      f"offer {'seen' if offer_end else 'not seen'}, paper {container.read(paper)!r}")

        def series_written():
            rows, headers = data_rows(container, DATA_FILE)
            return headers == 1 and sorted(r["kind"] for r in rows) == DATA_KINDS and all(
                r["station"] == f"{host}/{instance}" and r["instrument"] == instrument.link for r in rows)
        checks.report(wait_until(series_written, 5),
                      f"the series is in {DATA_FILE} as the check said, as station {host}/{instance} with its instrument",
                      f"{container.read(DATA_FILE)!r}")

        modes = {path: mode_of(container, path) for path in
                 ["/var/lib/xydist", f"/var/lib/xydist/{instance}", paper, DATA_FILE]}
        wanted = {"/var/lib/xydist": 0o750, f"/var/lib/xydist/{instance}": 0o750, paper: 0o640, DATA_FILE: 0o640}
        checks.report(all(modes[p] == (wanted[p], xydist_uid) for p in wanted),
                      "the service's folders are 0750 and its paper and data 0640, all the user xydist's",
                      f"{ {p: (oct(m), u) for p, (m, u) in modes.items()} }")

        # What the service may write: its folder, and nothing shared with others.
        pid = container.show(unit, "MainPID").get("MainPID", "0")
        probe = container.run(
            "nsenter", "-t", pid, "-m", "-S", str(xydist_uid), "-G", str(xydist_gid), "sh", "-c",
            f"for d in /dev/shm /dev/mqueue /var/tmp /tmp /var/lib/xydist/{instance}; do "
            "if touch $d/xydist-probe 2>/dev/null; then rm -f $d/xydist-probe; echo \"$d writable\"; "
            "else echo \"$d read-only\"; fi; done")
        wanted_probe = (f"/dev/shm read-only\n/dev/mqueue read-only\n/var/tmp writable\n/tmp writable\n"
                        f"/var/lib/xydist/{instance} writable\n")
        checks.report(probe.stdout == wanted_probe,
                      "in the service's sandbox /dev/shm and /dev/mqueue are read-only, its folder writable",
                      f"{probe.stdout!r}")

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

    def journal():
        return container.run("journalctl", "--no-pager", "-o", "cat", f"--unit={unit}").stdout

    def fatal_in_journal():
        log = journal()
        logged = [line for line in log.splitlines()
                  if "fatal error 24" in line and f"XYDIST_LPT1={MISSING_PRINTER}" in line]
        exited = [line for line in log.splitlines() if "status=1/FAILURE" in line]
        return (logged[0], exited[0]) if logged and exited else None

    found = wait_until(fatal_in_journal, 15, 0.5)
    checks.report(bool(found), "a fatal report (a missing printer) is in the journal and the station exits with status 1",
                  "journalctl -u shows no 'fatal error 24 ... XYDIST_LPT1=/dev/lp9' and 'status=1/FAILURE'")
    container.remove(f"{dropin}/printer.conf")
    container.run("systemctl", "daemon-reload", check=True)

    # A paper in /tmp, the service's own and gone at every start: the check
    # says so, and the station refuses to start, saying where files must lie.
    settings = container.read(console_file).decode()
    container.write(console_file, settings + "XYDIST_LPT1=/tmp/paper.txt\n")
    checked = container.run("xydist", "--check", f"--service={instance}")
    refusal = ("XYDIST_LPT1=/tmp/paper.txt: NOT usable (the station refuses to start): a file outside /var/lib/xydist, "
               "which the service cannot keep; its paper and data files must lie under /var/lib/xydist")
    checks.report(checked.returncode == 1 and refusal in checked.stdout,
                  "xydist --check --service says a /tmp paper refuses the start", f"{checked.stdout!r}")
    container.run("systemctl", "restart", unit)

    def refused_in_journal():
        log = journal()
        return ("start refused: XYDIST_LPT1=/tmp/paper.txt: a file outside /var/lib/xydist" in log
                and "status=2/INVALIDARGUMENT" in log)
    checks.report(wait_until(refused_in_journal, 15, 0.5),
                  "the service refuses to start with a /tmp paper (status 2, the journal says where files must lie)",
                  journal()[-600:])
    container.write(console_file, settings)

    # The shipped rotation in the middle of a series: no line and no row
    # lost, the rest in new files made by the service's user, one header each.
    # Its data file is one that a station of an earlier version, still
    # running through an upgrade, made anew in its own format: the service
    # renames it before the start, and the station starts with a new one.
    container.run("systemctl", "stop", unit)
    container.remove(paper)
    container.write(DATA_FILE, EARLIER_HEADER + "2026-12-26T09:30:05.123Z,bench:42,,count,,,,2,,\n")
    os.chown(container.root + DATA_FILE, xydist_uid, xydist_gid)
    since = console.mark()
    container.run("systemctl", "start", unit)
    prompt_end = console.wait_for(PROMPT, since, 15)
    # Told in the journal under the station's name (told from a process that
    # ends at once, it is not always counted as the unit's).
    def told():
        return container.run("journalctl", "--no-pager", "-o", "cat", "-t", "xydist").stdout
    renamed = wait_until(lambda: "has the data format of an earlier version; renamed to /var/lib/xydist/series.csv"
                         ".old-format" in told(), 10, 0.5)
    checks.report(prompt_end is not None and renamed,
                  "a data file of the earlier format made after the upgrade is renamed at the start, which goes on",
                  f"prompt {'seen' if prompt_end else 'not seen'}; {told()[-400:]!r}")
    rotated = None
    if prompt_end is not None:
        console.type(b"2\r")
        instrument.give("0 0\n")
        first_point = wait_until(lambda: b"x( 1 )" in (container.read(paper) or b""), 15)
        rotated = container.run("logrotate", "-f", "/etc/logrotate.d/xydist") if first_point else None
        instrument.give("3 4\n3 0\n")
        offer_end = console.wait_for(OFFER, prompt_end, 20)
        if offer_end is not None:
            console.type(b"y")
        console.wait_for(PROMPT, offer_end or prompt_end, 10)
    old_rows, old_headers = data_rows(container, DATA_FILE + ".1")
    new_rows, new_headers = data_rows(container, DATA_FILE)

    def paper_whole():
        return (container.read(paper + ".1") or b"") + (container.read(paper) or b"") == expected_paper
    kinds = sorted(r["kind"] for r in old_rows + new_rows)
    new_modes = [mode_of(container, p) for p in (paper, DATA_FILE) if container.read(p) is not None]
    checks.report(rotated is not None and rotated.returncode == 0 and wait_until(paper_whole, 5)
                  and old_headers == 1 and new_headers == 1 and kinds == DATA_KINDS and len(old_rows) >= 2
                  and new_modes == [(0o640, xydist_uid)] * 2,
                  "logrotate by the shipped rule in the middle of a series loses no line and no row; one header each",
                  f"logrotate {rotated.returncode if rotated else 'not run'} {rotated.stdout if rotated else ''}, "
                  f"paper {container.read(paper + '.1')!r} + {container.read(paper)!r}, rows {len(old_rows)} + "
                  f"{len(new_rows)} {kinds}, headers {old_headers} {new_headers}, modes {new_modes}")

    # Two consoles, two instruments: the common file names the data file,
    # each console's own file its instrument.
    console2 = Console(container)
    instance2 = f"pts-{console2.number}"
    unit2 = f"xydist@{instance2}.service"
    paper2 = f"/var/lib/xydist/{instance2}/paper.txt"
    instrument2 = Instrument(container, "b", unit2)
    common = container.read("/etc/default/xydist").decode()
    container.write("/etc/default/xydist", common + f"XYDIST_DATA={DATA_FILE}\n")
    container.write(console_file, f"XYDIST_COM1={instrument.link}\n")
    container.write(f"/etc/default/xydist-{instance2}", f"XYDIST_COM1={instrument2.link}\n")
    checked2 = container.run("xydist", "--check", f"--service={instance2}")
    missing = check_lines(checked2.stdout, f"instrument: XYDIST_COM1={instrument2.link}: usable",
                          f"printer: XYDIST_LPT1={paper2}: usable", f"data file: XYDIST_DATA={DATA_FILE}: usable")
    checks.report(checked2.returncode == 0 and not missing,
                  f"xydist --check --service={instance2} names the second console's own instrument and paper",
                  f"{checked2.stdout!r}")
    rows_before = len(data_rows(container, DATA_FILE)[0])
    marks = (console.mark(), console2.mark())
    container.run("systemctl", "restart", unit)
    container.run("systemctl", "start", unit2)
    prompts = (console.wait_for(PROMPT, marks[0], 15), console2.wait_for(PROMPT, marks[1], 15))
    if all(p is not None for p in prompts):
        console.type(b"1\r")
        console2.type(b"1\r")
        instrument.give("1 1\n2 2\n")
        instrument2.give("5 5\n5 8\n")
        offers = (console.wait_for(OFFER, prompts[0], 20), console2.wait_for(OFFER, prompts[1], 20))
        if offers[0] is not None:
            console.type(b"y")
        if offers[1] is not None:
            console2.type(b"n")
        console.wait_for(PROMPT, offers[0] or prompts[0], 10)
        console2.wait_for(PROMPT, offers[1] or prompts[1], 10)

    def two_stations():
        rows = data_rows(container, DATA_FILE)[0][rows_before:]
        one = [(r["kind"], r["value"]) for r in rows if r["station"] == f"{host}/{instance}"
               and r["instrument"] == instrument.link]
        two = [(r["kind"], r["value"]) for r in rows if r["station"] == f"{host}/{instance2}"
               and r["instrument"] == instrument2.link]
        return (("distance", "1.4142135") in one and ("average", "1.4142135") in one and ("distance", "3") in two
                and ("declined", "") in two and len(one) + len(two) == len(rows))
    paper_two = container.read(paper2) or b""
    checks.report(wait_until(two_stations, 10) and b"x( 1 )= 5.000" in paper_two
                  and b"x( 1 )= 5.000" not in (container.read(paper) or b""),
                  f"two consoles with two instruments: each its own paper ({instance}, {instance2}), one data file, "
                  "rows named by station and instrument",
                  f"rows {data_rows(container, DATA_FILE)[0][rows_before:]}, paper2 {paper_two!r}")

    # The data's columns read by pandas with their types, as by Python's csv.
    by_pandas = container.run("python3", READER, "pandas", DATA_FILE)
    by_csv = container.run("python3", READER, "csv", DATA_FILE)
    checks.report(by_pandas.returncode == 0 and by_pandas.stdout == by_csv.stdout and
                  len(by_pandas.stdout.splitlines()) == len(data_rows(container, DATA_FILE)[0]),
                  "pandas reads every column of the data file with its type (Int64, float32, UTC times)",
                  f"pandas {by_pandas.returncode}: {by_pandas.stdout[-300:]!r}; csv {by_csv.returncode}")

    container.run("systemctl", "stop", unit2)
    instrument2.stop()
    container.remove(f"/etc/default/xydist-{instance2}")
    container.write("/etc/default/xydist", common)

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

    instrument.stop()
    container.remove(console_file)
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
