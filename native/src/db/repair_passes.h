#pragma once
// The start-up repair passes over the content tables, run in this order by the setup step, each
// to its end. A statement commits by itself, except where work must land whole so that a stop
// half-way leaves nothing a later start cannot finish: a project's re-key or merge, and a card's
// re-key or removal with its canvas, each commit as one unit. The first failing statement ends
// its pass with what committed before kept. Each takes the store's lock per group of statements.
#include <cstddef>
#include <functional>
#include <string>

#include "common/result.h"
#include "db/store.h"

namespace tarvelle::db {

// Keeps the oldest row per server id in projects, docs and cards, then adds the unique indexes
// on server_id. Media files of a removed project move to the survivor. Answers the number of
// rows removed.
Result<std::size_t> dedupe_by_server_id(const Db& db);

// Gives every project its client id as its id, merging into an existing project of that id.
// Media files follow their project. Answers the number of projects listed.
Result<std::size_t> rekey_projects_to_client_id(const Db& db);

// Adopts canvas stable ids as card client ids, gives every live card its client id as its id and
// points canvas references at local card ids. Answers cards re-keyed plus canvases written.
Result<std::size_t> rekey_cards_to_client_id(const Db& db);

// Replaces numeric media server ids in `fileId` members with text ids. Answers rows written.
Result<std::size_t> rewrite_media_file_ids(
    const Db& db, const std::function<std::string()>& now = {});

}  // namespace tarvelle::db
