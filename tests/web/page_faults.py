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
        "byId('confirm-text').replaceChildren('Delete the saved search ', ...quoted(name), '?');",
        "byId('confirm-text').innerHTML = `Delete the saved search “<bdi>${name}</bdi>”?`;",
        ['PageTest.test_user_text_stays_text_and_in_its_own_direction']),
    'Escape deletes instead of cancelling': (
        'app.js',
        "byId('confirm-delete').addEventListener('close', onConfirmClosed);",
        "byId('confirm-delete').addEventListener('close', onConfirmClosed);\n"
        "    byId('confirm-delete').addEventListener('cancel', (event) => {\n"
        "      event.preventDefault();\n"
        "      byId('confirm-delete').close('delete');\n"
        "    });",
        ['PageTest.test_a_user_adds_sees_and_deletes_saved_searches']),
    'an unreachable host shown as an empty list': (
        'app.js',
        '}, showUnreachable);',
        "}, () => { setList([]); showPanel('bookmarks-panel'); draw(); });",
        ['PageTest.test_a_stopped_host_is_said_and_not_taken_for_an_empty_list']),
    'SameSite dropped from the cookie': (
        'app.js',
        'document.cookie = `id=${id}; Path=/; SameSite=Strict`;',
        'document.cookie = `id=${id}; Path=/`;',
        ['PageTest.test_an_unknown_session_brings_the_prompt_back']),
    'focus lost after a deletion': (
        'app.js',
        "focusRow(deleted && after ? after.name : name, 'delete');",
        '',
        ['PageTest.test_a_user_adds_sees_and_deletes_saved_searches']),
    'focus lost after login': (
        'app.js',
        "if (focus) byId('list-heading').focus();",
        '',
        ['PageTest.test_a_user_adds_sees_and_deletes_saved_searches']),
    'Add left enabled during a call': (
        'app.js',
        "    busy(form, true);\n    try {\n      if (!await sameUser()) return;\n"
        "      say('info', 'Saving '",
        "    try {\n      if (!await sameUser()) return;\n      say('info', 'Saving '",
        ['PageTest.test_a_stalled_host_is_waited_for_then_asked']),
    'an add without an answer said as not saved': (
        'app.js',
        'if (!error.unknown) {',
        'if (true) {',
        ['PageTest.test_a_stalled_host_is_waited_for_then_asked']),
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
    'a session changed in another tab goes unnoticed': (
        'app.js',
        'if (sending && session === state.session) return true;',
        'if (sending) return true;',
        ['PageTest.test_a_session_changed_under_the_tab_is_noticed_before_sending']),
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
