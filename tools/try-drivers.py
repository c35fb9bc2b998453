#!/usr/bin/env python3
"""The station on the kernel's real serial drivers, in a Debian 12 guest.

Used by tools/try-drivers.sh, which makes the guest's disk. This program
boots it under QEMU (software emulation) with two instrument ports fed from
here: a 16550 UART on the 8250 driver (/dev/ttyS0; the guest's console is on
a second UART, ttyS1) and an FTDI USB serial adapter on ftdi_sio
(/dev/ttyUSB0, taken by its /dev/serial/by-id name). Each port's far side is
a socket character device in telnet mode, so that this program sends the
instrument's records at the line's real pace and a real break. The station
runs in tmux in the guest with its paper and its data in regular files; the
operator's keys are typed there and the paper and the data are read back
through a small agent on a virtio port.

Every case's paper, less its trap lines, must be the worked example's paper
byte for byte, and every point row of its data must be a record as sent.
Prints one line a case and exits 1 when any point was not as sent (or did
not come).

The console case (the guest then has a VGA card) runs the station on the
virtual console tty2, as the kiosk service would, and reads the console's
lock flags with setleds at its start, a stop, a continue and its end.
"""

import argparse
import base64
import csv
import io
import json
import os
import re
import signal
import socket
import struct
import subprocess
import sys
import threading
import time

IAC, BRK = 255, 243
BITS_PER_CHARACTER = 11  # the station's line: a start bit, 8 data bits, 2 stop bits
WORKED_EXAMPLE = [(0, 0), (3, 4), (3, 0)]
# Records of other points, sent where the station must not take them.
STRAY_POINTS = [(22.222, 1.0), (1.2, 0.002), (45.678, -7.5)]
GUEST_DIR = "/tmp/xydist-try"
HOME = "/home/xydist"
# The adapter on a fixed port with a serial number of its own, as a real one
# has: its /dev/serial/by-id name stays the same when it is plugged in again.
USB_DEVICE = {"driver": "usb-serial", "id": "usbserial", "chardev": "usb1", "bus": "xhci.0", "port": "1",
              "serial": "XYDIST-TRY-1"}
WAIT = 20  # seconds: the bound of every wait for something the station does
OPERATOR_PAUSE = 1.0  # seconds from a line shown to the operator's next press


def record(point):
    """The instrument's 13-character record of a point: P, then x and y in thousandths."""
    x, y = (round(v * 1000) for v in point)
    return b"P%06d%06d" % (x, y)


class Failed(Exception):
    pass


class Agent:
    """The guest's command agent on its virtio port: one command at a time."""

    def __init__(self, path):
        self.sock = connect_unix(path)
        self.buffer = b""
        self.last = 0

    def run(self, script, timeout=60):
        self.last += 1
        self.sock.sendall(b"%d %s\n" % (self.last, base64.b64encode(script.encode())))
        deadline = time.monotonic() + timeout
        while True:
            while b"\n" not in self.buffer:
                left = deadline - time.monotonic()
                if left <= 0:
                    raise Failed(f"the guest did not answer within {timeout} s: {script[:60]}")
                self.sock.settimeout(left)
                try:
                    data = self.sock.recv(65536)
                except socket.timeout:
                    continue
                if not data:
                    raise Failed("the guest's agent went away")
                self.buffer += data
            line, self.buffer = self.buffer.split(b"\n", 1)
            fields = line.split(b" ")
            # Answers to requests that timed out before come late: skipped.
            if len(fields) == 3 and int(fields[0]) == self.last:
                return int(fields[1]), base64.b64decode(fields[2])


class Monitor:
    """QEMU's machine protocol (QMP): the monitor's device_del and device_add."""

    def __init__(self, path):
        self.sock = connect_unix(path)
        self.file = self.sock.makefile("rw")
        self.events = []
        self.file.readline()
        self.command("qmp_capabilities")

    def command(self, name, **arguments):
        self.file.write(json.dumps({"execute": name, "arguments": arguments}) + "\n")
        self.file.flush()
        while True:
            answer = json.loads(self.file.readline())
            if "event" in answer:
                self.events.append(answer["event"])
            elif "error" in answer:
                raise Failed(f"QEMU refused {name}: {answer['error'].get('desc')}")
            elif "return" in answer:
                return answer["return"]

    def wait_event(self, name, timeout=WAIT):
        self.sock.settimeout(timeout)
        try:
            while name not in self.events:
                answer = json.loads(self.file.readline())
                if "event" in answer:
                    self.events.append(answer["event"])
        except socket.timeout:
            raise Failed(f"QEMU sent no {name} within {timeout} s")
        finally:
            self.sock.settimeout(None)
        self.events.remove(name)


class Line:
    """The instrument's side of one port: what it sends, at the line's pace."""

    def __init__(self, path):
        self.sock = connect_unix(path)
        # What the guest sends back (QEMU's telnet options, and nothing of the
        # station's) is read and put aside, so that it never holds QEMU up.
        threading.Thread(target=self._drain, daemon=True).start()

    def _drain(self):
        try:
            while self.sock.recv(4096):
                pass
        except OSError:
            pass

    def send(self, data, baud):
        """Each character at its time on a line of that speed, timed from the first."""
        character_time = BITS_PER_CHARACTER / baud
        start = time.monotonic()
        for i, byte in enumerate(data):
            delay = start + i * character_time - time.monotonic()
            if delay > 0:
                time.sleep(delay)
            self.sock.sendall(bytes([byte, byte]) if byte == IAC else bytes([byte]))

    def send_break(self, baud):
        """A break after the last character's time, as it would follow on the line."""
        time.sleep(BITS_PER_CHARACTER / baud)
        self.sock.sendall(bytes([IAC, BRK]))


def connect_unix(path, timeout=30):
    deadline = time.monotonic() + timeout
    while True:
        sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        try:
            sock.connect(path)
            return sock
        except OSError:
            sock.close()
            if time.monotonic() > deadline:
                raise Failed(f"QEMU made no socket {path}")
            time.sleep(0.1)


class Machine:
    """One boot of the guest under QEMU."""

    def __init__(self, args, boot):
        self.work = args.work
        sockets = {name: os.path.join(self.work, f"{name}.sock") for name in ("agent", "com1", "usb1", "qmp")}
        for path in sockets.values():
            if os.path.exists(path):
                os.remove(path)
        console = os.path.join(self.work, f"console-{boot}.log")
        command = [
            args.qemu, "-accel", "tcg", "-M", "pc", "-m", "1024", "-smp", "2", "-nodefaults",
            "-display", "none", "-vga", args.vga,
            "-kernel", args.kernel, "-initrd", args.initrd,
            "-append", "root=/dev/vda rw console=ttyS1",
            "-drive", f"file={args.image},format=raw,if=virtio,cache=writeback",
            # The instrument's UART is the first (ttyS0); the console is on the second.
            "-chardev", f"socket,id=com1,path={sockets['com1']},server=on,wait=off,telnet=on",
            "-serial", "chardev:com1",
            "-chardev", f"file,id=console,path={console}", "-device", "isa-serial,chardev=console,index=1",
            "-chardev", f"socket,id=usb1,path={sockets['usb1']},server=on,wait=off,telnet=on",
            "-device", "qemu-xhci,id=xhci",
            "-device", ",".join([USB_DEVICE["driver"]] + [f"{k}={v}" for k, v in USB_DEVICE.items() if k != "driver"]),
            "-device", "virtio-serial-pci",
            "-chardev", f"socket,id=agent,path={sockets['agent']},server=on,wait=off",
            "-device", "virtserialport,chardev=agent,name=xydist.agent",
            "-qmp", f"unix:{sockets['qmp']},server=on,wait=off",
        ]
        self.qemu = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                     stderr=open(os.path.join(self.work, f"qemu-{boot}.log"), "w"))
        self.monitor = Monitor(sockets["qmp"])
        self.agent = Agent(sockets["agent"])
        self.uart = Line(sockets["com1"])
        # QEMU's USB serial adapter is plugged in once its character device has a peer.
        self.usb = Line(sockets["usb1"])

    def boot(self, timeout):
        start = time.monotonic()
        self.sh("true", timeout=timeout)
        self.wait("[ -e /dev/ttyS0 ] && ls /dev/serial/by-id/*-port0 >/dev/null 2>&1", timeout=60,
                  what="the USB serial adapter in /dev/serial/by-id")
        return time.monotonic() - start

    def sh(self, script, timeout=60, check=True):
        status, out = self.agent.run(script, timeout)
        if check and status != 0:
            raise Failed(f"in the guest, {script[:60]!r} failed: {out.decode(errors='replace').strip()[-200:]}")
        return out

    def wait(self, condition, timeout=WAIT, what=None):
        """Waits in the guest until the shell condition holds; Failed after the bound."""
        script = f"end=$((SECONDS + {int(timeout)}))\nuntil {condition}; do ((SECONDS < end)) || exit 1; sleep 0.05; done"
        status, _ = self.agent.run(script, timeout + 30)
        if status != 0:
            raise Failed(f"{what or condition} did not come within {timeout} s")

    def kill(self):
        """The power cut: QEMU ends at once, the guest's caches with it."""
        self.qemu.send_signal(signal.SIGKILL)
        self.qemu.wait()

    def quit(self):
        if self.qemu.poll() is None:
            try:
                self.monitor.command("quit")
            except (OSError, Failed, ValueError):
                pass
            try:
                self.qemu.wait(timeout=20)
            except subprocess.TimeoutExpired:
                self.kill()


class Station:
    """One station in a tmux session of the guest, with its own paper and data file."""

    def __init__(self, machine, name, port):
        self.m = machine
        self.name = name
        self.paper = f"{HOME}/{name}.paper"
        self.data = f"{HOME}/{name}.csv"
        self.status = f"{GUEST_DIR}/{name}.status"
        environment = (f"XYDIST_COM1={port} XYDIST_LPT1={self.paper} XYDIST_DATA={self.data} "
                       f"XYDIST_STATION=try-drivers")
        machine.sh(f"""
mkdir -p {GUEST_DIR} && chown xydist: {GUEST_DIR}
rm -f {self.paper} {self.data} {self.status}
runuser -u xydist -- env -i HOME={HOME} PATH=/usr/local/bin:/usr/bin:/bin LANG=C.UTF-8 \\
  tmux -S {GUEST_DIR}/tmux new-session -d -s {name} -x 80 -y 25 \\
  'cd; {environment} xydist; echo $? >{self.status}'
""")

    def tmux(self, *words, check=True):
        quoted = " ".join("'" + w.replace("'", "'\\''") + "'" for w in words)
        self.m.sh(f"runuser -u xydist -- tmux -S {GUEST_DIR}/tmux {quoted}", check=check)

    def pid(self):
        """The station's process: the child of the shell in its pane."""
        pane = self.m.sh(f"runuser -u xydist -- tmux -S {GUEST_DIR}/tmux display-message -p -t {self.name} "
                         f"'#{{pane_pid}}'").decode().strip()
        return self.m.sh(f"ps -o pid= --ppid {pane}").decode().strip()

    def type(self, hex_bytes):
        self.tmux("send-keys", "-t", self.name, "-H", *hex_bytes.split())

    def count(self, pattern):
        return f"[ $(grep -c -E '{pattern}' {self.paper} 2>/dev/null || true) -ge"

    def wait_paper(self, pattern, n, what, timeout=WAIT):
        self.m.wait(f"{self.count(pattern)} {n} ]", timeout, what)

    def paper_bytes(self):
        return self.m.sh(f"cat {self.paper} 2>/dev/null || true")

    def rows(self):
        text = self.m.sh(f"cat {self.data} 2>/dev/null || true").decode("ascii", "replace")
        return list(csv.DictReader(io.StringIO(text)))

    def end(self):
        """The break key at the count prompt; SIGTERM if the station does not end by it."""
        self.type("1c")
        try:
            self.m.wait(f"[ -s {self.status} ]", 10, "the station's end")
        except Failed:
            self.m.sh(f"kill -TERM {self.pid()}")
            self.m.wait(f"[ -s {self.status} ]", WAIT, "the station's end after SIGTERM")
        status = self.m.sh(f"cat {self.status}").decode().strip()
        # Its session ends with it; one left over would hold a port.
        self.tmux("kill-session", "-t", self.name, check=False)
        return status


POINT_LINE = re.compile(rb"^x\( *\d+ \)=")
TRAP_LINE = re.compile(rb"^ *-?\d+ +-?\d+ *\r$")
ABSENT_LINE = re.compile(rb"^ *68 +20 *\r$")


def split_paper(paper):
    """The paper's lines less its trap lines, and the trap lines as 'N L'."""
    kept, traps = [], []
    for line in paper.split(b"\n"):
        if TRAP_LINE.match(line):
            traps.append(" ".join(line.decode().split()))
        else:
            kept.append(line)
    return b"\n".join(kept), traps


def single_text(value):
    """The shortest text that reads back as the same single (the data file's numbers)."""
    single = struct.unpack("f", struct.pack("f", value))[0]
    for precision in range(1, 10):
        text = "%.*g" % (precision, single)
        if struct.unpack("f", struct.pack("f", float(text)))[0] == single:
            return text
    return repr(single)


class Case:
    def __init__(self, machine, golden, name, line, port, baud):
        self.m = machine
        self.golden = golden
        self.name = name
        self.line = line
        self.baud = baud
        self.station = Station(machine, re.sub(r"[^a-z0-9]+", "-", name.lower()).strip("-"), port)
        self.points_taken = 0
        self.notes = []
        self.station.wait_paper(r"^PLEASE ENTER", 1, "the count prompt")

    def answer_count(self):
        self.station.type("32 0d")  # "2" and Enter
        self.station.wait_paper(r"^ 2 .$", 1, "the count on paper")

    def press(self, point, crlf=False):
        """The operator's press: the record sent, then its point line awaited."""
        time.sleep(OPERATOR_PAUSE)
        self.line.send(record(point) + (b"\r\n" if crlf else b""), self.baud)
        self.points_taken += 1
        self.station.wait_paper(r"^x\(", self.points_taken,
                                f"the point line of record {self.points_taken} ({record(point).decode()})")

    def accept_average(self):
        self.station.wait_paper(r"^DO YOU NEED", 1, "the average offer")
        time.sleep(OPERATOR_PAUSE)
        self.station.type("79")  # "y"
        self.station.wait_paper(r"^PLEASE ENTER", 2, "the next count prompt")

    def finish(self, strict):
        """The station ended; its paper and data compared with the points sent."""
        status = self.station.end()
        paper = self.station.paper_bytes()
        rows = self.station.rows()
        kept, traps = split_paper(paper)
        dropped = [r for r in rows if r.get("kind") == "dropped"]
        errors = [f"{r.get('error')} {r.get('step')}" for r in rows if r.get("kind") == "error"]
        faults = []
        if (paper if strict else kept) != self.golden:
            faults.append("the paper" + ("" if strict else " less its trap lines") +
                          " is not the worked example's: " + describe_difference(self.golden, paper if strict else kept))
        points = [(r.get("x"), r.get("y")) for r in rows if r.get("kind") == "point"]
        wanted = [(single_text(x), single_text(y)) for x, y in WORKED_EXAMPLE]
        if points != wanted:
            faults.append(f"the data's points are {points}, sent {wanted}")
        if status != "0":
            faults.append(f"the station ended with status {status}")
        said = "".join(note + "; " for note in self.notes)
        said += f"trap lines: {', '.join(traps) or 'none'}; data error rows: {', '.join(errors) or 'none'}; "
        said += f"dropped rows: {len(dropped)}"
        if dropped:
            said += f" ({', '.join(r.get('value', '') + ' characters' for r in dropped)})"
        return faults, said


def shown(line):
    """A paper line as text for a report."""
    return line.rstrip(b"\r").decode("latin-1")


def describe_difference(wanted, found):
    w, f = wanted.split(b"\n"), found.split(b"\n")
    for i in range(max(len(w), len(f))):
        a = w[i] if i < len(w) else b"(nothing)"
        b = f[i] if i < len(f) else b"(nothing)"
        if a != b:
            return f"line {i + 1} is {shown(b)!r}, wanted {shown(a)!r}"
    return "it differs"


def worked_example(case, crlf):
    case.answer_count()
    for point in WORKED_EXAMPLE:
        case.press(point, crlf)
    case.accept_average()
    return True


def under_way_at_open(case):
    """The operator presses during the count dialogue: records arrive while the link opens."""
    stray = b"".join(record(p) for p in STRAY_POINTS)
    if case.baud > 1200:
        # Three records at this pace are gone in a few milliseconds: records
        # back to back for as long as three take at 300 baud.
        stray *= case.baud // 300
    case.station.type("32")  # "2", Enter to come while the records are under way
    sender = threading.Thread(target=case.line.send, args=(stray, case.baud))
    sender.start()
    time.sleep(0.35)
    case.station.type("0d")
    sender.join()
    case.station.wait_paper(r"^ 2 .$", 1, "the count on paper")
    # What the station made of the records under way shows before the
    # operator's first press: nothing but trap lines may stand there.
    time.sleep(OPERATOR_PAUSE)
    early = [line for line in case.station.paper_bytes().split(b"\n") if POINT_LINE.match(line)]
    if early:
        raise Failed(f"a point was taken from the records under way at the open: {shown(early[0])}")
    for point in WORKED_EXAMPLE:
        case.press(point)
    case.accept_average()
    return False


def break_mid_record(case):
    """Each point's first record broken by a break after 6 characters, the rest 0.1-0.3 s later."""
    case.answer_count()
    for point, rest_after in zip(WORKED_EXAMPLE, (0.1, 0.2, 0.3)):
        whole = record(point)
        traps = count_lines(case, TRAP_LINE)
        dropped = count_rows(case, "dropped")
        time.sleep(OPERATOR_PAUSE)
        case.line.send(whole[:6], case.baud)
        case.line.send_break(case.baud)
        time.sleep(rest_after)
        case.line.send(whole[6:], case.baud)
        # The operator sees the trap line, or the bell of a dropped fragment,
        # and takes the point again; or sees the point taken.
        case.m.wait(f"{case.station.count('^ *-?[0-9]+ +-?[0-9]+ *.$')} {traps + 1} ] || "
                    f"[ $(grep -c ',dropped,' {case.station.data} 2>/dev/null || true) -gt {dropped} ] || "
                    f"{case.station.count('^x[(]')} {case.points_taken + 1} ]",
                    WAIT, "a trap line, a dropped row or a point line after the break")
        if count_lines(case, POINT_LINE) > case.points_taken:
            case.points_taken += 1
            case.notes.append(f"record {case.points_taken} taken whole across its break")
            continue
        case.press(point)
    case.accept_average()
    return False


def unplug_and_replug(case, port):
    """The USB adapter pulled out while a point is awaited and plugged in again."""
    case.answer_count()
    for k, point in enumerate(WORKED_EXAMPLE):
        if k > 0:
            traps = count_lines(case, TRAP_LINE)
            absent = count_lines(case, ABSENT_LINE)
            time.sleep(OPERATOR_PAUSE)
            case.m.monitor.command("device_del", id=USB_DEVICE["id"])
            case.m.monitor.wait_event("DEVICE_DELETED")
            # The hang-up's 57, then the absent port's 68, about once a second.
            case.station.wait_paper(r"^ *68 +20 *.$", absent + 1, "the absent port's trap line 68")
            case.m.monitor.command("device_add", **USB_DEVICE)
            case.m.wait(f"[ -e {port} ]", WAIT, "the adapter back in /dev/serial/by-id")
            case.m.wait(f"ls -l /proc/{case.station.pid()}/fd 2>/dev/null | grep -q ttyUSB",
                        WAIT, "the station's open of the adapter plugged in again")
            if count_lines(case, TRAP_LINE) <= traps:
                raise Failed("the unplug gave no trap line")
        case.press(point)
    case.accept_average()
    return False


def count_lines(case, pattern):
    return sum(1 for line in case.station.paper_bytes().split(b"\n") if pattern.match(line))


def count_rows(case, kind):
    return sum(1 for r in case.station.rows() if r.get("kind") == kind)


def power_cut(args, machine, ports):
    """Both stations take their first point; the power goes right after its point row."""
    stations = []
    for driver, port in ports:
        line = machine.uart if driver == "uart" else machine.usb
        case = Case(machine, None, f"power cut {driver}", line, port, 300)
        case.answer_count()
        stations.append(case)
    for case in stations:
        time.sleep(OPERATOR_PAUSE)
        case.line.send(record(WORKED_EXAMPLE[0]), 300)
    # The paper is synced before the point's data row is written: once the
    # row is there, the point line must survive the cut.
    machine.wait(" && ".join(f"grep -q ',point,1,' {c.station.data} 2>/dev/null" for c in stations),
                 WAIT, "the first point's data rows")
    machine.kill()
    cut = time.monotonic()
    again = Machine(args, "after-power-cut")
    again.boot(args.boot_timeout)
    results = []
    head = b"\n".join(args.golden.split(b"\n")[:3]) + b"\n"
    for case in stations:
        paper = again.sh(f"cat {case.station.paper} 2>/dev/null || true")
        kept = again.sh(f"[ -e {case.station.paper} ] && echo kept || echo gone").decode().strip()
        rows = again.sh(f"cat {case.station.data} 2>/dev/null || true").decode("ascii", "replace")
        kinds = [r.get("kind") for r in csv.DictReader(io.StringIO(rows))]
        said = f"data rows kept: {', '.join(kinds) or 'none'}"
        faults = []
        if kept == "gone":
            faults.append("the paper file is gone after the cut")
        elif not paper:
            faults.append("the paper file is empty after the cut")
        elif paper != head:
            faults.append("the paper read back after the cut is not the count and the first point line: " +
                          describe_difference(head, paper) + (" (it holds NUL bytes)" if b"\0" in paper else ""))
        results.append((f"{case.name}: the paper after a power cut right after point 1", faults, said))
    return again, results, cut


CONSOLE = "/dev/tty2"
CONSOLE_UNIT = "xydist-console"
CONSOLE_CASE = "console tty2: NumLock at the start, a stop, a continue and the end"
FLAGS_LINE = re.compile(r"Current flags: *NumLock (on|off) *CapsLock (on|off) *ScrollLock (on|off)")


def lock_flags(machine):
    """The console's lock flags as setleds reads them: 'NumLock on CapsLock off ...'."""
    out = machine.sh(f"setleds < {CONSOLE}").decode(errors="replace")
    found = FLAGS_LINE.search(out)
    if not found:
        raise Failed(f"setleds printed no flags for {CONSOLE}: {out.strip()[-120:]!r}")
    return " ".join(f"{name} {state}" for name, state in zip(("NumLock", "CapsLock", "ScrollLock"), found.groups()))


def console_numlock(machine, work):
    """The station on a virtual console, run as the kiosk service runs it.

    CapsLock is put on beforehand, so that the flags put back are the ones
    found and not merely NumLock off. The count is typed on the keypad
    through QEMU's keyboard once the station has continued: digits only
    with NumLock on.
    """
    notes = []
    faults = []
    screen = f"tr -s ' ' < /dev/vcs2"
    machine.sh(f"""
systemctl mask --runtime --now getty@tty2.service autovt@tty2.service >/dev/null 2>&1 || true
systemctl stop {CONSOLE_UNIT}.service >/dev/null 2>&1 || true
systemctl reset-failed {CONSOLE_UNIT}.service >/dev/null 2>&1 || true
rm -f {HOME}/console.paper
setleds -F -num +caps -scroll < {CONSOLE}
""")
    before = lock_flags(machine)
    notes.append(f"before: {before}")
    if not before.startswith("NumLock off"):
        raise Failed(f"NumLock is not off before the start: {before}")
    machine.sh(f"""
systemd-run --quiet --unit={CONSOLE_UNIT} --remain-after-exit -p User=xydist -p WorkingDirectory={HOME} \
  -p TTYPath={CONSOLE} -p StandardInput=tty -p StandardOutput=tty -p TTYReset=yes -p TTYVHangup=yes \
  --setenv=TERM=linux --setenv=HOME={HOME} --setenv=LANG=C.UTF-8 --setenv=XYDIST_COM1=/dev/ttyS0 \
  --setenv=XYDIST_LPT1={HOME}/console.paper --setenv=XYDIST_STATION=try-drivers /usr/local/bin/xydist
""")
    machine.wait(f"{screen} | grep -q 'PLEASE ENTER DISTANCE NUMBER'", WAIT, "the count prompt on tty2's screen")
    pid = machine.sh(f"systemctl show -p MainPID --value {CONSOLE_UNIT}").decode().strip()
    running = lock_flags(machine)
    notes.append(f"at the prompt: {running}")
    wanted = before.replace("NumLock off", "NumLock on")
    if running != wanted:
        faults.append(f"at the count prompt the flags are {running}, wanted {wanted}")

    machine.sh(f"kill -TSTP {pid}")
    machine.wait(f"[ \"$(cut -d' ' -f3 /proc/{pid}/stat)\" = T ]", WAIT, "the station stopped after SIGTSTP")
    stopped = lock_flags(machine)
    notes.append(f"stopped: {stopped}")
    if stopped != before:
        faults.append(f"stopped, the flags are {stopped}, wanted {before}")

    machine.sh(f"kill -CONT {pid}")
    try:
        machine.wait(f"[ \"$(cut -d' ' -f3 /proc/{pid}/stat)\" != T ] && "
                     f"setleds < {CONSOLE} | grep -q 'Current flags: *NumLock on'", WAIT,
                     "NumLock on after SIGCONT")
    except Failed as fault:
        faults.append(str(fault))
    continued = lock_flags(machine)
    notes.append(f"continued: {continued}")
    if continued != wanted:
        faults.append(f"continued, the flags are {continued}, wanted {wanted}")

    # The keypad's 1, 4 and Enter on the foreground console.
    machine.sh(f"chvt 2")
    machine.wait("[ \"$(fgconsole)\" = 2 ]", WAIT, "tty2 in the foreground")
    for key in ("kp_1", "kp_4", "kp_enter"):
        machine.monitor.command("send-key", keys=[{"type": "qcode", "data": key}])
    try:
        machine.wait(f"{screen} | grep -q '? 14 '", WAIT, "the count 14 typed on the keypad echoed on tty2")
        machine.wait(f"grep -q '^ 14 ' {HOME}/console.paper", WAIT, "the count 14 on the console station's paper")
        notes.append("keypad 1 4 Enter: '? 14' on the screen, ' 14 ' on paper")
    except Failed as fault:
        faults.append(str(fault) + "; the screen holds " +
                      repr(machine.sh(f"{screen}").decode(errors='replace').strip()[:160]))
    machine.monitor.command("screendump", filename=os.path.join(work, "console-tty2.ppm"))

    machine.sh(f"kill -TERM {pid}")
    machine.wait(f"[ \"$(systemctl show -p SubState --value {CONSOLE_UNIT})\" = exited ] || "
                 f"[ \"$(systemctl show -p SubState --value {CONSOLE_UNIT})\" = failed ]", WAIT,
                 "the station's end after SIGTERM")
    status = machine.sh(f"systemctl show -p ExecMainCode -p ExecMainStatus {CONSOLE_UNIT}").decode().split()
    ended = lock_flags(machine)
    notes.append(f"ended ({', '.join(status)}): {ended}")
    if ended != before:
        faults.append(f"after the end the flags are {ended}, wanted {before}")
    machine.sh(f"""
systemctl stop {CONSOLE_UNIT}.service >/dev/null 2>&1; systemctl reset-failed {CONSOLE_UNIT}.service >/dev/null 2>&1
setleds -F -caps < {CONSOLE}; chvt 1; true
""")
    return faults, "; ".join(notes)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--work", required=True)
    parser.add_argument("--image", required=True)
    parser.add_argument("--kernel", required=True)
    parser.add_argument("--initrd", required=True)
    parser.add_argument("--golden", required=True, type=lambda p: open(p, "rb").read())
    parser.add_argument("--qemu", default="qemu-system-x86_64")
    parser.add_argument("--boot-timeout", type=int, default=300)
    parser.add_argument("--only", default="", help="run only the cases whose name contains this")
    parser.add_argument("--repeat", type=int, default=1, help="run each case (but the power cut) this often")
    args = parser.parse_args()
    # The console case wants a VGA text console for its virtual terminals.
    args.vga = "std" if args.only in CONSOLE_CASE else "none"

    # An interruption ends QEMU too, through the finally below.
    for number in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT):
        signal.signal(number, lambda *_: sys.exit(1))
    started = time.monotonic()
    machine = Machine(args, "1")
    failed = 0
    try:
        print(f"try-drivers: the guest booted in {machine.boot(args.boot_timeout):.0f} s", flush=True)
        usb_port = machine.sh("ls /dev/serial/by-id/*-port0 | head -n 1").decode().strip()
        ports = [("uart", "/dev/ttyS0"), ("usb", usb_port)]
        cases = []
        for driver, port in ports:
            for baud in (300, 9600):
                cases.append((f"{driver} {baud} worked example", driver, port, baud,
                              lambda c: worked_example(c, False)))
                cases.append((f"{driver} {baud} worked example with CR LF", driver, port, baud,
                              lambda c: worked_example(c, True)))
                cases.append((f"{driver} {baud} three records under way at the open", driver, port, baud,
                              under_way_at_open))
                cases.append((f"{driver} {baud} a break mid-record", driver, port, baud, break_mid_record))
                if driver == "usb":
                    cases.append((f"{driver} {baud} unplugged and plugged in again", driver, port, baud,
                                  lambda c, p=port: unplug_and_replug(c, p)))
        runs = [(name + (f" (run {i + 1} of {args.repeat})" if args.repeat > 1 else ""), *rest)
                for i in range(args.repeat) for name, *rest in cases if args.only in name]
        for name, driver, port, baud, run in runs:
            line = machine.uart if driver == "uart" else machine.usb
            case = None
            try:
                case = Case(machine, args.golden, name, line, port, baud)
                strict = run(case)
                faults, said = case.finish(strict)
            except Failed as fault:
                faults, said = [str(fault)], seen(case) if case else ""
                recover(machine)
            failed |= report(name, faults, said)
        if args.only in CONSOLE_CASE:
            for i in range(args.repeat):
                name = CONSOLE_CASE + (f" (run {i + 1} of {args.repeat})" if args.repeat > 1 else "")
                try:
                    faults, said = console_numlock(machine, args.work)
                except Failed as fault:
                    faults, said = [str(fault)], ""
                    try:
                        machine.sh(f"systemctl stop {CONSOLE_UNIT}.service; systemctl reset-failed "
                                   f"{CONSOLE_UNIT}.service; true", check=False)
                    except Failed:
                        pass
                failed |= report(name, faults, said)
        if args.only in "power cut":
            machine, results, _ = power_cut(args, machine, ports)
            for name, faults, said in results:
                failed |= report(name, faults, said)
    except Failed as fault:
        print(f"FAIL {fault}", flush=True)
        failed = 1
    finally:
        machine.quit()
    print(f"try-drivers: {time.monotonic() - started:.0f} s in the guest", flush=True)
    return 1 if failed else 0


def seen(case):
    """What the station of a case that failed had written, for its report line."""
    try:
        paper = case.station.paper_bytes()
        rows = case.station.rows()
    except Failed:
        return ""
    lines = [shown(line) for line in paper.split(b"\n") if POINT_LINE.match(line) or TRAP_LINE.match(line)]
    kinds = [r.get("kind", "") for r in rows if r.get("kind") in ("point", "error", "dropped")]
    return f"its paper's point and trap lines: {lines}; its data rows: {', '.join(kinds) or 'none'}"


def recover(machine):
    """After a case that failed: its station ended and the adapter plugged in, for the next."""
    try:
        # The end of the tmux server hangs up its panes: the station ends on SIGHUP.
        machine.sh(f"runuser -u xydist -- tmux -S {GUEST_DIR}/tmux kill-server; true")
        try:
            machine.monitor.command("device_add", **USB_DEVICE)
        except Failed:
            pass
    except Failed:
        pass


def report(name, faults, said):
    if faults:
        print(f"FAIL {name}: {'; '.join(faults)}{'; ' + said if said else ''}", flush=True)
        return 1
    print(f"ok   {name}{': ' + said if said else ''}", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
