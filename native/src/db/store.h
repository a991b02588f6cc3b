#pragma once
// The local store: the one SQLite connection behind one lock, and the records that live in it at
// run time (the single local user and the device's token row). Everything outside the repair
// passes reaches the store only through these functions. Each takes the lock for its own
// statements; none is called with the lock held.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "common/result.h"

struct sqlite3;

namespace tarvelle::db {

class Db {
public:
    explicit Db(sqlite3* connection);
    ~Db();
    Db(const Db&) = delete;
    Db& operator=(const Db&) = delete;

    // The connection, for use only while `lock()` is held.
    sqlite3* connection() const { return connection_; }
    std::unique_lock<std::mutex> lock() const { return std::unique_lock(mutex_); }
    // Moved by every save and every clear of the token row, for use only while `lock()` is held.
    std::uint64_t& tokens_generation() const { return tokens_generation_; }

private:
    sqlite3* connection_;
    mutable std::mutex mutex_;
    mutable std::uint64_t tokens_generation_ = 0;
};

using DbHandle = std::shared_ptr<Db>;

struct LocalUser {
    std::string id;
    std::string display_name;
    std::string handle;
    std::string email;
    std::string phone_number;
    std::string avatar_url;
    std::string sub;
    bool cloud_linked = false;
    bool sync_enabled = false;
};

struct SyncTokens {
    std::string device_id;
    std::string access_token;   // plain here; protected at rest
    std::string refresh_token;  // plain here; protected at rest
    std::string access_expires_at;
};

Result<LocalUser> load_local_user(const Db& db);
// Applies a LocalUserPatch (any JSON value; only an object has an effect) and answers the record
// as patched. Holds the lock across its read and its write.
Result<LocalUser> update_local_user(const Db& db, const Json& patch);
// The compact JSON object for page script, members in their fixed order.
std::string local_user_json(const LocalUser& user);

Status save_sync_tokens(const Db& db, const std::string& device_id, const std::string& access_token,
                        const std::string& refresh_token, const std::string& access_expires_at);
Result<std::optional<SyncTokens>> load_sync_tokens(const Db& db);
// Whether the token row holds a token in its protected form.
Result<bool> sync_tokens_sealed(const Db& db);
Status clear_sync_tokens(const Db& db);

// The token row with the generation of the write it came from. A request that began with one
// record applies its answer only while that record is still the one stored (no clear and no
// other save since); the generation lives in this process only, as the requests do.
struct MarkedSyncTokens {
    std::optional<SyncTokens> tokens;
    std::uint64_t generation = 0;
};
Result<MarkedSyncTokens> load_marked_sync_tokens(const Db& db);
// save_sync_tokens while the row is still at `generation`; false, with nothing written, once it
// has been saved or cleared since. The new generation on success.
Result<std::optional<std::uint64_t>> replace_sync_tokens(const Db& db, std::uint64_t generation,
                                                         const std::string& device_id,
                                                         const std::string& access_token,
                                                         const std::string& refresh_token,
                                                         const std::string& access_expires_at);
// update_local_user while the token row is still at `generation`, checked and written under one
// lock taking; nothing, and no write, once the row has been saved or cleared since.
Result<std::optional<LocalUser>> update_local_user_if_tokens(const Db& db, std::uint64_t generation,
                                                             const Json& patch);

}  // namespace tarvelle::db
