#!/usr/bin/python3
"""How quick the saved searches page is with 100 and with 10,000 saved searches, side by side.

    page_measure.py --built BUILD_DIR [--page DIR] [--runs N] [--cpu-slowdown N]

Prints, for each list size, the median over the runs of: when the list is first shown (ms
after the navigation began), the longest task that froze the page meanwhile, the elements in
the document, how long an add takes from the click to its row's "Saved", and a delete from the
confirmation to its "Deleted". --page measures
another copy of the page (an earlier version, say); --cpu-slowdown runs the page on a CPU that
many times slower (Chromium's throttling). Figures, not a test: nothing is asserted.
"""
import argparse
import os
import shutil
import statistics
import tempfile

from page_harness import Demo, Settings, bookmarks, start_browser

# Runs before the page's own script: the page's long tasks from its first one on.
WATCH_LONG_TASKS = '''
  window.longTasks = [];
  new PerformanceObserver((list) => {
    for (const entry of list.getEntries()) window.longTasks.push(entry.duration);
  }).observe({type: 'longtask'});
'''

# The time once the frame that shows the page's last change is drawn: layout and paint included.
DRAWN = 'const drawn = (then) => requestAnimationFrame(() => setTimeout(then));'

# Resolves when the status first says `arguments[0]` and it is drawn, with the time since the
# navigation began.
WAIT_FOR_STATUS = DRAWN + '''
  const [text, done] = [arguments[0], arguments[arguments.length - 1]];
  const status = document.getElementById('status');
  const seen = () => status.textContent.startsWith(text);
  if (seen()) return drawn(() => done(performance.now()));
  new MutationObserver((_, observer) => {
    if (seen()) { observer.disconnect(); drawn(() => done(performance.now())); }
  }).observe(status, {childList: true, characterData: true, subtree: true});
'''

# Adds one saved search through the form and resolves to the time until the page has said what
# became of it (the page test checks that it says "Saved").
ADD = DRAWN + '''
  const [name, done] = [arguments[0], arguments[arguments.length - 1]];
  const form = document.getElementById('add-bookmark');
  form.elements.name.value = name;
  form.elements.criteria.value = '[]';
  const status = document.getElementById('status');
  const began = performance.now();
  new MutationObserver((_, observer) => {
    if (!status.textContent.startsWith('Saving')) {
      observer.disconnect();
      drawn(() => done([performance.now() - began, status.textContent]));
    }
  }).observe(status, {childList: true, characterData: true, subtree: true});
  form.querySelector('button[type="submit"]').click();
'''

# Deletes the first row through its confirmation and resolves to the time until the page has
# said what became of it; the page reads the list again first, to see that it was not changed.
DELETE = DRAWN + '''
  const done = arguments[arguments.length - 1];
  const status = document.getElementById('status');
  const began = performance.now();
  new MutationObserver((_, observer) => {
    if (status.textContent.startsWith('Deleted')) {
      observer.disconnect();
      drawn(() => done([performance.now() - began, status.textContent]));
    }
  }).observe(status, {childList: true, characterData: true, subtree: true});
  document.querySelector('#bookmarks [data-action="delete"]').click();
  document.getElementById('confirm-yes').click();
'''


def measure(driver, demo, user, runs):
    figures = {'shown': [], 'longest task': [], 'elements': [], 'add': [], 'delete': []}
    for run in range(runs):
        driver.get(demo.page + 'favicon.svg')
        driver.add_cookie({'name': 'id', 'value': demo.sessions[user], 'path': '/'})
        driver.get(demo.page)
        figures['shown'].append(driver.execute_async_script(
            WAIT_FOR_STATUS, 'Your saved searches are shown.'))
        figures['longest task'].append(
            max(driver.execute_script('return window.longTasks;') or [0]))
        figures['elements'].append(
            driver.execute_script('return document.getElementsByTagName("*").length;'))
        took, said = driver.execute_async_script(ADD, f'measured {run}')
        if not said.startswith('Saved'):
            raise RuntimeError(f'the add was not saved: {said}')
        figures['add'].append(took)
        demo.call(user, 'del', {'name': f'measured {run}'})
        first = driver.execute_script(
            'return document.querySelector("#bookmarks > li").dataset.bookmarkName;')
        took, said = driver.execute_async_script(DELETE)
        figures['delete'].append(took)
        demo.call(user, 'add', {'name': first, 'keyword': '', 'criteria': []})
    return {name: statistics.median(values) for name, values in figures.items()}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument('--built', required=True)
    parser.add_argument('--page', default=Settings.page)
    parser.add_argument('--runs', type=int, default=5)
    parser.add_argument('--cpu-slowdown', type=float, default=1)
    options = parser.parse_args()
    Settings.built = os.path.abspath(options.built)
    Settings.page = os.path.abspath(options.page)
    # The add makes the larger list 10,000, the store's default limit per user.
    sizes = {'alice': 100, 'bob': 9999}
    demo = Demo()
    profile = tempfile.mkdtemp(prefix='kovalumo-page-measure-')
    try:
        for user, count in sizes.items():
            demo.populate(user, bookmarks(count))
        driver = start_browser(profile)
        driver.set_script_timeout(120)
        try:
            driver.execute_cdp_cmd('Page.addScriptToEvaluateOnNewDocument',
                                   {'source': WATCH_LONG_TASKS})
            driver.execute_cdp_cmd('Emulation.setCPUThrottlingRate',
                                   {'rate': options.cpu_slowdown})
            results = {count: measure(driver, demo, user, options.runs)
                       for user, count in sizes.items()}
        finally:
            driver.quit()
    finally:
        demo.stop()
        shutil.rmtree(profile, ignore_errors=True)
    print(f'{Settings.page}, CPU slowed {options.cpu_slowdown:g} times, median of {options.runs}'
          ' runs:')
    print(f'{"saved searches":>16} {"shown (ms)":>11} {"longest task (ms)":>18} '
          f'{"elements":>9} {"add (ms)":>9} {"delete (ms)":>12}')
    for count, figures in results.items():
        print(f'{count:>16,} {figures["shown"]:>11.0f} {figures["longest task"]:>18.0f} '
              f'{figures["elements"]:>9,.0f} {figures["add"]:>9.0f} {figures["delete"]:>12.0f}')


if __name__ == '__main__':
    main()
