// The saved searches page: lists, adds and deletes the bookmarks of the session's user through
// the host's /webapi/entry, as any other client does. Every value from the host or the user is
// put into the page as text (textContent, text nodes), never as markup.
'use strict';

(() => {
  const ENTRY = '/webapi/entry';
  const API = 'KOVA.Lumo.Bookmark';
  const VERSION = 1;
  const CODE_BAD_PARAMETER = 120;
  const CODE_STORE_REFUSED = 121;
  // The alphabet and least length of the host's session ids: anything else could not name a
  // session, and a ';' or ',' would change the cookie itself.
  const SESSION_ID = /^[A-Za-z0-9\-._~+/=]{16,}$/;
  const CRITERIA_EXAMPLE = '[{"title":"size","gt":100}]';
  const REASONS = {
    required: 'it is missing',
    type: 'it is not of the right type',
  };
  const HINTS = {
    criteria: 'each criterion must be an object, with a "title" that is text',
  };

  const byId = (id) => document.getElementById(id);

  // The host no longer takes the session: the user must give one again.
  class SessionLost extends Error {}
  // A call that got no usable answer; the message says why, in words.
  class CallFailed extends Error {}

  function element(tag, attributes = {}, ...children) {
    const node = document.createElement(tag);
    for (const [name, value] of Object.entries(attributes)) node.setAttribute(name, value);
    node.append(...children);
    return node;
  }

  function say(text, kind = 'info') {
    const status = byId('status');
    status.textContent = text;
    status.dataset.kind = kind;
  }

  function sessionCookie() {
    for (const pair of document.cookie.split(';')) {
      const [name, ...value] = pair.trim().split('=');
      if (name === 'id' && value.length > 0) return value.join('=');
    }
    return '';
  }

  function setSessionCookie(id) {
    document.cookie = `id=${id}; Path=/; SameSite=Strict`;
  }

  function clearSessionCookie() {
    document.cookie = 'id=; Path=/; SameSite=Strict; Max-Age=0';
  }

  // Resolves to the response line, {success, data} or {success: false, error: {code, detail}}.
  async function call(method, params) {
    let response;
    try {
      response = await fetch(ENTRY, {
        method: 'POST',
        headers: {'Content-Type': 'application/json'},
        credentials: 'same-origin',
        cache: 'no-store',
        body: JSON.stringify({api: API, version: VERSION, method, params}),
      });
    } catch (error) {
      throw new CallFailed(`cannot reach the host (${error.message})`);
    }
    if (response.status === 401) throw new SessionLost();
    let answer;
    try {
      answer = await response.json();
    } catch (error) {
      throw new CallFailed(`the host answered with HTTP status ${response.status} and no response`);
    }
    if (answer === null || typeof answer !== 'object' || typeof answer.success !== 'boolean') {
      throw new CallFailed(`the host answered with HTTP status ${response.status} and no response`);
    }
    return answer;
  }

  function detailText(detail) {
    return typeof detail === 'string' ? detail : JSON.stringify(detail);
  }

  // The host's refusal in words (code 121 means something else for each method: its callers
  // say it themselves).
  function describeRefusal(error) {
    const code = error && error.code;
    const detail = error && error.detail;
    if (code === CODE_BAD_PARAMETER) {
      const parameter = detail && typeof detail.name === 'string' ? detail.name : 'a parameter';
      const reason = detail && detail.reason;
      const words = REASONS[reason] || (typeof reason === 'string' ? reason : 'no reason given');
      const hint = HINTS[parameter] ? ` (${HINTS[parameter]})` : '';
      return `the ${parameter} parameter was refused: ${words}${hint}.`;
    }
    const more = detail === undefined || detail === null ? '' : `: ${detailText(detail)}`;
    return `the host answered with error ${code}${more}.`;
  }

  // Runs a call; a lost session brings the session prompt back, any other failure is said.
  // Resolves to the response line, or to null when there is none to act on.
  async function guarded(method, params) {
    try {
      return await call(method, params);
    } catch (error) {
      if (error instanceof SessionLost) {
        askForSession('The host does not know that session. Give your session id again.');
      } else if (error instanceof CallFailed) {
        say(`Failed: ${error.message}.`, 'error');
      } else {
        throw error;
      }
      return null;
    }
  }

  function valueText(value) {
    return typeof value === 'string' ? value : JSON.stringify(value);
  }

  function criterionItem(criterion) {
    if (criterion === null || typeof criterion !== 'object' || Array.isArray(criterion)) {
      return element('li', {}, valueText(criterion));
    }
    const title = typeof criterion.title === 'string' ? criterion.title : '(no title)';
    const rest = Object.entries(criterion)
      .filter(([name]) => name !== 'title')
      .map(([name, value]) => `${name}: ${valueText(value)}`);
    const item = element('li', {}, element('span', {class: 'criterion-title'}, title));
    if (rest.length > 0) item.append(` — ${rest.join(', ')}`);
    return item;
  }

  function criteriaOf(bookmark) {
    let criteria = bookmark.criteria;
    if (typeof criteria === 'string') {
      try {
        criteria = JSON.parse(criteria);
      } catch (error) {
        return [criteria];
      }
    }
    return Array.isArray(criteria) ? criteria : [];
  }

  function bookmarkRow(bookmark) {
    const name = String(bookmark.name);
    const criteria = criteriaOf(bookmark);
    const keyword = typeof bookmark.keyword === 'string' ? bookmark.keyword : '';
    const criteriaView = criteria.length > 0
      ? element('ul', {class: 'criteria'}, ...criteria.map(criterionItem))
      : element('span', {class: 'none'}, 'none');
    const row = element('li', {class: 'bookmark'},
      element('h3', {}, name),
      element('dl', {},
        element('dt', {}, 'Keyword'),
        element('dd', {}, keyword === '' ? element('span', {class: 'none'}, 'none') : keyword),
        element('dt', {}, 'Criteria'),
        element('dd', {}, criteriaView)),
      element('button', {type: 'button', class: 'danger', 'data-action': 'delete',
                         'aria-label': `Delete the saved search ${name}`}, 'Delete'));
    row.dataset.bookmarkName = name;
    return row;
  }

  function showList(data) {
    const bookmarks = data && Array.isArray(data.bookmarks) ? data.bookmarks : [];
    const total = data && Number.isInteger(data.total) ? data.total : bookmarks.length;
    byId('total').textContent = total === 0 ? 'You have no saved searches yet.'
      : total === 1 ? 'You have 1 saved search.' : `You have ${total} saved searches.`;
    byId('bookmarks').replaceChildren(...bookmarks.map(bookmarkRow));
  }

  // Resolves to true once the list shows what the host holds now.
  async function refresh() {
    const answer = await guarded('get', {});
    if (answer === null) return false;
    if (!answer.success) {
      say(`Cannot list your saved searches: ${describeRefusal(answer.error)}`, 'error');
      return false;
    }
    showList(answer.data);
    return true;
  }

  function askForSession(message) {
    clearSessionCookie();
    byId('bookmarks-panel').hidden = true;
    byId('change-session').hidden = true;
    byId('bookmarks').replaceChildren();
    byId('session-panel').hidden = false;
    say(message, 'info');
    byId('session-id').focus();
  }

  async function openBookmarks() {
    byId('session-panel').hidden = true;
    byId('bookmarks-panel').hidden = false;
    byId('change-session').hidden = false;
    if (await refresh()) say('Your saved searches are shown.', 'info');
  }

  function onSession(event) {
    event.preventDefault();
    const input = byId('session-id');
    const id = input.value.trim();
    if (!SESSION_ID.test(id)) {
      input.setAttribute('aria-invalid', 'true');
      say('A session id has at least 16 characters: letters, digits and - . _ ~ + / =.',
        'error');
      input.focus();
      return;
    }
    input.removeAttribute('aria-invalid');
    input.value = '';
    setSessionCookie(id);
    openBookmarks();
  }

  // The criteria as the host takes them, or the message that says what is wrong with the text.
  function parseCriteria(text) {
    const example = `for example ${CRITERIA_EXAMPLE}`;
    if (text.trim() === '') {
      return {error: `the criteria are empty: write a JSON array, [] for none, ${example}.`};
    }
    let value;
    try {
      value = JSON.parse(text);
    } catch (error) {
      return {error: `the criteria are not valid JSON (${error.message}): ` +
        `write a JSON array, ${example}.`};
    }
    if (!Array.isArray(value)) {
      return {error: `the criteria must be a JSON array, in square brackets, ${example}.`};
    }
    return {value};
  }

  function markInvalid(field, invalid) {
    if (invalid) field.setAttribute('aria-invalid', 'true');
    else field.removeAttribute('aria-invalid');
  }

  async function onAdd(event) {
    event.preventDefault();
    const form = event.currentTarget;
    const {name, keyword, criteria} = form.elements;
    markInvalid(name, name.value === '');
    if (name.value === '') {
      say('Not saved: give the saved search a name.', 'error');
      name.focus();
      return;
    }
    const parsed = parseCriteria(criteria.value);
    markInvalid(criteria, parsed.error !== undefined);
    if (parsed.error !== undefined) {
      say(`Not saved: ${parsed.error}`, 'error');
      criteria.focus();
      return;
    }
    const submit = form.querySelector('button[type="submit"]');
    submit.disabled = true;
    try {
      const shown = name.value;
      const answer = await guarded('add',
        {name: shown, keyword: keyword.value, criteria: parsed.value});
      if (answer === null) return;
      if (!answer.success) {
        const taken = answer.error && answer.error.code === CODE_STORE_REFUSED;
        say(`Not saved: ${taken ? 'you already have a saved search of that name.'
          : describeRefusal(answer.error)}`, 'error');
        return;
      }
      form.reset();
      if (await refresh()) say(`Saved “${shown}”.`, 'success');
      name.focus();
    } finally {
      submit.disabled = false;
    }
  }

  let pendingDelete = null;

  function onListClick(event) {
    const button = event.target.closest('button[data-action="delete"]');
    if (button === null) return;
    pendingDelete = button.closest('[data-bookmark-name]').dataset.bookmarkName;
    const dialog = byId('confirm-delete');
    byId('confirm-text').textContent = `Delete the saved search “${pendingDelete}”?`;
    dialog.returnValue = '';
    dialog.showModal();
  }

  async function onConfirmClosed() {
    const dialog = byId('confirm-delete');
    const name = pendingDelete;
    pendingDelete = null;
    if (dialog.returnValue !== 'delete' || name === null) return;
    const answer = await guarded('del', {name});
    if (answer === null) return;
    let message = `Deleted “${name}”.`;
    let kind = 'success';
    if (!answer.success) {
      const gone = answer.error && answer.error.code === CODE_STORE_REFUSED;
      message = gone ? `“${name}” is already gone.`
        : `Not deleted: ${describeRefusal(answer.error)}`;
      kind = gone ? 'info' : 'error';
    }
    // The row and its button are gone after the refresh; the list's heading keeps the focus.
    if (await refresh()) say(message, kind);
    byId('list-heading').focus();
  }

  function start() {
    byId('session-form').addEventListener('submit', onSession);
    byId('add-bookmark').addEventListener('submit', onAdd);
    byId('bookmarks').addEventListener('click', onListClick);
    byId('confirm-keep').addEventListener('click', () => byId('confirm-delete').close('keep'));
    byId('confirm-yes').addEventListener('click', () => byId('confirm-delete').close('delete'));
    byId('confirm-delete').addEventListener('close', onConfirmClosed);
    byId('change-session').addEventListener('click',
      () => askForSession('Give the session id to open.'));
    if (sessionCookie() !== '') {
      openBookmarks();
    } else {
      askForSession('Give your session id to open your saved searches.');
    }
  }

  start();
})();
