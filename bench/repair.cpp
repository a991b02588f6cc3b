// Times the start-up store work (the look-up indexes and the four repair passes, as the setup
// step runs them) against one bare full scan of the same rows (every column of every content
// table, each canvas and payload parsed once), at 1x and 4x. Not a test.
//   repair_bench [--projects N] [--repeats N] [--sample N] [folder]
//   repair_bench --make-clean FILE [--projects N]
//   repair_bench --make-dirty FILE [--projects N]
//   repair_bench --start FILE
// --projects: projects at 1x (10,000; 20 cards, one canvas and two media files each).
// Dirty store: the generated store at its first start. Most statements commit by themselves (a
// project's re-key and a card's re-key with its canvas commit as one), and on a disk a commit
// with the default synchronous=FULL costs a few fsyncs, so the dirty runs use synchronous=OFF
// (the CPU and I/O work), count the commits, and a store of --sample projects (200) is repaired
// with the default setting to price one commit.
// Clean store: the same store at its second start, nothing to repair.
// --repeats: the clean runs, best of N (3); a dirty store is repaired once per size. Wall and CPU
// time are both printed. --make-clean: writes the repaired 1x store to FILE and exits (for
// bench/store-start.mjs). --make-dirty: writes the generated 1x store to FILE, unrepaired, and
// exits. --start: one start's work on FILE with the store's default durability, timed (for a
// profiler, or for a first start with synchronous=FULL measured whole, builds side by side).
// The folder defaults to a fresh one under the system's temporary folder.
//   repair_bench --compare BASELINE [--projects N]
// --compare: first starts with the store's default durability, this build against BASELINE
// (another build's repair_bench, run with --start on a copy of the same store): the dirty 1x
// store, and one project whose --cards (500, then 2,000) cards are all re-keyed on one canvas.
// Commits and wall time side by side, as ratios (baseline over this build).
//   repair_bench --make-one-canvas FILE --cards N: writes that one-project store to FILE.
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <vector>
#include <string>
#include <utility>

#include <time.h>
#include <unistd.h>

#include "db/repair_json.h"
#include "db/repair_passes.h"
#include "db/schema.h"
#include "db/setup.h"
#include "db/stable_id.h"
#include "db/store.h"

namespace fs = std::filesystem;
using namespace tarvelle;
using namespace tarvelle::db;

namespace {

int g_projects = 10000;
constexpr int kCardsPerProject = 20;
constexpr int kMediaPerProject = 2;
int g_repeats = 3;
int g_sample = 200;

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

// A store of `projects` projects with 20 cards, one canvas and two media files each. Dirty:
// 1% of projects duplicated by server id, 2% keyed apart from their client id; 1% of cards
// duplicated by server id, 2% keyed apart from their client id, 1% named in their canvas by
// their stable id; 30% of payloads and two canvas images per project with numeric file ids.
void generate(const fs::path& file, std::int64_t projects) {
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
    sqlite3_close(conn);
}

// One project whose `cards` cards all stand on its one canvas under ids that differ from their
// client ids: each needs a re-key that the canvas follows (positions, an element and edges).
void generate_one_canvas(const fs::path& file, int cards) {
    sqlite3* conn = nullptr;
    check(sqlite3_open(file.c_str(), &conn), conn, "open");
    exec(conn, std::string(kSchemaSql));
    exec(conn, "BEGIN");
    exec(conn,
         "INSERT INTO projects(id, client_id, server_id, project_name, created_at, updated_at) "
         "VALUES ('project-0', 'project-0', 1, 'One canvas', 't', 't')");
    Insert card(conn,
                "INSERT INTO cards(id, client_id, server_id, project_id, card_name, payload_json, "
                "created_at, updated_at) VALUES (?1, ?2, ?3, 'project-0', ?4, '{}', 't', 't')");
    Json positions = Json::object();
    Json elements = Json::array();
    Json edges = Json::array();
    for (int n = 0; n < cards; ++n) {
        const std::string old_id = "old-" + std::to_string(n);
        card.text(1, old_id).text(2, card_id(n)).integer(3, n + 1)
            .text(4, "Card " + std::to_string(n)).run();
        positions[old_id] = {{"x", n * 40}, {"y", n * 25}, {"w", 240}, {"h", 160}};
        elements.push_back({{"type", "card"}, {"cardId", old_id}, {"id", "card-" + old_id}});
        if (n % 2 == 1)
            edges.push_back({{"source_card_id", "old-" + std::to_string(n - 1)},
                             {"target_card_id", old_id}});
    }
    Json canvas = {{"positions", positions}, {"edges", edges},
                   {"metadata", {{"zoom", 1.0}, {"elements", elements}}}};
    Insert layout(conn,
                  "INSERT INTO layouts(id, client_id, project_id, canvas_json, created_at, "
                  "updated_at) VALUES ('layout-0', 'layout-0', 'project-0', ?1, 't', 't')");
    layout.text(1, canvas.dump()).run();
    exec(conn, "COMMIT");
    sqlite3_close(conn);
}

// Opened as the setup step opens the store.
std::unique_ptr<Db> open_store(const fs::path& file, bool synchronous_off = false) {
    sqlite3* conn = nullptr;
    check(sqlite3_open_v2(file.c_str(), &conn,
                          SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI |
                              SQLITE_OPEN_NOMUTEX,
                          nullptr),
          conn, "open");
    sqlite3_extended_result_codes(conn, 1);
    sqlite3_busy_timeout(conn, 5000);
    exec(conn, "PRAGMA foreign_keys = ON;");
    if (synchronous_off) exec(conn, "PRAGMA synchronous = OFF;");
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
        {"SELECT * FROM docs", 6},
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

// The process's CPU time (user and system): on a machine that others load, the wall clock
// mostly measures them; this measures the work.
double cpu_ms() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// Wall and CPU milliseconds of one timed stretch.
struct Span {
    Clock::time_point wall = Clock::now();
    double cpu = cpu_ms();
    std::pair<double, double> done() const { return {ms_since(wall), cpu_ms() - cpu}; }
};

struct Best {
    double wall = 1e300;
    double cpu = 1e300;
    void add(std::pair<double, double> t) {
        wall = std::min(wall, t.first);
        cpu = std::min(cpu, t.second);
    }
};

// The setup step's work after the schema and the local user: what a start costs beyond them.
struct StartWork {
    std::string answers;
    std::size_t commits = 0;
};

int count_commit(void* commits) {
    ++*static_cast<std::size_t*>(commits);
    return 0;
}

StartWork start_work(const Db& db) {
    StartWork work;
    sqlite3_commit_hook(db.connection(), count_commit, &work.commits);
    create_lookup_indexes(db);
    auto removed = dedupe_by_server_id(db);
    auto projects = rekey_projects_to_client_id(db);
    auto cards = rekey_cards_to_client_id(db);
    auto media = rewrite_media_file_ids(db);
    sqlite3_commit_hook(db.connection(), nullptr, nullptr);
    auto show = [](const Result<std::size_t>& x) {
        return x ? std::to_string(*x) : "error: " + x.error();
    };
    work.answers = "removed " + show(removed) + ", projects " + show(projects) + ", cards " +
                   show(cards) + ", media " + show(media);
    return work;
}

struct Timing {
    Best dirty;  // first start, synchronous=OFF
    std::size_t dirty_commits = 0;
    Best clean;  // second start
    Best scan;   // bare scan of the clean store
};

Timing measure(const fs::path& folder, int scale) {
    const fs::path dirty = folder / ("dirty-" + std::to_string(scale) + "x.sqlite");
    const fs::path run = folder / "run.sqlite";
    std::printf("generating the %dx store...\n", scale);
    std::fflush(stdout);
    fs::remove(dirty);
    generate(dirty, std::int64_t{g_projects} * scale);
    Timing best;
    {
        fs::copy_file(dirty, run, fs::copy_options::overwrite_existing);
        auto db = open_store(run, true);
        Span span;
        auto work = start_work(*db);
        best.dirty.add(span.done());
        best.dirty_commits = work.commits;
        std::printf("  first start: %s; %zu commits\n", work.answers.c_str(), work.commits);
    }
    // `run` is now the repaired store: every later start finds nothing to do. Alternated, so a
    // busy moment of the machine falls on both.
    for (int r = 0; r < g_repeats; ++r) {
        {
            auto db = open_store(run);
            Span span;
            auto seen = bare_scan(*db);
            best.scan.add(span.done());
            if (seen == 0) std::printf("(empty scan)\n");
        }
        {
            auto db = open_store(run);
            Span span;
            auto work = start_work(*db);
            best.clean.add(span.done());
            if (work.commits != 0)
                std::printf("  second start wrote: %s; %zu commits\n", work.answers.c_str(),
                            work.commits);
        }
    }
    fs::remove(run);
    fs::remove(dirty);
    return best;
}

// What one commit of the passes costs with the default synchronous setting on this disk: a small
// dirty store repaired both ways.
double commit_cost_ms(const fs::path& folder) {
    const fs::path dirty = folder / "sample.sqlite";
    const fs::path run = folder / "sample-run.sqlite";
    generate(dirty, g_sample);
    double ms[2];
    std::size_t commits = 0;
    for (int off = 0; off < 2; ++off) {
        fs::copy_file(dirty, run, fs::copy_options::overwrite_existing);
        auto db = open_store(run, off == 1);
        auto start = Clock::now();
        commits = start_work(*db).commits;
        ms[off] = ms_since(start);
    }
    fs::remove(run);
    fs::remove(dirty);
    std::printf("sample of %d projects: %zu commits, %.0f ms with synchronous=FULL, %.0f ms with OFF\n",
                g_sample, commits, ms[0], ms[1]);
    return commits ? (ms[0] - ms[1]) / static_cast<double>(commits) : 0;
}

// One first start's commits and wall milliseconds.
struct FirstStart {
    std::size_t commits = 0;
    double ms = 0;
    bool ok = false;
};

FirstStart baseline_start(const std::string& baseline, const fs::path& file) {
    const std::string command = "'" + baseline + "' --start '" + file.string() + "'";
    FirstStart out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return out;
    char line[4096];
    std::string text;
    while (std::fgets(line, sizeof line, pipe)) text += line;
    ::pclose(pipe);
    // "...; N commits; X ms"
    auto commits = text.rfind(" commits; ");
    auto before = text.rfind("; ", commits == std::string::npos ? 0 : commits);
    if (commits == std::string::npos || before == std::string::npos) {
        std::fprintf(stderr, "baseline said: %s\n", text.c_str());
        return out;
    }
    out.commits = std::stoull(text.substr(before + 2, commits - before - 2));
    out.ms = std::stod(text.substr(commits + 10));
    out.ok = true;
    return out;
}

FirstStart own_start(const fs::path& file) {
    auto db = open_store(file);
    auto start = Clock::now();
    FirstStart out;
    out.commits = start_work(*db).commits;
    out.ms = ms_since(start);
    out.ok = true;
    return out;
}

int compare(const std::string& baseline, const fs::path& folder) {
    struct Store {
        std::string name;
        std::function<void(const fs::path&)> make;
    };
    const std::vector<Store> stores = {
        {"dirty 1x (" + std::to_string(g_projects) + " projects)",
         [](const fs::path& f) { generate(f, g_projects); }},
        {"one canvas, 500 re-keyed cards", [](const fs::path& f) { generate_one_canvas(f, 500); }},
        {"one canvas, 2000 re-keyed cards",
         [](const fs::path& f) { generate_one_canvas(f, 2000); }},
    };
    std::printf("first start, default durability: %s against this build\n", baseline.c_str());
    std::printf("%-34s %10s %12s %10s %12s %8s %8s\n", "store", "base cmts", "base ms",
                "ours cmts", "ours ms", "commits", "time");
    for (const Store& store : stores) {
        const fs::path dirty = folder / "compare-dirty.sqlite";
        const fs::path run = folder / "compare-run.sqlite";
        fs::remove(dirty);
        store.make(dirty);
        fs::copy_file(dirty, run, fs::copy_options::overwrite_existing);
        const FirstStart base = baseline_start(baseline, run);
        fs::copy_file(dirty, run, fs::copy_options::overwrite_existing);
        const FirstStart ours = own_start(run);
        fs::remove(run);
        fs::remove(dirty);
        if (!base.ok) return 1;
        std::printf("%-34s %10zu %12.1f %10zu %12.1f %7.1fx %7.1fx\n", store.name.c_str(),
                    base.commits, base.ms, ours.commits, ours.ms,
                    static_cast<double>(base.commits) / static_cast<double>(std::max<std::size_t>(ours.commits, 1)),
                    base.ms / ours.ms);
        std::fflush(stdout);
    }
    return 0;
}

int make_clean(const fs::path& file) {
    fs::remove(file);
    generate(file, g_projects);
    auto db = open_store(file, true);
    std::printf("%s\n", start_work(*db).answers.c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    fs::path folder;
    fs::path clean_file;
    fs::path dirty_file;
    fs::path start_file;
    fs::path one_canvas_file;
    int one_canvas_cards = 2000;
    std::string baseline;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--projects" && i + 1 < argc) {
            g_projects = std::max(1, std::atoi(argv[++i]));
        } else if (arg == "--repeats" && i + 1 < argc) {
            g_repeats = std::max(1, std::atoi(argv[++i]));
        } else if (arg == "--sample" && i + 1 < argc) {
            g_sample = std::max(1, std::atoi(argv[++i]));
        } else if (arg == "--make-clean" && i + 1 < argc) {
            clean_file = argv[++i];
        } else if (arg == "--make-dirty" && i + 1 < argc) {
            dirty_file = argv[++i];
        } else if (arg == "--start" && i + 1 < argc) {
            start_file = argv[++i];
        } else if (arg == "--compare" && i + 1 < argc) {
            baseline = argv[++i];
        } else if (arg == "--make-one-canvas" && i + 1 < argc) {
            one_canvas_file = argv[++i];
        } else if (arg == "--cards" && i + 1 < argc) {
            one_canvas_cards = std::max(1, std::atoi(argv[++i]));
        } else {
            folder = arg;
        }
    }
    if (!clean_file.empty()) return make_clean(clean_file);
    if (!dirty_file.empty()) {
        fs::remove(dirty_file);
        generate(dirty_file, g_projects);
        return 0;
    }
    if (!one_canvas_file.empty()) {
        fs::remove(one_canvas_file);
        generate_one_canvas(one_canvas_file, one_canvas_cards);
        return 0;
    }
    if (!start_file.empty()) {
        auto db = open_store(start_file);
        auto start = Clock::now();
        auto work = start_work(*db);
        std::printf("%s; %zu commits; %.1f ms\n", work.answers.c_str(), work.commits, ms_since(start));
        return 0;
    }
    const bool own_folder = folder.empty();
    if (own_folder)
        folder = fs::temp_directory_path() / ("tarvelle-repair-bench-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    if (!baseline.empty()) {
        const int rc = compare(baseline, folder);
        if (own_folder) fs::remove_all(folder);
        return rc;
    }
    std::printf("%d projects at 1x, %d cards, one canvas and %d media files each; best of %d\n",
                g_projects, kCardsPerProject, kMediaPerProject, g_repeats);
    const double commit_ms = commit_cost_ms(folder);
    Timing one = measure(folder, 1);
    Timing four = measure(folder, 4);

    std::printf("\nclean store (second start): start-up work against one bare scan, ms (best of %d)\n",
                g_repeats);
    std::printf("%-6s %12s %12s %8s %12s %12s %8s\n", "size", "passes cpu", "scan cpu", "ratio",
                "passes wall", "scan wall", "ratio");
    for (auto [name, t] : {std::pair{"1x", &one}, std::pair{"4x", &four}})
        std::printf("%-6s %12.1f %12.1f %8.2f %12.1f %12.1f %8.2f   (goal <= 2.00)\n", name,
                    t->clean.cpu, t->scan.cpu, t->clean.cpu / t->scan.cpu, t->clean.wall,
                    t->scan.wall, t->clean.wall / t->scan.wall);
    std::printf("growth 4x/1x: passes %.2f cpu, %.2f wall (goal <= 4.40); bare scan %.2f cpu\n",
                four.clean.cpu / one.clean.cpu, four.clean.wall / one.clean.wall,
                four.scan.cpu / one.scan.cpu);

    std::printf("\ndirty store (first start, synchronous=OFF), ms\n");
    std::printf("%-6s %12s %12s %10s\n", "size", "passes cpu", "passes wall", "commits");
    std::printf("%-6s %12.1f %12.1f %10zu\n", "1x", one.dirty.cpu, one.dirty.wall, one.dirty_commits);
    std::printf("%-6s %12.1f %12.1f %10zu\n", "4x", four.dirty.cpu, four.dirty.wall,
                four.dirty_commits);
    std::printf("growth 4x/1x: %.2f cpu, %.2f wall (goal <= 4.40)\n", four.dirty.cpu / one.dirty.cpu,
                four.dirty.wall / one.dirty.wall);
    std::printf("one commit with synchronous=FULL adds %.2f ms: %.0f s more at 1x, %.0f s at 4x\n",
                commit_ms, commit_ms * static_cast<double>(one.dirty_commits) / 1000,
                commit_ms * static_cast<double>(four.dirty_commits) / 1000);
    if (own_folder) fs::remove_all(folder);
    return 0;
}
