// The start-up repairs a store left dirty by earlier versions: duplicates by server id folded,
// projects and cards re-keyed to their client ids, numeric media ids replaced, and the canvases
// following every change.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startClient } from './lib/client.mjs';

const sqlite = (file, sql) => execFileSync('sqlite3', [file, sql], { encoding: 'utf8' });
const query = (file, sql) => {
  const out = execFileSync('sqlite3', ['-json', file, sql], { encoding: 'utf8' }).trim();
  return out ? JSON.parse(out) : [];
};

// A store from before the server-id indexes existed.
const DIRTY = `
DROP INDEX idx_projects_server_id; DROP INDEX idx_docs_server_id;
DROP INDEX idx_cards_server_id; DROP INDEX idx_layouts_server_id;
INSERT INTO projects(id, client_id, server_id, project_name, created_at, updated_at) VALUES
  ('p1', 'p1', 7, 'kept', '2025-01-01T00:00:00+00:00', 'u'),
  ('p2', 'p2', 7, 'copy', '2025-02-01T00:00:00+00:00', 'u'),
  ('legacy-3', 'p3', 8, 'moved', '2025-01-01T00:00:00+00:00', 'u');
INSERT INTO docs(id, client_id, project_id, title, created_at, updated_at) VALUES
  ('d2', 'd2', 'p2', 'doc', 't', 'u');
INSERT INTO cards(id, client_id, server_id, project_id, card_name, payload_json, created_at, updated_at) VALUES
  ('c1', 'c1', 9, 'p1', 'older', '{}', '2025-01-01T00:00:00+00:00', 'u'),
  ('c2', 'c2', 9, 'p1', 'newer', '{}', '2025-03-01T00:00:00+00:00', 'u'),
  ('old-k', 'k-new', NULL, 'legacy-3', 'image card', '{"fileId":7,"caption":"岚"}', 't', 'u');
INSERT INTO layouts(id, client_id, project_id, canvas_json, created_at, updated_at) VALUES
  ('l1', 'l1', 'p1', '{"positions":{"c2":{"x":1}},"edges":[{"source_card_id":"c2","target_card_id":"c1"}]}', 't', 'u1'),
  ('l3', 'l3', 'legacy-3', '{"positions":{"old-k":{"x":2}},"metadata":{"elements":[{"type":"image","fileId":7}]}}', 't', 'u3');
INSERT INTO media_files(id, project_id, server_id, file_name, rel_path, created_at, updated_at) VALUES
  ('m7', 'legacy-3', 7, 'a.png', 'media/a.png', 't', 'u');
`;

test('a dirty store is repaired at start-up before any command is served', async () => {
  const dataHome = fs.mkdtempSync(path.join(os.tmpdir(), 'tarvelle-repair-'));
  try {
    // A first start lays down the schema; the dirty rows go in while the client is not running.
    let client = await startClient({ dataHome });
    const db = path.join(client.dataDir, 'tarvelle.sqlite');
    await client.close();
    sqlite(db, DIRTY);

    client = await startClient({ dataHome });
    // The store is registered only after the passes, so an answered command means they ran.
    const user = await client.invoke('get_local_user', {});
    assert.equal(user.ok, true, JSON.stringify(user));
    await client.close();

    assert.deepEqual(query(db, 'SELECT id, client_id, project_name FROM projects ORDER BY id'), [
      { id: 'p1', client_id: 'p1', project_name: 'kept' },
      { id: 'p3', client_id: 'p3', project_name: 'moved' },
    ]);
    assert.deepEqual(query(db, 'SELECT id, project_id FROM docs'), [{ id: 'd2', project_id: 'p1' }]);
    const cards = query(db, 'SELECT id, client_id, project_id, payload_json FROM cards ORDER BY id');
    assert.deepEqual(cards.map((c) => [c.id, c.client_id, c.project_id]), [
      ['c1', 'c1', 'p1'],
      ['k-new', 'k-new', 'p3'],
    ]);
    assert.deepEqual(JSON.parse(cards[1].payload_json), { caption: '岚', fileId: 'm7' });
    assert.match(cards[1].payload_json, /岚/, 'non-ASCII text is stored unescaped');

    const layouts = query(db, 'SELECT id, project_id, canvas_json, updated_at FROM layouts ORDER BY id');
    assert.deepEqual(layouts.map((l) => [l.id, l.project_id]), [['l1', 'p1'], ['l3', 'p3']]);
    assert.equal(layouts[0].canvas_json,
      '{"edges":[{"source_card_id":"c1","target_card_id":"c1"}],"metadata":{},"positions":{"c1":{"x":1}}}');
    assert.equal(layouts[0].updated_at, 'u1');
    assert.deepEqual(JSON.parse(layouts[1].canvas_json), {
      edges: [],
      metadata: { elements: [{ type: 'image', fileId: 'm7' }] },
      positions: { 'k-new': { x: 2 } },
    });
    assert.notEqual(layouts[1].updated_at, 'u3', 'a media rewrite stamps the row');

    assert.deepEqual(query(db, 'SELECT id, project_id FROM media_files'), [{ id: 'm7', project_id: 'p3' }]);
    assert.deepEqual(query(db, 'PRAGMA foreign_key_check'), []);
    assert.deepEqual(
      query(db, "SELECT name FROM sqlite_master WHERE type = 'index' AND name LIKE 'idx_%_server_id' ORDER BY name")
        .map((r) => r.name),
      ['idx_cards_server_id', 'idx_docs_server_id', 'idx_layouts_server_id', 'idx_media_files_server_id',
        'idx_projects_server_id'],
    );
  } finally {
    fs.rmSync(dataHome, { recursive: true, force: true });
  }
});
