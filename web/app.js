// The saved searches page: lists, finds, adds, changes and deletes the bookmarks of the
// session's user through the host's /webapi/entry, as any other client does. Every value from
// the host or the user is put into the page as text (text nodes inside <bdi>), never as markup.
//
// The list is read once and then kept by the page: an add or a delete changes the rows it
// changes, and only one page of rows is in the document at a time, however long the list.
'use strict';

(() => {
  const ENTRY = '/webapi/entry';
  const SESSION = '/webapi/session';
  const API = 'KOVA.Lumo.Bookmark';
  const VERSION = 1;
  const CODE_BAD_PARAMETER = 120;
  const CODE_STORE_REFUSED = 121;
  const PAGE_ROWS = 50;
  // A write that has no answer by then is given up: whether it was done is then not known.
  const WRITE_SECONDS = 10;
  const READ_SECONDS = 30;
  const UNDO_SECONDS = 8;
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
  const collator = new Intl.Collator(undefined, {sensitivity: 'base', numeric: true});

  // The host no longer takes the session: the user must give one again.
  class SessionLost extends Error {}
  // A call that got no usable answer; `unknown` when it may still have been done.
  class CallFailed extends Error {
    constructor(message, {unknown = false, unreachable = false} = {}) {
      super(message);
      this.unknown = unknown;
      this.unreachable = unreachable;
    }
  }

  function element(tag, attributes = {}, ...children) {
    const node = document.createElement(tag);
    for (const [name, value] of Object.entries(attributes)) node.setAttribute(name, value);
    node.append(...children);
    return node;
  }

  // User text, isolated so that its direction cannot turn the text around it.
  const isolated = (text) => element('bdi', {}, text);
  const quoted = (text) => ['“', isolated(text), '”'];

  // The page's one live message, near the top and always in view. Parts are text or nodes.
  // A node may be said in two places at once: each gets its own copy.
  const copies = (parts) => parts.flat().map((part) =>
    typeof part === 'string' ? part : part.cloneNode(true));

  function say(kind, ...parts) {
    const status = byId('status');
    status.replaceChildren(...copies(parts));
    status.dataset.kind = kind;
    byId('undo').hidden = true;
  }

  // A message at the field (or form) it is about, tied to it for assistive technology.
  function note(id, ...parts) {
    const node = byId(id);
    node.replaceChildren(...copies(parts));
    node.hidden = parts.length === 0;
  }

  function markInvalid(field, invalid) {
    if (invalid) field.setAttribute('aria-invalid', 'true');
    else field.removeAttribute('aria-invalid');
  }

  // -- the session ----------------------------------------------------------------------------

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

  // -- calls ----------------------------------------------------------------------------------

  // The answer of one request in the host's wire form, {success, data} or {success: false,
  // error: {code, detail}}, within `seconds`.
  async function request(path, init, seconds) {
    const abort = new AbortController();
    const timer = setTimeout(() => abort.abort(), seconds * 1000);
    let response;
    let answer;
    try {
      response = await fetch(path, {...init, credentials: 'same-origin', cache: 'no-store',
                                    signal: abort.signal});
      answer = await response.json().catch(() => null);
    } catch (error) {
      if (abort.signal.aborted) {
        throw new CallFailed(`the host did not answer within ${seconds} s`,
          {unknown: init.method === 'POST', unreachable: true});
      }
      throw new CallFailed(`cannot reach the host (${error.message})`, {unreachable: true});
    } finally {
      clearTimeout(timer);
    }
    if (response.status === 401) throw new SessionLost();
    // The front server answers for a host that is stopped or does not answer in time.
    if ([502, 503, 504].includes(response.status)) {
      throw new CallFailed('the host does not answer', {unreachable: true,
                                                        unknown: response.status === 504});
    }
    if (answer === null || typeof answer !== 'object' || typeof answer.success !== 'boolean') {
      throw new CallFailed(`the host answered with HTTP status ${response.status} and no response`);
    }
    return answer;
  }

  function call(method, params) {
    const body = JSON.stringify({api: API, version: VERSION, method, params});
    return request(ENTRY, {method: 'POST', headers: {'Content-Type': 'application/json'}, body},
      method === 'get' ? READ_SECONDS : WRITE_SECONDS);
  }

  function detailText(detail) {
    return typeof detail === 'string' ? detail : JSON.stringify(detail);
  }

  // The host's refusal in words (code 121 means something else for each method: its callers
  // say it themselves). The parameter at fault, if any, is `parameter`.
  function describeRefusal(error) {
    const code = error && error.code;
    const detail = error && error.detail;
    if (code === CODE_BAD_PARAMETER) {
      const parameter = detail && typeof detail.name === 'string' ? detail.name : 'a parameter';
      const reason = detail && detail.reason;
      const words = REASONS[reason] || (typeof reason === 'string' ? reason : 'no reason given');
      const hint = HINTS[parameter] ? ` (${HINTS[parameter]})` : '';
      return {text: `the ${parameter} parameter was refused: ${words}${hint}.`, parameter};
    }
    const more = detail === undefined || detail === null ? '' : `: ${detailText(detail)}`;
    return {text: `the host answered with error ${code}${more}.`};
  }

  // -- what the page holds --------------------------------------------------------------------

  const state = {
    user: null,
    session: '',          // the cookie's id when the user was read
    list: [],             // in the store's order
    byName: new Map(),
    rows: new WeakMap(),  // bookmark -> its row, made once
    filter: '',
    order: 'store',
    page: 0,
    undo: null,
  };

  function criteriaOf(raw) {
    let criteria = raw;
    if (typeof criteria === 'string') {
      try {
        criteria = JSON.parse(criteria);
      } catch (error) {
        return [criteria];
      }
    }
    return Array.isArray(criteria) ? criteria : [];
  }

  function bookmarkOf(raw) {
    const name = String(raw.name);
    const keyword = typeof raw.keyword === 'string' ? raw.keyword : '';
    const criteria = criteriaOf(raw.criteria);
    return {name, keyword, criteria, find: `${name}\n${keyword}`.toLocaleLowerCase()};
  }

  function setList(raws) {
    state.list = raws.map(bookmarkOf);
    state.byName = new Map(state.list.map((bookmark) => [bookmark.name, bookmark]));
  }

  function remember(bookmark) {
    state.list.push(bookmark);
    state.byName.set(bookmark.name, bookmark);
  }

  function forget(name) {
    const bookmark = state.byName.get(name);
    if (bookmark === undefined) return;
    state.byName.delete(name);
    state.list.splice(state.list.indexOf(bookmark), 1);
  }

  // -- drawing --------------------------------------------------------------------------------

  function valueText(value) {
    return typeof value === 'string' ? value : JSON.stringify(value);
  }

  function criterionItem(criterion) {
    if (criterion === null || typeof criterion !== 'object' || Array.isArray(criterion)) {
      return element('li', {}, isolated(valueText(criterion)));
    }
    const title = typeof criterion.title === 'string' ? criterion.title : '(no title)';
    const rest = Object.entries(criterion)
      .filter(([name]) => name !== 'title')
      .map(([name, value]) => `${name}: ${valueText(value)}`);
    const item = element('li', {}, element('bdi', {class: 'criterion-title'}, title));
    if (rest.length > 0) item.append(' — ', isolated(rest.join(', ')));
    return item;
  }

  // `label`, said with the row's name, tells which row the short `text` is about.
  function actionButton(action, text, label, name) {
    return element('button', {type: 'button', class: action === 'delete' ? 'danger' : 'secondary',
                              'data-action': action, 'aria-label': `${label} ${name}`}, text);
  }

  function bookmarkRow(bookmark) {
    const {name, keyword, criteria} = bookmark;
    const none = () => element('span', {class: 'none'}, 'none');
    const row = element('li', {class: 'bookmark'},
      element('h3', {}, isolated(name)),
      element('dl', {},
        element('dt', {}, 'Keyword'),
        element('dd', {}, keyword === '' ? none() : isolated(keyword)),
        element('dt', {}, 'Criteria'),
        element('dd', {}, criteria.length > 0
          ? element('ul', {class: 'criteria'}, ...criteria.map(criterionItem)) : none())),
      element('div', {class: 'row-actions'},
        actionButton('rename', 'Rename', 'Rename the saved search', name),
        actionButton('edit', 'Change', 'Change the saved search', name),
        actionButton('duplicate', 'Save a copy', 'Save a copy of the saved search', name),
        actionButton('copy-criteria', 'Copy criteria', 'Copy criteria of the saved search',
          name),
        actionButton('delete', 'Delete', 'Delete the saved search', name)));
    row.dataset.bookmarkName = name;
    return row;
  }

  function rowOf(bookmark) {
    let row = state.rows.get(bookmark);
    if (row === undefined) {
      row = bookmarkRow(bookmark);
      state.rows.set(bookmark, row);
    }
    return row;
  }

  // The bookmarks the filter and the order select, all pages.
  function selected() {
    const filter = state.filter.toLocaleLowerCase();
    const found = filter === '' ? state.list.slice()
      : state.list.filter((bookmark) => bookmark.find.includes(filter));
    if (state.order === 'name') found.sort((a, b) => collator.compare(a.name, b.name));
    return found;
  }

  const count = (n) => n.toLocaleString('en');

  // Brings the list in the document to the current page, moving no row that stays.
  function draw() {
    const total = state.list.length;
    byId('total').textContent = total === 0 ? 'You have no saved searches yet.'
      : total === 1 ? 'You have 1 saved search.' : `You have ${count(total)} saved searches.`;
    const found = selected();
    const pages = Math.max(1, Math.ceil(found.length / PAGE_ROWS));
    state.page = Math.min(state.page, pages - 1);
    const first = state.page * PAGE_ROWS;
    const wanted = found.slice(first, first + PAGE_ROWS).map(rowOf);

    const list = byId('bookmarks');
    const keep = new Set(wanted);
    for (const child of [...list.children]) if (!keep.has(child)) child.remove();
    let next = list.firstElementChild;
    for (const row of wanted) {
      if (row === next) next = next.nextElementSibling;
      else list.insertBefore(row, next);
    }

    const shown = byId('shown');
    if (state.filter !== '') {
      shown.replaceChildren(found.length === 0 ? 'None matches ' : `${count(found.length)} of ` +
        `${count(total)} match `, ...quoted(state.filter), '.');
    } else {
      shown.replaceChildren();
    }
    byId('pager').hidden = pages === 1;
    byId('page-position').textContent = `Page ${state.page + 1} of ${pages}, ` +
      `${count(first + 1)}–${count(first + wanted.length)} of ${count(found.length)}`;
    byId('page-previous').disabled = state.page === 0;
    byId('page-next').disabled = state.page === pages - 1;
  }

  function rowNamed(name) {
    const bookmark = state.byName.get(name);
    const row = bookmark && state.rows.get(bookmark);
    return row && row.isConnected ? row : null;
  }

  // After an action, the focus goes where the user can go on: the same control of the row, else
  // the list's heading.
  function focusRow(name, action) {
    const row = name === null ? null : rowNamed(name);
    const target = row ? row.querySelector(`[data-action="${action}"]`) : byId('list-heading');
    target.focus();
  }

  // -- panels ---------------------------------------------------------------------------------

  function showPanel(which) {
    for (const panel of ['session-panel', 'unreachable-panel', 'bookmarks-panel']) {
      byId(panel).hidden = panel !== which;
    }
    byId('change-session').hidden = which === 'session-panel';
  }

  function showUser(user) {
    state.user = user;
    const signedIn = byId('signed-in');
    signedIn.replaceChildren('Signed in as ', isolated(user));
    signedIn.hidden = false;
  }

  function askForSession(message) {
    clearSessionCookie();
    state.user = null;
    setList([]);
    draw();
    byId('signed-in').hidden = true;
    showPanel('session-panel');
    say('info', message);
    byId('session-id').focus();
  }

  function showUnreachable(error) {
    const headline = error.unreachable ? 'The host does not answer'
      : 'Your saved searches cannot be shown';
    showPanel('unreachable-panel');
    byId('unreachable-heading').textContent = headline;
    byId('unreachable-text').textContent = `Your saved searches cannot be shown now: ` +
      `${error.message}. Nothing was changed. Try again in a moment.`;
    say('error', `${headline}.`);
  }

  // Every failure a caller does not handle itself: a lost session brings the prompt back, an
  // unreachable host is said. Resolves to null then.
  async function guarded(work, failed) {
    try {
      return await work();
    } catch (error) {
      if (error instanceof SessionLost) {
        askForSession('The host does not know that session. Give your session id again.');
      } else if (error instanceof CallFailed) {
        failed(error);
      } else {
        throw error;
      }
      return null;
    }
  }

  async function whoIsSignedIn() {
    const answer = await request(SESSION, {method: 'GET'}, READ_SECONDS);
    if (!answer.success || !answer.data || typeof answer.data.user !== 'string') {
      throw new CallFailed('the host did not say whose session this is');
    }
    return answer.data.user;
  }

  // Reads whose session this is and that user's list. Resolves to true once both are shown.
  async function load() {
    const loaded = await guarded(async () => {
      const session = sessionCookie();
      const user = await whoIsSignedIn();
      const answer = await call('get', {});
      if (!answer.success) {
        throw new CallFailed(`the list was refused: ${describeRefusal(answer.error).text}`);
      }
      return {session, user, data: answer.data};
    }, showUnreachable);
    if (loaded === null) return false;
    state.session = loaded.session;
    showUser(loaded.user);
    const data = loaded.data;
    setList(data && Array.isArray(data.bookmarks) ? data.bookmarks : []);
    showPanel('bookmarks-panel');
    draw();
    performance.mark('bookmarks-shown');
    return true;
  }

  async function openBookmarks(focus) {
    if (!await load()) {
      if (!byId('unreachable-panel').hidden) byId('unreachable-heading').focus();
      return;
    }
    say('info', 'Your saved searches are shown.');
    if (focus) byId('list-heading').focus();
  }

  // Before anything is sent: tabs share one cookie, so the session may now be another user's.
  // Resolves to true when it is still the user shown. A cookie that has not changed needs no
  // question to the host; on a return to the tab (`sending` false) the host is asked anyway.
  async function sameUser(sending = true) {
    const session = sessionCookie();
    if (sending && session === state.session) return true;
    if (session === '') {
      askForSession('The session was closed in another tab. Give your session id again.');
      return false;
    }
    const lead = sending ? 'Nothing was sent: ' : '';
    const user = await guarded(whoIsSignedIn, (error) => say('error', lead, `${error.message}.`));
    if (user === null) return false;
    if (user === state.user) {
      state.session = session;
      return true;
    }
    const before = state.user;
    // Whatever was about to change belongs to the user before.
    changing = null;
    pendingDelete = null;
    for (const dialog of document.querySelectorAll('dialog[open]')) dialog.close();
    if (await load()) {
      say('error', lead, 'the session now belongs to ', isolated(user),
        ', no longer to ', isolated(before), ' (it was changed in another tab). ',
        isolated(user), '’s saved searches are shown.');
      byId('list-heading').focus();
    }
    return false;
  }

  // -- the forms ------------------------------------------------------------------------------

  // What a name will be saved as, when that is not plain to see: the module keeps spaces.
  function nameNote(name) {
    if (name === '' || name.trim() === name) return [];
    const shown = name.replace(/^\s+|\s+$/g, (spaces) => '␣'.repeat(spaces.length));
    if (name.trim() === '') {
      return [`It will be saved as a name of ${name.length} space${name.length > 1 ? 's' : ''}` +
        ' only (shown ', ...quoted(shown), ').'];
    }
    return ['It will be saved with the spaces around it as typed: ', ...quoted(shown),
      ' (each ␣ a space).'];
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

  // Why the store refused an add, from what the page knows of the list.
  function storeRefusal(name) {
    if (state.byName.has(name)) return 'you already have a saved search of that name.';
    return `the store refused it, and you have no saved search of that name: with ` +
      `${count(state.list.length)} saved searches you may be at the most it keeps for you. ` +
      'Delete some to make room.';
  }

  // One add; resolves to {ok}, {refused: text, parameter}, or {failed: CallFailed}.
  async function addOne(bookmark) {
    try {
      const answer = await call('add',
        {name: bookmark.name, keyword: bookmark.keyword, criteria: bookmark.criteria});
      if (answer.success) {
        remember(bookmark);
        return {ok: true};
      }
      if (answer.error && answer.error.code === CODE_STORE_REFUSED) {
        // A name the page does not know may have been saved elsewhere meanwhile.
        if (!state.byName.has(bookmark.name)) await findOut(bookmark.name);
        return {refused: storeRefusal(bookmark.name), taken: state.byName.has(bookmark.name)};
      }
      const refusal = describeRefusal(answer.error);
      return {refused: refusal.text, parameter: refusal.parameter};
    } catch (error) {
      if (error instanceof CallFailed) return {failed: error};
      throw error;
    }
  }

  // After a write whose outcome is not known: reads the list again and tells whether `name` is
  // there now.
  async function findOut(name) {
    const answer = await guarded(() => call('get', {}), () => {});
    if (answer === null || !answer.success) return null;
    setList(answer.data && Array.isArray(answer.data.bookmarks) ? answer.data.bookmarks : []);
    draw();
    return state.byName.has(name);
  }

  // Whether an add that got no answer was done all the same, as the list read again says.
  async function savedLate(result, name) {
    return Boolean(result.failed && result.failed.unknown && await findOut(name));
  }

  // Marks a form as waiting for the host: its buttons off, the wait said.
  function busy(form, waiting) {
    form.setAttribute('aria-busy', String(waiting));
    for (const button of form.querySelectorAll('button')) button.disabled = waiting;
  }

  async function onAdd(event) {
    event.preventDefault();
    const form = event.currentTarget;
    const {name, keyword, criteria} = form.elements;
    note('add-note');
    note('add-criteria-note');
    markInvalid(name, name.value === '');
    if (name.value === '') {
      say('error', 'Not saved: give the saved search a name.');
      note('add-name-note', 'Give the saved search a name.');
      name.focus();
      return;
    }
    note('add-name-note', ...nameNote(name.value));
    const parsed = parseCriteria(criteria.value);
    markInvalid(criteria, parsed.error !== undefined);
    if (parsed.error !== undefined) {
      say('error', `Not saved: ${parsed.error}`);
      note('add-criteria-note', `Not saved: ${parsed.error}`);
      criteria.focus();
      return;
    }
    const bookmark = bookmarkOf({name: name.value, keyword: keyword.value,
                                 criteria: parsed.value});
    busy(form, true);
    try {
      if (!await sameUser()) return;
      say('info', 'Saving ', ...quoted(bookmark.name), '…');
      note('add-note', 'Saving ', ...quoted(bookmark.name), '…');
      const result = await addOne(bookmark);
      if (result.ok) {
        draw();
        form.reset();
        note('add-name-note');
        note('add-note', 'Saved ', ...quoted(bookmark.name), '.');
        say('success', 'Saved ', ...quoted(bookmark.name), '.');
        name.focus();
      } else if (result.refused) {
        const field = result.parameter && form.elements[result.parameter]
          ? form.elements[result.parameter] : result.taken ? name : null;
        if (field) markInvalid(field, true);
        note(field === criteria ? 'add-criteria-note' : field === name ? 'add-name-note'
          : 'add-note', `Not saved: ${result.refused}`);
        say('error', `Not saved: ${result.refused}`);
        (field || name).focus();
      } else {
        await addUnknown(bookmark, result.failed);
        name.focus();
      }
    } finally {
      busy(form, false);
    }
  }

  // An add that failed without an answer: said, and found out when it may have been done.
  async function addUnknown(bookmark, error) {
    if (!error.unknown) {
      say('error', `Not saved: ${error.message}.`);
      note('add-note', `Not saved: ${error.message}.`);
      return;
    }
    const unknown = ['Not known whether ', ...quoted(bookmark.name), ` was saved: ${error.message}.`];
    say('error', ...unknown, ' Reading your list again to find out…');
    note('add-note', ...unknown);
    const there = await findOut(bookmark.name);
    const outcome = there === null
      ? [...unknown, ' The list cannot be read now either: reload the page later to see.']
      : there ? [...quoted(bookmark.name), ' was saved after all.']
        : ['Not saved: ', ...quoted(bookmark.name), ' is not in your list.'];
    say(there ? 'success' : 'error', ...outcome);
    note('add-note', ...outcome);
  }

  // -- deleting -------------------------------------------------------------------------------

  let pendingDelete = null;

  function openDelete(name) {
    pendingDelete = name;
    const dialog = byId('confirm-delete');
    byId('confirm-text').replaceChildren('Delete the saved search ', ...quoted(name), '?');
    dialog.returnValue = '';
    dialog.showModal();
  }

  // One delete; resolves to true once the bookmark is gone (also when it was gone already).
  async function deleteOne(name, doneText) {
    const answer = await guarded(() => call('del', {name}), (error) => say('error',
      error.unknown ? ['Not known whether ', ...quoted(name), ` was deleted: ${error.message}.`]
        : `Not deleted: ${error.message}.`));
    if (answer === null) return false;
    if (answer.success) {
      if (doneText) say('success', ...doneText);
    } else if (answer.error && answer.error.code === CODE_STORE_REFUSED) {
      say('info', ...quoted(name), ' is already gone.');
    } else {
      say('error', `Not deleted: ${describeRefusal(answer.error).text}`);
      return false;
    }
    forget(name);
    return true;
  }

  async function onConfirmClosed() {
    const dialog = byId('confirm-delete');
    const name = pendingDelete;
    pendingDelete = null;
    if (dialog.returnValue !== 'delete' || name === null) {
      if (name !== null) focusRow(name, 'delete');
      return;
    }
    const bookmark = state.byName.get(name);
    // The row below takes the place of the one deleted, and the focus with it.
    const found = selected();
    const index = found.indexOf(bookmark);
    const after = found[index + 1] || found[index - 1] || null;
    if (!await sameUser()) return;
    const deleted = await deleteOne(name, ['Deleted ', ...quoted(name), '.']);
    draw();
    if (deleted && bookmark && byId('status').dataset.kind === 'success') offerUndo(bookmark);
    focusRow(deleted && after ? after.name : name, 'delete');
  }

  function offerUndo(bookmark) {
    const undo = byId('undo');
    undo.hidden = false;
    undo.setAttribute('aria-label', `Undo the deletion of ${bookmark.name}`);
    clearTimeout(state.undo && state.undo.timer);
    state.undo = {bookmark, timer: setTimeout(() => { undo.hidden = true; }, UNDO_SECONDS * 1000)};
  }

  async function onUndo() {
    const {bookmark} = state.undo;
    byId('undo').hidden = true;
    if (!await sameUser()) return;
    const result = await addOne(bookmark);
    if (result.ok) {
      draw();
      say('success', 'Restored ', ...quoted(bookmark.name), '.');
      focusRow(bookmark.name, 'delete');
    } else {
      say('error', 'Not restored: ', ...quoted(bookmark.name), ': ',
        result.refused || `${result.failed.message}.`);
    }
  }

  // -- changing what is saved -----------------------------------------------------------------

  let changing = null;  // the bookmark a rename or edit dialog is about

  // Closes a dialog whose work is done: the work itself says where the focus goes.
  function finish(dialogId) {
    changing = null;
    byId(dialogId).close();
  }

  function openRename(bookmark) {
    changing = bookmark;
    byId('rename-old').textContent = bookmark.name;
    const field = byId('rename-name');
    field.value = bookmark.name;
    markInvalid(field, false);
    note('rename-note');
    byId('rename-dialog').showModal();
    field.select();
  }

  function refuseAt(field, noteId, ...text) {
    markInvalid(field, true);
    note(noteId, ...text);
    field.focus();
  }

  async function onRename(event) {
    event.preventDefault();
    const form = event.currentTarget;
    const field = form.elements['new-name'];
    const old = changing;
    const name = field.value;
    markInvalid(field, false);
    if (name === '') return refuseAt(field, 'rename-note', 'Give the new name.');
    if (name === old.name) return byId('rename-dialog').close();
    if (state.byName.has(name)) {
      return refuseAt(field, 'rename-note', 'Not renamed: you already have a saved search of ' +
        'that name.');
    }
    busy(form, true);
    try {
      if (!await sameUser()) return finish('rename-dialog');
      note('rename-note', 'Renaming…');
      const renamed = bookmarkOf({...old, name});
      const result = await addOne(renamed);
      if (!result.ok && !await savedLate(result, name)) {
        const why = result.refused || `${result.failed.message}; the old name is kept`;
        return refuseAt(field, 'rename-note', `Not renamed: ${why}`);
      }
      finish('rename-dialog');
      const gone = await deleteOne(old.name, null);
      draw();
      if (gone) {
        say('success', 'Renamed ', ...quoted(old.name), ' to ', ...quoted(name), '.');
      } else {
        say('error', 'Saved as ', ...quoted(name), ', but ', ...quoted(old.name),
          ' could not be deleted: both are in your list now.');
      }
      focusRow(name, 'rename');
    } finally {
      busy(form, false);
    }
  }

  function openEdit(bookmark) {
    changing = bookmark;
    byId('edit-name').textContent = bookmark.name;
    const form = byId('edit-form');
    form.elements.keyword.value = bookmark.keyword;
    form.elements.criteria.value = JSON.stringify(bookmark.criteria);
    markInvalid(form.elements.criteria, false);
    note('edit-criteria-note');
    byId('edit-dialog').showModal();
    form.elements.keyword.focus();
  }

  // Under the same name the old one must go first; should the new one then be refused, the old
  // one is saved again, and if even that fails the dialog keeps both for another try.
  async function onEdit(event) {
    event.preventDefault();
    const form = event.currentTarget;
    const {keyword, criteria} = form.elements;
    const old = changing;
    const parsed = parseCriteria(criteria.value);
    if (parsed.error !== undefined) {
      return refuseAt(criteria, 'edit-criteria-note', `Not saved: ${parsed.error}`);
    }
    markInvalid(criteria, false);
    const changed = bookmarkOf({name: old.name, keyword: keyword.value, criteria: parsed.value});
    busy(form, true);
    try {
      if (!await sameUser()) return finish('edit-dialog');
      note('edit-criteria-note', 'Saving…');
      if (!await deleteOne(old.name, null)) {
        draw();
        return refuseAt(criteria, 'edit-criteria-note', 'Not changed: ',
          byId('status').textContent);
      }
      const result = await addOne(changed);
      if (result.ok || await savedLate(result, old.name)) {
        draw();
        finish('edit-dialog');
        say('success', 'Changed ', ...quoted(old.name), '.');
        return focusRow(old.name, 'edit');
      }
      const why = result.refused || `${result.failed.message}.`;
      const back = await addOne(old);
      draw();
      if (back.ok) {
        finish('edit-dialog');
        say('error', 'Not changed: ', why, ' ', ...quoted(old.name), ' is kept as it was.');
        return focusRow(old.name, 'edit');
      }
      say('error', 'Not changed: ', why, ' ', ...quoted(old.name), ' was deleted and could not ' +
        'be saved again; its keyword and criteria as they were: ', old.keyword, ' ',
        JSON.stringify(old.criteria), '. Save again from this form.');
      refuseAt(criteria, 'edit-criteria-note', 'Not saved: ', why, ' Nothing was lost: save ' +
        'again, or add it from the form beside the list.');
    } finally {
      busy(form, false);
    }
  }

  function copyName(name) {
    for (let n = 1; ; n += 1) {
      const candidate = n === 1 ? `${name} (copy)` : `${name} (copy ${n})`;
      if (!state.byName.has(candidate)) return candidate;
    }
  }

  async function onDuplicate(bookmark) {
    if (!await sameUser()) return;
    const copy = bookmarkOf({...bookmark, name: copyName(bookmark.name)});
    const result = await addOne(copy);
    if (result.ok) {
      draw();
      say('success', 'Saved a copy of ', ...quoted(bookmark.name), ' as ', ...quoted(copy.name),
        '.');
    } else {
      say('error', 'No copy saved: ', result.refused || `${result.failed.message}.`);
    }
    focusRow(bookmark.name, 'duplicate');
  }

  async function onCopyCriteria(bookmark) {
    const text = JSON.stringify(bookmark.criteria);
    try {
      await navigator.clipboard.writeText(text);
      say('success', 'Copied the criteria of ', ...quoted(bookmark.name), ': ', isolated(text));
    } catch (error) {
      say('error', 'Cannot copy to the clipboard here; the criteria of ', ...quoted(bookmark.name),
        ' are: ', isolated(text));
    }
  }

  // -- export and import ----------------------------------------------------------------------

  function onExport() {
    const bookmarks = state.list.map(({name, keyword, criteria}) => ({name, keyword, criteria}));
    const blob = new Blob([JSON.stringify({bookmarks, total: bookmarks.length}, null, 1)],
      {type: 'application/json'});
    const link = element('a', {href: URL.createObjectURL(blob),
                               download: `saved-searches-${state.user}.json`});
    document.body.append(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(link.href), 1000);
    say('success', `Exported ${count(bookmarks.length)} saved searches.`);
  }

  function importedBookmarks(text) {
    let value;
    try {
      value = JSON.parse(text);
    } catch (error) {
      return {error: `it is not valid JSON (${error.message})`};
    }
    const list = Array.isArray(value) ? value : value && value.bookmarks;
    if (!Array.isArray(list)) {
      return {error: 'it holds no list of saved searches: {"bookmarks":[...]} as exported'};
    }
    const bad = list.findIndex((item) => !item || typeof item !== 'object' ||
      typeof item.name !== 'string' || item.name === '' || !Array.isArray(item.criteria));
    if (bad >= 0) {
      return {error: `saved search ${bad + 1} has no name or no criteria array`};
    }
    return {list: list.map(bookmarkOf)};
  }

  async function onImport(event) {
    const input = event.currentTarget;
    const file = input.files[0];
    if (!file) return;
    const summary = byId('import-summary');
    summary.replaceChildren();
    summary.hidden = true;
    const read = importedBookmarks(await file.text());
    input.value = '';
    if (read.error) {
      say('error', 'Nothing imported: ', ...quoted(file.name), ` cannot be read: ${read.error}.`);
      input.focus();
      return;
    }
    if (!await sameUser()) return;
    input.disabled = true;
    const refused = [];
    let added = 0;
    try {
      for (const [index, bookmark] of read.list.entries()) {
        say('info', `Importing ${index + 1} of ${read.list.length}…`);
        const result = await addOne(bookmark);
        if (result.ok) {
          added += 1;
          draw();
        } else if (result.failed) {
          refused.push([bookmark.name, `${result.failed.message}; the import stopped here`]);
          break;
        } else if (!result.taken && !result.parameter) {
          // The store's limit: every one after would be refused as well.
          refused.push([bookmark.name, `${result.refused} The import stopped here.`]);
          break;
        } else {
          refused.push([bookmark.name, result.refused]);
        }
      }
    } finally {
      input.disabled = false;
    }
    summary.replaceChildren(...refused.map(([name, why]) =>
      element('li', {}, ...quoted(name), ': ', why)));
    summary.hidden = refused.length === 0;
    say(refused.length === 0 ? 'success' : 'error', `Imported from `, ...quoted(file.name),
      `: ${added} added, ${refused.length} refused${refused.length ? ' (listed below the import)'
        : ''}.`);
    input.focus();
  }

  // -- start ----------------------------------------------------------------------------------

  function onSession(event) {
    event.preventDefault();
    const input = byId('session-id');
    const id = input.value.trim();
    if (!SESSION_ID.test(id)) {
      input.setAttribute('aria-invalid', 'true');
      say('error', 'A session id has at least 16 characters: letters, digits and - . _ ~ + / =.');
      input.focus();
      return;
    }
    input.removeAttribute('aria-invalid');
    input.value = '';
    setSessionCookie(id);
    openBookmarks(true);
  }

  function onListClick(event) {
    const button = event.target.closest('button[data-action]');
    if (button === null) return;
    const bookmark = state.byName.get(button.closest('[data-bookmark-name]').dataset.bookmarkName);
    if (bookmark === undefined) return;
    const actions = {
      delete: () => openDelete(bookmark.name),
      rename: () => openRename(bookmark),
      edit: () => openEdit(bookmark),
      duplicate: () => onDuplicate(bookmark),
      'copy-criteria': () => onCopyCriteria(bookmark),
    };
    actions[button.dataset.action]();
  }

  function onDialogClosed(dialogId, action) {
    byId(dialogId).addEventListener('close', () => {
      if (changing !== null) focusRow(changing.name, action);
    });
  }

  function start() {
    byId('session-form').addEventListener('submit', onSession);
    byId('add-bookmark').addEventListener('submit', onAdd);
    byId('add-name').addEventListener('input',
      (event) => note('add-name-note', ...nameNote(event.target.value)));
    byId('bookmarks').addEventListener('click', onListClick);
    byId('confirm-keep').addEventListener('click', () => byId('confirm-delete').close('keep'));
    byId('confirm-yes').addEventListener('click', () => byId('confirm-delete').close('delete'));
    byId('confirm-delete').addEventListener('close', onConfirmClosed);
    byId('rename-form').addEventListener('submit', onRename);
    byId('edit-form').addEventListener('submit', onEdit);
    onDialogClosed('rename-dialog', 'rename');
    onDialogClosed('edit-dialog', 'edit');
    for (const button of document.querySelectorAll('dialog [data-close]')) {
      button.addEventListener('click', () => button.closest('dialog').close());
    }
    byId('undo').addEventListener('click', onUndo);
    byId('filter').addEventListener('input', (event) => {
      state.filter = event.target.value;
      state.page = 0;
      draw();
    });
    byId('sort').addEventListener('change', (event) => {
      state.order = event.target.value;
      state.page = 0;
      draw();
    });
    byId('page-previous').addEventListener('click', () => {
      state.page -= 1;
      draw();
      if (byId('page-previous').disabled) byId('page-next').focus();
    });
    byId('page-next').addEventListener('click', () => {
      state.page += 1;
      draw();
      if (byId('page-next').disabled) byId('page-previous').focus();
    });
    byId('export').addEventListener('click', onExport);
    byId('import-file').addEventListener('change', onImport);
    byId('retry').addEventListener('click', () => openBookmarks(true));
    byId('change-session').addEventListener('click',
      () => askForSession('Give the session id to open.'));
    // Back in a tab: the session may belong to someone else now.
    document.addEventListener('visibilitychange', () => {
      if (document.visibilityState === 'visible' && state.user !== null) sameUser(false);
    });
    if (sessionCookie() !== '') {
      openBookmarks(false);
    } else {
      askForSession('Give your session id to open your saved searches.');
    }
  }

  start();
})();
