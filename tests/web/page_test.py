#!/usr/bin/python3
"""The saved searches page in headless Chromium, against the host as scripts/serve starts it.

    page_test.py --built BUILD_DIR [--page DIR] [--screenshot PNG] [unittest arguments]

BUILD_DIR holds a built native tree (bin/lumo-host, lib/KOVA.Lumo.Bookmark.so). --page serves
the page's files from DIR instead of web/ (page_faults.py does, with a fault put in). With
--screenshot, the page is pictured there while it shows two saved searches.
"""
import argparse
import json
import os
import sys
import tempfile
import unittest

from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

from page_harness import (GIVE_UP_SECONDS, PageCase, Settings, bookmarks,
                          keep_temporary_files_in_one_folder)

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
        ])
        self.log_in('carol')
        self.assertEqual(self.rows(), ['zebra', 'Apple', 'banana', 'cherry'])
        search = self.find('input#filter')
        self.assertEqual(search.get_attribute('type'), 'search')
        for typed, rows, shown in (('fru', ['Apple', 'banana'], '2 of 4 match “fru”.'),
                                   ('z', ['zebra', 'cherry'], '2 of 4 match “z”.'),
                                   ('ZEB', ['zebra'], '1 of 4 match “ZEB”.'),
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
        self.assertEqual(self.rows(), ['Apple', 'banana', 'cherry', 'zebra'])
        self.find('#sort').send_keys('As saved')
        self.assertEqual(self.rows(), ['zebra', 'Apple', 'banana', 'cherry'])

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
        self.assertEqual(self.rows(), ['taken', 'disc images'])
        self.assertEqual(self.focused(), self.action('disc images', 'rename'),
                         self.focused().get_attribute('outerHTML'))
        saved = self.demo.call('alice', 'get', {})['data']['bookmarks']
        self.assertEqual(saved[1], {'name': 'disc images', 'keyword': 'iso',
                                    'criteria': [{'title': 'size', 'gt': 1}]})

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

        items = bookmarks(2, 'new') + bookmarks(1) + [
            {'name': 'bad', 'keyword': '', 'criteria': [{'title': 7}]}]
        mine = os.path.join(downloads, 'mine.json')
        with open(mine, 'w') as file:
            json.dump({'bookmarks': items}, file)
        self.find('#import-file').send_keys(mine)
        self.wait_for_status('Imported from “mine.json”: 2 added, 2 refused (listed below the'
                             ' import).')
        self.assertEqual([item.text for item in
                          self.driver.find_elements(By.CSS_SELECTOR, '#import-summary li')],
                         ['“search 00000”: you already have a saved search of that name.',
                          '“bad”: the criteria parameter was refused: it is not of the right type'
                          ' (each criterion must be an object, with a "title" that is text).'])
        self.assertEqual(self.demo.names('bob'), [b['name'] for b in bookmarks(3)] +
                         ['new 00000', 'new 00001'])
        self.assertEqual(self.rows(), self.demo.names('bob'))
        with open(mine, 'w') as file:
            file.write('{"bookmarks": [')
        self.find('#import-file').send_keys(mine)
        self.wait_for_status_start('Nothing imported: “mine.json” cannot be read: it is not valid'
                                   ' JSON')

    def test_an_unknown_session_brings_the_prompt_back(self):
        field = self.find('#session-id')
        field.send_keys('not;a session', Keys.ENTER)
        self.wait_for_status('A session id has at least 16 characters: letters, digits and'
                             ' - . _ ~ + / =.')
        self.assertEqual(field.get_attribute('aria-invalid'), 'true')
        self.assertEqual(self.focused(), field)
        self.assertIsNone(self.driver.get_cookie('id'))

        field.clear()
        field.send_keys('0123456789abcdef0123456789abcdef', Keys.ENTER)
        self.wait_for_status('The host does not know that session. Give your session id again.')
        self.assertTrue(self.find('#session-panel').is_displayed())
        self.assertFalse(self.find('#bookmarks-panel').is_displayed())
        self.assertIsNone(self.driver.get_cookie('id'))
        self.log_in('carol')
        # Only pages of this site send it.
        self.assertEqual(self.driver.get_cookie('id')['sameSite'], 'Strict')

    def test_a_session_changed_under_the_tab_is_noticed_before_sending(self):
        self.demo.populate('alice', [{'name': 'alice’s', 'keyword': '', 'criteria': []}])
        self.demo.populate('bob', [{'name': 'bob’s', 'keyword': '', 'criteria': []}])
        self.log_in('alice')

        def rename():
            self.action('alice’s', 'rename').send_keys(Keys.ENTER)
            self.find('#rename-name').send_keys(' renamed', Keys.ENTER)

        def add():
            self.add('meant for bob', '', '[]')

        for before, after, act in (('alice', 'bob', rename), ('bob', 'alice', add)):
            with self.subTest(act=act.__name__):
                # Another tab changes the session of every tab: the cookie is one.
                self.driver.add_cookie({'name': 'id', 'value': self.demo.sessions[after],
                                        'path': '/', 'sameSite': 'Strict'})
                requests = self.demo.stats()['requests']
                act()
                self.wait_for_status(f'Nothing was sent: the session now belongs to {after}, no'
                                     f' longer to {before} (it was changed in another tab).'
                                     f' {after}’s saved searches are shown.')
                self.assertEqual(self.demo.stats()['requests'], requests + 1)  # the list only
                self.assertEqual(self.find('#signed-in').text, f'Signed in as {after}')
                self.assertEqual(self.rows(), [f'{after}’s'])
                self.assertFalse(self.find('#rename-dialog').is_displayed())
                self.assertEqual(self.focused().get_attribute('id'), 'list-heading')
        self.assertEqual(self.demo.names('alice'), ['alice’s'])
        self.assertEqual(self.demo.names('bob'), ['bob’s'])

    def test_a_stopped_host_is_said_and_not_taken_for_an_empty_list(self):
        self.log_in('carol')
        self.expected_console.append(r'Failed to load resource: the server responded with a'
                                     r' status of 502')
        self.demo.unplug()
        try:
            self.find('#change-session').click()
            self.find('#session-id').send_keys(self.demo.sessions['carol'], Keys.ENTER)
            self.wait_for_status('The host does not answer.')
            self.assertTrue(self.find('#unreachable-panel').is_displayed())
            self.assertFalse(self.find('#bookmarks-panel').is_displayed())
            self.assertNotIn('no saved searches', self.find('body').text)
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
                                '#change-session'):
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

        # Deleting a row takes it out and the next one in; nothing else moves, nothing is read
        # again.
        requests = self.demo.stats()['requests']
        self.watch_list()
        self.confirm_delete('search 00003', 'Deleted “search 00003”.')
        self.assertEqual(self.list_changes(), {'added': 1, 'removed': 1})
        self.assertEqual(self.rows()[3], 'search 00004')
        self.assertEqual(self.rows()[-1], 'search 00050')
        self.assertEqual(self.demo.stats()['requests'], requests + 1)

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

    def test_no_accessibility_violation_at_ten_thousand(self):
        self.log_in('alice')
        self.assertEqual(self.axe_violations(), [])


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument('--built', required=True)
    parser.add_argument('--page', default=Settings.page)
    parser.add_argument('--screenshot')
    options, rest = parser.parse_known_args()
    Settings.built = os.path.abspath(options.built)
    Settings.page = os.path.abspath(options.page)
    Settings.screenshot = options.screenshot
    keep_temporary_files_in_one_folder()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == '__main__':
    main()
