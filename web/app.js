// The saved searches page: lists, finds, adds, changes and deletes the bookmarks of the
// session's user through the host's /webapi/entry, as any other client does. Every value from
// the host or the user is put into the page as text (text nodes inside <bdi>), never as markup.
//
// The list is read once and then kept by the page: an add or a delete changes the rows it
// changes, and only one page of rows is in the document at a time, however long the list.
// Nothing is changed behind the user's back: a write whose outcome is not known is settled by
// reading the list again, a saved search is read again before it is written over, and criteria
// keep the very text the host sent.
'use strict';

(() => {
  const ENTRY = '/webapi/entry';
  const SESSION = '/webapi/session';
  const SIGN_IN = '/webapi/login';
  const SIGN_OUT = '/webapi/logout';
  const API = 'KOVA.Lumo.Bookmark';
  const VERSION = 1;
  const CODE_BAD_PARAMETER = 120;
  const CODE_STORE_REFUSED = 121;
  const PAGE_ROWS = 50;
  // A write that has no answer by then is given up: whether it was done is then not known.
  const WRITE_SECONDS = 10;
  const READ_SECONDS = 30;
  const UNDO_SECONDS = 8;
  // A longer message shows its first lines, the rest behind "More".
  const STATUS_CHARS = 160;
  // An import lists this many conflicts to choose for one by one, and this many refusals.
  const LISTED = 20;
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
  // What find compares: without case and accents, as the order by name sorts.
  const folded = (text) => text.normalize('NFD').replace(/\p{M}/gu, '').toLocaleLowerCase();

  // JSON whose numbers keep their text: a number that JSON.parse would change (beyond 2^53,
  // 1.0, 1e400) stays the text it was, and JSON.stringify writes that text back.
  const keepExact = (key, value, context) =>
    typeof value === 'number' && JSON.stringify(value) !== context.source
      ? JSON.rawJSON(context.source) : value;
  // A number whose text JSON.parse would not give back: 16 digits or more, a fraction that ends
  // in 0, an exponent, or -0. Only a text that holds one (or a string that looks like one) pays
  // for the reviver.
  const CHANGED_NUMBER = /[:[,]\s*(?:-?[\d.]{16,}|-?\d*\.\d*0(?![\d.])|-?[\d.]+[eE]|-0(?![\d.]))/;
  const parseExact = (text) =>
    (CHANGED_NUMBER.test(text) ? JSON.parse(text, keepExact) : JSON.parse(text));
  // The same JSON text for the same value, whatever the order of the members of its objects
  // (the store keeps them in an order of its own).
  const canonical = (value) => JSON.stringify(value, (key, member) =>
    member === null || typeof member !== 'object' || Array.isArray(member) ||
    JSON.isRawJSON(member) ? member
      : Object.fromEntries(Object.entries(member).sort(([a], [b]) => (a < b ? -1 : Number(a > b)))));

  // The host no longer takes the session (or, for a sign-in, the password): the user must sign
  // in again.
  class SessionLost extends Error {}
  // Too many failed sign-ins: the host takes none for this long.
  class Throttled extends Error {
    constructor(seconds) {
      super(`too many failed sign-ins: try again in ${seconds} s`);
      this.seconds = seconds;
    }
  }
  // Another user signed in meanwhile: what the previous one was doing is dropped.
  class UserChanged extends Error {}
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
  const count = (n) => n.toLocaleString('en');
  const plural = (n, one, many) => `${count(n)} ${n === 1 ? one : many}`;

  // The page's one live message, near the top and always in view. Parts are text or nodes.
  // A node may be said in two places at once: each gets its own copy.
  const copies = (parts) => parts.flat().map((part) =>
    typeof part === 'string' ? part : part.cloneNode(true));

  function say(kind, ...parts) {
    const status = byId('status');
    status.replaceChildren(...copies(parts));
    status.dataset.kind = kind;
    showWhole(false);
    byId('status-more').hidden = status.textContent.length <= STATUS_CHARS;
    byId('undo').hidden = true;
  }

  function showWhole(whole) {
    const status = byId('status');
    status.classList.toggle('whole', whole);
    if (whole) status.setAttribute('tabindex', '0');
    else status.removeAttribute('tabindex');
    const more = byId('status-more');
    more.setAttribute('aria-expanded', String(whole));
    more.textContent = whole ? 'Less' : 'More';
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
      answer = await response.text().then(parseExact).catch(() => null);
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
    if (response.status === 429) {
      throw new Throttled(Number(response.headers.get('Retry-After')) || 1);
    }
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

  // A request of the signed-in user: a session that ends under it is signed in again in place,
  // and the request sent again (the host refused it unseen, so it was not done).
  async function send(path, init, seconds) {
    for (;;) {
      try {
        return await request(path, init, seconds);
      } catch (error) {
        if (!(error instanceof SessionLost) || state.user === null) throw error;
        await signInAgain();
      }
    }
  }

  function call(method, params) {
    const body = JSON.stringify({api: API, version: VERSION, method, params});
    return send(ENTRY, {method: 'POST', headers: {'Content-Type': 'application/json'}, body},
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
    list: [],             // in the order the page shows "as saved"
    byName: new Map(),
    rows: new WeakMap(),  // bookmark -> its row, made once
    selected: new Set(),  // names ticked for deleting together
    filter: '',
    order: 'store',
    page: 0,
    undo: null,
    limit: null,          // the count at which the store refused one more, once seen
  };

  function criteriaOf(raw) {
    let criteria = raw;
    if (typeof criteria === 'string') {
      try {
        criteria = parseExact(criteria);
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
    return {name, keyword, criteria, text: JSON.stringify(criteria)};
  }

  // What find and the comparison of two bookmarks use, made when first asked for: a list read
  // again is compared by its texts, which differ only where the store ordered members anew.
  const findKey = (bookmark) => (bookmark.find ??= folded(`${bookmark.name}\n${bookmark.keyword}`));
  const contentOf = (bookmark) => (bookmark.content ??= canonical(bookmark.criteria));
  const sameContent = (a, b) => a.keyword === b.keyword &&
    (a.text === b.text || contentOf(a) === contentOf(b));
  const listOf = (data) => (data && Array.isArray(data.bookmarks) ? data.bookmarks : []);

  function setList(raws) {
    state.list = raws.map(bookmarkOf);
    state.byName = new Map(state.list.map((bookmark) => [bookmark.name, bookmark]));
  }

  // Takes the store's list as read again: what is unchanged keeps its object (and its row) and
  // its place, a changed one takes the place of the one it was, a new one comes last.
  function sync(raws) {
    const stored = new Map(raws.map((raw) => [String(raw.name), raw]));
    const list = [];
    for (const bookmark of state.list) {
      const raw = stored.get(bookmark.name);
      if (raw === undefined) continue;
      stored.delete(bookmark.name);
      const now = bookmarkOf(raw);
      list.push(sameContent(now, bookmark) ? bookmark : now);
    }
    for (const raw of stored.values()) list.push(bookmarkOf(raw));
    state.list = list;
    state.byName = new Map(list.map((bookmark) => [bookmark.name, bookmark]));
    for (const name of state.selected) if (!state.byName.has(name)) state.selected.delete(name);
  }

  // Notes a saved bookmark at `at` (its place in the list) or last.
  function remember(bookmark, at = -1) {
    const before = state.byName.get(bookmark.name);
    if (before !== undefined) state.list.splice(state.list.indexOf(before), 1);
    if (at >= 0 && at <= state.list.length) state.list.splice(at, 0, bookmark);
    else state.list.push(bookmark);
    state.byName.set(bookmark.name, bookmark);
  }

  function forget(name) {
    const bookmark = state.byName.get(name);
    if (bookmark === undefined) return;
    state.byName.delete(name);
    state.selected.delete(name);
    state.list.splice(state.list.indexOf(bookmark), 1);
  }

  // -- drawing --------------------------------------------------------------------------------

  function valueText(value) {
    return typeof value === 'string' ? value : JSON.stringify(value);
  }

  function criterionItem(criterion) {
    if (criterion === null || typeof criterion !== 'object' || Array.isArray(criterion) ||
        JSON.isRawJSON(criterion)) {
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
    const tick = element('input', {type: 'checkbox', 'data-action': 'select',
                                   'aria-label': `Select the saved search ${name}`});
    const row = element('li', {class: 'bookmark'},
      element('h3', {}, isolated(name)),
      element('dl', {},
        element('dt', {}, 'Keyword'),
        element('dd', {}, keyword === '' ? none() : isolated(keyword)),
        element('dt', {}, 'Criteria'),
        element('dd', {}, criteria.length > 0
          ? element('ul', {class: 'criteria'}, ...criteria.map(criterionItem)) : none())),
      element('div', {class: 'row-actions'},
        element('label', {class: 'pick'}, tick, 'Select'),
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
    row.querySelector('[data-action="select"]').checked = state.selected.has(bookmark.name);
    return row;
  }

  // The bookmarks the filter and the order select, all pages.
  function selected() {
    const filter = folded(state.filter);
    const found = filter === '' ? state.list.slice()
      : state.list.filter((bookmark) => findKey(bookmark).includes(filter));
    if (state.order === 'name') found.sort((a, b) => collator.compare(a.name, b.name));
    return found;
  }

  function totalText(total) {
    const have = total === 0 ? 'You have no saved searches yet.'
      : `You have ${plural(total, 'saved search', 'saved searches')}.`;
    if (state.limit === null) return have;
    const room = Math.max(0, state.limit - total);
    return `${have} The store keeps ${count(state.limit)} for you: ` +
      (room === 0 ? 'delete some to add more.' : `room for ${count(room)} more.`);
  }

  // Brings the list in the document to the current page, moving no row that stays.
  function draw() {
    const total = state.list.length;
    byId('total').textContent = totalText(total);
    const found = selected();
    const pages = Math.max(1, Math.ceil(found.length / PAGE_ROWS));
    state.page = Math.max(0, Math.min(state.page, pages - 1));
    const first = state.page * PAGE_ROWS;
    const wanted = found.slice(first, first + PAGE_ROWS).map(rowOf);

    const gap = state.undo && state.undo.gap;
    if (gap) {
      const next = gap.next ? wanted.indexOf(state.rows.get(gap.next)) : -1;
      const before = gap.before ? wanted.indexOf(state.rows.get(gap.before)) : -1;
      if (next >= 0) wanted.splice(next, 0, gap.row);
      else if (before >= 0) wanted.splice(before + 1, 0, gap.row);
    }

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
    for (const id of ['page-first', 'page-previous']) byId(id).disabled = state.page === 0;
    for (const id of ['page-next', 'page-last']) byId(id).disabled = state.page === pages - 1;
    const jump = byId('page-number');
    jump.max = String(pages);
    jump.placeholder = String(state.page + 1);
    drawSelection(found);
  }

  function drawSelection(found) {
    const ticked = state.selected.size;
    byId('select-shown').textContent = `Select the ${count(found.length)} shown`;
    byId('select-shown').disabled = found.length === 0;
    byId('select-none').disabled = ticked === 0;
    const remove = byId('delete-selected');
    remove.disabled = ticked === 0;
    remove.textContent = `Delete the ${count(ticked)} selected`;
  }

  function rowNamed(name) {
    const bookmark = state.byName.get(name);
    const row = bookmark && state.rows.get(bookmark);
    return row && row.isConnected ? row : null;
  }

  // The page of the current order and filter that shows `name`, if any.
  function pageOf(name) {
    const index = selected().findIndex((bookmark) => bookmark.name === name);
    return index < 0 ? state.page : Math.floor(index / PAGE_ROWS);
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
    byId('sign-out').hidden = which === 'session-panel';
  }

  function showUser(user) {
    state.user = user;
    const signedIn = byId('signed-in');
    signedIn.replaceChildren('Signed in as ', isolated(user));
    signedIn.hidden = false;
  }

  // Nothing of one user is left for the next: what they typed, found, chose or imported.
  function forgetUser() {
    state.user = null;
    setList([]);
    state.selected.clear();
    state.filter = '';
    state.order = 'store';
    state.page = 0;
    state.limit = null;
    clearTimeout(state.undo && state.undo.timer);
    state.undo = null;
    changing = null;
    pendingDelete = null;
    for (const dialog of document.querySelectorAll('dialog[open]')) {
      if (dialog.id !== 'signin-dialog') dialog.close();
    }
    byId('filter').value = '';
    byId('sort').value = 'store';
    const add = byId('add-bookmark');
    add.reset();
    for (const field of add.elements) markInvalid(field, false);
    for (const id of ['add-name-note', 'add-criteria-note', 'add-note']) note(id);
    byId('import-summary').replaceChildren();
    byId('import-summary').hidden = true;
    if (signingIn === null) byId('signin-form').reset();
    byId('signed-in').hidden = true;
    draw();
  }

  function askToSignIn(message) {
    forgetUser();
    showPanel('session-panel');
    byId('session-panel').append(byId('signin-form'));
    say('info', message);
    byId('signin-user').focus();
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

  async function whoIsSignedIn(ask = send) {
    const answer = await ask(SESSION, {method: 'GET'}, READ_SECONDS);
    if (!answer.success || !answer.data || typeof answer.data.user !== 'string') {
      throw new CallFailed('the host did not say whose session this is');
    }
    return answer.data.user;
  }

  // Reads whose session this is and that user's list. Resolves to true once both are shown.
  async function load() {
    say('info', 'Reading your saved searches…');
    let loaded;
    try {
      const user = await whoIsSignedIn(request);
      const answer = await call('get', {});
      if (!answer.success) {
        throw new CallFailed(`the list was refused: ${describeRefusal(answer.error).text}`);
      }
      loaded = {user, data: answer.data};
    } catch (error) {
      if (error instanceof SessionLost) {
        askToSignIn('Sign in to open your saved searches.');
      } else if (error instanceof CallFailed) {
        showUnreachable(error);
      } else {
        throw error;
      }
      return false;
    }
    if (loaded.user !== state.user) forgetUser();
    showUser(loaded.user);
    setList(listOf(loaded.data));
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

  // The list of another user now: whatever was about to be done for the one before is dropped.
  async function showOtherUser(user) {
    const before = state.user;
    forgetUser();
    if (await load()) {
      say('error', 'Signed in as ', isolated(user), ' now, no longer as ', isolated(before),
        ' (another user signed in). ', isolated(user), '’s saved searches are shown.');
      byId('list-heading').focus();
    }
  }

  // On a return to the tab: the session may have ended, or be another user's now (all tabs send
  // the one cookie).
  async function checkUser() {
    let user;
    try {
      user = await whoIsSignedIn();
    } catch (error) {
      if (!(error instanceof CallFailed)) throw error;
      return say('error', `${error.message}.`);
    }
    if (user !== state.user) await showOtherUser(user);
  }

  // -- signing in -----------------------------------------------------------------------------

  let signingIn = null;  // {promise, resolve, reject} while the sign-in dialog is open

  // Resolves once the same user has signed in again; rejects with UserChanged when another did.
  function signInAgain() {
    if (signingIn === null) {
      let resolve;
      let reject;
      const promise = new Promise((yes, no) => {
        resolve = yes;
        reject = no;
      });
      signingIn = {promise, resolve, reject};
      const form = byId('signin-form');
      byId('signin-slot').append(form);
      form.elements.username.value = state.user;
      form.elements.password.value = '';
      note('signin-form-note');
      byId('signin-dialog').showModal();
      say('error', 'Your session has ended. Sign in again to go on: nothing you were doing is ' +
        'lost.');
      form.elements.password.focus();
    }
    return signingIn.promise;
  }

  function endSigningIn() {
    const pending = signingIn;
    signingIn = null;
    byId('signin-dialog').close();
    byId('session-panel').append(byId('signin-form'));
    return pending;
  }

  // Signed in as `user` (here or in another tab): the same user goes on where they were;
  // another one's list takes the place of the one before.
  async function signedIn(user) {
    if (signingIn === null) {
      if (state.user === null) return openBookmarks(true);
      if (user !== state.user) await showOtherUser(user);
      return;
    }
    const pending = endSigningIn();
    if (user === state.user) {
      say('info', 'Signed in again as ', isolated(user), '.');
      pending.resolve();
      return;
    }
    pending.reject(new UserChanged());
    await showOtherUser(user);
  }

  function signInRefused(field, ...text) {
    note('signin-form-note', ...text);
    say('error', ...text);
    markInvalid(field, true);
    field.focus();
  }

  async function onSignIn(event) {
    event.preventDefault();
    const form = event.currentTarget;
    const {username, password} = form.elements;
    for (const field of [username, password]) markInvalid(field, false);
    note('signin-form-note');
    if (username.value === '') return signInRefused(username, 'Give your user name.');
    if (password.value === '') return signInRefused(password, 'Give your password.');
    const body = new URLSearchParams({username: username.value, password: password.value});
    password.value = '';
    busy(form, true);
    let answer;
    try {
      answer = await request(SIGN_IN, {method: 'POST', body}, READ_SECONDS);
    } catch (error) {
      if (error instanceof SessionLost) {
        return signInRefused(password, 'Not signed in: that user name and password do not ' +
          'sign in here.');
      }
      if (error instanceof Throttled || error instanceof CallFailed) {
        return signInRefused(password, `Not signed in: ${error.message}.`);
      }
      throw error;
    } finally {
      busy(form, false);
    }
    if (!answer.success || !answer.data || typeof answer.data.user !== 'string') {
      return signInRefused(password, 'Not signed in: ',
        describeRefusal(answer.error).text);
    }
    if (channel !== null) channel.postMessage({signedIn: answer.data.user});
    await signedIn(answer.data.user);
  }

  // Ends the session on the host (for every tab) and leaves nothing of the user in the page.
  async function onSignOut() {
    try {
      await request(SIGN_OUT, {method: 'POST'}, WRITE_SECONDS);
    } catch (error) {
      if (error instanceof CallFailed) return say('error', `Not signed out: ${error.message}.`);
      if (!(error instanceof SessionLost)) throw error;
    }
    if (channel !== null) channel.postMessage({signedOut: true});
    askToSignIn('Signed out. Sign in to open your saved searches.');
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
      value = parseExact(text);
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

  // -- writes, each settled -------------------------------------------------------------------

  const channel = typeof BroadcastChannel === 'function'
    ? new BroadcastChannel('kovalumo-saved-searches') : null;

  // Tells the other tabs of this browser that the user's list changed.
  function tell() {
    if (channel !== null) channel.postMessage({user: state.user});
  }

  // Reads the list again into the page. Resolves to false when it cannot be read.
  async function reread() {
    let answer;
    try {
      answer = await call('get', {});
    } catch (error) {
      if (error instanceof CallFailed) return false;
      throw error;
    }
    if (!answer.success) return false;
    sync(listOf(answer.data));
    draw();
    return true;
  }

  // The bookmark of that name as the store holds it now (the very object the page holds when it
  // is unchanged), null when it has none, undefined when the list cannot be read.
  async function storedNow(name) {
    if (!await reread()) return undefined;
    return state.byName.get(name) || null;
  }

  const reasonOf = (result) => result.refused || result.failed || result.unknown;

  // A write without an answer, found out by reading the list again: `done(stored)` says from the
  // bookmark stored now (null for none) whether it was done.
  async function findOut(name, verb, error, done) {
    say('info', 'Not known whether ', ...quoted(name), ` was ${verb}: ${error.message}.`,
      ' Reading your list again to find out…');
    const stored = await storedNow(name);
    if (stored === undefined) {
      return {unknown: `${error.message}, and your list cannot be read now to find out. ` +
        'Reload the page later to see what is saved.'};
    }
    return done(stored) ? {ok: true, late: true} : {failed: `${error.message}.`};
  }

  // One add at `at`; resolves to {ok}, {refused, taken, parameter, limit}, {failed} (not saved)
  // or {unknown} (the list cannot be read to find out).
  async function addOne(bookmark, at = -1) {
    let answer;
    try {
      answer = await call('add',
        {name: bookmark.name, keyword: bookmark.keyword, criteria: bookmark.criteria});
    } catch (error) {
      if (!(error instanceof CallFailed)) throw error;
      if (!error.unknown) return {failed: `${error.message}.`};
      const result = await findOut(bookmark.name, 'saved', error,
        (stored) => stored !== null && sameContent(stored, bookmark));
      if (result.ok) {
        remember(state.byName.get(bookmark.name), at);
        tell();
      }
      return result;
    }
    if (answer.success) {
      remember(bookmark, at);
      tell();
      return {ok: true};
    }
    if (answer.error && answer.error.code === CODE_STORE_REFUSED) {
      // A name the page does not know may have been saved elsewhere meanwhile.
      if (!state.byName.has(bookmark.name)) await reread();
      const taken = state.byName.has(bookmark.name);
      if (!taken) state.limit = state.list.length;
      return {refused: storeRefusal(bookmark.name), taken, limit: !taken};
    }
    const refusal = describeRefusal(answer.error);
    return {refused: refusal.text, parameter: refusal.parameter};
  }

  // One delete; resolves to {ok} (also when it was gone already: `gone`), {failed} or {unknown}.
  async function deleteOne(name) {
    let answer;
    try {
      answer = await call('del', {name});
    } catch (error) {
      if (!(error instanceof CallFailed)) throw error;
      if (!error.unknown) return {failed: `${error.message}.`};
      const result = await findOut(name, 'deleted', error, (stored) => stored === null);
      if (result.ok) tell();
      return result;
    }
    if (answer.success) {
      forget(name);
      tell();
      return {ok: true};
    }
    if (answer.error && answer.error.code === CODE_STORE_REFUSED) {
      forget(name);
      return {ok: true, gone: true};
    }
    return {failed: describeRefusal(answer.error).text};
  }

  // Puts `next` in the place of `old` where both cannot be saved at once (the same name, or no
  // room for one more): `old` is deleted first, and saved again should `next` be refused.
  // Resolves to {ok}, {kept, why} (the store holds `old` as it was), {unknown, why} or
  // {lost, why} (`old` was deleted and could not be saved again).
  async function replace(old, next) {
    const at = state.list.indexOf(old);
    const gone = await deleteOne(old.name);
    if (gone.unknown) return {unknown: true, why: gone.unknown};
    if (!gone.ok) return {kept: true, why: gone.failed};
    const saved = await addOne(next, at);
    if (saved.ok) return {ok: true};
    if (saved.unknown) return {unknown: true, why: saved.unknown};
    const back = await addOne(old, at);
    if (back.ok) return {kept: true, why: reasonOf(saved)};
    return {lost: true, why: reasonOf(saved)};
  }

  // What a saved search holds, in words.
  const contentText = (bookmark) => ['keyword ', ...quoted(bookmark.keyword), ', criteria ',
    isolated(bookmark.text)];

  // Reads `bookmark` again before it is written over. Resolves to true when it is as the user
  // saw it; else says what changed (into the note `noteId`, or the status) and resolves to the
  // bookmark as it is now, null when it is gone, or false when it cannot be read.
  async function unchanged(bookmark, noteId) {
    const now = await storedNow(bookmark.name);
    if (now === bookmark) return true;
    const speak = noteId ? (...text) => note(noteId, ...text) : (...text) => say('error', ...text);
    if (now === undefined) {
      speak('Nothing was changed: your list cannot be read now to see whether ',
        ...quoted(bookmark.name), ' is as shown. Try again in a moment.');
      return false;
    }
    if (now === null) {
      say('error', ...quoted(bookmark.name), ' is no longer in your list: it was deleted ' +
        'elsewhere. Nothing was changed.');
      return null;
    }
    speak(...quoted(bookmark.name), ' was changed elsewhere meanwhile: it now has ',
      ...contentText(now), '.');
    return now;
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
      say('info', 'Saving ', ...quoted(bookmark.name), '…');
      note('add-note', 'Saving ', ...quoted(bookmark.name), '…');
      const result = await addOne(bookmark);
      draw();
      if (result.ok) {
        form.reset();
        note('add-name-note');
        const said = result.late ? [...quoted(bookmark.name), ' was saved after all.']
          : ['Saved ', ...quoted(bookmark.name), '.'];
        note('add-note', ...said);
        say('success', ...said);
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
        const said = result.failed ? [`Not saved: ${result.failed}`]
          : ['Not known whether ', ...quoted(bookmark.name), ` was saved: ${result.unknown}`];
        say('error', ...said);
        note('add-note', ...said);
        name.focus();
      }
    } finally {
      busy(form, false);
    }
  }

  // -- deleting -------------------------------------------------------------------------------

  let pendingDelete = null;  // {names, bookmark?}: what the open confirmation is about

  function openDelete(names, ...question) {
    pendingDelete = {names};
    const dialog = byId('confirm-delete');
    byId('confirm-text').replaceChildren(...copies(question));
    dialog.returnValue = '';
    dialog.showModal();
  }

  function askDelete(bookmark, ...before) {
    openDelete([bookmark.name], ...before, 'Delete the saved search ', ...quoted(bookmark.name),
      '?');
    pendingDelete.bookmark = bookmark;
  }

  async function onConfirmClosed() {
    const dialog = byId('confirm-delete');
    const pending = pendingDelete;
    pendingDelete = null;
    if (pending === null) return;
    if (pending.bookmark === undefined) {
      if (dialog.returnValue === 'delete') await deleteSelected(pending.names);
      else byId('delete-selected').focus();
      return;
    }
    const bookmark = pending.bookmark;
    const name = bookmark.name;
    if (dialog.returnValue !== 'delete') return focusRow(name, 'delete');
    // The row below takes the place of the one deleted, and the focus with it.
    const found = selected();
    const index = found.indexOf(bookmark);
    const [before, next] = [found[index - 1] || null, found[index + 1] || null];
    const after = next || before;
    const now = await unchanged(bookmark);
    if (now === null || now === false) return focusRow(name, 'delete');
    // Changed meanwhile: what it holds now is said, and the user chooses again.
    if (now !== true) return askDelete(now, ...byId('status').childNodes, ' ');
    const at = state.list.indexOf(bookmark);
    const result = await deleteOne(name);
    draw();
    if (result.ok && result.gone) {
      say('info', ...quoted(name), ' is already gone.');
    } else if (result.ok) {
      say('success', 'Deleted ', ...quoted(name), '.');
      offerUndo([[bookmark, at]], ['the deletion of ', name], {before, next});
      draw();
    } else if (result.failed) {
      say('error', `Not deleted: ${result.failed}`);
    } else {
      say('error', 'Not known whether ', ...quoted(name), ` was deleted: ${result.unknown}`);
    }
    focusRow(result.ok && after ? after.name : name, 'delete');
  }

  // `items`: [bookmark, its place] pairs that Undo saves again. A single row deleted leaves, in
  // its place, a gap that holds an Undo too, next to where the focus goes (`gap`: the bookmarks
  // before and after it).
  function offerUndo(items, what, gap = null) {
    const label = `Undo ${what.join('')}`;
    const undo = byId('undo');
    undo.hidden = false;
    undo.setAttribute('aria-label', label);
    clearTimeout(state.undo && state.undo.timer);
    const timer = setTimeout(() => {
      undo.hidden = true;
      state.undo = null;
      draw();
    }, UNDO_SECONDS * 1000);
    state.undo = {items, timer};
    if (gap !== null) {
      const [[bookmark]] = items;
      const row = element('li', {class: 'gap'}, 'Deleted ', ...quoted(bookmark.name), '. ',
        element('button', {type: 'button', class: 'secondary', 'data-undo': '',
                           'aria-label': label}, 'Undo'));
      state.undo.gap = {...gap, row};
    }
  }

  async function onUndo() {
    const {items, timer} = state.undo;
    clearTimeout(timer);
    state.undo = null;
    byId('undo').hidden = true;
    draw();
    const refused = [];
    let unknown = 0;
    for (const [index, [bookmark, at]] of items.entries()) {
      if (items.length > 1) say('info', `Restoring ${index + 1} of ${items.length}…`);
      const result = await addOne(bookmark, at);
      if (result.unknown) unknown += 1;
      if (!result.ok) refused.push([bookmark.name, reasonOf(result)]);
    }
    draw();
    const [first] = items[0];
    if (refused.length === 0) {
      say('success', 'Restored ', ...(items.length === 1 ? quoted(first.name)
        : [plural(items.length, 'saved search', 'saved searches')]), '.');
      if (rowNamed(first.name) === null) state.page = pageOf(first.name);
      draw();
      return focusRow(first.name, 'delete');
    }
    const [name, why] = refused[0];
    const head = unknown === refused.length ? 'Not known whether restored: ' : 'Not restored: ';
    say('error', head, ...quoted(name), ': ', why,
      refused.length > 1 ? ` (and ${count(refused.length - 1)} more)` : '');
  }

  function tickedNames() {
    return state.list.filter((bookmark) => state.selected.has(bookmark.name))
      .map((bookmark) => bookmark.name);
  }

  function onDeleteSelected() {
    const names = tickedNames();
    openDelete(names, `Delete the ${plural(names.length, 'selected saved search',
      'selected saved searches')}?`);
  }

  // Deletes the ticked ones that are as the user saw them, with one Undo for all.
  async function deleteSelected(names) {
    const seen = new Map(names.map((name) => [name, state.byName.get(name)]));
    if (!await reread()) {
      return say('error', 'Nothing was deleted: your list cannot be read now. Try again in a ' +
        'moment.');
    }
    const deleted = [];
    const kept = [];
    const failed = [];
    for (const [index, [name, bookmark]] of [...seen].entries()) {
      say('info', `Deleting ${index + 1} of ${names.length}…`);
      const now = state.byName.get(name);
      if (now === undefined) continue;
      if (now !== bookmark) {
        kept.push(name);
        continue;
      }
      const at = state.list.indexOf(bookmark);
      const result = await deleteOne(name);
      if (result.ok) deleted.push([bookmark, at]);
      else failed.push([name, reasonOf(result)]);
    }
    state.selected.clear();
    draw();
    const parts = [`Deleted ${plural(deleted.length, 'saved search', 'saved searches')}.`];
    if (kept.length > 0) {
      parts.push(` ${plural(kept.length, 'was', 'were')} changed elsewhere meanwhile and kept: `,
        ...quoted(kept[0]), kept.length > 1 ? ' and others.' : '.');
    }
    if (failed.length > 0) {
      parts.push(` Not deleted: `, ...quoted(failed[0][0]), `: ${failed[0][1]}`,
        failed.length > 1 ? ` (and ${count(failed.length - 1)} more)` : '');
    }
    say(kept.length + failed.length === 0 ? 'success' : 'error', ...parts);
    if (deleted.length > 0) {
      offerUndo(deleted.reverse(), [`the deletion of ${deleted.length}`]);
      byId('undo').focus();
    } else {
      byId('list-heading').focus();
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

  // Before a rename or change in `dialogId`: true when `old` is as the user saw it. Else what
  // happened is said at `noteId`, and the dialog closes (`old` is gone) or waits for the user to
  // choose (`choice` says what pressing again does).
  async function stillAsSeen(old, dialogId, noteId, field, choice) {
    const now = await unchanged(old, noteId);
    if (now === true) return true;
    if (now === null) {
      finish(dialogId);
      return false;
    }
    if (now) {
      changing = now;
      note(noteId, ...byId(noteId).childNodes, ` ${choice}`);
    }
    field.focus();
    return false;
  }

  // The row of `name` in view where the user is, with the focus on `action`.
  function stayAt(name, action) {
    state.page = pageOf(name);
    draw();
    focusRow(name, action);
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
      note('rename-note', 'Renaming…');
      if (!await stillAsSeen(old, 'rename-dialog', 'rename-note', field,
        'Rename again to rename it as it is now, or Cancel.')) return;
      await rename(old, bookmarkOf({...old, name}), field);
    } finally {
      busy(form, false);
    }
  }

  async function rename(old, renamed, field) {
    const {name} = renamed;
    const at = state.list.indexOf(old);
    const result = await addOne(renamed, at);
    if (result.refused && result.limit) {
      // No room for both at once: the old one goes first.
      const moved = await replace(old, renamed);
      if (moved.ok) return renamedTo(old.name, name);
      if (moved.lost) return changeLost(old, moved.why, 'rename-dialog');
      return refuseAt(field, 'rename-note', moved.unknown ? 'Not known whether renamed: '
        : 'Not renamed: ', moved.why);
    }
    if (result.refused || result.failed) {
      return refuseAt(field, 'rename-note', `Not renamed: ${reasonOf(result)}`);
    }
    if (result.unknown) {
      return refuseAt(field, 'rename-note', 'Not known whether ', ...quoted(name),
        ` was saved: ${result.unknown}`);
    }
    const gone = await deleteOne(old.name);
    if (gone.ok) return renamedTo(old.name, name);
    finish('rename-dialog');
    draw();
    say('error', 'Saved as ', ...quoted(name), ', but ', ...quoted(old.name),
      gone.failed ? ` could not be deleted (${gone.failed}): both are in your list now.`
        : ` may not have been deleted: ${gone.unknown}`);
    stayAt(name, 'rename');
  }

  function renamedTo(oldName, name) {
    finish('rename-dialog');
    say('success', 'Renamed ', ...quoted(oldName), ' to ', ...quoted(name), '.');
    stayAt(name, 'rename');
  }

  // The old one was deleted and could not be saved again: the dialog keeps it for another try.
  function changeLost(old, why, dialogId) {
    draw();
    say('error', ...quoted(old.name), ' was deleted and could not be saved again (', why,
      '); as it was: ', ...contentText(old), '. Save again from this form.');
    const noteId = dialogId === 'rename-dialog' ? 'rename-note' : 'edit-criteria-note';
    note(noteId, 'Not saved: ', why, ' Nothing was lost: save again, or add it from the form ' +
      'beside the list.');
  }

  function openEdit(bookmark) {
    changing = bookmark;
    byId('edit-name').textContent = bookmark.name;
    const form = byId('edit-form');
    form.elements.keyword.value = bookmark.keyword;
    form.elements.criteria.value = bookmark.text;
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
      note('edit-criteria-note', 'Saving…');
      if (!await stillAsSeen(old, 'edit-dialog', 'edit-criteria-note', criteria,
        'Save again to put yours in its place, or Cancel to keep it.')) return;
      const result = await replace(old, changed);
      draw();
      if (result.ok) {
        finish('edit-dialog');
        say('success', 'Changed ', ...quoted(old.name), '.');
        return stayAt(old.name, 'edit');
      }
      if (result.kept) {
        finish('edit-dialog');
        say('error', 'Not changed: ', result.why, ' ', ...quoted(old.name), ' is kept as it was.');
        return stayAt(old.name, 'edit');
      }
      if (result.unknown) {
        say('error', 'Not known whether ', ...quoted(old.name), ` was changed: ${result.why}`);
        return refuseAt(criteria, 'edit-criteria-note', byId('status').textContent);
      }
      changeLost(old, result.why, 'edit-dialog');
      criteria.focus();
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
    const copy = bookmarkOf({...bookmark, name: copyName(bookmark.name)});
    const result = await addOne(copy, state.list.indexOf(bookmark) + 1);
    draw();
    if (result.ok) {
      say('success', 'Saved a copy of ', ...quoted(bookmark.name), ' as ', ...quoted(copy.name),
        '.');
    } else if (result.unknown) {
      say('error', 'Not known whether a copy of ', ...quoted(bookmark.name),
        ` was saved: ${result.unknown}`);
    } else {
      say('error', 'No copy saved: ', reasonOf(result));
    }
    focusRow(bookmark.name, 'duplicate');
  }

  async function onCopyCriteria(bookmark) {
    const text = bookmark.text;
    try {
      await navigator.clipboard.writeText(text);
      say('success', 'Copied the criteria of ', ...quoted(bookmark.name), ': ', isolated(text));
    } catch (error) {
      say('error', 'Cannot copy to the clipboard here; the criteria of ', ...quoted(bookmark.name),
        ' are: ', isolated(text));
    }
  }

  // -- export and import ----------------------------------------------------------------------

  // Exports what the store holds now, not what the page last saw.
  async function onExport() {
    if (!await reread()) {
      return say('error', 'Nothing exported: your list cannot be read now. Try again in a ' +
        'moment.');
    }
    const bookmarks = state.list.map(({name, keyword, criteria}) => ({name, keyword, criteria}));
    const blob = new Blob([JSON.stringify({bookmarks, total: bookmarks.length}, null, 1)],
      {type: 'application/json'});
    const link = element('a', {href: URL.createObjectURL(blob),
                               download: `saved-searches-${state.user}.json`});
    document.body.append(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(link.href), 1000);
    say('success', `Exported ${plural(bookmarks.length, 'saved search', 'saved searches')}.`);
  }

  // The entries of an exported file, each either a bookmark or the reason it cannot be one.
  function importedEntries(bytes) {
    let text;
    try {
      text = new TextDecoder('utf-8', {fatal: true}).decode(bytes);
    } catch (error) {
      return {error: 'it is not UTF-8 text'};
    }
    let value;
    try {
      value = parseExact(text);
    } catch (error) {
      return {error: `it is not valid JSON (${error.message})`};
    }
    const list = Array.isArray(value) ? value : value && value.bookmarks;
    if (!Array.isArray(list)) {
      return {error: 'it holds no list of saved searches: {"bookmarks":[...]} as exported'};
    }
    return {entries: list.map((item, index) => {
      if (!item || typeof item !== 'object' || typeof item.name !== 'string') {
        return {name: `entry ${index + 1}`, why: 'it has no name.'};
      }
      if (typeof item.keyword !== 'string' && item.keyword !== undefined) {
        return {name: item.name, why: 'its keyword is not text.'};
      }
      if (!Array.isArray(item.criteria)) return {name: item.name, why: 'its criteria are not ' +
        'a JSON array.'};
      return {bookmark: bookmarkOf(item)};
    })};
  }

  let importing = null;  // {file, fresh, same, conflicts, refused} while the preview is open

  async function onImport(event) {
    const input = event.currentTarget;
    const file = input.files[0];
    if (!file) return;
    const summary = byId('import-summary');
    summary.replaceChildren();
    summary.hidden = true;
    const read = importedEntries(new Uint8Array(await file.arrayBuffer()));
    input.value = '';
    if (read.error) {
      say('error', 'Nothing imported: ', ...quoted(file.name), ` cannot be read: ${read.error}.`);
      input.focus();
      return;
    }
    if (!await reread()) {
      say('error', 'Nothing imported: your list cannot be read now to compare. Try again in a ' +
        'moment.');
      return input.focus();
    }
    const plan = {file: file.name, fresh: [], same: 0, conflicts: [], refused: []};
    const seen = new Set();
    for (const entry of read.entries) {
      const bookmark = entry.bookmark;
      if (bookmark === undefined) plan.refused.push([entry.name, entry.why]);
      else if (seen.has(bookmark.name)) plan.refused.push([bookmark.name, 'the file holds it twice.']);
      else if (!state.byName.has(bookmark.name)) plan.fresh.push(bookmark);
      else if (sameContent(state.byName.get(bookmark.name), bookmark)) plan.same += 1;
      else plan.conflicts.push(bookmark);
      if (bookmark !== undefined) seen.add(bookmark.name);
    }
    previewImport(plan);
  }

  function choiceSelect(label, withDefault) {
    const select = element('select', {'aria-label': label});
    if (withDefault) select.append(element('option', {value: ''}, 'As chosen for all'));
    select.append(element('option', {value: 'skip'}, 'Skip: keep mine'),
      element('option', {value: 'overwrite'}, 'Overwrite mine'),
      element('option', {value: 'both'}, 'Keep both (the imported as a copy)'));
    return select;
  }

  function previewImport(plan) {
    importing = plan;
    byId('import-counts').textContent = `${plural(plan.fresh.length, 'is', 'are')} new, ` +
      `${count(plan.same)} already there as they are, ${count(plan.conflicts.length)} differ ` +
      `from yours of the same name, ${count(plan.refused.length)} cannot be imported.`;
    const room = state.limit === null ? null : state.limit - state.list.length;
    byId('import-room').hidden = room === null || room >= plan.fresh.length;
    byId('import-room').textContent = room === null ? ''
      : `Room for ${count(Math.max(0, room))} more: the rest will be refused.`;
    byId('import-choices').hidden = plan.conflicts.length === 0;
    const list = byId('import-conflicts');
    list.replaceChildren(...plan.conflicts.slice(0, LISTED).map((bookmark) => {
      const mine = state.byName.get(bookmark.name);
      const item = element('li', {}, element('p', {}, ...quoted(bookmark.name), ': yours has ',
        ...contentText(mine), '; the file’s has ', ...contentText(bookmark), '.'),
      choiceSelect(`For ${bookmark.name}`, true));
      return item;
    }));
    byId('import-more').hidden = plan.conflicts.length <= LISTED;
    byId('import-more').textContent = `and ${count(plan.conflicts.length - LISTED)} more, as ` +
      'chosen for all.';
    byId('import-dialog').returnValue = '';
    byId('import-dialog').showModal();
    byId('import-go').focus();
  }

  async function onImportClosed() {
    const plan = importing;
    importing = null;
    const dialog = byId('import-dialog');
    if (plan === null) return;
    if (dialog.returnValue !== 'import') {
      say('info', 'Nothing imported.');
      return byId('import-file').focus();
    }
    const all = byId('import-all').value;
    const choices = [...byId('import-conflicts').querySelectorAll('select')]
      .map((select) => select.value || all);
    await runImport(plan, plan.conflicts.map((bookmark, index) => [bookmark,
      choices[index] || all]));
  }

  async function runImport(plan, conflicts) {
    const input = byId('import-file');
    input.disabled = true;
    const tally = {added: 0, overwritten: 0, copies: 0, skipped: 0, unknown: 0};
    const refused = plan.refused.slice();
    const work = [...plan.fresh.map((bookmark) => [bookmark, 'add']), ...conflicts];
    try {
      for (const [index, [bookmark, choice]] of work.entries()) {
        say('info', `Importing ${index + 1} of ${work.length}…`);
        if (choice === 'skip') {
          tally.skipped += 1;
          continue;
        }
        const mine = state.byName.get(bookmark.name);
        let result;
        if (choice === 'overwrite' && mine !== undefined) {
          result = await replace(mine, bookmark);
          if (result.ok) tally.overwritten += 1;
        } else {
          const named = choice === 'both' ? bookmarkOf({...bookmark, name: copyName(bookmark.name)})
            : bookmark;
          result = await addOne(named);
          if (result.ok) tally[choice === 'both' ? 'copies' : 'added'] += 1;
        }
        if (result.unknown) tally.unknown += 1;
        if (!result.ok) refused.push([bookmark.name, reasonOf(result) || result.why]);
        if (index % PAGE_ROWS === 0) draw();
      }
    } finally {
      input.disabled = false;
      draw();
    }
    const summary = byId('import-summary');
    summary.replaceChildren(...refused.slice(0, LISTED).map(([name, why]) =>
      element('li', {}, ...quoted(name), ': ', why)));
    if (refused.length > LISTED) {
      summary.append(element('li', {}, `and ${count(refused.length - LISTED)} more.`));
    }
    summary.hidden = refused.length === 0;
    const parts = [`${count(tally.added)} added`];
    if (tally.overwritten) parts.push(`${count(tally.overwritten)} overwritten`);
    if (tally.copies) parts.push(`${count(tally.copies)} kept both as a copy`);
    parts.push(`${count(plan.same)} already there`);
    if (tally.skipped) parts.push(`${count(tally.skipped)} skipped`);
    parts.push(`${count(refused.length)} refused${refused.length ? ' (listed below the import)'
      : ''}`);
    say(refused.length === 0 ? 'success' : 'error', 'Imported from ', ...quoted(plan.file),
      `: ${parts.join(', ')}.`);
    input.focus();
  }

  // -- start ----------------------------------------------------------------------------------

  function onListClick(event) {
    if (event.target.closest('[data-undo]') !== null) return onUndo();
    const control = event.target.closest('[data-action]');
    if (control === null) return;
    const bookmark = state.byName.get(control.closest('[data-bookmark-name]').dataset.bookmarkName);
    if (bookmark === undefined) return;
    const actions = {
      select: () => {
        if (control.checked) state.selected.add(bookmark.name);
        else state.selected.delete(bookmark.name);
        drawSelection(selected());
      },
      delete: () => askDelete(bookmark),
      rename: () => openRename(bookmark),
      edit: () => openEdit(bookmark),
      duplicate: () => onDuplicate(bookmark),
      'copy-criteria': () => onCopyCriteria(bookmark),
    };
    return actions[control.dataset.action]();
  }

  function onDialogClosed(dialogId, action) {
    byId(dialogId).addEventListener('close', () => {
      if (changing !== null) focusRow(changing.name, action);
      changing = null;
    });
  }

  function goToPage(page, focus) {
    state.page = page;
    draw();
    if (focus.disabled) byId('page-position').focus();
    else focus.focus();
  }

  // What a handler left undone because another user signed in is dropped, nothing else.
  const act = (handler) => async (...args) => {
    try {
      await handler(...args);
    } catch (error) {
      if (!(error instanceof UserChanged)) throw error;
    }
  };

  function listen(id, type, handler) {
    byId(id).addEventListener(type, act(handler));
  }

  function start() {
    listen('signin-form', 'submit', onSignIn);
    listen('add-bookmark', 'submit', onAdd);
    listen('add-name', 'input', (event) => note('add-name-note', ...nameNote(event.target.value)));
    listen('bookmarks', 'click', onListClick);
    listen('confirm-keep', 'click', () => byId('confirm-delete').close('keep'));
    listen('confirm-yes', 'click', () => byId('confirm-delete').close('delete'));
    listen('confirm-delete', 'close', onConfirmClosed);
    listen('rename-form', 'submit', onRename);
    listen('edit-form', 'submit', onEdit);
    onDialogClosed('rename-dialog', 'rename');
    onDialogClosed('edit-dialog', 'edit');
    for (const button of document.querySelectorAll('dialog [data-close]')) {
      button.addEventListener('click', () => button.closest('dialog').close());
    }
    // Signing in again is the way on; it cannot be put aside.
    byId('signin-dialog').addEventListener('cancel', (event) => event.preventDefault());
    listen('undo', 'click', onUndo);
    listen('status-more', 'click', () => showWhole(!byId('status').classList.contains('whole')));
    listen('filter', 'input', (event) => {
      state.filter = event.target.value;
      state.page = 0;
      draw();
    });
    listen('sort', 'change', (event) => {
      state.order = event.target.value;
      state.page = 0;
      draw();
    });
    listen('page-first', 'click', () => goToPage(0, byId('page-next')));
    listen('page-previous', 'click', () => goToPage(state.page - 1, byId('page-previous')));
    listen('page-next', 'click', () => goToPage(state.page + 1, byId('page-next')));
    listen('page-last', 'click', () => goToPage(Infinity, byId('page-previous')));
    listen('page-jump', 'submit', (event) => {
      event.preventDefault();
      const field = byId('page-number');
      const page = Number(field.value);
      field.value = '';
      if (Number.isInteger(page) && page >= 1) goToPage(page - 1, field);
    });
    listen('select-shown', 'click', () => {
      for (const bookmark of selected()) state.selected.add(bookmark.name);
      draw();
    });
    listen('select-none', 'click', () => {
      state.selected.clear();
      draw();
    });
    listen('delete-selected', 'click', onDeleteSelected);
    listen('export', 'click', onExport);
    listen('import-file', 'change', onImport);
    listen('import-go', 'click', () => byId('import-dialog').close('import'));
    listen('import-dialog', 'close', onImportClosed);
    listen('retry', 'click', () => openBookmarks(true));
    listen('sign-out', 'click', onSignOut);
    // Back in a tab: the session may belong to someone else now.
    document.addEventListener('visibilitychange', act(async () => {
      if (document.visibilityState === 'visible' && state.user !== null) await checkUser();
    }));
    if (channel !== null) channel.addEventListener('message', act(onTabMessage));
    // The host knows whether this browser is signed in: the page cannot read its session.
    act(openBookmarks)(false);
  }

  // What another tab of this browser tells: a write of the user's, a sign-in, a sign-out.
  async function onTabMessage({data}) {
    if (!data) return;
    if (typeof data.signedIn === 'string') return signedIn(data.signedIn);
    if (state.user === null) return;
    if (data.signedOut) {
      await signInAgain();
    } else if (data.user === state.user) {
      await reread();
    }
  }

  start();
})();
