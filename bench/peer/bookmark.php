<?php
// The peer of lumo-host in scripts/bench: the same three methods in one PHP script under php-fpm,
// over the same schema with the same durability (WAL, synchronous=FULL, BEGIN IMMEDIATE for
// writes), on a persistent connection, answering the same JSON envelope, refusing an add at the
// store's per-owner limits. The pool's environment gives BENCH_DB (the database), BENCH_SESSIONS
// ("ID=UID,ID=UID"), BENCH_MAX_COUNT (the count limit; the byte limit is the store's default) and
// BENCH_FORK: when it is 1, the peer does lumo-host's work, forking once per successful call (the
// child _exits at once; it is reaped at the next request), through FFI and libc.h.
// From the command line: php bookmark.php setup DB UID < BOOKMARKS-JSON writes the given
// bookmarks (a get's "bookmarks" array) for UID, into the store's schema, which scripts/bench
// copies in first (the bare table is made when there is none).

const SCHEMA = 'CREATE TABLE IF NOT EXISTS bookmark ('
    . ' id INTEGER PRIMARY KEY AUTOINCREMENT,'
    . ' owner INTEGER NOT NULL CHECK (owner BETWEEN 0 AND 4294967295),'
    . ' name BLOB NOT NULL CHECK (typeof(name) = \'blob\'),'
    . ' keyword BLOB NOT NULL CHECK (typeof(keyword) = \'blob\'),'
    . ' criteria TEXT NOT NULL CHECK (typeof(criteria) = \'text\'),'
    . ' UNIQUE (owner, name))';
const JSON_FLAGS = JSON_UNESCAPED_SLASHES | JSON_UNESCAPED_UNICODE;
const MAX_BYTES = 64 * 1024 * 1024;  // the store's default

// The store's check: the owner's row of bookmark_usage (kept by the schema's triggers) against
// the limits, inside the write.
function within_limits(PDO $db, int $owner, int $new_bytes): bool {
    $usage = $db->prepare('SELECT count, bytes FROM bookmark_usage WHERE owner = ?');
    $usage->execute([$owner]);
    [$count, $bytes] = $usage->fetch(PDO::FETCH_NUM) ?: [0, 0];
    return $count < (int)getenv('BENCH_MAX_COUNT') && $bytes + $new_bytes <= MAX_BYTES;
}

function open_store(string $path, bool $persistent): PDO {
    $db = new PDO('sqlite:' . $path, null, null, [
        PDO::ATTR_PERSISTENT => $persistent,
        PDO::ATTR_ERRMODE => PDO::ERRMODE_EXCEPTION,
        PDO::ATTR_TIMEOUT => 10,
    ]);
    $db->exec('PRAGMA journal_mode = WAL');
    $db->exec('PRAGMA synchronous = FULL');
    return $db;
}

function insert(PDO $db, int $owner, string $name, string $keyword, string $criteria): bool {
    $insert = $db->prepare('INSERT INTO bookmark (owner, name, keyword, criteria)'
        . ' VALUES (?, ?, ?, ?) ON CONFLICT (owner, name) DO NOTHING');
    $insert->bindValue(1, $owner, PDO::PARAM_INT);
    $insert->bindValue(2, $name, PDO::PARAM_LOB);
    $insert->bindValue(3, $keyword, PDO::PARAM_LOB);
    $insert->bindValue(4, $criteria, PDO::PARAM_STR);
    $insert->execute();
    return $insert->rowCount() === 1;
}

const WAIT_NO_HANG = 1;

// Forks as a module of lumo-host does in each successful call, when the pool asks for it.
function fork_once(): void {
    if (getenv('BENCH_FORK') !== '1') return;
    $libc = FFI::scope('bench_libc');
    if ($libc->fork() === 0) $libc->_exit(0);
}

// Reaps the children of the last calls, whose exit nobody waited for.
function reap_children(): void {
    if (getenv('BENCH_FORK') !== '1') return;
    $libc = FFI::scope('bench_libc');
    while ($libc->waitpid(-1, null, WAIT_NO_HANG) > 0) {
    }
}

function answer(array $envelope): void {
    header('Content-Type: application/json');
    header('Cache-Control: no-store');
    echo json_encode($envelope, JSON_FLAGS), "\n";
}

function fail(int $code, $detail = null): void {
    answer(['success' => false, 'error' => ['code' => $code, 'detail' => $detail]]);
}

function criteria_ok($criteria): bool {
    if (!is_array($criteria) || !array_is_list($criteria)) return false;
    foreach ($criteria as $element) {
        if (!is_array($element) || array_is_list($element) && $element !== []) return false;
    }
    return true;
}

function serve(): void {
    reap_children();
    $uid = null;
    $session = $_SERVER['HTTP_X_SESSION_ID'] ?? '';
    foreach (explode(',', getenv('BENCH_SESSIONS')) as $pair) {
        [$id, $owner] = explode('=', $pair, 2);
        if ($session !== '' && hash_equals($id, $session)) $uid = (int)$owner;
    }
    if ($uid === null) { http_response_code(401); fail(4, 'no valid session'); return; }
    $call = json_decode(file_get_contents('php://input'), true, 512);
    if (!is_array($call) || ($call['api'] ?? null) !== 'KOVA.Lumo.Bookmark'
        || ($call['version'] ?? null) !== 1) {
        http_response_code(404); fail(3, 'no such API or version'); return;
    }
    $params = $call['params'] ?? [];
    $db = open_store(getenv('BENCH_DB'), true);
    switch ($call['method'] ?? null) {
        case 'get':
            $select = $db->prepare(
                'SELECT id, name, keyword, criteria FROM bookmark WHERE owner = ? ORDER BY id');
            $select->execute([$uid]);
            $bookmarks = [];
            while ($row = $select->fetch(PDO::FETCH_NUM)) {
                $bookmarks[] = ['criteria' => json_decode($row[3]), 'keyword' => $row[2],
                                'name' => $row[1]];
            }
            fork_once();
            answer(['success' => true,
                    'data' => ['bookmarks' => $bookmarks, 'total' => count($bookmarks)]]);
            return;
        case 'add':
            $name = $params['name'] ?? null;
            $keyword = $params['keyword'] ?? null;
            $criteria = $params['criteria'] ?? null;
            if (!is_string($name) || $name === '') { fail(120, ['name' => 'name']); return; }
            if (!is_string($keyword)) { fail(120, ['name' => 'keyword']); return; }
            if (!criteria_ok($criteria)) { fail(120, ['name' => 'criteria']); return; }
            $text = json_encode($criteria, JSON_FLAGS);
            $db->exec('BEGIN IMMEDIATE');
            $added = within_limits($db, $uid, strlen($name) + strlen($keyword) + strlen($text))
                && insert($db, $uid, $name, $keyword, $text);
            $db->exec('COMMIT');
            if ($added) fork_once();
            $added ? answer(['success' => true, 'data' => null]) : fail(121);
            return;
        case 'del':
            $name = $params['name'] ?? null;
            if (!is_string($name) || $name === '') { fail(120, ['name' => 'name']); return; }
            $db->exec('BEGIN IMMEDIATE');
            $delete = $db->prepare('DELETE FROM bookmark WHERE owner = ? AND name = ?');
            $delete->bindValue(1, $uid, PDO::PARAM_INT);
            $delete->bindValue(2, $name, PDO::PARAM_LOB);
            $delete->execute();
            $removed = $delete->rowCount() > 0;
            $db->exec('COMMIT');
            if ($removed) fork_once();
            $removed ? answer(['success' => true, 'data' => null]) : fail(121);
            return;
    }
    http_response_code(404);
    fail(3, 'no such method');
}

if (PHP_SAPI === 'cli') {
    if ($argc !== 4 || $argv[1] !== 'setup') {
        fwrite(STDERR, "usage: php bookmark.php setup DB UID < BOOKMARKS-JSON\n");
        exit(2);
    }
    $db = open_store($argv[2], false);
    $db->exec(SCHEMA);
    $db->exec('BEGIN IMMEDIATE');
    foreach (json_decode(stream_get_contents(STDIN), true) as $b) {
        insert($db, (int)$argv[3], $b['name'], $b['keyword'], json_encode($b['criteria'], JSON_FLAGS));
    }
    $db->exec('COMMIT');
    exit(0);
}
serve();
