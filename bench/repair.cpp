// Times the four start-up repair passes over a generated dirty store against one bare full scan
// of the same rows (every column of projects, cards, layouts and media_files, each canvas and
// payload parsed once), at 1x and 4x the size. Not a test.
//   repair_bench [--projects N] [--repeats N] [--indexes] [--no-sync] [folder]
// --projects: projects at 1x (10,000; 20 cards each). --indexes: adds plain indexes on project_id
// and server_id of cards, docs and projects (project_id of media_files) to the generated store.
// The schema has none, so each per-project and per-group query scans its whole table and the
// passes grow with (projects + duplicate groups) x cards. --no-sync: the passes' connection runs
// with synchronous=OFF, to show what the per-statement commits cost. --repeats: best of N (3).
// The folder defaults to a fresh one under the system's temporary folder.
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <string>

#include <unistd.h>

#include "db/repair_json.h"
#include "db/repair_passes.h"
#include "db/schema.h"
#include "db/stable_id.h"
#include "db/store.h"

namespace fs = std::filesystem;
using namespace tarvelle;
using namespace tarvelle::db;

namespace {

int g_projects = 10000;
bool g_indexes = false;
constexpr int kCardsPerProject = 20;
constexpr int kMediaPerProject = 2;
int g_repeats = 3;
bool g_no_sync = false;

void check(int rc, sqlite3* conn, const char* what) {
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
        std::fprintf(stderr, "%s: %s\n", what, sqlite3_errmsg(conn));
        std::exit(1);
    }
}

void exec(sqlite3* conn, const std::string& sql) {
    check(sqlite3_exec(conn, sql.c_str(), nullptr, nullptr, nullptr), conn, sql.c_str());
}

struct Insert {
    sqlite3* conn;
    sqlite3_stmt* stmt = nullptr;
    Insert(sqlite3* c, const char* sql) : conn(c) {
        check(sqlite3_prepare_v2(conn, sql, -1, &stmt, nullptr), conn, sql);
    }
    ~Insert() { sqlite3_finalize(stmt); }
    Insert& text(int i, const std::string& v) {
        sqlite3_bind_text(stmt, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
        return *this;
    }
    Insert& integer(int i, std::int64_t v) {
        sqlite3_bind_int64(stmt, i, v);
        return *this;
    }
    void run() {
        check(sqlite3_step(stmt), conn, "insert");
        sqlite3_reset(stmt);
    }
};

std::string card_id(std::int64_t n) { return stable_id("bench-card", n); }

// A store of scale * 10,000 projects with 20 cards, one canvas and two media files each. Dirty:
// 1% of projects duplicated by server id, 2% keyed apart from their client id; 1% of cards
// duplicated by server id, 2% keyed apart from their client id, 1% named in their canvas by
// their stable id; 30% of payloads and two canvas images per project with numeric file ids.
void generate(const fs::path& file, int scale) {
    sqlite3* conn = nullptr;
    check(sqlite3_open(file.c_str(), &conn), conn, "open");
    exec(conn, std::string(kSchemaSql));
    exec(conn, "BEGIN");
    Insert project(conn,
                   "INSERT INTO projects(id, client_id, server_id, project_name, created_at, "
                   "updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?5)");
    Insert card(conn,
                "INSERT INTO cards(id, client_id, server_id, project_id, card_name, payload_json, "
                "created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?7)");
    Insert layout(conn,
                  "INSERT INTO layouts(id, client_id, server_id, project_id, canvas_json, "
                  "created_at, updated_at) VALUES (?1, ?1, ?2, ?3, ?4, ?5, ?5)");
    Insert media(conn,
                 "INSERT INTO media_files(id, project_id, server_id, file_name, size_bytes, "
                 "rel_path, created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?7)");

    std::mt19937_64 rng(42);
    auto chance = [&](int percent) { return static_cast<int>(rng() % 100) < percent; };
    const std::string filler =
        "A card's text as people write it: a sentence or two about the idea, a link, a number. ";
    const std::int64_t projects = std::int64_t{g_projects} * scale;
    const std::int64_t media_count = projects * kMediaPerProject;

    for (std::int64_t p = 0; p < projects; ++p) {
        const std::string client = "project-" + std::to_string(p);
        const std::string pid = chance(2) ? "legacy-" + client : client;
        project.text(1, pid).text(2, client).integer(3, p + 1).text(4, "Project " + std::to_string(p))
            .text(5, "2025-01-01T00:00:00+00:00").run();
        if (chance(1)) {
            project.text(1, "dup-" + client).text(2, "dup-" + client).integer(3, p + 1)
                .text(4, "Copy").text(5, "2025-02-01T00:00:00+00:00").run();
        }
        for (int m = 0; m < kMediaPerProject; ++m) {
            std::int64_t sid = p * kMediaPerProject + m + 1;
            media.text(1, "media-" + std::to_string(sid)).text(2, pid).integer(3, sid)
                .text(4, "image-" + std::to_string(sid) + ".png").integer(5, 20000 + sid)
                .text(6, "media/" + std::to_string(sid) + ".png")
                .text(7, "2025-01-01T00:00:00+00:00").run();
        }

        Json positions = Json::object();
        Json elements = Json::array();
        Json edges = Json::array();
        std::vector<std::string> refs;
        for (int c = 0; c < kCardsPerProject; ++c) {
            const std::int64_t n = p * kCardsPerProject + c;
            const std::int64_t sid = n + 1;
            std::string id = card_id(n), cid = id, ref = id;
            if (chance(2)) {
                id = "old-" + std::to_string(n);
                ref = id;
            } else if (chance(1)) {
                ref = stable_id("card", sid);
            }
            Json payload = {{"text", filler + filler}, {"style", {{"color", "#334455"}, {"size", 14}}},
                            {"tags", {"idea", "draft"}}};
            if (chance(30)) payload["fileId"] = static_cast<std::int64_t>(rng() % (media_count + 50) + 1);
            const std::string payload_text = payload.dump();
            card.text(1, id).text(2, cid).integer(3, sid).text(4, pid).text(5, "Card " + std::to_string(n))
                .text(6, payload_text).text(7, "2025-01-01T00:00:00+00:00").run();
            if (chance(1)) {
                std::string dup = "dup-card-" + std::to_string(n);
                card.text(1, dup).text(2, dup).integer(3, sid).text(4, pid).text(5, "Copy")
                    .text(6, payload_text).text(7, "2025-03-01T00:00:00+00:00").run();
                positions[dup] = {{"x", c * 40}, {"y", 300}, {"w", 240}, {"h", 160}};
            }
            positions[ref] = {{"x", c * 40}, {"y", c * 25}, {"w", 240}, {"h", 160}};
            elements.push_back({{"type", "card"}, {"cardId", ref}, {"id", "card-" + ref},
                                {"x", c * 40}, {"y", c * 25}, {"rotation", 0.0}});
            refs.push_back(ref);
        }
        for (int e = 0; e + 1 < kCardsPerProject; e += 2) {
            edges.push_back({{"id", "edge-" + std::to_string(e)}, {"source_card_id", refs[e]},
                             {"target_card_id", refs[e + 1]}, {"kind", "arrow"}});
        }
        for (int m = 0; m < kMediaPerProject; ++m) {
            elements.push_back({{"type", "image"}, {"fileId", p * kMediaPerProject + m + 1},
                                {"x", 10}, {"y", 10 + m * 200}});
        }
        Json canvas = {{"positions", positions}, {"edges", edges},
                       {"metadata", {{"zoom", 1.0}, {"elements", elements}}}};
        layout.text(1, "layout-" + std::to_string(p)).integer(2, p + 1).text(3, pid)
            .text(4, canvas.dump()).text(5, "2025-01-01T00:00:00+00:00").run();
    }
    exec(conn, "COMMIT");
    if (g_indexes) {
        exec(conn,
             "CREATE INDEX idx_cards_project_id ON cards(project_id);"
             "CREATE INDEX idx_docs_project_id ON docs(project_id);"
             "CREATE INDEX idx_media_files_project_id ON media_files(project_id);"
             "CREATE INDEX bench_cards_server_id ON cards(server_id);"
             "CREATE INDEX bench_docs_server_id ON docs(server_id);"
             "CREATE INDEX bench_projects_server_id ON projects(server_id);");
    }
    sqlite3_close(conn);
}

// Opened as the setup step opens the store.
std::unique_ptr<Db> open_store(const fs::path& file) {
    sqlite3* conn = nullptr;
    check(sqlite3_open_v2(file.c_str(), &conn,
                          SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI |
                              SQLITE_OPEN_NOMUTEX,
                          nullptr),
          conn, "open");
    sqlite3_extended_result_codes(conn, 1);
    sqlite3_busy_timeout(conn, 5000);
    exec(conn, "PRAGMA foreign_keys = ON;");
    if (g_no_sync) exec(conn, "PRAGMA synchronous = OFF;");
    return std::make_unique<Db>(conn);
}

std::size_t bare_scan(const Db& db) {
    auto lock = db.lock();
    std::size_t seen = 0;
    struct Table {
        const char* sql;
        int json_column;  // -1: none
    };
    const Table tables[] = {
        {"SELECT * FROM projects", -1},
        {"SELECT * FROM cards", 5},
        {"SELECT * FROM layouts", 4},
        {"SELECT * FROM media_files", -1},
    };
    for (const Table& t : tables) {
        sqlite3_stmt* stmt = nullptr;
        check(sqlite3_prepare_v2(db.connection(), t.sql, -1, &stmt, nullptr), db.connection(), t.sql);
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
                if (sqlite3_column_type(stmt, i) == SQLITE_INTEGER) {
                    seen += static_cast<std::size_t>(sqlite3_column_int64(stmt, i)) & 1;
                } else {
                    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
                    std::string value(text ? text : "",
                                      static_cast<std::size_t>(sqlite3_column_bytes(stmt, i)));
                    if (i == t.json_column) seen += parse_json(value).has_value();
                    seen += value.size() & 1;
                }
            }
        }
        sqlite3_finalize(stmt);
    }
    return seen;
}

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Timing {
    double passes = 1e300;
    double scan = 1e300;
};

Timing measure(const fs::path& folder, int scale) {
    const fs::path dirty = folder / ("dirty-" + std::to_string(scale) + "x.sqlite");
    const fs::path run = folder / "run.sqlite";
    std::printf("generating %dx store...\n", scale);
    std::fflush(stdout);
    fs::remove(dirty);
    generate(dirty, scale);
    Timing best;
    for (int r = 0; r < g_repeats; ++r) {
        fs::copy_file(dirty, run, fs::copy_options::overwrite_existing);
        {
            auto db = open_store(run);
            auto start = Clock::now();
            auto seen = bare_scan(*db);
            best.scan = std::min(best.scan, ms_since(start));
            if (seen == 0) std::printf("(empty scan)\n");
        }
        {
            auto db = open_store(run);
            auto start = Clock::now();
            auto removed = dedupe_by_server_id(*db);
            auto projects = rekey_projects_to_client_id(*db);
            auto cards = rekey_cards_to_client_id(*db);
            auto media = rewrite_media_file_ids(*db);
            best.passes = std::min(best.passes, ms_since(start));
            if (r == 0) {
                auto show = [](const Result<std::size_t>& x) {
                    return x ? std::to_string(*x) : "error: " + x.error();
                };
                std::printf("  passes answered: removed %s, projects %s, cards %s, media %s\n",
                            show(removed).c_str(), show(projects).c_str(), show(cards).c_str(),
                            show(media).c_str());
            }
        }
    }
    fs::remove(run);
    fs::remove(dirty);
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    fs::path folder;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--projects" && i + 1 < argc) {
            g_projects = std::max(1, std::atoi(argv[++i]));
        } else if (arg == "--repeats" && i + 1 < argc) {
            g_repeats = std::max(1, std::atoi(argv[++i]));
        } else if (arg == "--no-sync") {
            g_no_sync = true;
        } else if (arg == "--indexes") {
            g_indexes = true;
        } else {
            folder = arg;
        }
    }
    const bool own_folder = folder.empty();
    if (own_folder)
        folder = fs::temp_directory_path() / ("tarvelle-repair-bench-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    std::printf("%d projects at 1x, %d cards each, %s indexes on project_id and server_id, %s\n",
                g_projects, kCardsPerProject, g_indexes ? "with added" : "without",
                g_no_sync ? "synchronous=OFF" : "default synchronous");
    Timing one = measure(folder, 1);
    Timing four = measure(folder, 4);
    std::printf("\n%-6s %14s %14s %8s\n", "size", "passes (ms)", "bare scan (ms)", "ratio");
    std::printf("%-6s %14.1f %14.1f %8.2f\n", "1x", one.passes, one.scan, one.passes / one.scan);
    std::printf("%-6s %14.1f %14.1f %8.2f\n", "4x", four.passes, four.scan, four.passes / four.scan);
    std::printf("passes 4x/1x: %.2f (linear: 4.00); bare scan 4x/1x: %.2f\n", four.passes / one.passes,
                four.scan / one.scan);
    if (own_folder) fs::remove_all(folder);
    return 0;
}
