#!/usr/bin/python3
"""Lighthouse's accessibility and best practices scores of the saved searches page, signed in.

    page_lighthouse.py --built BUILD_DIR [--page DIR] [unittest arguments]

Lighthouse (npm's, which scripts/setup installs into build/web-tools) audits the page in the
test's own headless Chromium, through its debugging port, so that it sees the page as the
signed-in user does: the cookie the host set at the sign-in is the browser's. Its phone and its
desktop settings, each with a few and with as many saved searches as the store keeps by default.
"""
import argparse
import json
import os
import subprocess
import sys
import unittest

from page_harness import (SOURCE, PageCase, Settings, bookmarks,
                          keep_temporary_files_in_one_folder)

LIGHTHOUSE = os.path.join(SOURCE, 'build', 'web-tools', 'node_modules', 'lighthouse', 'cli',
                          'index.js')
CATEGORIES = ('accessibility', 'best-practices')
# A bound on one audit against a browser or page that hangs, not a measure of speed.
AUDIT_SECONDS = 120
# No saved search in JSON is shorter than this: a smaller answer to "get" is not the whole list.
BYTES_PER_SAVED_SEARCH = 50


class LighthouseCase(PageCase):
    """The page audited with `COUNT` saved searches of alice's."""

    COUNT = None

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.demo.populate('alice', bookmarks(cls.COUNT))

    def audit(self, *settings):
        """Lighthouse's report of the page, in this browser, with `settings` its own flags."""
        if not os.path.exists(LIGHTHOUSE):
            self.fail(f'no {LIGHTHOUSE}: scripts/setup installs it')
        # ChromeDriver started the browser with a debugging port of its own choosing.
        host, port = self.driver.capabilities['goog:chromeOptions']['debuggerAddress'].rsplit(
            ':', 1)
        run = subprocess.run(
            ['node', LIGHTHOUSE, self.demo.page, f'--hostname={host}', f'--port={port}',
             '--only-categories=' + ','.join(CATEGORIES), '--only-audits=network-requests',
             # What the user signed in with stays: only the cookie is kept otherwise.
             '--disable-storage-reset', '--no-enable-error-reporting', '--output=json',
             '--output-path=stdout', '--quiet', *settings],
            capture_output=True, text=True, timeout=AUDIT_SECONDS)
        self.assertEqual(run.returncode, 0, f'Lighthouse failed:\n{run.stderr[-3000:]}')
        return json.loads(run.stdout)

    def assert_signed_in_with_the_whole_list(self, report):
        """The page Lighthouse audited read the user and the whole list, as the signed-in."""
        answers = {}
        for request in report['audits']['network-requests']['details']['items']:
            path = request['url'].removeprefix(self.demo.page.rstrip('/'))
            answers.setdefault(path, []).append(request)
        self.assertEqual([r.get('statusCode') for r in answers.get('/webapi/session', [])], [200],
                         f'the audited page was not signed in; requests: {sorted(answers)}')
        lists = answers.get('/webapi/entry', [])
        self.assertEqual([r.get('statusCode') for r in lists], [200], 'one "get", answered')
        self.assertGreater(lists[0]['resourceSize'], BYTES_PER_SAVED_SEARCH * self.COUNT)

    def failing_audits(self, report, category):
        """The category's audits that fall short, with the first few elements at fault."""
        failing = {}
        for reference in report['categories'][category]['auditRefs']:
            audit = report['audits'][reference['id']]
            if reference['weight'] > 0 and audit['score'] is not None and audit['score'] < 1:
                items = (audit.get('details') or {}).get('items', [])
                failing[audit['id']] = [
                    (item.get('node') or {}).get('selector', item.get('source', item))
                    for item in items[:3]]
        return failing

    def test_scores_100_for_accessibility_and_best_practices(self):
        self.log_in('alice')
        for form_factor, settings in (('phone', ()), ('desktop', ('--preset=desktop',))):
            with self.subTest(form_factor=form_factor):
                report = self.audit(*settings)
                self.assertEqual(report.get('runtimeError'), None)
                self.assert_signed_in_with_the_whole_list(report)
                for category in CATEGORIES:
                    score = report['categories'][category]['score']
                    print(f'{self.COUNT} saved searches, {form_factor}: {category} '
                          f'{round(score * 100)}', file=sys.stderr)
                    self.assertEqual((category, score, self.failing_audits(report, category)),
                                     (category, 1, {}))


class AFewSavedSearchesTest(LighthouseCase):
    COUNT = 10


class TenThousandSavedSearchesTest(LighthouseCase):
    """As many as the store keeps by default."""
    COUNT = 10000


del LighthouseCase  # the base of the two, with no list of its own to audit


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument('--built', required=True)
    parser.add_argument('--page', default=Settings.page)
    options, rest = parser.parse_known_args()
    Settings.built = os.path.abspath(options.built)
    Settings.page = os.path.abspath(options.page)
    keep_temporary_files_in_one_folder()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == '__main__':
    main()
