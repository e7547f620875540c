#!/usr/bin/python3
"""The saved searches page in headless Chromium, against the host as scripts/serve starts it.

    page_test.py --built BUILD_DIR [--page DIR] [--screenshot PNG] [unittest arguments]

BUILD_DIR holds a built native tree (bin/lumo-host, lib/KOVA.Lumo.Bookmark.so). --page serves
the page's files from DIR instead of web/ (page_faults.py does, with a fault put in). With
--screenshot, the page is pictured there while it shows two saved searches. With --outcomes
FILE, each test that ran is written to FILE as JSON, {test id: "passed", "failed" (an assertion
did not hold) or "error" (anything else)}: a test that did not run is not there.
"""
import argparse
import json
import os
import sys
import tempfile
import unittest

from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

from page_harness import (GIVE_UP_SECONDS, HELD_SECONDS, PageCase, Settings, bookmarks,
                          keep_temporary_files_in_one_folder, password)

HOSTILE = '<img src=x onerror=alert(1)>'
# A right-to-left override: unisolated, it turns the text after it around.
REVERSING = '\u202egnp.exe'
TAKEN = 'Not saved: you already have a saved search of that name.'
AT_LIMIT = 'Not saved: the store refused it, and you have no saved search of that name'


class PageTest(PageCase):

    def setUp(self):
        super().setUp()
        self.addCleanup(self.demo.empty_stores)

    def test_a_user_adds_sees_and_deletes_saved_searches(self):
        self.log_in('alice')
        self.assertEqual(self.focused().get_attribute('id'), 'list-heading')
        self.assertEqual(self.rows(), [])
        self.assertEqual(self.find('#total').text, 'You have no saved searches yet.')

        self.add('big isos', 'iso', '[{"title":"size","gt":100,"unit":"MB"},{"title":"type"}]',
                 'Saved “big isos”.')
        self.add(HOSTILE, '<b>bold</b>', '[{"title":"<i>it</i>","x":"<script>alert(2)</script>"}]',
                 f'Saved “{HOSTILE}”.')
        self.assertEqual(self.focused().get_attribute('name'), 'name')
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
        if Settings.screenshot:
            self.driver.save_screenshot(Settings.screenshot)

        # Refused before sending: no request reaches the host, the field in error is marked and
        # has the focus.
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
                field = self.find('form#add-bookmark').find_element(By.NAME, invalid)
                self.assertEqual(field.get_attribute('aria-invalid'), 'true')
                self.assertEqual(self.focused(), field)
        self.assertEqual(self.demo.stats()['requests'], requests)

        # Refused by the host's check and by the store, in words, at the field at fault. An add
        # is one request: the list is not read again.
        self.add('broken', '', '[{"title":5}]',
                 'Not saved: the criteria parameter was refused: it is not of the right type (each'
                 ' criterion must be an object, with a "title" that is text).')
        form = self.find('form#add-bookmark')
        self.assertEqual([f.get_attribute('name') for f in
                          form.find_elements(By.CSS_SELECTOR, '[aria-invalid]')], ['criteria'])
        self.assertEqual(self.find('#add-criteria-note').text, self.status())
        self.assertEqual(self.focused().get_attribute('name'), 'criteria')
        self.add('big isos', 'other', '[]', TAKEN)
        self.assertEqual(self.find('#add-name-note').text, TAKEN)
        self.assertEqual(self.demo.stats()['requests'], requests + 2)
        self.assertEqual(self.rows(), ['big isos', HOSTILE])

        # Kept when the user thinks again, from the button or from Escape; gone when confirmed.
        self.open_delete('big isos')
        self.find('#confirm-keep').click()
        self.assertFalse(self.find('#confirm-delete').is_displayed())
        self.open_delete(HOSTILE)
        self.focused().send_keys(Keys.ESCAPE)
        self.wait_for(lambda: not self.find('#confirm-delete').is_displayed(), 'still asked')
        self.assertEqual(self.rows(), ['big isos', HOSTILE])
        self.assertEqual(self.demo.names('alice'), ['big isos', HOSTILE])
        self.assertEqual(self.focused(), self.action(HOSTILE, 'delete'))
        self.confirm_delete('big isos', 'Deleted “big isos”.')
        self.assertEqual(self.rows(), [HOSTILE])
        self.assertEqual(self.find('#total').text, 'You have 1 saved search.')
        self.assertEqual(self.focused(), self.action(HOSTILE, 'delete'))

        # Deleted elsewhere while the confirmation was open.
        self.add('soon gone', 'x', '[]', 'Saved “soon gone”.')
        self.open_delete('soon gone')
        self.assertEqual(self.demo.call('alice', 'del', {'name': 'soon gone'}),
                         {'success': True, 'data': None})
        self.find('#confirm-yes').click()
        self.wait_for_status('“soon gone” is no longer in your list: it was deleted elsewhere.'
                             ' Nothing was changed.')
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
        self.reload_list()  # the cookie carries the session over a reload
        self.assertEqual(self.rows(), [HOSTILE])

    def test_user_text_stays_text_and_in_its_own_direction(self):
        self.log_in('bob')
        for name in (HOSTILE, REVERSING):
            self.add(name, 'k', '[]', f'Saved “{name}”.')
            self.open_delete(name)
            text = self.find('#confirm-text')
            # The name is one isolated text node: no element of its own, no turn of the rest.
            self.assertEqual(self.driver.execute_script(
                'return [...arguments[0].querySelectorAll("*")].map((e) => e.localName);', text),
                ['bdi'])
            self.assertEqual(text.find_element(By.CSS_SELECTOR, 'bdi').text, name)
            self.assertEqual(self.find('h3 bdi').tag_name, 'bdi')
            self.focused().send_keys(Keys.ESCAPE)
            self.confirm_delete(name, f'Deleted “{name}”.')
        for field in ('#add-name', '#add-keyword', '#filter'):
            self.assertEqual(self.find(field).get_attribute('dir'), 'auto')

    def test_names_with_spaces_are_said_before_saving(self):
        self.log_in('bob')
        for name, said in (
                ('  padded ', 'It will be saved with the spaces around it as typed: “␣␣padded␣”'
                 ' (each ␣ a space).'),
                ('   ', 'It will be saved as a name of 3 spaces only (shown “␣␣␣”).')):
            with self.subTest(name=name):
                field = self.find('#add-name')
                field.clear()
                field.send_keys(name)
                self.assertEqual(self.find('#add-name-note').text, said)
                self.add(name, '', '[]')
                self.wait_for(lambda: name in self.rows(), f'no row {name!r}')
                self.assertIn(name, self.demo.names('bob'))

    def test_find_and_order(self):
        self.demo.populate('carol', [
            {'name': 'zebra', 'keyword': 'stripes', 'criteria': []},
            {'name': 'Apple', 'keyword': 'fruit', 'criteria': []},
            {'name': 'banana', 'keyword': 'fruit', 'criteria': []},
            {'name': 'cherry', 'keyword': 'zing', 'criteria': []},
            {'name': 'Crème brûlée', 'keyword': 'dessert', 'criteria': []},
        ])
        self.log_in('carol')
        self.assertEqual(self.rows(), ['zebra', 'Apple', 'banana', 'cherry', 'Crème brûlée'])
        search = self.find('input#filter')
        self.assertEqual(search.get_attribute('type'), 'search')
        # Without regard to case or accents, as the order by name.
        for typed, rows, shown in (('fru', ['Apple', 'banana'], '2 of 5 match “fru”.'),
                                   ('z', ['zebra', 'cherry'], '2 of 5 match “z”.'),
                                   ('ZEB', ['zebra'], '1 of 5 match “ZEB”.'),
                                   ('creme brulee', ['Crème brûlée'],
                                    '1 of 5 match “creme brulee”.'),
                                   ('nothing', [], 'None matches “nothing”.')):
            with self.subTest(typed=typed):
                search.clear()
                search.send_keys(typed)
                self.assertEqual(self.rows(), rows)
                self.assertEqual(self.find('#shown').text, shown)
        search.clear()
        search.send_keys('a')
        self.find('#sort').send_keys('By name')
        self.assertEqual(self.rows(), ['Apple', 'banana', 'zebra'])
        search.send_keys(Keys.BACKSPACE)
        self.assertEqual(self.rows(), ['Apple', 'banana', 'cherry', 'Crème brûlée', 'zebra'])
        self.find('#sort').send_keys('As saved')
        self.assertEqual(self.rows(), ['zebra', 'Apple', 'banana', 'cherry', 'Crème brûlée'])

    def test_rename_change_copy_and_undo(self):
        self.demo.populate('alice', [
            {'name': 'isos', 'keyword': 'iso', 'criteria': [{'title': 'size', 'gt': 1}]},
            {'name': 'taken', 'keyword': 't', 'criteria': []}])
        self.log_in('alice')

        # Rename from the keyboard: Enter confirms; the old name is gone, the rest kept.
        self.action('isos', 'rename').send_keys(Keys.ENTER)
        field = self.find('#rename-form input[name="new-name"]')
        self.assertEqual(self.focused(), field)
        field.send_keys(Keys.CONTROL, 'a')
        field.send_keys('disc images', Keys.ENTER)
        self.wait_for_status('Renamed “isos” to “disc images”.')
        self.assertEqual(self.rows(), ['disc images', 'taken'])  # where it was
        self.assertEqual(self.focused(), self.action('disc images', 'rename'),
                         self.focused().get_attribute('outerHTML'))
        saved = {b['name']: b for b in self.demo.call('alice', 'get', {})['data']['bookmarks']}
        self.assertEqual(saved, {'taken': {'name': 'taken', 'keyword': 't', 'criteria': []},
                                 'disc images': {'name': 'disc images', 'keyword': 'iso',
                                                 'criteria': [{'title': 'size', 'gt': 1}]}})

        # A name the page knows is refused at the field; one saved elsewhere meanwhile is refused
        # by the store: nothing is deleted either way.
        self.demo.call('alice', 'add', {'name': 'from elsewhere', 'keyword': '', 'criteria': []})
        for new_name in ('taken', 'from elsewhere'):
            with self.subTest(new_name=new_name):
                self.action('disc images', 'rename').send_keys(Keys.ENTER)
                field = self.find('#rename-form input[name="new-name"]')
                field.send_keys(Keys.CONTROL, 'a')
                field.send_keys(new_name, Keys.ENTER)
                self.wait_for(lambda: self.find('#rename-note').text ==
                              'Not renamed: you already have a saved search of that name.',
                              'no refusal at the field')
                self.assertEqual(field.get_attribute('aria-invalid'), 'true')
                self.assertEqual(self.focused(), field)
                field.send_keys(Keys.ESCAPE)
                self.assertIn('disc images', self.demo.names('alice'))

        # Change the criteria: a change the host refuses leaves the saved search as it was.
        self.action('disc images', 'edit').send_keys(Keys.ENTER)
        form = self.find('#edit-form')
        self.assertEqual(form.find_element(By.NAME, 'criteria').get_attribute('value'),
                         '[{"gt":1,"title":"size"}]')  # as the host sends it
        self.fill(form, {'keyword': 'dvd', 'criteria': '[{"title":5}]'})
        form.find_element(By.CSS_SELECTOR, 'button[type="submit"]').click()
        self.wait_for_status_start('Not changed: the criteria parameter was refused')
        self.assertTrue(self.status().endswith('“disc images” is kept as it was.'))
        saved = {b['name']: b for b in self.demo.call('alice', 'get', {})['data']['bookmarks']}
        self.assertEqual(saved['disc images']['keyword'], 'iso')
        self.assertEqual(saved['disc images']['criteria'], [{'title': 'size', 'gt': 1}])
        self.action('disc images', 'edit').send_keys(Keys.ENTER)
        self.fill(form, {'keyword': 'dvd', 'criteria': '[{"title":"size","gt":4}]'})
        form.find_element(By.NAME, 'keyword').send_keys(Keys.ENTER)
        self.wait_for_status('Changed “disc images”.')
        saved = {b['name']: b for b in self.demo.call('alice', 'get', {})['data']['bookmarks']}
        self.assertEqual(saved['disc images']['keyword'], 'dvd')
        self.assertEqual(saved['disc images']['criteria'], [{'title': 'size', 'gt': 4}])
        self.assertEqual(self.row('disc images').find_element(By.CSS_SELECTOR, 'dd').text, 'dvd')

        # Save a copy; copy the criteria text.
        self.action('taken', 'duplicate').click()
        self.wait_for_status('Saved a copy of “taken” as “taken (copy)”.')
        self.action('taken', 'duplicate').click()
        self.wait_for_status('Saved a copy of “taken” as “taken (copy 2)”.')
        self.assertEqual(self.demo.names('alice')[-2:], ['taken (copy)', 'taken (copy 2)'])
        self.driver.execute_cdp_cmd('Browser.grantPermissions', {
            'origin': self.demo.page.rstrip('/'),
            'permissions': ['clipboardReadWrite', 'clipboardSanitizedWrite']})
        self.action('disc images', 'copy-criteria').click()
        self.wait_for_status('Copied the criteria of “disc images”: [{"title":"size","gt":4}]')
        self.assertEqual(self.driver.execute_async_script(
            'navigator.clipboard.readText().then(arguments[0], (e) => arguments[0](String(e)));'),
            '[{"title":"size","gt":4}]')

        # Undo a deletion within its seconds.
        self.confirm_delete('taken (copy)', 'Deleted “taken (copy)”.')
        self.assertNotIn('taken (copy)', self.demo.names('alice'))
        self.find('#undo').click()
        self.wait_for_status('Restored “taken (copy)”.')
        self.assertIn('taken (copy)', self.demo.names('alice'))

    def test_export_and_import(self):
        downloads = tempfile.mkdtemp(prefix='kovalumo-page-downloads-')
        self.driver.execute_cdp_cmd('Browser.setDownloadBehavior',
                                    {'behavior': 'allow', 'downloadPath': downloads})
        self.demo.populate('bob', bookmarks(3))
        self.log_in('bob')
        self.find('#export').click()
        self.wait_for_status('Exported 3 saved searches.')
        path = os.path.join(downloads, 'saved-searches-bob.json')
        self.wait_for(lambda: os.path.exists(path), 'no file exported')
        with open(path) as exported:
            self.assertEqual(json.load(exported)['bookmarks'],
                             self.demo.call('bob', 'get', {})['data']['bookmarks'])

        # Each kind of entry, previewed and counted: new, identical ("already there"), changed
        # (a conflict), refused by the host, unreadable, and a name that is empty.
        changed = dict(bookmarks(3)[1], keyword='changed')
        items = bookmarks(2, 'new') + bookmarks(1) + [changed] + [
            {'name': 'bad', 'keyword': '', 'criteria': [{'title': 7}]},
            {'name': 'no criteria', 'keyword': ''},
            {'name': 'numeric keyword', 'keyword': 5, 'criteria': []},
            {'name': '', 'keyword': 'nameless', 'criteria': []},
            {'name': 'too large', 'keyword': '', 'criteria': [{'title': 'n', 'v': 'HUGE'}]}]
        mine = os.path.join(downloads, 'mine.json')
        # The host refuses the number, as it does a request that is not valid JSON.
        self.expected_console.append(r'/webapi/entry - Failed to load resource: the server'
                                     r' responded with a status of 400')
        for choice, status, kept in (
                ('Skip: keep mine', 'Imported from “mine.json”: 3 added, 1 already there, 1'
                 ' skipped, 4 refused (listed below the import).', 'kw1'),
                ('Overwrite mine', 'Imported from “mine.json”: 0 added, 1 overwritten, 4 already'
                 ' there, 4 refused (listed below the import).', 'changed')):
            with self.subTest(choice=choice):
                with open(mine, 'w') as file:
                    # A number beyond what the host takes, as the file has it.
                    file.write(json.dumps({'bookmarks': items}).replace('"HUGE"', '1e400'))
                self.find('#import-file').send_keys(mine)
                self.wait_for(self.find('#import-dialog').is_displayed, 'no preview')
                self.assertEqual(self.focused().get_attribute('id'), 'import-go')
                self.find('#import-all').send_keys(choice)
                self.assertIn('“search 00001”: yours has keyword “kw1”',
                              self.find('#import-conflicts').text)
                self.find('#import-go').click()
                self.wait_for_status(status)
                self.assertEqual(
                    [item.text for item in
                     self.driver.find_elements(By.CSS_SELECTOR, '#import-summary li')],
                    ['“no criteria”: its criteria are not a JSON array.',
                     '“numeric keyword”: its keyword is not text.',
                     '“bad”: the criteria parameter was refused: it is not of the right type'
                     ' (each criterion must be an object, with a "title" that is text).',
                     '“too large”: the host answered with error 2: the request is not valid JSON:'
                     ' a number out of range.'])
                saved = {b['name']: b for b in self.demo.call('bob', 'get', {})['data']['bookmarks']}
                self.assertEqual(saved['search 00001']['keyword'], kept)
                self.assertEqual(sorted(saved), sorted(['', 'new 00000', 'new 00001'] +
                                                       [b['name'] for b in bookmarks(3)]))
                # An overwritten one keeps its place in the page.
                self.assertEqual(sorted(self.rows()), sorted(self.demo.names('bob')))

        # Keep both: the imported one saved as a copy beside the user's own.
        with open(mine, 'w') as file:
            json.dump({'bookmarks': [dict(changed, keyword='third')]}, file)
        self.find('#import-file').send_keys(mine)
        self.wait_for(self.find('#import-dialog').is_displayed, 'no preview')
        self.find('#import-conflicts select').send_keys('Keep both')
        self.find('#import-go').click()
        self.wait_for_status('Imported from “mine.json”: 0 added, 1 kept both as a copy, 0 already'
                             ' there, 0 refused.')
        saved = {b['name']: b for b in self.demo.call('bob', 'get', {})['data']['bookmarks']}
        self.assertEqual((saved['search 00001']['keyword'], saved['search 00001 (copy)']['keyword']),
                         ('changed', 'third'))

        for content, said in ((b'{"bookmarks": [', 'it is not valid JSON'),
                              (b'{"bookmarks": [{"name": "caf\xe9", "criteria": []}]}',
                               'it is not UTF-8 text.')):
            with self.subTest(said=said):
                with open(mine, 'wb') as file:
                    file.write(content)
                self.find('#import-file').send_keys(mine)
                self.wait_for_status_start('Nothing imported: “mine.json” cannot be read: ' + said)

    def test_a_user_signs_in_with_a_password_that_no_script_sees(self):
        form = self.find('#session-panel form')
        username = form.find_element(By.NAME, 'username')
        secret = form.find_element(By.NAME, 'password')
        # As password managers expect them.
        self.assertEqual((username.get_attribute('autocomplete'), secret.get_attribute('type'),
                          secret.get_attribute('autocomplete')),
                         ('username', 'password', 'current-password'))
        self.assertEqual(self.focused(), username)
        requests = self.demo.stats()['requests']
        secret.send_keys(Keys.ENTER)
        self.wait_for_status('Give your user name.')
        self.assertEqual(username.get_attribute('aria-invalid'), 'true')
        self.assertEqual(self.demo.stats()['requests'], requests)

        username.send_keys('carol')
        secret.send_keys('not her password', Keys.ENTER)
        self.wait_for_status('Not signed in: that user name and password do not sign in here.')
        self.assertEqual(self.focused(), secret)
        self.assertEqual(secret.get_attribute('value'), '')
        self.assertIsNone(self.driver.get_cookie('id'))
        self.erase(username)
        self.log_in('carol')
        # The host's cookie, out of every script's reach and sent by this site's pages only.
        cookie = self.driver.get_cookie('id')
        self.assertEqual((cookie['httpOnly'], cookie['sameSite'], cookie['path']),
                         (True, 'Strict', '/'))
        self.assertEqual(self.driver.execute_script('return document.cookie;'), '')
        self.reload_list()  # the cookie carries the session over a reload

        self.find('#sign-out').click()
        self.wait_for_status('Signed out. Sign in to open your saved searches.')
        self.assertTrue(self.find('#session-panel').is_displayed())
        self.assertFalse(self.find('#bookmarks-panel').is_displayed())
        self.assertIsNone(self.demo.session_user(cookie['value']))  # ended at the host too
        self.driver.refresh()
        self.wait_for_status('Sign in to open your saved searches.')

    def test_another_tab_signing_in_or_out_is_followed_at_once(self):
        self.demo.populate('alice', [{'name': 'alice’s', 'keyword': '', 'criteria': []}])
        self.demo.populate('bob', [{'name': 'bob’s', 'keyword': '', 'criteria': []}])
        self.log_in('alice')
        self.fill(self.find('form#add-bookmark'), {'name': 'half typed for alice'})
        first, second = self.open_second_tab()
        self.change_session('bob')
        self.driver.switch_to.window(first)
        # All tabs send the one cookie: the first now shows bob's, and nothing of alice's.
        self.wait_for_status('Signed in as bob now, no longer as alice (another user signed in).'
                             ' bob’s saved searches are shown.')
        self.assertEqual(self.find('#signed-in').text, 'Signed in as bob')
        self.assertEqual(self.rows(), ['bob’s'])
        self.assertEqual(self.find('#add-name').get_attribute('value'), '')

        # Signed out in the other tab: this one asks to sign in again, in place.
        self.driver.switch_to.window(second)
        self.find('#sign-out').click()
        self.wait_for_status('Signed out. Sign in to open your saved searches.')
        self.driver.switch_to.window(first)
        self.sign_in_again('bob')
        self.wait_for_status('Signed in again as bob.')
        self.assertEqual(self.rows(), ['bob’s'])
        self.assertEqual(self.demo.names('alice'), ['alice’s'])

    def sign_in_again(self, user):
        """Signs in again in the dialog that an ended session opened."""
        self.wait_for(lambda: self.find('#signin-dialog').is_displayed(), 'no sign-in dialog')
        self.assertEqual(self.status(), 'Your session has ended. Sign in again to go on: nothing'
                         ' you were doing is lost.')
        form = self.find('#signin-dialog form')
        self.assertEqual(self.focused(), form.find_element(By.NAME, 'password'))
        self.fill(form, {'username': user})
        form.find_element(By.NAME, 'password').send_keys(password(user), Keys.ENTER)

    def rename_to(self, name, new_name):
        self.action(name, 'rename').send_keys(Keys.ENTER)
        field = self.find('#rename-name')
        field.send_keys(Keys.CONTROL, 'a')
        field.send_keys(new_name, Keys.ENTER)

    def change_keyword(self, name, keyword):
        self.action(name, 'edit').send_keys(Keys.ENTER)
        field = self.find('#edit-keyword')
        field.send_keys(Keys.CONTROL, 'a')
        field.send_keys(keyword, Keys.ENTER)

    def delete_now(self, name):
        self.action(name, 'delete').send_keys(Keys.ENTER)
        self.find('#confirm-yes').click()

    def test_an_ended_session_is_signed_in_again_in_place_and_the_action_goes_on(self):
        self.demo.populate('alice', [{'name': 'one', 'keyword': 'k', 'criteria': []},
                                     {'name': 'two', 'keyword': 'k', 'criteria': []}])
        upload = os.path.join(self.demo.folder, 'upload.json')
        with open(upload, 'w') as file:
            json.dump({'bookmarks': [{'name': 'imported', 'keyword': '', 'criteria': []}]}, file)

        def import_file():
            self.find('#import-file').send_keys(upload)

        def undo():
            self.delete_now('three')
            self.wait_for_status('Deleted “three”.')
            return lambda: self.find('#undo').click()

        # path: (what the user does, or what readies it and returns it; the status after; the
        # names stored after)
        paths = {
            'add': (lambda: self.add('three', '', '[]'), 'Saved “three”.',
                    ['one', 'two', 'three']),
            'rename': (lambda: self.rename_to('one', 'uno'), 'Renamed “one” to “uno”.',
                       ['two', 'three', 'uno']),
            'change': (lambda: self.change_keyword('two', 'changed'), 'Changed “two”.',
                       ['three', 'uno', 'two']),
            'copy': (lambda: self.action('uno', 'duplicate').click(),
                     'Saved a copy of “uno” as “uno (copy)”.', ['three', 'uno', 'two', 'uno (copy)']),
            'delete': (lambda: self.delete_now('uno (copy)'), 'Deleted “uno (copy)”.',
                       ['three', 'uno', 'two']),
            'undo': (undo, 'Restored “three”.', ['uno', 'two', 'three']),
            'import': (import_file, None, ['uno', 'two', 'three', 'imported']),
        }
        self.log_in('alice')
        for path, (act, status, stored) in paths.items():
            with self.subTest(path=path):
                if path == 'undo':
                    act = act()
                self.demo.end_session(self.driver)
                act()
                self.sign_in_again('alice')
                if path == 'import':
                    self.wait_for(self.find('#import-dialog').is_displayed, 'no preview')
                    self.find('#import-go').click()
                    status = 'Imported from “upload.json”: 1 added, 0 already there, 0 refused.'
                self.wait_for_status(status)
                self.assertFalse(self.find('#signin-dialog').is_displayed())
                self.assertEqual(self.demo.names('alice'), stored)
                self.assertEqual(sorted(self.rows()), sorted(stored))

        # Another user who signs in instead: nothing of alice's action reaches bob's list.
        self.demo.end_session(self.driver)
        self.add('meant for alice', '', '[]')
        self.sign_in_again('bob')
        self.wait_for_status('Signed in as bob now, no longer as alice (another user signed in).'
                             ' bob’s saved searches are shown.')
        self.assertEqual(self.demo.names('bob'), [])
        self.assertEqual(self.find('#add-name').get_attribute('value'), '')

    def test_a_write_without_an_answer_is_settled_by_reading_the_list(self):
        self.demo.populate('carol', [{'name': 'one', 'keyword': 'k', 'criteria': []}])
        self.log_in('carol')
        # (what the user does, whose replies are held, what the page says meanwhile, then; the
        # keywords stored after)
        for act, held, unknown, status, stored in (
                (lambda: self.change_keyword('one', 'slow'), 'del',
                 'Not known whether “one” was deleted: the host did not answer within 10 s.',
                 'Changed “one”.', {'one': 'slow'}),
                (lambda: self.action('one', 'duplicate').click(), 'add',
                 'Not known whether “one (copy)” was saved: the host did not answer within 10 s.',
                 'Saved a copy of “one” as “one (copy)”.', {'one': 'slow', 'one (copy)': 'slow'}),
                (lambda: self.rename_to('one (copy)', 'the copy'), 'add',
                 'Not known whether “the copy” was saved: the host did not answer within 10 s.',
                 'Renamed “one (copy)” to “the copy”.', {'one': 'slow', 'the copy': 'slow'})):
            with self.subTest(status=status):
                self.reload_list()
                self.hold_replies(held, HELD_SECONDS)
                self.watch_status()
                act()
                self.wait_for_status(status, GIVE_UP_SECONDS)
                said = self.statuses()
                self.assertTrue(any(text.startswith(unknown) for text in said), said)
                saved = self.demo.call('carol', 'get', {})['data']['bookmarks']
                self.assertEqual({b['name']: b['keyword'] for b in saved}, stored)
                self.assertEqual(self.rows(), list(stored))

        # A reload while the host is held says that it waits, not an empty page.
        self.demo.stall()
        try:
            self.driver.refresh()
            self.wait_for_status('Reading your saved searches…')
        finally:
            self.demo.resume()
        self.wait_for_status('Your saved searches are shown.')

    def test_changes_made_elsewhere_are_seen_before_writing_over_them(self):
        downloads = tempfile.mkdtemp(prefix='kovalumo-page-downloads-')
        self.driver.execute_cdp_cmd('Browser.setDownloadBehavior',
                                    {'behavior': 'allow', 'downloadPath': downloads})
        self.demo.populate('alice', [{'name': 'one', 'keyword': 'k', 'criteria': []},
                                     {'name': 'two', 'keyword': 'k', 'criteria': []}])
        self.log_in('alice')
        # A second tab of the same browser: what it saves, the first shows at once.
        first, _ = self.open_second_tab()
        self.add('from the other tab', '', '[]', 'Saved “from the other tab”.')
        self.driver.switch_to.window(first)
        self.wait_for(lambda: 'from the other tab' in self.rows(), 'the tab did not hear of it')

        # Another client changes and deletes: a rename says so and renames only once asked
        # again; a delete of one deleted elsewhere says that.
        self.demo.call('alice', 'del', {'name': 'one'})
        self.demo.call('alice', 'add', {'name': 'one', 'keyword': 'theirs', 'criteria': []})
        self.rename_to('one', 'mine')
        self.wait_for(lambda: self.find('#rename-note').text.startswith(
            '“one” was changed elsewhere meanwhile: it now has keyword “theirs”'), 'not said')
        self.assertEqual(self.demo.names('alice'), ['two', 'from the other tab', 'one'])
        self.focused().send_keys(Keys.ENTER)
        self.wait_for_status('Renamed “one” to “mine”.')
        saved = {b['name']: b['keyword'] for b in self.demo.call('alice', 'get', {})['data']['bookmarks']}
        self.assertEqual(saved['mine'], 'theirs')

        self.demo.call('alice', 'del', {'name': 'two'})
        self.change_keyword('two', 'back from the dead')
        self.wait_for_status('“two” is no longer in your list: it was deleted elsewhere. Nothing'
                             ' was changed.')
        self.assertNotIn('two', self.demo.names('alice'))
        self.assertNotIn('two', self.rows())

        # Export writes what the store holds, with what another client saved meanwhile.
        self.demo.call('alice', 'add', {'name': 'added elsewhere', 'keyword': '', 'criteria': []})
        self.find('#export').click()
        self.wait_for_status('Exported 3 saved searches.')
        path = os.path.join(downloads, 'saved-searches-alice.json')
        self.wait_for(lambda: os.path.exists(path), 'no file exported')
        with open(path) as exported:
            self.assertEqual(sorted(b['name'] for b in json.load(exported)['bookmarks']),
                             sorted(self.demo.names('alice')))

    def test_numbers_are_kept_exactly_as_the_host_sent_them(self):
        big = 12345678901234567890
        self.demo.populate('bob', [{'name': 'huge', 'keyword': 'k',
                                    'criteria': [{'title': 'size', 'gt': big}]}])
        self.log_in('bob')
        self.assertEqual(self.row('huge').find_element(By.CSS_SELECTOR, '.criteria li').text,
                         f'size — gt: {big}')
        self.change_keyword('huge', 'changed')
        self.wait_for_status('Changed “huge”.')
        self.action('huge', 'duplicate').click()
        self.wait_for_status('Saved a copy of “huge” as “huge (copy)”.')
        self.rename_to('huge (copy)', 'renamed')
        self.wait_for_status('Renamed “huge (copy)” to “renamed”.')
        self.delete_now('renamed')
        self.wait_for_status('Deleted “renamed”.')
        self.find('#undo').click()
        self.wait_for_status('Restored “renamed”.')
        for bookmark in self.demo.call('bob', 'get', {})['data']['bookmarks']:
            with self.subTest(name=bookmark['name']):
                self.assertEqual(bookmark['criteria'], [{'title': 'size', 'gt': big}])
        self.action('huge', 'edit').send_keys(Keys.ENTER)
        self.assertIn(str(big), self.find('#edit-criteria').get_attribute('value'))

    def test_a_user_change_leaves_nothing_of_the_user_before(self):
        self.demo.populate('alice', bookmarks(3))
        self.log_in('alice')
        self.find('#filter').send_keys('search 0000')
        self.fill(self.find('form#add-bookmark'), {'name': 'half typed', 'keyword': 'secret'})
        upload = os.path.join(self.demo.folder, 'upload.json')
        with open(upload, 'w') as file:
            json.dump({'bookmarks': [{'name': 'x'}]}, file)
        self.find('#import-file').send_keys(upload)
        self.wait_for(self.find('#import-dialog').is_displayed, 'no preview')
        self.find('#import-go').click()
        self.wait_for(lambda: self.find('#import-summary').is_displayed(), 'no summary')
        self.action('search 00001', 'select').click()
        self.change_session('bob')
        for field in ('#filter', '#add-name', '#add-keyword'):
            self.assertEqual(self.find(field).get_attribute('value'), '', field)
        self.assertFalse(self.find('#import-summary').is_displayed())
        self.assertEqual(self.find('#import-summary').text, '')
        self.assertEqual(self.find('#delete-selected').text, 'Delete the 0 selected')

    def test_selected_ones_are_deleted_together_with_one_undo(self):
        self.demo.populate('carol', bookmarks(5))
        self.log_in('carol')
        for name in ('search 00001', 'search 00003'):
            self.action(name, 'select').click()
        self.assertEqual(self.find('#delete-selected').text, 'Delete the 2 selected')
        self.find('#delete-selected').send_keys(Keys.ENTER)
        self.assertEqual(self.find('#confirm-text').text,
                         'Delete the 2 selected saved searches?')
        self.find('#confirm-yes').click()
        self.wait_for_status('Deleted 2 saved searches.')
        self.assertEqual(self.demo.names('carol'), ['search 00000', 'search 00002',
                                                    'search 00004'])
        self.assertEqual(self.focused().get_attribute('id'), 'undo')
        self.focused().send_keys(Keys.ENTER)
        self.wait_for_status('Restored 2 saved searches.')
        self.assertEqual(sorted(self.demo.names('carol')), [b['name'] for b in bookmarks(5)])
        self.assertEqual(self.rows(), [b['name'] for b in bookmarks(5)])  # where they were
        self.find('#select-shown').send_keys(Keys.ENTER)
        self.assertEqual(self.find('#delete-selected').text, 'Delete the 5 selected')

    def test_undo_is_where_the_row_was(self):
        self.demo.populate('carol', bookmarks(30))
        self.log_in('carol')
        self.confirm_delete('search 00020', 'Deleted “search 00020”.')
        self.assertEqual(self.focused(), self.action('search 00021', 'delete'))
        gaps = self.driver.find_elements(By.CSS_SELECTOR, '#bookmarks > .gap')
        self.assertEqual(len(gaps), 1, 'no Undo in the place of the row deleted')
        self.assertEqual(self.driver.execute_script(
            'return arguments[0].nextElementSibling.dataset.bookmarkName;', gaps[0]),
            'search 00021')
        for presses in range(1, 8):
            self.focused().send_keys(Keys.SHIFT, Keys.TAB)
            if self.focused().get_attribute('aria-label') == 'Undo the deletion of search 00020':
                break
        self.assertEqual(self.focused().text, 'Undo', 'no Undo within 7 Shift+Tab presses')
        self.assertLessEqual(presses, 6)
        self.focused().send_keys(Keys.ENTER)
        self.wait_for_status('Restored “search 00020”.')
        self.assertEqual(self.rows()[19:22], ['search 00019', 'search 00020', 'search 00021'])
        self.assertEqual(self.driver.find_elements(By.CSS_SELECTOR, '.gap'), [])

    def test_the_status_stays_short_and_the_add_form_is_one_key_away(self):
        self.driver.set_window_size(390, 844)
        criteria = [{'title': f'criterion {i}', 'value': 'v' * 30} for i in range(12)]
        self.assertGreater(len(json.dumps(criteria)), 500)
        self.demo.populate('alice', [{'name': 'long', 'keyword': '', 'criteria': criteria}])
        self.log_in('alice')
        self.driver.execute_cdp_cmd('Browser.grantPermissions', {
            'origin': self.demo.page.rstrip('/'),
            'permissions': ['clipboardReadWrite', 'clipboardSanitizedWrite']})
        self.action('long', 'copy-criteria').click()
        self.wait_for_status_start('Copied the criteria of “long”')
        height = lambda: self.driver.execute_script(
            'return document.querySelector(".notice").getBoundingClientRect().height;')
        self.assertLess(height(), 120)
        more = self.find('#status-more')
        self.assertTrue(more.is_displayed())
        more.click()
        self.assertEqual(more.get_attribute('aria-expanded'), 'true')
        self.assertLessEqual(height(), 844 * 0.5)
        self.assertIn(json.dumps(criteria, separators=(',', ':'))[-40:], self.status())

        # The first Tab stop leads to the add form.
        self.driver.refresh()
        self.wait_for_status('Your saved searches are shown.')
        self.find('body').send_keys(Keys.TAB)
        self.assertEqual(self.focused().text, 'Skip to the add form')
        self.focused().send_keys(Keys.ENTER)
        self.assertEqual(self.focused().get_attribute('id'), 'add-heading')
        self.assertTrue(self.in_view('#add-heading'))

    def test_a_stopped_host_is_said_and_not_taken_for_an_empty_list(self):
        self.log_in('carol')
        self.expected_console.append(r'Failed to load resource: the server responded with a'
                                     r' status of 502')
        self.demo.unplug()
        try:
            self.driver.refresh()
            self.wait_for_status('The host does not answer.')
            self.assertTrue(self.find('#unreachable-panel').is_displayed())
            self.assertFalse(self.find('#bookmarks-panel').is_displayed())
            self.assertNotIn('no saved searches', self.find('body').text)
            self.find('#retry').send_keys(Keys.ENTER)
            self.wait_for_status('The host does not answer.')
            self.assertEqual(self.focused().get_attribute('id'), 'unreachable-heading')
        finally:
            self.demo.plug()
        self.find('#retry').click()
        self.wait_for_status('Your saved searches are shown.')
        self.assertTrue(self.find('#bookmarks-panel').is_displayed())

    def test_a_stalled_host_is_waited_for_then_asked(self):
        self.log_in('carol')
        self.demo.stall()
        try:
            self.add('while stalled', '', '[]')
            self.wait_for_status('Saving “while stalled”…')
            submit = self.find('form#add-bookmark button[type="submit"]')
            self.assertFalse(submit.is_enabled())
            self.assertEqual(self.find('form#add-bookmark').get_attribute('aria-busy'), 'true')
            self.wait_for_status_start('Not known whether “while stalled” was saved: the host did'
                                       ' not answer within 10 s.', GIVE_UP_SECONDS)
        finally:
            self.demo.resume()
        # The host saved it once it went on; the list read again says so.
        self.wait_for_status('“while stalled” was saved after all.')
        self.assertEqual(self.rows(), ['while stalled'])
        self.assertTrue(self.find('form#add-bookmark button[type="submit"]').is_enabled())
        self.assertEqual(self.focused().get_attribute('name'), 'name')

    def test_controls_are_labelled_and_fit_a_phone(self):
        self.driver.set_window_size(390, 844)
        self.demo.populate('carol', bookmarks(30))
        self.log_in('carol')
        long_name = 'a-name-without-any-space-' * 4
        self.add(long_name, 'k' * 60, json.dumps([{'title': 'w' * 80, 'v': 'x' * 80}]),
                 f'Saved “{long_name}”.')
        unlabelled = self.driver.execute_script('''
            const missing = [];
            for (const field of document.querySelectorAll('input, textarea, select')) {
              if (field.labels.length === 0) missing.push(field.name || field.id);
            }
            for (const button of document.querySelectorAll('button')) {
              if ((button.getAttribute('aria-label') || button.textContent).trim() === '') {
                missing.push(button.outerHTML);
              }
            }
            return missing;''')
        self.assertEqual(unlabelled, [])
        self.assertEqual(self.find('#status').get_attribute('role'), 'status')
        self.find('#filter').send_keys('a-name')
        self.assertEqual(self.action(long_name, 'delete').get_attribute('aria-label'),
                         f'Delete the saved search {long_name}')
        # Nothing wider than the window: no sideways scrolling, the buttons in view.
        widths = self.driver.execute_script('''
            const button = document.querySelector('[data-action="delete"]');
            return [document.documentElement.scrollWidth, window.innerWidth,
                    button.getBoundingClientRect().right];''')
        self.assertLessEqual(widths[0], widths[1], widths)
        self.assertLessEqual(widths[2], widths[1], widths)
        self.confirm_delete(long_name, f'Deleted “{long_name}”.')
        self.erase(self.find('#filter'))

        # The form is far below the list: a refusal is said at the field, in view, and the
        # page's message stays in view too.
        for values, field, note in (({'name': '', 'criteria': '[]'}, 'name', '#add-name-note'),
                                    ({'name': 'x', 'criteria': '{'}, 'criteria',
                                     '#add-criteria-note')):
            with self.subTest(field=field):
                self.add(values['name'], '', values['criteria'])
                self.wait_for(lambda: self.in_view(note), f'{note} not in view')
                self.assertTrue(self.in_view('#status'))
                self.assertEqual(self.focused().get_attribute('name'), field)
                self.assertTrue(self.in_view(f'#add-bookmark [name="{field}"]'))

    def test_readable_in_light_and_dark_and_without_script(self):
        self.demo.populate('bob', bookmarks(10) + [{'name': HOSTILE, 'keyword': REVERSING,
                                                     'criteria': [{'title': 'x'}]}])
        self.log_in('bob')
        for dark in (False, True):
            with self.subTest(dark=dark):
                self.emulate_dark(dark)
                page = self.driver.execute_script(
                    'return getComputedStyle(document.documentElement).backgroundColor;')
                self.assertEqual(page, 'rgb(13, 17, 23)' if dark else 'rgb(255, 255, 255)')
                for control in ('#add-name', '#filter', '[data-action="delete"]',
                                '#sign-out'):
                    ratio, style, ring, behind = self.focus_ring_contrast(control)
                    self.assertNotEqual(style, 'none', control)
                    self.assertGreaterEqual(ratio, 3, f'{control}: {ring} on {behind}')
                self.assertEqual(self.axe_violations(), [])
        self.emulate_dark(False)

        self.driver.execute_cdp_cmd('Emulation.setScriptExecutionDisabled', {'value': True})
        try:
            self.driver.refresh()
            self.assertTrue(self.find('.noscript').is_displayed())
            self.assertIn('This page needs JavaScript', self.find('.noscript').text)
        finally:
            self.driver.execute_cdp_cmd('Emulation.setScriptExecutionDisabled', {'value': False})


class BigListTest(PageCase):
    """A user with as many saved searches as the store keeps by default."""

    COUNT = 10000

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.demo.populate('alice', bookmarks(cls.COUNT))

    def test_a_page_of_rows_and_changes_that_touch_only_theirs(self):
        self.log_in('alice')
        self.assertEqual(self.find('#total').text, 'You have 10,000 saved searches.')
        self.assertEqual(self.rows(), [f'search {i:05d}' for i in range(50)])
        self.assertEqual(self.find('#page-position').text, 'Page 1 of 200, 1–50 of 10,000')
        self.assertLess(self.driver.execute_script(
            'return document.getElementsByTagName("*").length;'), 1500)
        self.find('#page-next').click()
        self.assertEqual(self.rows()[0], 'search 00050')
        self.find('#filter').send_keys('search 09999')
        self.assertEqual(self.rows(), ['search 09999'])
        self.erase(self.find('#filter'))
        self.assertEqual(self.rows()[0], 'search 00000')

        # Deleting a row takes it out and the next one in; nothing else moves. The list is read
        # once before, to see that it was not changed elsewhere.
        requests = self.demo.stats()['requests']
        self.watch_list()
        self.confirm_delete('search 00003', 'Deleted “search 00003”.')
        # In its place, an Undo (and the next row below it).
        self.assertEqual(self.list_changes(), {'added': 2, 'removed': 1})
        self.assertEqual(self.rows()[3], 'search 00004')
        self.assertEqual(self.rows()[-1], 'search 00050')
        self.assertEqual(self.demo.stats()['requests'], requests + 2)

        # At the store's limit, an add is refused as such, and a name taken as taken.
        self.add('search 00001', '', '[]', TAKEN)
        self.watch_list()
        self.add('one more', '', '[]', 'Saved “one more”.')
        self.assertEqual(self.list_changes(), {'added': 0, 'removed': 0})  # on the last page
        self.assertEqual(self.find('#total').text, 'You have 10,000 saved searches.')
        self.add('one too many', '', '[]')
        self.wait_for_status_start(AT_LIMIT)
        self.assertEqual(self.find('#add-note').text, self.status())
        self.assertEqual(len(self.demo.names('alice')), self.COUNT)
        self.assertEqual(self.find('#total').text, 'You have 10,000 saved searches. The store'
                         ' keeps 10,000 for you: delete some to add more.')

        # A rename does not grow the list: at the limit it is done all the same.
        self.action('search 00010', 'rename').send_keys(Keys.ENTER)
        field = self.find('#rename-name')
        field.send_keys(Keys.CONTROL, 'a')
        field.send_keys('renamed at the limit', Keys.ENTER)
        self.wait_for_status('Renamed “search 00010” to “renamed at the limit”.')
        names = self.demo.names('alice')
        self.assertEqual(len(names), self.COUNT)
        self.assertIn('renamed at the limit', names)
        self.assertNotIn('search 00010', names)

    def test_pages_are_reached_at_once_and_a_change_stays_where_the_user_is(self):
        self.log_in('alice')
        self.find('#page-last').send_keys(Keys.ENTER)
        self.assertTrue(self.find('#page-position').text.startswith('Page 200 of 200, 9,951–'))
        field = self.find('#page-number')
        field.send_keys('7', Keys.ENTER)
        self.assertTrue(self.find('#page-position').text.startswith('Page 7 of 200, 301–350 '))
        self.assertEqual(self.focused(), field)
        name = self.rows()[5]
        self.action(name, 'rename').send_keys(Keys.ENTER)
        rename = self.find('#rename-name')
        rename.send_keys(Keys.CONTROL, 'a')
        rename.send_keys(name + ' renamed', Keys.ENTER)
        self.wait_for_status(f'Renamed “{name}” to “{name} renamed”.')
        self.assertTrue(self.find('#page-position').text.startswith('Page 7 of 200'))
        self.assertEqual(self.rows()[5], name + ' renamed')
        self.assertEqual(self.focused(), self.action(name + ' renamed', 'rename'))
        self.find('#page-first').send_keys(Keys.ENTER)
        self.assertTrue(self.find('#page-position').text.startswith('Page 1 of 200'))

    def test_no_accessibility_violation_at_ten_thousand(self):
        self.log_in('alice')
        self.assertEqual(self.axe_violations(), [])


class OutcomeResult(unittest.TextTestResult):
    """Notes each test's outcome; a failed subtest fails its test."""

    def __init__(self, *arguments, **keywords):
        super().__init__(*arguments, **keywords)
        self.outcomes = {}

    def note(self, test, outcome):
        test_id = test.id().removeprefix('__main__.')
        if self.outcomes.get(test_id) in (None, 'passed'):
            self.outcomes[test_id] = outcome

    def addSuccess(self, test):
        super().addSuccess(test)
        self.note(test, 'passed')

    def addFailure(self, test, err):
        super().addFailure(test, err)
        self.note(test, 'failed')

    def addError(self, test, err):
        super().addError(test, err)
        self.note(test, 'error')

    def addSubTest(self, test, subtest, err):
        super().addSubTest(test, subtest, err)
        if err is not None:
            self.note(test, 'failed' if issubclass(err[0], test.failureException) else 'error')


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument('--built', required=True)
    parser.add_argument('--page', default=Settings.page)
    parser.add_argument('--screenshot')
    parser.add_argument('--outcomes')
    options, rest = parser.parse_known_args()
    Settings.built = os.path.abspath(options.built)
    Settings.page = os.path.abspath(options.page)
    Settings.screenshot = options.screenshot
    keep_temporary_files_in_one_folder()
    runner = unittest.TextTestRunner(verbosity=2, resultclass=OutcomeResult)
    program = unittest.main(argv=[sys.argv[0]] + rest, testRunner=runner, exit=False)
    if options.outcomes:
        with open(options.outcomes, 'w') as outcomes:
            json.dump(program.result.outcomes, outcomes)
    sys.exit(not program.result.wasSuccessful())


if __name__ == '__main__':
    main()
