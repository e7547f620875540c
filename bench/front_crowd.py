#!/usr/bin/env python3
"""How the front holds slow bodies: a measurement, not a test (it prints figures, asserts nothing).

Starts scripts/serve on a free loopback port with a built tree and measures two cases, each for
--seconds, every slow body announcing the body limit and sending one byte every 4 s (inside
nginx's time between two reads), with no session:
  address: --same slow bodies from 127.0.0.2, while calls from 127.0.0.2 itself are made five
           times a second;
  crowd:   --per-address slow bodies from each of --addresses addresses in 127.1.0.0/16, while
           calls from a fresh address each (127.2.0.0/16) are made five times a second.
Each call is bob's get, bounded at 2 s. Prints per case the calls answered, their median and
slowest times, the slow bodies nginx still holds at the end, and nginx's resident memory.
Run as root for a crowd of thousands (it raises its own descriptor limit).
  bench/front_crowd.py [--built BUILD] [--same N] [--addresses N] [--per-address N] [--seconds S]
"""
import argparse
import os
import re
import resource
import shutil
import signal
import socket
import statistics
import subprocess
import tempfile
import time

SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TRICKLE_SECONDS = 4
START_SECONDS = 60
CALL_SECONDS = 2


def address(network, index):
    """The index-th address of 127.NETWORK.0.0/16, from 127.NETWORK.0.1."""
    index += 1
    return f'127.{network}.{index >> 8 & 255}.{index & 255}'


class Front:
    """scripts/serve on a free port, in a folder of its own, stopped at the end."""

    def __init__(self, built):
        self.folder = tempfile.mkdtemp(prefix='kovalumo-front-crowd-')
        os.chmod(self.folder, 0o755)  # the service account passes through to its store
        state = os.path.join(self.folder, 'state')
        self.output = os.path.join(self.folder, 'serve.out')
        with open(self.output, 'wb') as output:
            self.process = subprocess.Popen(
                [os.path.join(SOURCE, 'scripts', 'serve'), '--port', '0', '--workers', '2',
                 '--state', state, '--built', built],
                stdout=output, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                start_new_session=True)
        deadline = time.monotonic() + START_SECONDS
        while 'The saved searches page' not in self.text():
            if self.process.poll() is not None or time.monotonic() > deadline:
                self.stop()
                raise SystemExit('scripts/serve did not start:\n' + self.text())
            time.sleep(0.1)
        self.port = int(re.search(r' on http://127\.0\.0\.1:(\d+)/webapi/entry ', self.text())[1])
        self.run = re.search(r"nginx's files in (\S+)\.\n", self.text())[1]
        with open(os.path.join(state, 'sessions')) as sessions:
            self.sessions = dict(reversed(line.split()) for line in sessions
                                 if line.strip() and not line.startswith('#'))

    def text(self):
        with open(self.output, errors='replace') as output:
            return output.read()

    def nginx_memory_kib(self):
        """The resident memory of nginx's processes, in KiB."""
        with open(os.path.join(self.run, 'nginx.pid')) as pid_file:
            master = pid_file.read().strip()
        total = 0
        for pid in [master] + subprocess.run(['pgrep', '-P', master], capture_output=True,
                                             text=True).stdout.split():
            with open(f'/proc/{pid}/status') as status:
                total += int(re.search(r'VmRSS:\s+(\d+)', status.read())[1])
        return total

    def stop(self):
        if self.process.poll() is None:
            os.killpg(self.process.pid, signal.SIGTERM)
            try:
                self.process.wait(timeout=30)
            except subprocess.TimeoutExpired:
                os.killpg(self.process.pid, signal.SIGKILL)
                self.process.wait()
        shutil.rmtree(self.folder, ignore_errors=True)


def connect(port, source):
    sock = socket.socket()
    sock.bind((source, 0))
    sock.connect(('127.0.0.1', port))
    return sock


class SlowBodies:
    """Connections that each sent a head announcing the body limit and trickle the body."""

    def __init__(self, port, sources, limit):
        head = (f'POST /webapi/entry HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n'
                f'Content-Type: application/json\r\nContent-Length: {limit}\r\n\r\n').encode()
        self.open = []
        self.failed = 0
        for source in sources:
            try:
                sock = connect(port, source)
                sock.sendall(head)
                sock.setblocking(False)
                self.open.append(sock)
            except OSError:
                self.failed += 1
        self.last = time.monotonic()

    def trickle(self):
        """One byte on each connection every TRICKLE_SECONDS; those nginx closed are dropped."""
        if time.monotonic() - self.last < TRICKLE_SECONDS:
            return
        self.last = time.monotonic()
        still = []
        for sock in self.open:
            try:
                if sock.recv(1, socket.MSG_PEEK):  # nginx answered (refused) and closed
                    sock.close()
                    continue
            except BlockingIOError:
                pass
            except OSError:
                sock.close()
                continue
            try:
                sock.send(b' ')
                still.append(sock)
            except OSError:
                sock.close()
        self.open = still

    def close(self):
        for sock in self.open:
            sock.close()


def call(port, source, session):
    """bob's get from `source`: (HTTP status or 0, seconds taken)."""
    body = b'{"api":"KOVA.Lumo.Bookmark","version":1,"method":"get","params":{}}'
    request = (f'POST /webapi/entry HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nConnection: close\r\n'
               f'X-Session-Id: {session}\r\nContent-Type: application/json\r\n'
               f'Content-Length: {len(body)}\r\n\r\n').encode() + body
    began = time.monotonic()
    try:
        sock = connect(port, source)
        sock.settimeout(CALL_SECONDS)
        sock.sendall(request)
        reply = b''
        while time.monotonic() - began < CALL_SECONDS:
            piece = sock.recv(65536)
            if not piece:
                break
            reply += piece
        sock.close()
        match = re.match(rb'HTTP/1\.\d (\d+)', reply)
        return (int(match[1]) if match else 0), time.monotonic() - began
    except OSError:
        return 0, time.monotonic() - began


def measure(name, front, slow, seconds, source_of_call):
    statuses = []
    times = []
    until = time.monotonic() + seconds
    calls = 0
    while time.monotonic() < until:
        slow.trickle()
        status, took = call(front.port, source_of_call(calls), front.sessions['bob'])
        statuses.append(status)
        times.append(took)
        calls += 1
        time.sleep(0.2)
    memory = front.nginx_memory_kib()
    answered = statuses.count(200)
    others = sorted({s for s in statuses if s != 200})
    print(f'{name}: {len(slow.open)} slow bodies held ({slow.failed} could not connect); '
          f'{answered} of {len(statuses)} calls answered (others: {others or "none"}), '
          f'median {statistics.median(times) * 1000:.1f} ms, slowest {max(times) * 1000:.1f} ms; '
          f'nginx resident {memory / 1024:.0f} MiB', flush=True)


def limit_bytes():
    with open(os.path.join(SOURCE, 'host', 'limits', 'host_limits.h')) as header:
        expression = re.search(r'kMaxBodyBytes = ([0-9 <]+);', header.read())[1]
    base, _, shift = expression.partition('<<')
    return int(base) << int(shift or 0)


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument('--built', default=os.path.join(SOURCE, 'build', 'native'))
    parser.add_argument('--same', type=int, default=16)
    parser.add_argument('--addresses', type=int, default=520)
    parser.add_argument('--per-address', type=int, default=16)
    parser.add_argument('--seconds', type=int, default=20)
    options = parser.parse_args()
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    wanted = options.addresses * options.per_address + options.same + 1024
    try:
        resource.setrlimit(resource.RLIMIT_NOFILE, (max(wanted, soft), max(wanted, hard)))
    except (ValueError, OSError):
        resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    limit = limit_bytes()
    front = Front(os.path.realpath(options.built))
    try:
        slow = SlowBodies(front.port, ['127.0.0.2'] * options.same, limit)
        measure(f'address: {options.same} slow bodies from 127.0.0.2, calls from 127.0.0.2',
                front, slow, options.seconds, lambda _: '127.0.0.2')
        slow.close()
        sources = [address(1, i) for i in range(options.addresses)
                   for _ in range(options.per_address)]
        slow = SlowBodies(front.port, sources, limit)
        measure(f'crowd: {options.per_address} slow bodies from each of {options.addresses} '
                'addresses, calls from a fresh address each', front, slow, options.seconds,
                lambda n: address(2, n))
        slow.close()
    finally:
        front.stop()


if __name__ == '__main__':
    main()
