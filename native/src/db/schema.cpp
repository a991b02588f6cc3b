/*
 * Holds the schema batch and the list of look-up index statements. Every statement in the batch
 * uses IF NOT EXISTS, so running it at each start over a full store changes nothing. Of the tables
 * with a server_id, only media_files gets its unique server-id index here. The start-up test
 * expects the unique indexes on projects, docs, cards and layouts to come from a start, not from
 * this batch.
 */
#include "db/schema.h"

namespace tarvelle::db {

const std::string_view kSchemaSql = R"sql(
CREATE TABLE IF NOT EXISTS meta (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS local_user (
  id TEXT PRIMARY KEY,
  display_name TEXT NOT NULL,
  handle TEXT NOT NULL,
  email TEXT NOT NULL DEFAULT '',
  phone_number TEXT NOT NULL DEFAULT '',
  avatar_url TEXT NOT NULL DEFAULT '',
  sub TEXT NOT NULL DEFAULT '',
  cloud_linked INTEGER NOT NULL DEFAULT 0,
  sync_enabled INTEGER NOT NULL DEFAULT 0,
  updated_at TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS projects (
  id TEXT PRIMARY KEY,
  client_id TEXT NOT NULL UNIQUE,
  server_id INTEGER,
  project_name TEXT NOT NULL,
  role TEXT NOT NULL DEFAULT 'owner',
  revision_count INTEGER NOT NULL DEFAULT 0,
  dirty INTEGER NOT NULL DEFAULT 1,
  deleted_at TEXT,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS docs (
  id TEXT PRIMARY KEY,
  client_id TEXT NOT NULL UNIQUE,
  server_id INTEGER,
  project_id TEXT NOT NULL,
  title TEXT NOT NULL,
  content TEXT NOT NULL DEFAULT '',
  meta_json TEXT NOT NULL DEFAULT '{}',
  revision_count INTEGER NOT NULL DEFAULT 0,
  dirty INTEGER NOT NULL DEFAULT 1,
  deleted_at TEXT,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  FOREIGN KEY(project_id) REFERENCES projects(id)
);

CREATE TABLE IF NOT EXISTS cards (
  id TEXT PRIMARY KEY,
  client_id TEXT NOT NULL UNIQUE,
  server_id INTEGER,
  project_id TEXT NOT NULL,
  card_name TEXT NOT NULL,
  payload_json TEXT NOT NULL DEFAULT '{}',
  revision_count INTEGER NOT NULL DEFAULT 0,
  dirty INTEGER NOT NULL DEFAULT 1,
  deleted_at TEXT,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  FOREIGN KEY(project_id) REFERENCES projects(id)
);

CREATE TABLE IF NOT EXISTS layouts (
  id TEXT PRIMARY KEY,
  client_id TEXT NOT NULL UNIQUE,
  server_id INTEGER,
  project_id TEXT NOT NULL UNIQUE,
  canvas_json TEXT NOT NULL DEFAULT '{}',
  revision_count INTEGER NOT NULL DEFAULT 0,
  dirty INTEGER NOT NULL DEFAULT 1,
  deleted_at TEXT,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  FOREIGN KEY(project_id) REFERENCES projects(id)
);

CREATE TABLE IF NOT EXISTS sync_state (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS sync_tokens (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  device_id TEXT NOT NULL,
  access_token TEXT NOT NULL DEFAULT '',
  refresh_token TEXT NOT NULL DEFAULT '',
  access_expires_at TEXT NOT NULL DEFAULT ''
);

CREATE TABLE IF NOT EXISTS agent_custom_models (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT NOT NULL,
  base_url TEXT NOT NULL DEFAULT '',
  model_id TEXT NOT NULL,
  api_key TEXT NOT NULL DEFAULT '',
  is_enabled INTEGER NOT NULL DEFAULT 1,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS media_files (
  id TEXT PRIMARY KEY,
  project_id TEXT NOT NULL,
  server_id INTEGER,
  file_name TEXT NOT NULL,
  content_type TEXT NOT NULL DEFAULT 'application/octet-stream',
  size_bytes INTEGER NOT NULL DEFAULT 0,
  rel_path TEXT NOT NULL,
  dirty INTEGER NOT NULL DEFAULT 1,
  deleted_at TEXT,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  FOREIGN KEY(project_id) REFERENCES projects(id)
);

CREATE UNIQUE INDEX IF NOT EXISTS idx_media_files_server_id
ON media_files(server_id) WHERE server_id IS NOT NULL;
)sql";

namespace {

// The server-id ones also hold created_at and id, the member listings' order, and serve their
// GROUP BY listings as covering indexes.
constexpr const char* kLookupIndexList[] = {
    "CREATE INDEX IF NOT EXISTS idx_docs_project_id ON docs(project_id)",
    "CREATE INDEX IF NOT EXISTS idx_cards_project_id ON cards(project_id)",
    "CREATE INDEX IF NOT EXISTS idx_media_files_project_id ON media_files(project_id)",
    "CREATE INDEX IF NOT EXISTS idx_projects_server_id_created_at "
    "ON projects(server_id, created_at, id)",
    "CREATE INDEX IF NOT EXISTS idx_docs_server_id_created_at ON docs(server_id, created_at, id)",
    "CREATE INDEX IF NOT EXISTS idx_cards_server_id_created_at ON cards(server_id, created_at, id)",
};

}  // namespace

// Views the array in place, without a copy. Its size is six, taken from the array's initializer,
// so a statement added there reaches every user of the span with no other change.
const std::span<const char* const> kLookupIndexes = kLookupIndexList;

}  // namespace tarvelle::db
