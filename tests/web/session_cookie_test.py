#!/usr/bin/python3
"""The session's cookie in a real Chromium: a page served on another port of the same host can
neither read nor plant the session of the bookmarks' page over https.

    session_cookie_test.py --built BUILD_DIR [unittest arguments]

The host as scripts/serve starts it, behind a second nginx made from the same site file with
TLS (a certificate made for the run, trusted by its key alone); the other page is a plain http
server of the test's on another loopback port, whose page and headers try every way to reach
the session. The browser reaches both by a host name of the test's, not by 127.0.0.1.
"""
import argparse
import base64
import hashlib
import http.server
import json
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

from page_harness import (SOURCE, START_SECONDS, WAIT_SECONDS, Demo, Settings, remove_browser,
                          start_browser, keep_temporary_files_in_one_folder)

RENDER = os.path.join(SOURCE, 'deploy', 'nginx', 'render')
# The host's name as the browser knows it, resolved to loopback by the browser alone: a page of
# http://127.0.0.1 or http://localhost counts as a secure context, whose script may set even a
# Secure cookie, where a page of a real host name over http does not.
NAME = 'bookmarks.test'
PASSWORDS = os.path.join(SOURCE, 'tests', 'data', 'passwords')


def free_port():
    with socket.socket() as probe:
        probe.bind(('127.0.0.1', 0))
        return probe.getsockname()[1]


def password_of(user):
    with open(PASSWORDS) as passwords:
        return next(line.split(':')[1] for line in passwords if line.startswith(user + ':'))


class HttpsFront:
    """nginx with TLS in front of the demo's host socket: the site file as rendered, its listen
    line given ssl and the run's certificate."""

    def __init__(self, socket_path, page):
        self.port = free_port()
        self.run = tempfile.mkdtemp(prefix='kovalumo-https-front-')
        shutil.rmtree(self.run)
        user = ['--user', 'www-data'] if os.geteuid() == 0 else []
        subprocess.run([RENDER, 'standalone', '--listen', f'127.0.0.1:{self.port}', '--socket',
                        socket_path, '--page', page, '--run', self.run, '--server-name', NAME]
                       + user, check=True)
        key, cert = os.path.join(self.run, 'key.pem'), os.path.join(self.run, 'cert.pem')
        subprocess.run(['openssl', 'req', '-x509', '-newkey', 'ec', '-pkeyopt',
                        'ec_paramgen_curve:prime256v1', '-nodes', '-days', '1', '-subj',
                        f'/CN={NAME}', '-addext', f'subjectAltName=DNS:{NAME}',
                        '-keyout', key, '-out', cert], check=True, capture_output=True)
        if os.geteuid() == 0:
            shutil.chown(key, group='www-data')
            os.chmod(key, 0o640)
        site = os.path.join(self.run, 'lumo-host.conf')
        with open(site) as file:
            text = file.read()
        listen = f'listen 127.0.0.1:{self.port};'
        assert listen in text, 'the site file has no listen line to make https'
        text = text.replace(listen, f'listen 127.0.0.1:{self.port} ssl;\n'
                                    f'    ssl_certificate {cert};\n'
                                    f'    ssl_certificate_key {key};')
        with open(site, 'w') as file:
            file.write(text)
        public = subprocess.run(['openssl', 'x509', '-in', cert, '-pubkey', '-noout'], check=True,
                                capture_output=True).stdout
        der = subprocess.run(['openssl', 'pkey', '-pubin', '-outform', 'der'], input=public,
                             check=True, capture_output=True).stdout
        self.spki = base64.b64encode(hashlib.sha256(der).digest()).decode()
        nginx = shutil.which('nginx', path=os.environ.get('PATH', '') + ':/usr/sbin')
        self.process = subprocess.Popen(
            [nginx, '-p', self.run, '-c', os.path.join(self.run, 'nginx.conf'), '-e',
             os.path.join(self.run, 'error.log')], stdin=subprocess.DEVNULL)
        deadline = time.monotonic() + START_SECONDS
        while True:
            try:
                socket.create_connection(('127.0.0.1', self.port), timeout=1).close()
                break
            except OSError:
                if self.process.poll() is not None or time.monotonic() > deadline:
                    raise RuntimeError('the https front did not start')
                time.sleep(0.1)
        self.origin = f'https://{NAME}:{self.port}'

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            self.process.wait(timeout=30)
        shutil.rmtree(self.run, ignore_errors=True)


class OtherPage(http.server.BaseHTTPRequestHandler):
    """Another program's page on another port of the same host, over plain http: its script
    reads what cookies it can and plants its own, and its answer sets cookies as well."""
    planted_id = ''  # a session of another user, which it would have the browser send

    def do_GET(self):
        planted = OtherPage.planted_id
        body = f'''<!doctype html><title>other</title><script>
          const seen = document.cookie;
          for (const cookie of [
              "__Host-id={planted}; Path=/; Secure", "id={planted}; Path=/",
              "id={planted}; Path=/webapi", "id={planted}; Path=/webapi/entry"]) {{
            document.cookie = cookie;
          }}
          document.title = "done " + JSON.stringify(seen);
        </script>'''.encode()
        self.send_response(200)
        self.send_header('Content-Type', 'text/html')
        for cookie in (f'__Host-id={planted}; Path=/; Secure; HttpOnly',
                       f'id={planted}; Path=/; HttpOnly', f'id={planted}; Path=/webapi'):
            self.send_header('Set-Cookie', cookie)
        self.send_header('Content-Length', str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


class SessionCookieTest(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.demo = Demo()
        cls.front = None
        cls.other = None
        cls.driver = None
        cls.profile = tempfile.mkdtemp(prefix='kovalumo-cookie-browser-')
        try:
            cls.front = HttpsFront(cls.demo.socket, Settings.page)
            cls.other = http.server.ThreadingHTTPServer(('127.0.0.1', 0), OtherPage)
            threading.Thread(target=cls.other.serve_forever, daemon=True).start()
            cls.driver = start_browser(
                cls.profile, ['--ignore-certificate-errors-spki-list=' + cls.front.spki,
                              f'--host-resolver-rules=MAP {NAME} 127.0.0.1'])
        except Exception:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        if cls.driver is not None:
            remove_browser(cls.driver, cls.profile)
        if cls.other is not None:
            cls.other.shutdown()
        if cls.front is not None:
            cls.front.stop()
        cls.demo.stop()

    def fetch(self, path, method='GET', body=None, form=None):
        """A request from the script of the page now shown: (status, text)."""
        return self.driver.execute_async_script('''
            const [path, method, body, form, done] = arguments;
            const init = {method, credentials: 'same-origin'};
            if (form) init.body = new URLSearchParams(form);
            else if (body) {
              init.body = body;
              init.headers = {'Content-Type': 'application/json'};
            }
            fetch(path, init).then(async (r) => done([r.status, await r.text()]),
                                   (e) => done([0, String(e)]));''', path, method, body, form)

    def on_own_page(self):
        self.driver.get(self.front.origin + '/')

    def user_of_session(self):
        status, text = self.fetch('/webapi/session')
        return json.loads(text)['data']['user'] if status == 200 else None

    def sign_in(self, user):
        self.on_own_page()
        status, text = self.fetch('/webapi/login', 'POST',
                                  form={'username': user, 'password': password_of(user)})
        self.assertEqual(status, 200, text)
        self.assertEqual(self.user_of_session(), user)

    def cookie_names(self):
        return sorted(cookie['name'] for cookie in self.driver.get_cookies())

    def test_a_page_on_another_port_can_neither_read_nor_plant_the_session(self):
        self.driver.delete_all_cookies()
        # bob's session, which the other page would have alice's browser carry.
        self.sign_in('bob')
        bob = next(c['value'] for c in self.driver.get_cookies() if c['name'] == '__Host-id')
        self.driver.delete_all_cookies()
        OtherPage.planted_id = bob

        self.sign_in('alice')
        alice = next(c for c in self.driver.get_cookies() if c['name'] == '__Host-id')
        self.assertTrue(alice['secure'] and alice['httpOnly'], alice)
        self.assertEqual(alice['sameSite'], 'Strict')
        # No script of the host's own page reads it either.
        self.assertNotIn(alice['value'], self.driver.execute_script('return document.cookie'))

        self.driver.get(f'http://{NAME}:{self.other.server_address[1]}/')
        self.assertTrue(self.driver.title.startswith('done '), self.driver.title)
        self.assertNotIn(alice['value'], self.driver.title, 'the other page read the session')

        self.on_own_page()
        # The browser kept alice's cookie as the host set it; what the other page planted (the
        # plain "id" cookies it could set) is never read over https.
        kept = next(c for c in self.driver.get_cookies() if c['name'] == '__Host-id')
        self.assertEqual(kept['value'], alice['value'])
        self.assertEqual(self.user_of_session(), 'alice')
        status, text = self.fetch('/webapi/entry', 'POST', json.dumps(
            {'api': 'KOVA.Lumo.Bookmark', 'version': 1, 'method': 'add',
             'params': {'name': 'mine', 'keyword': 'k', 'criteria': []}}))
        self.assertEqual(status, 200, text)
        self.assertEqual(self.demo.names('alice'), ['mine'])
        self.assertEqual(self.demo.names('bob'), [])
        self.demo.call('alice', 'del', {'name': 'mine'})

    def test_signing_out_ends_the_session_and_clears_the_cookie(self):
        self.driver.delete_all_cookies()
        self.sign_in('carol')
        status, text = self.fetch('/webapi/logout', 'POST')
        self.assertEqual((status, text), (200, '{"success":true,"data":{"ended":true}}\n'))
        self.assertNotIn('__Host-id', self.cookie_names())
        self.assertIsNone(self.user_of_session())


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    parser.add_argument('--built', required=True)
    args, rest = parser.parse_known_args()
    Settings.built = os.path.realpath(args.built)
    keep_temporary_files_in_one_folder()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == '__main__':
    main()
