#!/usr/bin/python3
"""Faults made on purpose in a copy of the page, each of which the page test must catch.

    page_faults.py --built BUILD_DIR [NAME...]

First runs every test that the chosen faults name against web/ as it is: each must pass. Then
puts each fault into a fresh copy of web/, runs its tests against the copy, and counts it as
caught only when every one of them ran and failed on an assertion; a test that did not run or
ended in an error (a browser that did not start, say) catches nothing. A fault whose text is no
longer in the page (exactly once) fails too: the list must follow the page.
"""
import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile

from page_harness import PAGE

HERE = os.path.dirname(os.path.abspath(__file__))

# name: (file, text in the page, text put in its place, tests that must fail)
FAULTS = {
    'markup put in as HTML in the delete dialog': (
        'app.js',
        "openDelete([bookmark.name], ...before, 'Delete the saved search ', ...quoted(bookmark.name),"
        "\n      '?');",
        "openDelete([bookmark.name]);\n"
        "    byId('confirm-text').innerHTML = `Delete the saved search “<bdi>${bookmark.name}</bdi>”?`;",
        ['PageTest.test_user_text_stays_text_and_in_its_own_direction']),
    'Escape deletes instead of cancelling': (
        'app.js',
        "listen('confirm-delete', 'close', onConfirmClosed);",
        "listen('confirm-delete', 'close', onConfirmClosed);\n"
        "    byId('confirm-delete').addEventListener('cancel', (event) => {\n"
        "      event.preventDefault();\n"
        "      byId('confirm-delete').close('delete');\n"
        "    });",
        ['PageTest.test_a_user_adds_sees_and_deletes_saved_searches']),
    'an unreachable host shown as an empty list': (
        'app.js',
        '      } else if (error instanceof CallFailed) {\n        showUnreachable(error);',
        "      } else if (error instanceof CallFailed) {\n"
        "        setList([]); showPanel('bookmarks-panel'); draw();",
        ['PageTest.test_a_stopped_host_is_said_and_not_taken_for_an_empty_list']),
    'a password field that shows the password': (
        'index.html',
        '<input id="signin-password" name="password" type="password"',
        '<input id="signin-password" name="password" type="text"',
        ['PageTest.test_a_user_signs_in_with_a_password_that_no_script_sees']),
    'signed out in the page only': (
        'app.js',
        "await request(SIGN_OUT, {method: 'POST'}, WRITE_SECONDS);",
        '',
        ['PageTest.test_a_user_signs_in_with_a_password_that_no_script_sees']),
    'focus lost after a deletion': (
        'app.js',
        "focusRow(result.ok && after ? after.name : name, 'delete');",
        '',
        ['PageTest.test_a_user_adds_sees_and_deletes_saved_searches']),
    'focus lost after login': (
        'app.js',
        "if (focus) byId('list-heading').focus();",
        '',
        ['PageTest.test_a_user_adds_sees_and_deletes_saved_searches']),
    'Add left enabled during a call': (
        'app.js',
        "    busy(form, true);\n    try {\n      say('info', 'Saving '",
        "    try {\n      say('info', 'Saving '",
        ['PageTest.test_a_stalled_host_is_waited_for_then_asked']),
    'an add without an answer said as not saved': (
        'app.js',
        '(stored) => stored !== null && sameContent(stored, bookmark));',
        '() => false);',
        ['PageTest.test_a_stalled_host_is_waited_for_then_asked',
         'PageTest.test_a_write_without_an_answer_is_settled_by_reading_the_list']),
    'every refusal of an add read as a duplicate': (
        'app.js',
        "if (state.byName.has(name)) return 'you already have",
        "if (true) return 'you already have",
        ['BigListTest.test_a_page_of_rows_and_changes_that_touch_only_theirs']),
    'every change redraws the whole page of rows': (
        'app.js',
        'for (const child of [...list.children]) if (!keep.has(child)) child.remove();',
        'list.replaceChildren();',
        ['BigListTest.test_a_page_of_rows_and_changes_that_touch_only_theirs']),
    "another tab's sign-in goes unnoticed": (
        'app.js',
        'if (channel !== null) channel.postMessage({signedIn: answer.data.user});',
        '',
        ['PageTest.test_another_tab_signing_in_or_out_is_followed_at_once']),
    'a delete without an answer taken as not done': (
        'app.js',
        "const result = await findOut(name, 'deleted', error, (stored) => stored === null);",
        "const result = {failed: `${error.message}.`};",
        ['PageTest.test_a_write_without_an_answer_is_settled_by_reading_the_list']),
    'an ended session not signed in again in place': (
        'app.js',
        'if (!(error instanceof SessionLost) || state.user === null) throw error;',
        'throw error;',
        ['PageTest.test_an_ended_session_is_signed_in_again_in_place_and_the_action_goes_on']),
    'numbers of the criteria rounded': (
        'app.js',
        "typeof value === 'number' && JSON.stringify(value) !== context.source",
        'false',
        ['PageTest.test_numbers_are_kept_exactly_as_the_host_sent_them']),
    'a saved search written over unread': (
        'app.js',
        'const now = await storedNow(bookmark.name);',
        'const now = bookmark;',
        ['PageTest.test_changes_made_elsewhere_are_seen_before_writing_over_them']),
    'tabs tell each other nothing': (
        'app.js',
        'if (channel !== null) channel.postMessage({user: state.user});',
        '',
        ['PageTest.test_changes_made_elsewhere_are_seen_before_writing_over_them']),
    "export writes the page's memory": (
        'app.js',
        "    if (!await reread()) {\n      return say('error', 'Nothing exported",
        "    if (false) {\n      return say('error', 'Nothing exported",
        ['PageTest.test_changes_made_elsewhere_are_seen_before_writing_over_them']),
    "the filter of the user before kept": (
        'app.js',
        "byId('filter').value = '';",
        '',
        ['PageTest.test_a_user_change_leaves_nothing_of_the_user_before']),
    'identical entries of an import refused': (
        'app.js',
        'else if (sameContent(state.byName.get(bookmark.name), bookmark)) plan.same += 1;',
        "else if (sameContent(state.byName.get(bookmark.name), bookmark)) "
        "plan.refused.push([bookmark.name, 'taken.']);",
        ['PageTest.test_export_and_import']),
    'one refusal stops the import': (
        'app.js',
        'if (!result.ok) refused.push([bookmark.name, reasonOf(result) || result.why]);',
        'if (!result.ok) {\n          refused.push([bookmark.name, reasonOf(result) || result.why]);'
        '\n          break;\n        }',
        ['PageTest.test_export_and_import']),
    'find minds accents': (
        'app.js',
        ".replace(/\\p{M}/gu, '')",
        '',
        ['PageTest.test_find_and_order']),
    'selected ones deleted without an undo': (
        'app.js',
        "offerUndo(deleted.reverse(), [`the deletion of ${deleted.length}`]);",
        '',
        ['PageTest.test_selected_ones_are_deleted_together_with_one_undo']),
    'the status grows with its text': (
        'app.css',
        '-webkit-line-clamp: 2;',
        '-webkit-line-clamp: none;',
        ['PageTest.test_the_status_stays_short_and_the_add_form_is_one_key_away']),
    'no skip link': (
        'index.html',
        '<a class="skip" href="#add-heading">Skip to the add form</a>',
        '',
        ['PageTest.test_the_status_stays_short_and_the_add_form_is_one_key_away']),
    'a rename at the limit refused': (
        'app.js',
        'if (result.refused && result.limit) {',
        'if (false) {',
        ['BigListTest.test_a_page_of_rows_and_changes_that_touch_only_theirs']),
    'a renamed search goes to the last page': (
        'app.js',
        "    state.page = pageOf(name);\n    draw();\n    focusRow(name, action);",
        "    state.page = Infinity;\n    draw();\n    focusRow(name, action);",
        ['BigListTest.test_pages_are_reached_at_once_and_a_change_stays_where_the_user_is']),
    'no room for the ones at the far end': (
        'app.js',
        "listen('page-last', 'click', () => goToPage(Infinity, byId('page-previous')));",
        '',
        ['BigListTest.test_pages_are_reached_at_once_and_a_change_stays_where_the_user_is']),
    'Undo far from the row deleted': (
        'app.js',
        "offerUndo([[bookmark, at]], ['the deletion of ', name], {before, next});",
        "offerUndo([[bookmark, at]], ['the deletion of ', name]);",
        ['PageTest.test_undo_is_where_the_row_was']),
    'a reload shows nothing while the host is slow': (
        'app.js',
        "    say('info', 'Reading your saved searches…');\n",
        '',
        ['PageTest.test_a_write_without_an_answer_is_settled_by_reading_the_list']),
    'the limit never said': (
        'app.js',
        'if (!taken) state.limit = state.list.length;',
        '',
        ['BigListTest.test_a_page_of_rows_and_changes_that_touch_only_theirs']),
    'bytes that are not UTF-8 read as U+FFFD': (
        'app.js',
        "new TextDecoder('utf-8', {fatal: true})",
        "new TextDecoder('utf-8')",
        ['PageTest.test_export_and_import']),
    'no focus ring': (
        'app.css',
        ':focus-visible, h2:focus { outline: 3px solid var(--focus); outline-offset: 2px; }',
        ':focus-visible, h2:focus { outline: none; }',
        ['PageTest.test_readable_in_light_and_dark_and_without_script']),
}


def with_fault(folder, file, text, replacement):
    """Copies the page into `folder` with the fault put in; false if the text is not there once."""
    shutil.copytree(PAGE, folder)
    path = os.path.join(folder, file)
    with open(path) as source:
        content = source.read()
    if content.count(text) != 1:
        return False
    with open(path, 'w') as source:
        source.write(content.replace(text, replacement))
    return True


def run_tests(built, page, tests):
    """The outcome of each test in `tests` run against `page`: "passed", "failed", "error", or
    "did not run"; and the run's last lines of output."""
    with tempfile.NamedTemporaryFile(prefix='kovalumo-page-outcomes-', suffix='.json') as report:
        run = subprocess.run(
            [sys.executable, os.path.join(HERE, 'page_test.py'), '--built', built,
             '--page', page, '--outcomes', report.name] + tests, capture_output=True, text=True)
        try:
            outcomes = json.load(report)
        except ValueError:
            outcomes = {}  # it ended before writing any
    return {test: outcomes.get(test, 'did not run') for test in tests}, run.stderr[-3000:]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument('--built', required=True)
    parser.add_argument('names', nargs='*', help='faults to try (default: all)')
    options = parser.parse_args()
    unknown = set(options.names) - set(FAULTS)
    if unknown:
        parser.error(f'no such fault: {", ".join(sorted(unknown))}')
    built = os.path.abspath(options.built)
    if not os.access(os.path.join(built, 'bin', 'lumo-host'), os.X_OK):
        print(f'no built tree in {built}: bin/lumo-host is missing')
        return 1
    names = options.names or list(FAULTS)
    tests = sorted({test for name in names for test in FAULTS[name][3]})
    outcomes, output = run_tests(built, PAGE, tests)
    broken = [test for test, outcome in outcomes.items() if outcome != 'passed']
    if broken:
        print(f'the page as it is does not pass {broken}: {outcomes}\n{output}')
        return 1
    unseen = []
    for name in names:
        file, text, replacement, tests = FAULTS[name]
        work = tempfile.mkdtemp(prefix='kovalumo-page-fault-')
        try:
            page = os.path.join(work, 'web')
            if not with_fault(page, file, text, replacement):
                print(f'NOT IN THE PAGE: {name}: {text!r} is not in {file} exactly once')
                unseen.append(name)
                continue
            outcomes, output = run_tests(built, page, tests)
            caught = all(outcome == 'failed' for outcome in outcomes.values())
            print(f'{"caught" if caught else "UNSEEN"}: {name}', flush=True)
            if not caught:
                unseen.append(name)
                print(f'{outcomes}\n{output}')
        finally:
            shutil.rmtree(work, ignore_errors=True)
    if unseen:
        print(f'{len(unseen)} fault(s) went through the page test unseen: {unseen}')
        return 1
    print(f'every fault was caught ({len(names)})')
    return 0


if __name__ == '__main__':
    sys.exit(main())
