// A start that stops at any commit (the process killed, or a statement refused) is finished by the
// next start: the store ends exactly as one uninterrupted start leaves it.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "db/repair_start_util.h"

namespace tarvelle::db {
namespace {

// Duplicates of every kind; a project re-keyed with a doc, cards, its canvas and a media file;
// one merged into an existing project; cards re-keyed, removed for a taken client id, given a
// stable id from their canvas and named by server id; media ids in payloads and a canvas.
const char* kDirtyStore = R"sql(
INSERT INTO local_user(id, display_name, handle, updated_at) VALUES ('u', 'n', 'h', 't');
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

using namespace testing;

TEST(RepairRestart, AStartStoppedAtAnyCommitIsFinishedByTheNext) {
    const fs::path top = testing::make_temp_dir("restart");
    const fs::path dirty = top / "dirty";
    {
        auto db = init_db_at(dirty);
        ASSERT_TRUE(db) << db.error();
        testing::exec((*db)->connection(), testing::expand(kDirtyStore));
    }
    copy_store(dirty, top / "whole");
    const int commits = start(top / "whole");
    const auto expected = store_state(top / "whole");
    ASSERT_GT(commits, 10);
    for (const auto& row : expected) EXPECT_FALSE(row.starts_with("fk: ")) << row;
    (void)start(top / "whole");
    EXPECT_EQ(store_state(top / "whole"), expected) << "a second start changed the store";

    struct Interruption {
        const char* what;
        Stop::Kind kind;
    };
    const Interruption interruptions[] = {
        {"the process killed just before commit", Stop::Kill},
        {"the statement refused at commit", Stop::Refuse},
    };
    for (const auto& [what, kind] : interruptions) {
        std::string failed;
        for (int k = 1; k <= commits; ++k) {
            SCOPED_TRACE(std::string(what) + " " + std::to_string(k) + " of " +
                         std::to_string(commits));
            const fs::path run = top / ("run-" + std::to_string(k));
            copy_store(dirty, run);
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
                if (failed.empty()) ADD_FAILURE() << "the next start ends in" << difference(expected, got);
                failed += " " + std::to_string(k);
            }
            fs::remove_all(run);
        }
        EXPECT_EQ(failed, "") << what << ", then one start: not the uninterrupted store";
    }
    fs::remove_all(top);
}

}  // namespace
}  // namespace tarvelle::db
