#!/usr/bin/env python3
"""Runs winserialport_probe.exe under Wine against pseudo-terminals and says
what it saw: how fast bytes arrive, how a lost line is reported, which line
settings Wine refuses on a pseudo-terminal, the probe's CPU time while idle,
COM10 and above, a missing port and a port already in use.

Usage: winserialport_wine.py PROBE_DIR [--prefix DIR] [--idle SECONDS] [CASE...]

PROBE_DIR holds winserialport_probe.exe with Qt6Core.dll and the MinGW
runtime DLLs beside it. The Wine prefix (default /tmp/wine-winserial) is made
on first use. CASEs: data settings idle com10 missing busy (default: all).
Exits 1 when a check failed.
"""
import argparse
import os
import queue
import re
import subprocess
import sys
import termios
import threading
import time

FRAMES = [b'+023.5\r\n', b'-001.2\r\n', b'+100.0\r\n', b'+000.0\r\n', b'+023.6\r\n']
FAILED = []


def check(ok, what):
    print(('  ok    ' if ok else '  FAIL  ') + what)
    if not ok:
        FAILED.append(what)


class Wine:
    def __init__(self, prefix):
        self.prefix = prefix
        self.env = dict(os.environ, WINEPREFIX=prefix, WINEDEBUG='-all')
        self.env.pop('DISPLAY', None)

    def run(self, *args):
        # Never a pipe: the server and the services a command starts would
        # hold it open for as long as they run.
        return subprocess.run(list(args), env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                              check=False)

    def start(self):
        """Starts the server, kept running, and Wine's services."""
        start = time.monotonic()
        made = not os.path.exists(os.path.join(self.prefix, 'system.reg'))
        if made:
            self.run('wineboot', '-i')
            self.run('wineserver', '-w')
        self.run('wineserver', '-p')
        self.run('wine', 'cmd', '/c', 'exit')
        return made, time.monotonic() - start

    def stop(self):
        self.run('wineserver', '-k')
        self.run('wineserver', '-w')

    def map_port(self, name, device):
        """Maps a COM port as users do, in the registry. A running server
        reads it only when it starts again."""
        self.run('wine', 'reg', 'add', r'HKLM\Software\Wine\Ports', '/v', name, '/t', 'REG_SZ', '/d', device, '/f')
        self.stop()
        self.start()

    def server_pid(self):
        for pid in os.listdir('/proc'):
            if not pid.isdigit():
                continue
            try:
                with open(f'/proc/{pid}/comm') as f:
                    if not f.read().startswith('wineserver'):
                        continue
                with open(f'/proc/{pid}/environ', 'rb') as f:
                    if f'WINEPREFIX={self.prefix}'.encode() in f.read().split(b'\0'):
                        return int(pid)
            except OSError:
                continue
        return None


class Probe:
    """One run of the probe; its lines, with the time each came, in a queue."""

    def __init__(self, wine, exe, *args):
        self.proc = subprocess.Popen(['wine', exe, *args], env=wine.env, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, text=True)
        self.lines = queue.Queue()
        self.seen = []
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            self.lines.put((time.time() * 1000, line.rstrip('\n')))
        self.lines.put((time.time() * 1000, None))

    def next(self, timeout):
        try:
            item = self.lines.get(timeout=timeout)
        except queue.Empty:
            return None
        if item[1] is not None:
            self.seen.append(item[1])
        return item

    def wait_for(self, pattern, timeout):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            item = self.next(end - time.monotonic())
            if item is None or item[1] is None:
                return None
            if re.search(pattern, item[1]):
                return item
        return None

    def finish(self, timeout=30):
        end = time.monotonic() + timeout
        while True:
            item = self.next(max(0.1, end - time.monotonic()))
            if item is None or item[1] is None:
                break
        try:
            self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        while self.next(0.2) is not None:
            pass
        return self.seen

    def pid(self):
        return self.proc.pid


def cpu_ticks(pid):
    with open(f'/proc/{pid}/stat') as f:
        fields = f.read().rsplit(')', 1)[1].split()
    return int(fields[11]) + int(fields[12])


def ps_time(pid):
    return subprocess.run(['ps', '-o', 'time=', '-p', str(pid)], stdout=subprocess.PIPE, text=True).stdout.strip()


def new_pty():
    master, slave = os.openpty()
    name = os.ttyname(slave)
    os.close(slave)
    return master, name


def read_echo(master):
    os.set_blocking(master, False)
    try:
        return os.read(master, 4096)
    except (BlockingIOError, OSError):
        return b''
    finally:
        os.set_blocking(master, True)


def line_state(master):
    """What the line is set to, read from the pseudo-terminal's settings."""
    iflag, oflag, cflag, lflag, ispeed, ospeed, cc = termios.tcgetattr(master)
    speeds = {getattr(termios, n): n[1:] for n in dir(termios) if re.fullmatch(r'B\d+', n)}
    size = {termios.CS5: 5, termios.CS6: 6, termios.CS7: 7, termios.CS8: 8}[cflag & termios.CSIZE]
    cmspar = getattr(termios, 'CMSPAR', 0o10000000000)
    parity = 'n'
    if cflag & termios.PARENB:
        parity = ('m' if cflag & termios.PARODD else 's') if cflag & cmspar else ('o' if cflag & termios.PARODD else 'e')
    return (f"speed {speeds.get(ospeed, ospeed)}, {size} data bits, parity {parity}, "
            f"{'2' if cflag & termios.CSTOPB else '1'} stop bits, "
            f"{'raw' if not lflag & (termios.ICANON | termios.ECHO) else 'cooked'}, "
            f"{'crtscts' if cflag & termios.CRTSCTS else 'no crtscts'}")


def case_data(wine, exe):
    print('data: frames written to COM5, then the other end closed')
    master, device = new_pty()
    wine.map_port('COM5', device)
    probe = Probe(wine, exe, 'COM5', '9600,n,8,1', '--seconds', '25')
    check(probe.wait_for('^listening', 60) is not None, 'the probe opens COM5 (' + device + ')')
    print('  line: ' + line_state(master))
    latencies, received = [], b''
    for frame in FRAMES * 2:
        written = time.time() * 1000
        os.write(master, frame)
        got = b''
        while len(got) < len(frame):
            item = probe.wait_for('^read ', 5)
            if item is None:
                break
            count, at, text = re.match(r'^read (\d+) at (\d+): (.*)$', item[1]).groups()
            got += text.encode().replace(b'\\r', b'\r').replace(b'\\n', b'\n')
            latencies.append(int(at) - written)
        received += got
        time.sleep(0.2)
    check(received == b''.join(FRAMES * 2), f'every byte came as written ({len(received)} bytes)')
    if latencies:
        latencies.sort()
        print(f'  latency from write to read: min {latencies[0]:.1f} ms, '
              f'median {latencies[len(latencies) // 2]:.1f} ms, max {latencies[-1]:.1f} ms')
    check(read_echo(master) == b'', 'nothing is echoed back')

    closed = time.time() * 1000
    os.close(master)
    item = probe.wait_for('^error 6:', 15)
    check(item is not None, 'the loss is reported as error 6 (ResourceError)')
    if item:
        print(f'  loss reported {item[0] - closed:.0f} ms after the close: {item[1]}')
    # The port stays open after the loss; nothing more may come, nor any CPU go.
    pid = probe.pid()
    before = cpu_ticks(pid)
    time.sleep(5)
    print(f'  CPU in the 5 s after the loss: {(cpu_ticks(pid) - before) * 10} ms')
    seen = probe.finish()
    check(sum(1 for line in seen if line.startswith('error 6')) == 1, 'the loss is reported exactly once')
    errors = [line for line in seen if line.startswith('error') and not line.startswith('error 0')]
    print('  errors seen: ' + '; '.join(errors))
    print('  ' + (seen[-1] if seen else 'no output'))


def case_settings(wine, exe):
    print('settings: what Wine takes on a pseudo-terminal, and going back to 9600,n,8,1 after')
    for settings in ['9600,n,8,1', '12345,n,8,1', '9600,n,8,1.5', '9600,n,5,1.5', '9600,m,8,1', '9600,s,8,1',
                     '9600,e,7,2', '115200,o,8,1']:
        for before in (False, True):
            master, device = new_pty()
            wine.map_port('COM5', device)
            args = ['COM5', settings, '--then', '9600,n,8,1', '--seconds', '1'] + (['--before-open'] if before else [])
            probe = Probe(wine, exe, *args)
            listening = probe.wait_for('^listening', 60)
            state = line_state(master) if listening else ''
            seen = probe.finish()
            os.close(master)
            shown = []
            for line in seen:
                if line == 'then':
                    shown.append('then 9600,n,8,1:')
                elif line.startswith('open') or (line.startswith('set') and (before or 'refused' in line)):
                    shown.append(line)
            print(f'  {settings}{" (set before opening)" if before else ""}:')
            for line in shown:
                print('    ' + line)
            if state:
                print('    line at the end: ' + state)


def case_idle(wine, exe, seconds):
    print(f'idle: the probe with COM5 open and nothing sent, {seconds} s')
    master, device = new_pty()
    wine.map_port('COM5', device)
    server = wine.server_pid()
    # What Wine's server and services cost by themselves.
    base = cpu_ticks(server)
    time.sleep(seconds)
    base = cpu_ticks(server) - base
    probe = Probe(wine, exe, 'COM5', '--seconds', str(seconds + 10), '--quiet')
    check(probe.wait_for('^listening', 60) is not None, 'the probe opens COM5')
    time.sleep(3)
    pid = probe.pid()
    before = (cpu_ticks(pid), ps_time(pid), cpu_ticks(server))
    time.sleep(seconds)
    after = (cpu_ticks(pid), ps_time(pid), cpu_ticks(server))
    print(f'  probe: ps time {before[1]} -> {after[1]}, {(after[0] - before[0]) * 10} ms of CPU in {seconds} s')
    print(f'  wineserver: {(after[2] - before[2]) * 10} ms of CPU in {seconds} s, '
          f'{base * 10} ms in as long before the probe started')
    check((after[0] - before[0]) * 10 < seconds * 10, 'the idle probe uses under 1% of a core')
    os.write(master, FRAMES[0])
    seen = probe.finish(seconds + 30)
    os.close(master)
    print('  ' + (seen[-1] if seen else 'no output'))


def case_com10(wine, exe):
    print('com10: COM10 by name, and as \\\\.\\COM10')
    master, device = new_pty()
    wine.map_port('COM10', device)
    for name in ['COM10', r'\\.\COM10']:
        probe = Probe(wine, exe, name, '--seconds', '2')
        opened = probe.wait_for('^listening', 60) is not None
        check(opened, f'{name} opens')
        if opened:
            os.write(master, FRAMES[0])
            check(probe.wait_for('^read ', 5) is not None, f'a frame comes through {name}')
        seen = probe.finish()
        print('    ' + '\n    '.join(line for line in seen if line.startswith(('open', 'read', 'error'))))
    os.close(master)


def case_missing(wine, exe):
    print('missing: a port that is not there')
    probe = Probe(wine, exe, 'COM42', '--seconds', '1')
    seen = probe.finish()
    print('    ' + '\n    '.join(seen))
    check(any(line.startswith('open COM42: failed, error 1:') for line in seen), 'COM42 is DeviceNotFoundError')


def case_busy(wine, exe):
    print('busy: COM5 opened by a second program while the first holds it')
    master, device = new_pty()
    wine.map_port('COM5', device)
    first = Probe(wine, exe, 'COM5', '--seconds', '6')
    check(first.wait_for('^listening', 60) is not None, 'the first opens COM5')
    second = Probe(wine, exe, 'COM5', '--seconds', '1')
    seen = second.finish()
    print('    second: ' + '\n    second: '.join(line for line in seen if line.startswith(('open', 'error'))))
    # Windows refuses a port another program holds; Wine does not.
    refused = any(line.startswith('open COM5: failed, error 2:') for line in seen)
    print('  note  the second is ' + ('refused with PermissionError' if refused else 'let in (Wine shares ports)'))
    first.finish()
    os.close(master)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('probe_dir')
    parser.add_argument('--prefix', default='/tmp/wine-winserial')
    parser.add_argument('--idle', type=int, default=30)
    parser.add_argument('cases', nargs='*')
    args = parser.parse_intermixed_args()
    exe = os.path.join(os.path.abspath(args.probe_dir), 'winserialport_probe.exe')
    wine = Wine(args.prefix)
    made, took = wine.start()
    print(f'{"prefix made and " if made else ""}Wine started in {took:.1f} s')
    cases = {
        'data': lambda: case_data(wine, exe),
        'settings': lambda: case_settings(wine, exe),
        'idle': lambda: case_idle(wine, exe, args.idle),
        'com10': lambda: case_com10(wine, exe),
        'missing': lambda: case_missing(wine, exe),
        'busy': lambda: case_busy(wine, exe),
    }
    for name in args.cases or cases:
        cases[name]()
    wine.stop()
    if FAILED:
        print(f'{len(FAILED)} failed')
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main())
