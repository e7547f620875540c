#!/usr/bin/env python3
"""API calls answered during a burst of failing sign-ins, against the same calls without one.

   bench/signin_burst.py [--built BUILD_DIR] [--rounds N] [--calls N] [--sign-ins N]

Runs, as root, the built lumo-host serve (4 workers) on a Unix socket of its own with the tests'
PAM service (scripts/pam-env: pam_wrapper, pam_matrix, tests/data/passwords), playing nginx's
part itself so that each sign-in comes from an address of its own (no throttle cuts the burst
short). Each refused sign-in holds a sign-in process for a second at least, as pam_unix's delay
after a wrong password does. In alternating rounds it makes CALLS get calls one after another,
alone and while SIGN_INS clients keep failing to sign in, and prints

  calls alone: median X us, p95 Y us
  calls during N failing sign-ins: median X us, p95 Y us, ratio R (median), S (p95)
  sign-ins refused meanwhile: K (each after at least 1000 ms)
"""
import argparse
import http.client
import json
import os
import signal
import socket
import statistics
import subprocess
import tempfile
import threading
import time

SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SESSION = 'alice-session-0123456789abcdef'
CALL = json.dumps({'api': 'KOVA.Lumo.Bookmark', 'version': 1, 'method': 'get', 'params': {}})


class UnixConnection(http.client.HTTPConnection):
    def __init__(self, path):
        super().__init__('bookmarks.test', timeout=30)
        self.path = path

    def connect(self):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.settimeout(30)
        self.sock.connect(self.path)


def request(path, method, target, body, headers):
    connection = UnixConnection(path)
    try:
        connection.request(method, target, body=body, headers=headers)
        response = connection.getresponse()
        response.read()
        return response.status
    finally:
        connection.close()


def percentile(values, share):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(share * len(ordered)))]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    parser.add_argument('--built', default=os.path.join(SOURCE, 'build', 'native'))
    parser.add_argument('--rounds', type=int, default=3)
    parser.add_argument('--calls', type=int, default=300)
    parser.add_argument('--sign-ins', type=int, default=8)
    args = parser.parse_args()

    work = tempfile.mkdtemp(prefix='kovalumo-signin-burst-')
    os.chmod(work, 0o755)
    sessions = os.path.join(work, 'sessions')
    with open(sessions, 'w') as out:
        out.write(f'{SESSION} alice\n')
    os.chmod(sessions, 0o600)
    sock = os.path.join(work, 'host.sock')
    env = dict(os.environ)
    env.update(line.split('=', 1) for line in subprocess.run(
        [os.path.join(SOURCE, 'scripts', 'pam-env'), '--service-dir', os.path.join(work, 'pam')],
        check=True, capture_output=True, text=True).stdout.splitlines())
    env['KOVALUMO_BOOKMARK_DB'] = os.path.join(work, 'store', 'bookmark.db')
    host = subprocess.Popen(
        [os.path.join(args.built, 'bin', 'lumo-host'), 'serve', '--listen', 'unix:' + sock,
         '--sessions', sessions, '--workers', '4', '--no-access-log', '--module',
         os.path.join(args.built, 'lib', 'KOVA.Lumo.Bookmark.so')],
        env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    try:
        if not host.stdout.readline().startswith('listening on'):
            raise SystemExit('the host did not start')
        call_headers = {'Content-Type': 'application/json', 'X-Session-Id': SESSION}

        def calls():
            took = []
            for _ in range(args.calls):
                began = time.perf_counter()
                status = request(sock, 'POST', '/webapi/entry', CALL, call_headers)
                took.append((time.perf_counter() - began) * 1e6)
                if status != 200:
                    raise SystemExit(f'a call got {status}')
            return took

        alone, during = [], []
        refused = [0]
        for round_number in range(args.rounds):
            alone += calls()
            stop = threading.Event()

            def fail_to_sign_in(client):
                attempt = 0
                while not stop.is_set():
                    attempt += 1
                    address = f'10.{client}.{attempt // 250 % 250}.{attempt % 250 + 1}'
                    status = request(sock, 'POST', '/webapi/login',
                                     f'username=nobody{client}&password=wrong',
                                     {'Content-Type': 'application/x-www-form-urlencoded',
                                      'Origin': 'https://bookmarks.test',
                                      'X-Real-IP': address, 'X-Forwarded-Proto': 'https'})
                    if status == 401:
                        refused[0] += 1

            burst = [threading.Thread(target=fail_to_sign_in, args=(i,))
                     for i in range(args.sign_ins)]
            for thread in burst:
                thread.start()
            time.sleep(0.3)  # every sign-in process busy before the calls begin
            during += calls()
            stop.set()
            for thread in burst:
                thread.join()
        median_alone, median_during = statistics.median(alone), statistics.median(during)
        p95_alone, p95_during = percentile(alone, 0.95), percentile(during, 0.95)
        print(f'calls alone: median {median_alone:.0f} us, p95 {p95_alone:.0f} us')
        print(f'calls during {args.sign_ins} failing sign-ins: median {median_during:.0f} us, '
              f'p95 {p95_during:.0f} us, ratio {median_during / median_alone:.2f} (median), '
              f'{p95_during / p95_alone:.2f} (p95)')
        print(f'sign-ins refused meanwhile: {refused[0]} (each after at least 1000 ms)')
    finally:
        host.send_signal(signal.SIGTERM)
        host.wait(timeout=30)
        subprocess.run(['rm', '-rf', work], check=False)


if __name__ == '__main__':
    main()
