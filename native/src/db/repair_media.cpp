/*
 * Rewrites numeric media server ids in the top-level `fileId` of live card payloads, and in the
 * `fileId` of each canvas metadata element of live layouts, using a map from positive server ids
 * to media row ids. One hold of the lock reads the map and the candidate cards. The timestamp is
 * taken outside the lock. A second hold then writes the cards, lists the candidate layouts and
 * writes them. read_rows keeps only the rows that file_ids_may_change flags, and write_rows asks a
 * resolver for a changed copy of each, updating only when one comes back.
 */
#include <vector>

#include "common/rfc3339.h"
#include "db/canvas_refs.h"
#include "db/repair_json.h"
#include "db/repair_passes.h"
#include "db/repair_sql.h"

namespace tarvelle::db {

namespace {

// One listed row, with its id and JSON text copied out of the statement so that they outlive the
// query that read them.
struct Row {
    std::string id;
    std::string json;
};

// Reads the whole listing, keeping only the rows whose `fileId`s may change: the others would be
// parsed and left as they are. Caller holds the lock.
Result<std::vector<Row>> read_rows(sqlite3* conn, const char* sql, FileIdPlace place,
                                   const MediaMap& media) {
    auto list = Query::make(conn, sql);
    if (!list) return fail(list.error());
    std::vector<Row> rows;
    while (true) {
        auto row = list->next();
        if (!row) return fail(row.error());
        // `next` answers an error, false at the end of the listing, or true with a row ready to
        // read.
        if (!*row) break;
        auto id = list->text(0);
        if (!id) return fail(id.error());
        auto json = list->json_view(1);
        if (!json) return fail(json.error());
        if (file_ids_may_change(*json, place, media))
            rows.push_back(Row{std::move(*id), std::string(*json)});
    }
    return rows;
}

Result<MediaMap> read_media_map(sqlite3* conn) {
    auto list = Query::make(conn,
                            "SELECT server_id, id FROM media_files\n"
                            "        WHERE deleted_at IS NULL AND server_id IS NOT NULL");
    if (!list) return fail(list.error());
    MediaMap media;
    while (true) {
        auto row = list->next();
        if (!row) return fail(row.error());
        if (!*row) break;
        auto sid = list->integer(0);
        if (!sid) return fail(sid.error());
        auto id = list->text(1);
        if (!id) return fail(id.error());
        // Server ids of zero or below are never mapped, so a `fileId` of 0 finds no media row. If
        // a server id repeats, the later row replaces the earlier one.
        if (*sid > 0) media.insert_or_assign(*sid, std::move(*id));
    }
    return media;
}

// The payload with its top-level `fileId` resolved, nothing when it stays as it is.
std::optional<Json> resolved_payload(const Json& payload, const MediaMap& media) {
    if (!payload.is_object()) return std::nullopt;
    auto member = payload.find("fileId");
    // A missing member is passed as null. An answer equal to the stored value counts as no change,
    // so a row already holding `"m7"` is not rewritten.
    auto r = resolve_file_id(member == payload.end() ? nullptr : &*member, media);
    if (!r || json_equal(*r, *member)) return std::nullopt;
    // The whole payload is copied so that every other member is kept; only `fileId` is replaced.
    Json out = payload;
    out["fileId"] = std::move(*r);
    return out;
}

// The canvas with the `fileId` of its metadata elements resolved, nothing when none changes.
std::optional<Json> resolved_canvas(const Json& canvas, const MediaMap& media) {
    if (!canvas.is_object()) return std::nullopt;
    auto metadata = canvas.find("metadata");
    // Returning here means a canvas whose only `fileId` is top-level is never written, because the
    // top-level member is not resolved.
    if (metadata == canvas.end() || !metadata->is_object() || metadata->empty()) return std::nullopt;
    auto elements = metadata->find("elements");
    if (elements == metadata->end() || !elements->is_array()) return std::nullopt;
    Json rebuilt = Json::array();
    bool changed = false;
    // Elements keep their positions: changed ones go in as patched copies, and the rest
    // (non-objects, objects without `fileId`, unchanged ids) go in as they are. A `fileId` nested
    // inside an element is not looked at.
    for (const Json& element : *elements) {
        if (element.is_object()) {
            auto member = element.find("fileId");
            if (member != element.end()) {
                auto r = resolve_file_id(&*member, media);
                if (r && !json_equal(*r, *member)) {
                    Json copy = element;
                    copy["fileId"] = std::move(*r);
                    rebuilt.push_back(std::move(copy));
                    changed = true;
                    continue;
                }
            }
        }
        rebuilt.push_back(element);
    }
    // The row is written only if at least one element changed.
    if (!changed) return std::nullopt;
    Json out = canvas;
    // Only metadata.elements is replaced, so other metadata members such as `v`, and every canvas
    // member, stay.
    out["metadata"]["elements"] = std::move(rebuilt);
    return out;
}

// Binds the new JSON, the run's stamp and the row id to one prepared UPDATE, which is reused for
// each changed row. The first failure returns at once, so updates already run are kept. `count`
// grows only after a run succeeds.
Status write_rows(Query& write, const std::vector<Row>& rows, const std::string& stamp,
                  const MediaMap& media, std::optional<Json> (*resolve)(const Json&, const MediaMap&),
                  std::size_t& count) {
    for (const Row& row : rows) {
        // Text that does not parse becomes an empty object instead of failing the pass; the test
        // with bytes that are not UTF-8 shows such a row left as stored.
        Json parsed = parse_json(row.json).value_or(Json::object());
        auto updated = resolve(parsed, media);
        if (!updated) continue;
        auto text = compact_json(*updated);
        if (!text) return fail(text.error());
        TARVELLE_TRY(write.bind(1, *text));
        TARVELLE_TRY(write.bind(2, stamp));
        TARVELLE_TRY(write.bind(3, row.id));
        TARVELLE_TRY(write.run());
        ++count;
    }
    return {};
}

}  // namespace

// Cards are listed under the first lock, with the same media map that later resolves them. Layouts
// are listed only under the second lock, after the card writes.
Result<std::size_t> rewrite_media_file_ids(const Db& db,
                                           const std::function<std::string()>& now) {
    sqlite3* conn = db.connection();
    MediaMap media;
    std::vector<Row> cards;
    {
        auto lock = db.lock();
        auto read = read_media_map(conn);
        if (!read) return fail(read.error());
        media = std::move(*read);
        auto listed = read_rows(conn,
                                "SELECT id, payload_json FROM cards WHERE deleted_at IS NULL AND "
                                "payload_json LIKE '%fileId%'",
                                FileIdPlace::Payload, media);
        if (!listed) return fail(listed.error());
        cards = std::move(*listed);
    }
    // The stamp is taken once, so every row this run writes carries the same updated_at. A
    // caller-given clock replaces the current RFC 3339 time.
    const std::string stamp = now ? now() : now_rfc3339();

    auto lock = db.lock();
    std::size_t count = 0;
    {
        auto write = Query::make(conn, "UPDATE cards SET payload_json=?1, updated_at=?2 WHERE id=?3");
        if (!write) return fail(write.error());
        TARVELLE_TRY(write_rows(*write, cards, stamp, media, resolved_payload, count));
    }
    auto layouts = read_rows(conn,
                             "SELECT id, canvas_json FROM layouts WHERE deleted_at IS NULL AND "
                             "canvas_json LIKE '%fileId%'",
                             FileIdPlace::CanvasElements, media);
    if (!layouts) return fail(layouts.error());
    auto write = Query::make(conn, "UPDATE layouts SET canvas_json=?1, updated_at=?2 WHERE id=?3");
    if (!write) return fail(write.error());
    TARVELLE_TRY(write_rows(*write, *layouts, stamp, media, resolved_canvas, count));
    return count;
}

}  // namespace tarvelle::db
