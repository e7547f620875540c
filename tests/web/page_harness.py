"""What the page test and the page's measurements share: the host as scripts/serve starts it, a
headless Chromium, and a test case that drives the page as its user does."""
import atexit
import ctypes
import json
import os
import re
import shutil
import signal
import subprocess
import tempfile
import time
import unittest
import urllib.error
import urllib.request

from selenium import webdriver
from selenium.common.exceptions import TimeoutException
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import WebDriverWait

SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
# The demo users' passwords, as scripts/serve's PAM environment checks them.
PASSWORDS = os.path.join(SOURCE, 'tests', 'data', 'passwords')
SERVE = os.path.join(SOURCE, 'scripts', 'serve')
PAGE = os.path.join(SOURCE, 'web')
AXE = os.path.join(SOURCE, 'build', 'web-tools', 'node_modules', 'axe-core', 'axe.min.js')
CHROMIUM = '/usr/bin/chromium'
CHROMEDRIVER = '/usr/bin/chromedriver'
START_SECONDS = 60  # bounds against a host or browser that hangs, not measures of speed
WAIT_SECONDS = 15
# The page gives up a write after 10 s; a bound on the wait for it to say so.
GIVE_UP_SECONDS = 25
# How long a held reply takes: longer than the page waits.
HELD_SECONDS = 15


class Settings:
    built = None       # a built native tree: bin/lumo-host, lib/KOVA.Lumo.Bookmark.so
    page = PAGE        # the page's files to serve
    screenshot = None  # where to picture the page with two saved searches


def password(user):
    with open(PASSWORDS) as passwords:
        return next(line.split(':')[1] for line in passwords if line.startswith(user + ':'))


def bookmarks(count, prefix='search'):
    return [{'name': f'{prefix} {i:05d}', 'keyword': f'kw{i % 37}',
             'criteria': [{'title': 'size', 'gt': i}]} for i in range(count)]


class Demo:
    """scripts/serve on a free loopback port, with demo users and a store of its own. One worker,
    so that requests held while the host is stalled are served in the order they came."""

    def __init__(self):
        self.folder = tempfile.mkdtemp(prefix='kovalumo-page-test-')
        # The service account must pass through to reach its store.
        os.chmod(self.folder, 0o755)
        self.state = os.path.join(self.folder, 'state')
        self.output_path = os.path.join(self.folder, 'serve.out')
        with open(self.output_path, 'wb') as output:
            self.process = subprocess.Popen(
                [SERVE, '--port', '0', '--workers', '1', '--state', self.state,
                 '--built', Settings.built, '--page', Settings.page],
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
        out = self.output()
        # The address of the front server, the store and nginx's run folder, as printed.
        port = re.search(r' on http://127\.0\.0\.1:(\d+)/webapi/entry ', out)[1]
        self.store = re.search(r'\(the store in (\S+)\)', out)[1]
        self.socket = os.path.join(re.search(r"nginx's files in (\S+)\.\n", out)[1], 'host.sock')
        self.page = f'http://127.0.0.1:{port}/'
        self.sessions = {}
        with open(os.path.join(self.state, 'sessions')) as sessions:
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

    def names(self, user):
        return [b['name'] for b in self.call(user, 'get', {})['data']['bookmarks']]

    def empty_stores(self):
        for user in self.sessions:
            for name in self.names(user):
                self.call(user, 'del', {'name': name})

    def stats(self):
        with urllib.request.urlopen(self.page + 'stats', timeout=WAIT_SECONDS) as response:
            return json.load(response)

    def populate(self, user, items):
        """Adds `items` to the user's store at once, through the store's own import."""
        with open(os.path.join(self.state, 'passwd')) as passwd:
            uid = next(line.split(':')[2] for line in passwd if line.startswith(user + ':'))
        path = os.path.join(self.folder, f'{user}.json')
        with open(path, 'w') as file:
            json.dump(items, file)
        environment = dict(os.environ)
        environment.update(line.split('=', 1) for line in subprocess.run(
            [os.path.join(SOURCE, 'scripts', 'nss-env'), os.path.join(self.state, 'passwd'),
             os.path.join(self.state, 'group')],
            check=True, capture_output=True, text=True).stdout.splitlines())
        subprocess.run([os.path.join(Settings.built, 'bin', 'kovalumo-store'), 'import',
                        '--db', os.path.join(self.store, 'bookmark.db'), '--uid', uid, path],
                       check=True, capture_output=True, env=environment, timeout=START_SECONDS)

    def host_pids(self):
        """The host's processes (its supervisor and worker), found among the demo's."""
        pids = []
        for entry in os.listdir('/proc'):
            try:
                with open(f'/proc/{entry}/stat') as stat:
                    fields = stat.read().rsplit(')', 1)[1].split()
                with open(f'/proc/{entry}/comm') as comm:
                    name = comm.read().strip()
            except (OSError, ValueError):
                continue
            if name == 'lumo-host' and int(fields[3]) == self.process.pid:  # its session
                pids.append(int(entry))
        return pids

    def end_session(self, driver):
        """Ends the session that `driver`'s browser signed in with, at the host, as a revocation
        from elsewhere would: the browser still holds the cookie, which no longer opens
        anything."""
        session = driver.get_cookie('id')['value']
        request = urllib.request.Request(self.page + 'webapi/logout', data=b'', method='POST',
                                         headers={'X-Session-Id': session})
        with urllib.request.urlopen(request, timeout=WAIT_SECONDS) as response:
            answer = json.load(response)
        if answer != {'success': True, 'data': {'ended': True}}:
            raise RuntimeError(f'the host did not end the session: {answer}')

    def session_user(self, session):
        """Whose session the host takes `session` for, None when it refuses it."""
        request = urllib.request.Request(self.page + 'webapi/session',
                                         headers={'X-Session-Id': session})
        try:
            with urllib.request.urlopen(request, timeout=WAIT_SECONDS) as response:
                return json.load(response)['data']['user']
        except urllib.error.HTTPError as error:
            if error.code == 401:
                return None
            raise

    def stall(self):
        """Stops the host where it is: nginx still takes requests and waits for its answers."""
        self.stalled = self.host_pids()
        for pid in self.stalled:
            os.kill(pid, signal.SIGSTOP)

    def resume(self):
        for pid in self.stalled:
            os.kill(pid, signal.SIGCONT)

    def unplug(self):
        """The host out of nginx's reach, as when it is stopped: nginx answers 502."""
        os.rename(self.socket, self.socket + '.away')

    def plug(self):
        os.rename(self.socket + '.away', self.socket)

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


def keep_temporary_files_in_one_folder():
    """Every temporary folder of the run (the demo's, scripts/serve's, the browser's) in one of
    the run's own, removed at exit, interrupted (Ctrl-C, SIGTERM) or not. Others pass through it:
    the store's account and the front server's workers."""
    top = tempfile.mkdtemp(prefix='kovalumo-page-run-')
    os.chmod(top, 0o755)
    atexit.register(shutil.rmtree, top, ignore_errors=True)
    os.environ['TMPDIR'] = tempfile.tempdir = top
    signal.signal(signal.SIGTERM, signal.default_int_handler)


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


def start_browser(profile, arguments=()):
    """Headless Chromium with its profile in `profile`, given `arguments` besides."""
    options = webdriver.ChromeOptions()
    options.binary_location = CHROMIUM
    for argument in ('--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
                     '--disable-background-networking', '--disable-component-update',
                     '--disable-sync', '--user-data-dir=' + profile, *arguments):
        options.add_argument(argument)
    if os.geteuid() == 0:
        options.add_argument('--no-sandbox')  # Chromium's sandbox refuses to run as root
    options.set_capability('goog:loggingPrefs', {'browser': 'ALL'})
    driver = webdriver.Chrome(service=Service(CHROMEDRIVER), options=options)
    driver.set_page_load_timeout(WAIT_SECONDS)
    driver.set_script_timeout(WAIT_SECONDS)
    return driver


# The contrast ratio of two CSS colours, as WCAG defines it.
CONTRAST = '''
  const channels = (color) => color.match(/[\\d.]+/g).slice(0, 3).map(Number);
  const luminance = (color) => {
    const [r, g, b] = channels(color).map((c) => {
      const s = c / 255;
      return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
    });
    return 0.2126 * r + 0.7152 * g + 0.0722 * b;
  };
  const contrast = (a, b) => {
    const [x, y] = [luminance(a), luminance(b)].sort((p, q) => q - p);
    return (x + 0.05) / (y + 0.05);
  };
'''


class PageCase(unittest.TestCase):
    """Each test opens the page afresh; the demo and the browser serve the whole class."""

    @classmethod
    def setUpClass(cls):
        cls.demo = Demo()
        cls.profile = tempfile.mkdtemp(prefix='kovalumo-page-browser-')
        try:
            cls.driver = start_browser(cls.profile)
        except Exception:
            cls.demo.stop()
            shutil.rmtree(cls.profile, ignore_errors=True)
            raise

    @classmethod
    def tearDownClass(cls):
        remove_browser(cls.driver, cls.profile)
        cls.demo.stop()

    def setUp(self):
        self.driver.set_window_size(1024, 800)
        self.emulate_dark(False)
        self.driver.get(self.demo.page)
        self.driver.delete_all_cookies()
        self.driver.get(self.demo.page)
        # What a test expects the console to hold beyond nothing: regular expressions. A 401
        # is how the host says it does not know a session, or a password.
        self.expected_console = [r'/webapi/(entry|session|login) - Failed to load resource: the'
                                 r' server responded with a status of 401']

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

    def wait_for(self, condition, what, seconds=WAIT_SECONDS):
        try:
            return WebDriverWait(self.driver, seconds, poll_frequency=0.05).until(
                lambda _: condition())
        except TimeoutException:
            self.fail(f'{what}; the status says {self.status()!r}')

    def status(self):
        return self.find('#status').text

    def wait_for_status(self, text, seconds=WAIT_SECONDS):
        self.wait_for(lambda: self.status() == text, f'no status {text!r}', seconds)

    def wait_for_status_start(self, start, seconds=WAIT_SECONDS):
        self.wait_for(lambda: self.status().startswith(start), f'no status {start!r}...',
                      seconds)

    def rows(self):
        return [row.get_attribute('data-bookmark-name')
                for row in self.driver.find_elements(By.CSS_SELECTOR,
                                                     '#bookmarks > li[data-bookmark-name]')]

    def row(self, name):
        for row in self.driver.find_elements(By.CSS_SELECTOR, '#bookmarks > li[data-bookmark-name]'):
            if row.get_attribute('data-bookmark-name') == name:
                return row
        self.fail(f'no row for {name!r}; rows: {self.rows()}')

    def action(self, name, action):
        return self.row(name).find_element(By.CSS_SELECTOR, f'[data-action="{action}"]')

    def focused(self):
        return self.driver.switch_to.active_element

    def log_in(self, user):
        """Signs in with the user's name and password, from the keyboard, and waits for the
        list."""
        self.wait_for(lambda: self.find('#session-panel').is_displayed(), 'no sign-in form')
        self.find('input[name="username"]').send_keys(user)
        self.find('input[name="password"]').send_keys(password(user), Keys.ENTER)
        self.wait_for_status('Your saved searches are shown.')
        self.assertFalse(self.find('#session-panel').is_displayed())
        self.assertEqual(self.find('#signed-in').text, f'Signed in as {user}')

    def change_session(self, user):
        """Signs out, and in as `user`."""
        self.find('#sign-out').click()
        self.wait_for_status('Signed out. Sign in to open your saved searches.')
        self.log_in(user)

    def open_second_tab(self):
        """Opens the page in a second tab of the same browser and switches to it; returns the
        two tabs' handles (the first, the second). The second is closed after the test."""
        first = self.driver.current_window_handle
        self.driver.switch_to.new_window('tab')
        second = self.driver.current_window_handle

        def close_second():
            self.driver.switch_to.window(second)
            self.driver.close()
            self.driver.switch_to.window(first)
        self.addCleanup(close_second)
        self.driver.get(self.demo.page)
        self.wait_for_status('Your saved searches are shown.')  # the same session
        return first, second

    def fill(self, form, values):
        for field, value in values.items():
            element = form.find_element(By.NAME, field)
            element.clear()
            if value:
                element.send_keys(value)

    def erase(self, field):
        """Empties a field as a user does, so that it hears of it."""
        field.send_keys(Keys.CONTROL, 'a')
        field.send_keys(Keys.BACKSPACE)

    def add(self, name, keyword, criteria, status=None):
        form = self.find('form#add-bookmark')
        self.fill(form, {'name': name, 'keyword': keyword, 'criteria': criteria})
        form.find_element(By.CSS_SELECTOR, 'button[type="submit"]').click()
        if status is not None:
            self.wait_for_status(status)

    def open_delete(self, name):
        """Asks for the row's deletion from the keyboard; the confirmation opens."""
        self.action(name, 'delete').send_keys(Keys.ENTER)
        dialog = self.find('#confirm-delete')
        self.wait_for(dialog.is_displayed, 'no confirmation')
        self.assertEqual(self.find('#confirm-text').text, f'Delete the saved search “{name}”?')
        return dialog

    def confirm_delete(self, name, status):
        self.open_delete(name)
        # The safe answer has the focus; the deletion is one Tab away.
        self.assertEqual(self.focused().get_attribute('id'), 'confirm-keep')
        self.focused().send_keys(Keys.TAB)
        self.focused().send_keys(Keys.ENTER)
        self.wait_for_status(status)

    def reload_list(self):
        self.driver.refresh()
        self.wait_for_status('Your saved searches are shown.')

    def hold_replies(self, method, seconds):
        """From now on in this page, the reply to each call of `method` reaches the page
        `seconds` after the host sent it (the call itself is done at once), or never if the
        page gives up first: a slow front, as the page sees one."""
        self.driver.execute_script('''
            const [method, ms] = [arguments[0], arguments[1] * 1000];
            const send = window.fetch;
            window.fetch = async (url, init = {}) => {
              const response = await send(url, init);
              if (typeof init.body === 'string' && JSON.parse(init.body).method === method) {
                await new Promise((resolve, reject) => {
                  const timer = setTimeout(resolve, ms);
                  init.signal?.addEventListener('abort', () => {
                    clearTimeout(timer);
                    reject(new DOMException('held too long', 'AbortError'));
                  });
                });
              }
              return response;
            };''', method, seconds)

    # -- the browser's own checks ------------------------------------------------------------

    def emulate_dark(self, dark):
        self.driver.execute_cdp_cmd('Emulation.setEmulatedMedia', {'features': [
            {'name': 'prefers-color-scheme', 'value': 'dark' if dark else 'light'}]})

    def axe_violations(self):
        """axe-core's violations of the page as it is now, but minor ones."""
        if not os.path.exists(AXE):
            self.fail(f'no {AXE}: scripts/setup installs it')
        with open(AXE) as axe:
            self.driver.execute_script(axe.read())
        result = self.driver.execute_async_script('''
            const done = arguments[arguments.length - 1];
            axe.run(document, {resultTypes: ['violations']})
              .then((r) => done(r.violations.map((v) => ({id: v.id, impact: v.impact,
                nodes: v.nodes.slice(0, 3).map((n) => n.target.join(' '))}))))
              .catch((e) => done([{id: 'axe failed', impact: String(e)}]));''')
        return [v for v in result if v['impact'] != 'minor']

    def focus_ring_contrast(self, css):
        """The contrast of the element's focus ring against the page behind it."""
        self.find(css)  # it exists
        return self.driver.execute_script(CONTRAST + '''
            const node = document.querySelector(arguments[0]);
            node.focus({focusVisible: true});
            const ring = getComputedStyle(node).outlineColor;
            const page = getComputedStyle(document.documentElement).backgroundColor;
            return [contrast(ring, page), getComputedStyle(node).outlineStyle, ring, page];''',
                                          css)

    def in_view(self, css):
        return self.driver.execute_script('''
            const box = document.querySelector(arguments[0]).getBoundingClientRect();
            return box.height > 0 && box.top >= 0 && box.bottom <= window.innerHeight;''', css)

    def watch_list(self):
        """Counts the rows put into and taken out of the list from now on."""
        self.driver.execute_script('''
            window.listChanges = {added: 0, removed: 0};
            new MutationObserver((records) => {
              for (const record of records) {
                window.listChanges.added += record.addedNodes.length;
                window.listChanges.removed += record.removedNodes.length;
              }
            }).observe(document.getElementById('bookmarks'), {childList: true});''')

    def watch_status(self):
        """Keeps every text the status says from now on."""
        self.driver.execute_script('''
            const status = document.getElementById('status');
            window.statusTexts = [];
            new MutationObserver(() => window.statusTexts.push(status.textContent))
              .observe(status, {childList: true, characterData: true, subtree: true});''')

    def statuses(self):
        return self.driver.execute_script('return window.statusTexts;')

    def list_changes(self):
        return self.driver.execute_script('return window.listChanges;')
