// A start that stops at any commit (the process killed, or a statement refused) is finished by the
// next start: the store ends exactly as one uninterrupted start leaves it.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "db/repair_start_util.h"

namespace tarvelle::db {
namespace {

using namespace testing;

// Duplicates of every kind; a project re-keyed with a doc, cards, its canvas and a media file;
// one merged into an existing project; cards re-keyed, removed for a taken client id, given a
// stable id from their canvas and named by server id; media ids in payloads and a canvas.
const char* kDirtyStore = R"sql(
INSERT INTO projects(id, client_id, server_id, project_name, created_at, updated_at) VALUES
  ('pa', 'pa', 1, 'kept', 't1', 'u'), ('pb', 'pb', 1, 'copy', 't2', 'u'),
  ('old1', 'new1', 2, 'moved', 't1', 'u'),
  ('old2', 'keep2', 3, 'merged', 't1', 'u'), ('keep2', '', 4, 'target', 't1', 'u');
INSERT INTO docs(id, client_id, server_id, project_id, title, created_at, updated_at) VALUES
  ('db', 'db', NULL, 'pb', 'b', 't', 'u'), ('d1', 'd1', 5, 'old1', 'one', 't1', 'u'),
  ('d1x', 'd1x', 5, 'old1', 'copy', 't2', 'u'), ('d2', 'd2', NULL, 'old2', 'two', 't', 'u');
INSERT INTO cards(id, client_id, server_id, project_id, card_name, payload_json, deleted_at,
                  created_at, updated_at) VALUES
  ('cb', 'cb', NULL, 'pb', 'b', '{"fileId":7}', NULL, 't', 'u'),
  ('k1', 'K1', NULL, 'old1', 're-keyed', '{"fileId":"12"}', NULL, 't', 'u'),
  ('k2', 'k2', 42, 'old1', 'adopted', '{}', NULL, 't', 'u'),
  ('c9a', 'c9a', 9, 'old1', 'kept', '{}', NULL, 't1', 'u'),
  ('c9b', 'c9b', 9, 'old1', 'copy', '{}', NULL, 't2', 'u'),
  ('c17', 'c17', 17, 'old1', 'by server id', '{}', NULL, 't', 'u'),
  ('X', 'Y', NULL, 'old2', 'taken', '{}', NULL, 't', 'u'),
  ('Y', 'yy', NULL, 'keep2', 'gone', '{}', 'gone', 't', 'u'),
  ('k3', 'K3', NULL, 'old2', 'merged', '{"fileId":7}', NULL, 't', 'u');
INSERT INTO layouts(id, client_id, project_id, canvas_json, created_at, updated_at) VALUES
  ('lb', 'lb', 'pb', '{"positions":{"cb":1}}', 't', 'u'),
  ('l1', 'l1', 'old1', '{"positions":{"k1":1,"{card:42}":2,"c9b":3},
     "edges":[{"source_card_id":"k1","target_card_id":17}],
     "metadata":{"elements":[{"type":"card","cardId":"k1"},{"type":"image","fileId":7}]}}', 't', 'u'),
  ('l2', 'l2', 'old2', '{"positions":{"X":1}}', 't', 'u'),
  ('lk', 'lk', 'keep2', '{"positions":{"X":1,"k3":2}}', 't', 'u');
INSERT INTO media_files(id, project_id, server_id, file_name, rel_path, created_at, updated_at) VALUES
  ('mb', 'pb', NULL, 'b', 'b', 't', 'u'), ('m7', 'old1', 7, 'seven', 's', 't', 'u'),
  ('m2', 'old2', NULL, 'two', 't', 't', 'u');
)sql";

// A card whose client id is another card's stable id, re-keyed before the card pass ends: its
// canvas names that stable id until step C points it at the card holding the server id.
const char* kStableIdClient = R"sql(
INSERT INTO projects(id, client_id, project_name, created_at, updated_at) VALUES
  ('p', 'p', 'one', 't', 'u');
INSERT INTO cards(id, client_id, server_id, project_id, card_name, created_at, updated_at) VALUES
  ('x', '{card:42}', NULL, 'p', 'x', 't', 'u'), ('y', 'y', 42, 'p', 'y', 't', 'u'),
  ('z', 'Z', NULL, 'p', 'z', 't', 'u');
INSERT INTO layouts(id, client_id, project_id, canvas_json, created_at, updated_at) VALUES
  ('l', 'l', 'p', '{"positions":{"x":1,"z":2}}', 't', 'u');
)sql";

// A card whose client id is held by a duplicate card still to be removed, and a project whose
// client id sorts after the duplicate it survives (equal created_at, so ids break the tie).
const char* kHalfDoneGroups = R"sql(
INSERT INTO projects(id, client_id, server_id, project_name, created_at, updated_at) VALUES
  ('p', 'p', NULL, 'one', 't', 'u'),
  ('c2', 'p5', 2, 'kept', 't1', 'u'), ('p3', 'p3', 2, 'copy', 't1', 'u');
INSERT INTO cards(id, client_id, server_id, project_id, card_name, created_at, updated_at) VALUES
  ('c1', 'c1', 9, 'p', 'kept', 't1', 'u'), ('f', 'f1', 9, 'p', 'copy', 't2', 'u'),
  ('x', 'f', NULL, 'p', 'x', 't', 'u'), ('c5', 'c5', NULL, 'c2', 'on c2', 't', 'u');
INSERT INTO layouts(id, client_id, project_id, canvas_json, created_at, updated_at) VALUES
  ('l', 'l', 'p', '{"positions":{"c1":1,"x":3}}', 't', 'u'),
  ('l5', 'l5', 'c2', '{"positions":{"c5":5}}', 't', 'u'),
  ('l3', 'l3', 'p3', '{"positions":{}}', 't', 'u');
)sql";

const char* const kLocalUser =
    "INSERT INTO local_user(id, display_name, handle, updated_at) VALUES ('u', 'n', 'h', 't');";

// Makes the dirty store in top/"dirty" and answers the uninterrupted start's store, with its
// commit count, after checking that a second start leaves it as it is.
std::vector<std::string> uninterrupted(const fs::path& top, const char* fixture, int& commits) {
    const fs::path dirty = top / "dirty";
    {
        auto db = init_db_at(dirty);
        if (!db) ADD_FAILURE() << db.error();
        if (!db) return {};
        testing::exec((*db)->connection(), kLocalUser);
        testing::exec((*db)->connection(), testing::expand(fixture));
    }
    copy_store(dirty, top / "whole");
    commits = start(top / "whole");
    const auto expected = store_state(top / "whole");
    for (const auto& row : expected) EXPECT_FALSE(row.starts_with("fk: ")) << row;
    (void)start(top / "whole");
    EXPECT_EQ(store_state(top / "whole"), expected) << "a second start changed the store";
    return expected;
}

struct DirtyStore {
    const char* name;
    const char* fixture;  // after the local user
};

const DirtyStore kDirtyStores[] = {
    {"every kind of repair", kDirtyStore},
    {"a client id that is another card's stable id", kStableIdClient},
    {"duplicate groups that a stop leaves half done", kHalfDoneGroups},
};

TEST(RepairRestart, AStartStoppedAtAnyCommitIsFinishedByTheNext) {
    struct Interruption {
        const char* what;
        Stop::Kind kind;
    };
    const Interruption interruptions[] = {
        {"the process killed just before commit", Stop::Kill},
        {"the statement refused at commit", Stop::Refuse},
        {"a reader holding the store past the busy time-out at commit", Stop::Busy},
    };
    for (const auto& store : kDirtyStores) {
        SCOPED_TRACE(store.name);
        const fs::path top = testing::make_temp_dir("restart");
        int commits = 0;
        const auto expected = uninterrupted(top, store.fixture, commits);
        ASSERT_GT(commits, 2);
        for (const auto& [what, kind] : interruptions) {
            std::string failed;
            for (int k = 1; k <= commits; ++k) {
                SCOPED_TRACE(std::string(what) + " " + std::to_string(k) + " of " +
                             std::to_string(commits));
                const fs::path run = top / ("run-" + std::to_string(k));
                copy_store(top / "dirty", run);
                if (kind == Stop::Kill) {
                    const pid_t child = ::fork();
                    ASSERT_GE(child, 0);
                    if (child == 0) {
                        (void)start(run, {kind, k});
                        ::_exit(0);
                    }
                    int status = 0;
                    ASSERT_EQ(::waitpid(child, &status, 0), child);
                    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == kStoppedCode) << status;
                } else {
                    (void)start(run, {kind, k});
                }
                (void)start(run);
                const auto got = store_state(run);
                if (got != expected) {
                    // The first one in full; the others by their number.
                    if (failed.empty())
                        ADD_FAILURE() << "the next start ends in" << difference(expected, got);
                    failed += " " + std::to_string(k);
                }
                fs::remove_all(run);
            }
            EXPECT_EQ(failed, "") << what << ", then one start: not the uninterrupted store";
        }
        fs::remove_all(top);
    }
}

// Two clients opened together on one data folder: the store ends as one start leaves it.
TEST(RepairRestart, TwoStartsAtOnceEndAsOne) {
    const int rounds = 12;
    for (const auto& store : kDirtyStores) {
        SCOPED_TRACE(store.name);
        const fs::path top = testing::make_temp_dir("twice");
        int commits = 0;
        const auto expected = uninterrupted(top, store.fixture, commits);
        std::string failed;
        for (int round = 1; round <= rounds; ++round) {
            const fs::path run = top / ("run-" + std::to_string(round));
            copy_store(top / "dirty", run);
            // Both wait on the pipe and go when it closes, so their starts overlap.
            int go[2];
            ASSERT_EQ(::pipe(go), 0);
            pid_t children[2];
            for (pid_t& child : children) {
                child = ::fork();
                ASSERT_GE(child, 0);
                if (child == 0) {
                    ::close(go[1]);
                    char byte;
                    (void)!::read(go[0], &byte, 1);
                    (void)start(run);
                    ::_exit(0);
                }
            }
            ::close(go[0]);
            ::close(go[1]);
            for (pid_t child : children) {
                int status = 0;
                ASSERT_EQ(::waitpid(child, &status, 0), child);
                ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
            }
            const auto got = store_state(run);
            if (got != expected) {
                if (failed.empty())
                    ADD_FAILURE() << "two starts at once end in" << difference(expected, got);
                failed += " " + std::to_string(round);
            }
            fs::remove_all(run);
        }
        EXPECT_EQ(failed, "") << "rounds whose two starts ended unlike one start";
        fs::remove_all(top);
    }
}

}  // namespace
}  // namespace tarvelle::db
