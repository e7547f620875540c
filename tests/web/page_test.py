#!/usr/bin/python3
"""The saved searches page in headless Chromium, against the host as scripts/serve starts it.

    page_test.py --built BUILD_DIR [--screenshot PNG] [unittest arguments]

BUILD_DIR holds a built native tree (bin/lumo-host, lib/KOVA.Lumo.Bookmark.so). With
--screenshot, the page is pictured there while it shows two saved searches.
"""
import argparse
import atexit
import ctypes
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.request

from selenium import webdriver
from selenium.common.exceptions import TimeoutException
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import WebDriverWait

SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SERVE = os.path.join(SOURCE, 'scripts', 'serve')
CHROMIUM = '/usr/bin/chromium'
CHROMEDRIVER = '/usr/bin/chromedriver'
START_SECONDS = 60  # bounds against a host or browser that hangs, not measures of speed
WAIT_SECONDS = 15
HOSTILE = '<img src=x onerror=alert(1)>'
TAKEN = 'Not saved: you already have a saved search of that name.'

settings = argparse.Namespace(built=None, screenshot=None)


class Demo:
    """scripts/serve on a free loopback port, with demo users and a store of its own."""

    def __init__(self, built):
        self.folder = tempfile.mkdtemp(prefix='kovalumo-page-test-')
        # The service account must pass through to reach its store.
        os.chmod(self.folder, 0o755)
        state = os.path.join(self.folder, 'state')
        self.output_path = os.path.join(self.folder, 'serve.out')
        with open(self.output_path, 'wb') as output:
            self.process = subprocess.Popen(
                [SERVE, '--port', '0', '--workers', '2', '--state', state, '--built', built],
                stdout=output, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                start_new_session=True, preexec_fn=stop_when_parent_dies)
        # An interrupted run skips tearDownClass; the demo must stop all the same.
        atexit.register(self.stop)
        deadline = time.monotonic() + START_SECONDS
        while 'The saved searches page' not in self.output():
            if self.process.poll() is not None or time.monotonic() > deadline:
                self.stop()
                raise RuntimeError('scripts/serve did not start:\n' + self.output())
            time.sleep(0.1)
        # The address of the front server, which scripts/serve prints.
        port = re.search(r' on http://127\.0\.0\.1:(\d+)/webapi/entry ', self.output())[1]
        self.page = f'http://127.0.0.1:{port}/'
        self.sessions = {}
        with open(os.path.join(state, 'sessions')) as sessions:
            for line in sessions:
                if line.strip() and not line.startswith('#'):
                    session, user = line.split()
                    self.sessions[user] = session

    def output(self):
        with open(self.output_path, errors='replace') as output:
            return output.read()

    def call(self, user, method, params):
        """One call straight to the host, as another client of the same user would make it."""
        body = json.dumps({'api': 'KOVA.Lumo.Bookmark', 'version': 1, 'method': method,
                           'params': params}).encode()
        request = urllib.request.Request(
            self.page + 'webapi/entry', data=body,
            headers={'Content-Type': 'application/json', 'X-Session-Id': self.sessions[user]})
        with urllib.request.urlopen(request, timeout=WAIT_SECONDS) as response:
            return json.load(response)

    def stats(self):
        with urllib.request.urlopen(self.page + 'stats', timeout=WAIT_SECONDS) as response:
            return json.load(response)

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(timeout=30)
            except subprocess.TimeoutExpired:
                os.killpg(self.process.pid, signal.SIGKILL)
                self.process.wait()
        shutil.rmtree(self.folder, ignore_errors=True)


def stop_when_parent_dies():
    """In a child: SIGTERM when this test's process ends, even by SIGKILL."""
    pr_set_pdeathsig = 1
    ctypes.CDLL(None, use_errno=True).prctl(pr_set_pdeathsig, signal.SIGTERM)


def remove_browser(driver, profile):
    """Ends the browser, then removes its profile once no browser process uses it."""
    try:
        driver.quit()
    except Exception:
        pass  # interrupted with the test: it ends by itself
    flag = ('--user-data-dir=' + profile).encode()
    deadline = time.monotonic() + START_SECONDS
    while time.monotonic() < deadline:
        in_use = False
        for pid in filter(str.isdigit, os.listdir('/proc')):
            try:
                with open(f'/proc/{pid}/cmdline', 'rb') as cmdline:
                    in_use = in_use or flag in cmdline.read().split(b'\0')
            except OSError:
                pass  # ended meanwhile
        if not in_use:
            break
        time.sleep(0.1)
    shutil.rmtree(profile, ignore_errors=True)


def start_browser(profile):
    options = webdriver.ChromeOptions()
    options.binary_location = CHROMIUM
    for argument in ('--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
                     '--disable-background-networking', '--disable-component-update',
                     '--disable-sync', '--user-data-dir=' + profile):
        options.add_argument(argument)
    if os.geteuid() == 0:
        options.add_argument('--no-sandbox')  # Chromium's sandbox refuses to run as root
    options.set_capability('goog:loggingPrefs', {'browser': 'ALL'})
    driver = webdriver.Chrome(service=Service(CHROMEDRIVER), options=options)
    driver.set_page_load_timeout(WAIT_SECONDS)
    driver.set_script_timeout(WAIT_SECONDS)
    return driver


class PageTest(unittest.TestCase):
    """Each test opens the page afresh; the demo and the browser serve the whole class."""

    @classmethod
    def setUpClass(cls):
        cls.demo = Demo(settings.built)
        cls.profile = tempfile.mkdtemp(prefix='kovalumo-page-browser-')
        try:
            cls.driver = start_browser(cls.profile)
        except Exception:
            cls.demo.stop()
            shutil.rmtree(cls.profile, ignore_errors=True)
            raise
        # For an interrupted run, which skips tearDownClass.
        atexit.register(remove_browser, cls.driver, cls.profile)

    @classmethod
    def tearDownClass(cls):
        cls.driver.quit()
        cls.demo.stop()
        shutil.rmtree(cls.profile, ignore_errors=True)

    def setUp(self):
        self.driver.set_window_size(1024, 800)
        self.driver.get(self.demo.page)
        self.driver.delete_all_cookies()
        self.driver.get(self.demo.page)
        # What a test expects the console to hold beyond nothing: regular expressions.
        self.expected_console = []

    def tearDown(self):
        entries = self.driver.get_log('browser')
        unexpected = [entry for entry in entries
                      if entry['level'] in ('SEVERE', 'WARNING')
                      and not any(re.search(allowed, entry['message'])
                                  for allowed in self.expected_console)]
        self.assertEqual(unexpected, [], 'the browser console shows errors')

    # -- the page, as its user sees it -------------------------------------------------------

    def find(self, css):
        return self.driver.find_element(By.CSS_SELECTOR, css)

    def wait_for(self, condition, what):
        try:
            return WebDriverWait(self.driver, WAIT_SECONDS).until(lambda _: condition())
        except TimeoutException:
            self.fail(f'{what}; the status says {self.status()!r}')

    def status(self):
        return self.find('#status').text

    def wait_for_status(self, text):
        self.wait_for(lambda: self.status() == text, f'no status {text!r}')

    def rows(self):
        return [row.get_attribute('data-bookmark-name')
                for row in self.driver.find_elements(By.CSS_SELECTOR, '#bookmarks > li')]

    def row(self, name):
        for row in self.driver.find_elements(By.CSS_SELECTOR, '#bookmarks > li'):
            if row.get_attribute('data-bookmark-name') == name:
                return row
        self.fail(f'no row for {name!r}; rows: {self.rows()}')

    def log_in(self, user):
        """Gives the session id at the prompt, from the keyboard, and waits for the list."""
        self.wait_for(lambda: self.find('#session-panel').is_displayed(), 'no session prompt')
        field = self.find('#session-id')
        field.send_keys(self.demo.sessions[user], Keys.ENTER)
        self.wait_for_status('Your saved searches are shown.')
        self.assertFalse(self.find('#session-panel').is_displayed())

    def change_session(self, user):
        self.find('#change-session').click()
        self.log_in(user)

    def add(self, name, keyword, criteria, status):
        form = self.find('form#add-bookmark')
        for field, value in (('name', name), ('keyword', keyword), ('criteria', criteria)):
            element = form.find_element(By.NAME, field)
            element.clear()
            if value:
                element.send_keys(value)
        form.find_element(By.CSS_SELECTOR, 'button[type="submit"]').click()
        self.wait_for_status(status)

    def open_delete(self, name):
        """Asks for the row's deletion from the keyboard; the confirmation opens."""
        self.row(name).find_element(By.CSS_SELECTOR, '[data-action="delete"]').send_keys(
            Keys.ENTER)
        dialog = self.find('#confirm-delete')
        self.wait_for(dialog.is_displayed, 'no confirmation')
        self.assertEqual(self.find('#confirm-text').text, f'Delete the saved search “{name}”?')
        return dialog

    def confirm_delete(self, name, status):
        self.open_delete(name)
        # The safe answer has the focus; the deletion is one Tab away.
        focused = self.driver.switch_to.active_element
        self.assertEqual(focused.get_attribute('id'), 'confirm-keep')
        focused.send_keys(Keys.TAB)
        self.driver.switch_to.active_element.send_keys(Keys.ENTER)
        self.wait_for_status(status)

    # -- the tests -----------------------------------------------------------------------------

    def test_a_user_adds_sees_and_deletes_saved_searches(self):
        self.log_in('alice')
        self.assertEqual(self.rows(), [])
        self.assertEqual(self.find('#total').text, 'You have no saved searches yet.')

        self.add('big isos', 'iso', '[{"title":"size","gt":100,"unit":"MB"},{"title":"type"}]',
                 'Saved “big isos”.')
        self.add(HOSTILE, '<b>bold</b>', '[{"title":"<i>it</i>","x":"<script>alert(2)</script>"}]',
                 f'Saved “{HOSTILE}”.')
        self.assertEqual(self.rows(), ['big isos', HOSTILE])
        self.assertEqual(self.find('#total').text, 'You have 2 saved searches.')
        big = self.row('big isos')
        self.assertEqual(big.find_element(By.CSS_SELECTOR, 'h3').text, 'big isos')
        self.assertEqual([item.text for item in big.find_elements(By.CSS_SELECTOR, '.criteria li')],
                         ['size — gt: 100, unit: MB', 'type'])
        self.assertEqual(big.find_element(By.CSS_SELECTOR, 'dd').text, 'iso')
        # The hostile texts are shown as the characters they are, and made no element.
        hostile = self.row(HOSTILE)
        self.assertEqual(hostile.find_element(By.CSS_SELECTOR, 'h3').text, HOSTILE)
        self.assertEqual(hostile.find_element(By.CSS_SELECTOR, 'dd').text, '<b>bold</b>')
        self.assertEqual(hostile.find_element(By.CSS_SELECTOR, '.criteria li').text,
                         '<i>it</i> — x: <script>alert(2)</script>')
        self.assertEqual(self.driver.find_elements(By.CSS_SELECTOR, '#bookmarks img, #bookmarks b,'
                                                   ' #bookmarks i, #bookmarks script'), [])
        if settings.screenshot:
            self.driver.save_screenshot(settings.screenshot)

        # Refused before sending: no request reaches the host, the field in error is marked.
        example = 'for example [{"title":"size","gt":100}]'
        parse_error = self.driver.execute_script(
            'try { JSON.parse(arguments[0]); } catch (e) { return e.message; }', '[{"title":')
        requests = self.demo.stats()['requests']
        for name, criteria, status, invalid in (
                ('broken', '[{"title":', 'Not saved: the criteria are not valid JSON'
                 f' ({parse_error}): write a JSON array, {example}.', 'criteria'),
                ('broken', '{"title":"size"}', 'Not saved: the criteria must be a JSON array, in'
                 f' square brackets, {example}.', 'criteria'),
                ('broken', ' ', 'Not saved: the criteria are empty: write a JSON array, [] for'
                 f' none, {example}.', 'criteria'),
                ('', '[]', 'Not saved: give the saved search a name.', 'name')):
            with self.subTest(name=name, criteria=criteria):
                self.add(name, '', criteria, status)
                form = self.find('form#add-bookmark')
                self.assertEqual(form.find_element(By.NAME, invalid).get_attribute('aria-invalid'),
                                 'true')
        self.assertEqual(self.demo.stats()['requests'], requests)

        # Refused by the host's check and by the store, in words; the marks are gone.
        self.add('broken', '', '[{"title":5}]',
                 'Not saved: the criteria parameter was refused: it is not of the right type (each'
                 ' criterion must be an object, with a "title" that is text).')
        self.assertEqual(self.find('form#add-bookmark').find_elements(
            By.CSS_SELECTOR, '[aria-invalid]'), [])
        self.add('big isos', 'other', '[]', TAKEN)
        self.assertEqual(self.rows(), ['big isos', HOSTILE])

        # Kept when the user thinks again, gone when confirmed.
        self.open_delete('big isos')
        self.find('#confirm-keep').click()
        self.assertFalse(self.find('#confirm-delete').is_displayed())
        self.assertEqual(self.rows(), ['big isos', HOSTILE])
        self.confirm_delete('big isos', 'Deleted “big isos”.')
        self.assertEqual(self.rows(), [HOSTILE])
        self.assertEqual(self.find('#total').text, 'You have 1 saved search.')

        # Deleted elsewhere while the confirmation was open.
        self.add('soon gone', 'x', '[]', 'Saved “soon gone”.')
        self.open_delete('soon gone')
        self.assertEqual(self.demo.call('alice', 'del', {'name': 'soon gone'}),
                         {'success': True, 'data': None})
        self.find('#confirm-yes').click()
        self.wait_for_status('“soon gone” is already gone.')
        self.assertEqual(self.rows(), [HOSTILE])

        # Another user's session shows only theirs; the first user's is still there.
        self.change_session('bob')
        self.assertEqual(self.rows(), [])
        self.add('bob’s', 'b', '[{"title":"owner","is":"bob"}]', 'Saved “bob’s”.')
        self.add(HOSTILE, 'his own', '[]', f'Saved “{HOSTILE}”.')
        self.assertEqual(self.rows(), ['bob’s', HOSTILE])
        self.change_session('alice')
        self.assertEqual(self.rows(), [HOSTILE])
        self.assertEqual(self.row(HOSTILE).find_element(By.CSS_SELECTOR, 'dd').text, '<b>bold</b>')
        self.driver.refresh()  # the cookie carries the session over a reload
        self.wait_for_status('Your saved searches are shown.')
        self.assertEqual(self.rows(), [HOSTILE])

    def test_an_unknown_session_brings_the_prompt_back(self):
        field = self.find('#session-id')
        field.send_keys('not;a session', Keys.ENTER)
        self.wait_for_status('A session id has at least 16 characters: letters, digits and'
                             ' - . _ ~ + / =.')
        self.assertEqual(field.get_attribute('aria-invalid'), 'true')
        self.assertIsNone(self.driver.get_cookie('id'))

        self.expected_console.append(
            r'/webapi/entry - Failed to load resource: the server responded with a status of 401')
        field.clear()
        field.send_keys('0123456789abcdef0123456789abcdef', Keys.ENTER)
        self.wait_for_status('The host does not know that session. Give your session id again.')
        self.assertTrue(self.find('#session-panel').is_displayed())
        self.assertFalse(self.find('#bookmarks-panel').is_displayed())
        self.assertIsNone(self.driver.get_cookie('id'))
        self.log_in('carol')

    def test_controls_are_labelled_and_fit_a_phone(self):
        self.driver.set_window_size(390, 844)
        self.log_in('carol')
        long_name = 'a-name-without-any-space-' * 4
        self.add(long_name, 'k' * 60, json.dumps([{'title': 'w' * 80, 'v': 'x' * 80}]),
                 f'Saved “{long_name}”.')
        unlabelled = self.driver.execute_script('''
            const missing = [];
            for (const field of document.querySelectorAll('input, textarea')) {
              if (field.labels.length === 0) missing.push(field.name);
            }
            for (const button of document.querySelectorAll('button')) {
              if ((button.getAttribute('aria-label') || button.textContent).trim() === '') {
                missing.push(button.outerHTML);
              }
            }
            return missing;''')
        self.assertEqual(unlabelled, [])
        self.assertEqual(self.find('#status').get_attribute('role'), 'status')
        self.assertEqual(
            self.row(long_name).find_element(By.CSS_SELECTOR, '[data-action="delete"]')
            .get_attribute('aria-label'), f'Delete the saved search {long_name}')
        # Nothing wider than the window: no sideways scrolling, the delete button in view.
        widths = self.driver.execute_script('''
            const button = document.querySelector('[data-action="delete"]');
            return [document.documentElement.scrollWidth, window.innerWidth,
                    button.getBoundingClientRect().right];''')
        self.assertLessEqual(widths[0], widths[1], widths)
        self.assertLessEqual(widths[2], widths[1], widths)
        self.confirm_delete(long_name, f'Deleted “{long_name}”.')


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument('--built', required=True)
    parser.add_argument('--screenshot')
    global settings
    settings, rest = parser.parse_known_args()
    settings.built = os.path.abspath(settings.built)
    # Every temporary folder of the run (the demo's, scripts/serve's, the browser's) lies in one
    # of the test's own, removed at exit, interrupted (Ctrl-C, SIGTERM) or not. Others pass
    # through it: the store's account and the front server's workers.
    top = tempfile.mkdtemp(prefix='kovalumo-page-run-')
    os.chmod(top, 0o755)
    atexit.register(shutil.rmtree, top, ignore_errors=True)
    os.environ['TMPDIR'] = tempfile.tempdir = top
    signal.signal(signal.SIGTERM, signal.default_int_handler)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == '__main__':
    main()
