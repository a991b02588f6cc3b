// The repair campaign: random dirty stores (repair_campaign_store.h), each started as the setup
// step starts it, and stopped in every way a start can stop. After any stop, one more ordinary
// start must end in exactly the store one uninterrupted start gives (the same rows and canvases,
// no foreign-key violation), so that no stop leaves something that every later start fails on.
//
//   kill      the process dies just before commit K, then one start;
//   refuse    commit K is refused (its statement fails) and the start goes on, then one start;
//   together  two processes start at once on one copy, then one start (several rounds).
//
// By default a fixed set of seeds runs in seconds: seeds 2, 4, 21 and 41 stopped at every commit,
// seeds 1 to 20 for three rounds each of two starts at once. Environment variables widen or
// narrow it (both tests take the same seeds):
//   TARVELLE_CAMPAIGN_SEEDS   "N" for seeds 1 to N, "A-B" for a range, "A,B,C" for a list
//   TARVELLE_CAMPAIGN_KIND    kill, refuse or together: only that kind
//   TARVELLE_CAMPAIGN_K       only commit K (kill and refuse)
//   TARVELLE_CAMPAIGN_ROUNDS  rounds of two starts at once per seed (default 3)
//   TARVELLE_CAMPAIGN_SHOW=1  print each store's script and the statement behind each commit
// The long run, for example (about a second per seed):
//   TARVELLE_CAMPAIGN_SEEDS=1-1000 TARVELLE_CAMPAIGN_ROUNDS=10 \
//     build/test/native/db_repair_campaign_tests
// A failure names its seed, kind and K with the statement behind that commit and the line that
// re-runs exactly that case; it shows the rows that differ ("-" the uninterrupted store's, "+"
// the one the stop led to), whether a further start mends it, and what each pass answers over
// the store as the stop left it.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "common/env.h"
#include "db/repair_campaign_store.h"
#include "db/repair_passes.h"
#include "db/repair_start_util.h"

namespace tarvelle::db {
namespace {

using namespace testing;

// The default seeds, a run of seconds. Stopped at every commit: stores whose stops met each
// fault the passes had (a card pass that a kill left failing for good; a refused statement of
// the duplicate pass after which a card is removed as taken, or a re-key changes which of two
// duplicate projects survives). Two starts at once: many stores, a few rounds
// each, since which commits land between a read and its write varies from run to run.
const std::vector<std::uint64_t> kStopSeeds = {2, 4, 21, 41};
constexpr std::uint64_t kTogetherSeeds = 20;
constexpr int kDefaultRounds = 3;

std::vector<std::uint64_t> campaign_seeds(const std::vector<std::uint64_t>& fallback) {
    auto text = env_text("TARVELLE_CAMPAIGN_SEEDS");
    std::vector<std::uint64_t> out;
    if (!text || text->empty()) return fallback;
    std::string spec = *text;
    auto dash = spec.find('-');
    if (spec.find(',') != std::string::npos) {
        std::size_t at = 0;
        while (at <= spec.size()) {
            auto comma = spec.find(',', at);
            out.push_back(std::stoull(spec.substr(at, comma - at)));
            if (comma == std::string::npos) break;
            at = comma + 1;
        }
    } else if (dash != std::string::npos) {
        for (std::uint64_t s = std::stoull(spec.substr(0, dash));
             s <= std::stoull(spec.substr(dash + 1)); ++s)
            out.push_back(s);
    } else {
        for (std::uint64_t s = 1; s <= std::stoull(spec); ++s) out.push_back(s);
    }
    return out;
}

bool kind_wanted(const char* kind) {
    auto only = env_text("TARVELLE_CAMPAIGN_KIND");
    return !only || only->empty() || *only == kind;
}

std::optional<int> only_commit() {
    auto k = env_text("TARVELLE_CAMPAIGN_K");
    if (!k || k->empty()) return std::nullopt;
    return std::stoi(*k);
}

bool show() {
    auto v = env_text("TARVELLE_CAMPAIGN_SHOW");
    return v && *v == "1";
}

std::string rerun(std::uint64_t seed, const char* kind, std::optional<int> k) {
    std::string out = "TARVELLE_CAMPAIGN_SEEDS=" + std::to_string(seed) + "-" +
                      std::to_string(seed) + " TARVELLE_CAMPAIGN_KIND=" + kind;
    if (k) out += " TARVELLE_CAMPAIGN_K=" + std::to_string(*k);
    return out + " TARVELLE_CAMPAIGN_SHOW=1";
}

// A folder for one seed's copies: in memory when the system has a memory file system, since a
// seed makes a few hundred copies and starts.
fs::path campaign_dir() {
    if (fs::is_directory("/dev/shm")) {
        std::string pattern = "/dev/shm/tarvelle-campaign-XXXXXX";
        if (::mkdtemp(pattern.data())) return pattern;
    }
    return make_temp_dir("campaign");
}

// One seed's store in a folder of its own, and what one uninterrupted start makes of it.
struct Seeded {
    std::uint64_t seed;
    fs::path top;
    fs::path dirty;
    std::vector<std::string> expected;
    std::vector<std::string> commits;  // the statement behind each commit of that start
    bool ok = false;

    explicit Seeded(std::uint64_t s) : seed(s), top(campaign_dir()), dirty(top / "dirty") {
        const std::string script = campaign_store(seed);
        {
            auto db = init_db_at(dirty);
            if (!db) {
                ADD_FAILURE() << db.error();
                return;
            }
            exec((*db)->connection(), script);
        }
        if (show()) std::cout << "seed " << seed << ", the store:\n" << script << std::endl;
        const fs::path whole = top / "whole";
        copy_store(dirty, whole);
        Stop log;
        log.statements = &commits;
        (void)start(whole, log);
        expected = canonical_state(whole);
        if (show()) {
            std::cout << "seed " << seed << ", the commits of one start:\n";
            for (std::size_t k = 0; k < commits.size(); ++k)
                std::cout << "  " << k + 1 << ": " << commits[k] << "\n";
            std::cout.flush();
        }
        for (const auto& row : expected)
            if (row.starts_with("fk: "))
                ADD_FAILURE() << "seed " << seed << ", one start leaves " << row;
        (void)start(whole);
        auto again = canonical_state(whole);
        if (again != expected)
            ADD_FAILURE() << "seed " << seed << ": a second start changed the store"
                          << difference(expected, again);
        ok = true;
    }
    ~Seeded() { fs::remove_all(top); }

    std::string commit_name(int k) const {
        return k >= 1 && k <= int(commits.size()) ? commits[k - 1] : std::string("?");
    }
};

// What each repair pass answers when run over the store in `dir`, for a failure's report: the
// passes of a start, one by one, so that the one a stop left failing shows with its error.
std::string pass_answers(const fs::path& dir) {
    auto db = init_db_at(dir);
    if (!db) return "\n  (the store does not open: " + db.error() + ")";
    (void)ensure_local_user(**db);
    create_lookup_indexes(**db);
    auto answer = [](const char* name, const Result<std::size_t>& r) {
        return std::string("\n  ") + name + ": " +
               (r ? std::to_string(*r) : "\"" + r.error() + "\"");
    };
    std::string out = "\n  the passes over the stopped store answer:";
    out += answer("dedupe_by_server_id", dedupe_by_server_id(**db));
    out += answer("rekey_projects_to_client_id", rekey_projects_to_client_id(**db));
    out += answer("rekey_cards_to_client_id", rekey_cards_to_client_id(**db));
    out += answer("rewrite_media_file_ids", rewrite_media_file_ids(**db, fixed_now));
    return out;
}

// Compares a run's folder after one more ordinary start with the uninterrupted store. Answers
// the difference, empty when they are the same; says whether a further start mends it, and
// what the passes answer over the store as the stop left it.
std::string after_one_start(const Seeded& s, const fs::path& run) {
    const fs::path stopped = run.string() + "-stopped";
    copy_store(run, stopped);
    (void)start(run);
    auto got = canonical_state(run);
    if (got == s.expected) {
        fs::remove_all(stopped);
        return {};
    }
    std::string out = difference(s.expected, got) + pass_answers(stopped);
    fs::remove_all(stopped);
    (void)start(run);
    out += canonical_state(run) == s.expected ? "\n  (a second start mends it)"
                                              : "\n  (and so it stays at the next start too)";
    return out;
}

// The process ends before commit K lands, in a child, so that nothing of it is left but the
// store file.
bool killed_at(const fs::path& run, int k) {
    const pid_t child = ::fork();
    if (child < 0) return false;
    if (child == 0) {
        (void)start(run, {Stop::Kill, k});
        ::_exit(0);
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == kStoppedCode;
}

TEST(RepairCampaign, AStartStoppedAtAnyCommitIsFinishedByTheNext) {
    struct Kind {
        const char* name;
        Stop::Kind stop;
        const char* what;
    };
    const Kind kinds[] = {
        {"kill", Stop::Kill, "the process killed just before commit"},
        {"refuse", Stop::Refuse, "refused commit"},
    };
    int failures = 0;
    int tally[2][2] = {};  // per kind: cases, and those not ending as one start
    std::size_t seeds = 0;
    for (std::uint64_t seed : campaign_seeds(kStopSeeds)) {
        Seeded s(seed);
        if (!s.ok) continue;
        ++seeds;
        const int commits = int(s.commits.size());
        for (const auto& [name, stop, what] : kinds) {
            int* counts = tally[stop == Stop::Kill ? 0 : 1];
            if (!kind_wanted(name)) continue;
            std::string failed;
            for (int k = 1; k <= commits; ++k) {
                if (only_commit() && *only_commit() != k) continue;
                const fs::path run = s.top / ("run-" + std::to_string(k));
                copy_store(s.dirty, run);
                std::string diff;
                if (stop == Stop::Kill) {
                    if (!killed_at(run, k)) diff = "\n  (the start did not stop at this commit)";
                } else {
                    (void)start(run, {stop, k});
                }
                if (diff.empty()) diff = after_one_start(s, run);
                fs::remove_all(run);
                ++counts[0];
                if (diff.empty()) continue;
                ++counts[1];
                // The first of a seed and kind in full; the others by their number.
                if (failed.empty())
                    ADD_FAILURE() << "seed " << seed << ", " << what << " " << k << " of "
                                  << commits << " (" << s.commit_name(k)
                                  << "), then one start ends in" << diff
                                  << "\n  re-run: " << rerun(seed, name, k);
                failed += " " + std::to_string(k);
                ++failures;
            }
            if (!failed.empty())
                ADD_FAILURE() << "seed " << seed << ", " << name << ": not the uninterrupted store "
                              << "after commits" << failed << " of " << commits
                              << "\n  re-run: " << rerun(seed, name, std::nullopt);
        }
    }
    std::cout << seeds << " stores; not ending as one start: killed " << tally[0][1] << " of "
              << tally[0][0] << ", refused " << tally[1][1] << " of " << tally[1][0] << std::endl;
    EXPECT_EQ(failures, 0);
}

// Two processes start on one store at the same moment: each waits on a pipe that the parent
// closes once both are forked.
std::string two_starts_at_once(const fs::path& run) {
    int gate[2];
    if (::pipe(gate) != 0) return "no pipe";
    pid_t children[2];
    for (pid_t& child : children) {
        child = ::fork();
        if (child < 0) return "no fork";
        if (child == 0) {
            ::close(gate[1]);
            char byte;
            (void)::read(gate[0], &byte, 1);
            (void)start(run);
            ::_exit(0);
        }
    }
    ::close(gate[0]);
    ::close(gate[1]);
    std::string out;
    for (pid_t child : children) {
        int status = 0;
        if (::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
            out += "\n  (a start ended with status " + std::to_string(status) + ")";
    }
    return out;
}

TEST(RepairCampaign, TwoStartsAtOnceEndAsOneStart) {
    if (!kind_wanted("together")) GTEST_SKIP() << "TARVELLE_CAMPAIGN_KIND leaves this kind out";
    int rounds = kDefaultRounds;
    if (auto r = env_text("TARVELLE_CAMPAIGN_ROUNDS"); r && !r->empty()) rounds = std::stoi(*r);
    int failures = 0;
    int cases = 0;
    std::vector<std::uint64_t> fallback;
    for (std::uint64_t seed = 1; seed <= kTogetherSeeds; ++seed) fallback.push_back(seed);
    for (std::uint64_t seed : campaign_seeds(fallback)) {
        Seeded s(seed);
        if (!s.ok) continue;
        std::string failed;
        for (int round = 1; round <= rounds; ++round) {
            const fs::path run = s.top / ("together-" + std::to_string(round));
            copy_store(s.dirty, run);
            std::string diff = two_starts_at_once(run);
            diff += after_one_start(s, run);
            fs::remove_all(run);
            ++cases;
            if (diff.empty()) continue;
            if (failed.empty())
                ADD_FAILURE() << "seed " << seed << ", two starts at once (round " << round
                              << " of " << rounds << "), then one start ends in" << diff
                              << "\n  re-run: " << rerun(seed, "together", std::nullopt);
            failed += " " + std::to_string(round);
            ++failures;
        }
        if (!failed.empty())
            ADD_FAILURE() << "seed " << seed << ", together: not the uninterrupted store in rounds"
                          << failed << " of " << rounds;
    }
    std::cout << "two starts at once, not ending as one start: " << failures << " of " << cases
              << " rounds" << std::endl;
    EXPECT_EQ(failures, 0);
}

}  // namespace
}  // namespace tarvelle::db
