#include "crypto/protect.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>

#include "common/file_lock.h"
#include "common/scoped_env.h"
#include "crypto/key_store.h"
#include "crypto/test_keyring.h"

namespace tarvelle::crypto {
namespace {

namespace fs = std::filesystem;

class ProtectTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/tarvelle-protect-XXXXXX";
        dir_ = ::mkdtemp(pattern);
        set_key_backend(KeyBackend::KeyFileOnly);
        init_data_protection(dir_);
    }
    void TearDown() override {
        init_data_protection({});
        fs::remove_all(dir_);
    }
    fs::path key_file() const { return dir_ / kKeyFileName; }
    fs::path dir_;
};

TEST_F(ProtectTest, RoundTripsAndKeepsTheValueOutOfTheText) {
    const std::string plains[] = {"a", "token-with-bytes-\x01\xff", std::string(5000, 'x'),
                                  std::string("nul\0in", 6)};
    for (const auto& plain : plains) {
        auto sealed = protect_secret(plain);
        ASSERT_TRUE(sealed) << sealed.error();
        EXPECT_TRUE(is_protected(*sealed));
        if (plain.size() > 4) EXPECT_EQ(sealed->find(plain), std::string::npos);
        auto opened = unprotect_secret(*sealed);
        ASSERT_TRUE(opened) << opened.error();
        EXPECT_EQ(*opened, plain);
    }
    // A fresh nonce each time.
    EXPECT_NE(*protect_secret("same"), *protect_secret("same"));
}

TEST_F(ProtectTest, PlainAndEmptyValuesPassThrough) {
    EXPECT_EQ(*protect_secret(""), "");
    EXPECT_EQ(*unprotect_secret(""), "");
    EXPECT_EQ(*unprotect_secret("eyJhbGciOi.plain-old-token"), "eyJhbGciOi.plain-old-token");
    // Reading plain values needs no key and makes none.
    EXPECT_FALSE(fs::exists(key_file()));
}

TEST_F(ProtectTest, RefusesTamperedAndMalformedValues) {
    const std::string sealed = *protect_secret("secret-token");
    std::string flipped = sealed;
    flipped[10] = flipped[10] == 'A' ? 'B' : 'A';
    const std::string cases[] = {
        flipped,
        sealed.substr(0, sealed.size() - 4),  // tag cut short
        "tvp1:",
        "tvp1:not base64!",
        "tvp1:AAAA",  // too short to hold nonce and tag
    };
    for (const auto& bad : cases) {
        auto opened = unprotect_secret(bad);
        EXPECT_FALSE(opened) << bad;
        if (!opened) EXPECT_TRUE(opened.error().starts_with("无法解开受保护的令牌：")) << opened.error();
    }
}

TEST_F(ProtectTest, AValueSealedUnderAnotherKeyCannotBeOpened) {
    const std::string sealed = *protect_secret("secret-token");
    fs::remove(key_file());
    init_data_protection({});
    init_data_protection(dir_);
    // No key at all: opening fails and does not make one.
    EXPECT_FALSE(unprotect_secret(sealed));
    EXPECT_FALSE(fs::exists(key_file()));
    // A new key (another user's, in effect) does not open it either.
    ASSERT_TRUE(protect_secret("other"));
    auto opened = unprotect_secret(sealed);
    ASSERT_FALSE(opened);
    EXPECT_NE(opened.error().find("密钥"), std::string::npos);
}

TEST_F(ProtectTest, KeyFileIsPrivateAndOthersReadableFilesAreRefused) {
    ASSERT_TRUE(protect_secret("x"));
    struct stat st{};
    ASSERT_EQ(::stat(key_file().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 32);
    const std::string sealed = *protect_secret("y");

    // A later start reads the same key.
    init_data_protection({});
    init_data_protection(dir_);
    EXPECT_EQ(*unprotect_secret(sealed), "y");

    ::chmod(key_file().c_str(), 0644);
    init_data_protection({});
    init_data_protection(dir_);
    auto opened = unprotect_secret(sealed);
    ASSERT_FALSE(opened);
    EXPECT_NE(opened.error().find("0600"), std::string::npos);
    EXPECT_FALSE(protect_secret("z"));
}

TEST_F(ProtectTest, DamagedKeyFileIsAnErrorNotANewKey) {
    { std::ofstream(key_file()) << "short"; }
    ::chmod(key_file().c_str(), 0600);
    auto sealed = protect_secret("x");
    ASSERT_FALSE(sealed);
    EXPECT_NE(sealed.error().find("文件已损坏"), std::string::npos);
}

TEST_F(ProtectTest, WithoutASessionBusTheKeyringIsSkippedForTheKeyFile) {
    const char* saved_bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    const char* saved_runtime = std::getenv("XDG_RUNTIME_DIR");
    const std::string bus = saved_bus ? saved_bus : "", runtime = saved_runtime ? saved_runtime : "";
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    ::setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);  // holds no bus socket
    set_key_backend(KeyBackend::KeyringThenFile);
    init_data_protection(dir_);
    EXPECT_FALSE(session_bus_available());
    auto sealed = protect_secret("x");
    set_key_backend(KeyBackend::KeyFileOnly);
    if (saved_bus) ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.c_str(), 1);
    if (saved_runtime) ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1); else ::unsetenv("XDG_RUNTIME_DIR");
    ASSERT_TRUE(sealed) << sealed.error();
    EXPECT_TRUE(fs::exists(key_file()));
}

// A socket file left behind by a bus that has gone: nothing listens on it.
void leave_dead_socket(const fs::path& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
}

// A session-bus address that leads nowhere is no Secret Service: a fresh store gets the key
// file, while the mark or a sealed value still stops any new key.
TEST_F(ProtectTest, ABusThatCannotBeReachedIsNoSecretService) {
    enum class Store { Fresh, Marked, Sealed };
    const struct {
        const char* bus;  // how the address leads nowhere
        Store store;
    } cases[] = {
        {"a missing socket", Store::Fresh},   {"a missing socket", Store::Marked},
        {"a missing socket", Store::Sealed},  {"a dead runtime socket", Store::Fresh},
        {"a dead runtime socket", Store::Marked}, {"a dead runtime socket", Store::Sealed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.bus) + ", store " + std::to_string(static_cast<int>(c.store)));
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "run");
        tarvelle::testing::ScopedEnv env;
        if (std::string(c.bus) == "a missing socket") {
            const std::string gone = "unix:path=" + (dir_ / "run/gone").string();
            env.set("DBUS_SESSION_BUS_ADDRESS", gone);
        } else {
            leave_dead_socket(dir_ / "run/bus");
            env.set("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
            env.set("XDG_RUNTIME_DIR", (dir_ / "run").string());
        }
        EXPECT_FALSE(session_bus_available());
        if (c.store == Store::Marked) ASSERT_TRUE(mark_key_in_keyring(dir_ / kKeyringMarkName));

        set_key_backend(KeyBackend::KeyringThenFile);
        if (c.store == Store::Sealed) set_sealed_values_probe([] { return true; });
        init_data_protection(dir_);
        auto sealed = protect_secret("x");
        const bool made = fs::exists(key_file());
        set_key_backend(KeyBackend::KeyFileOnly);
        if (c.store == Store::Fresh) {
            ASSERT_TRUE(sealed) << sealed.error();
            EXPECT_TRUE(made);
            EXPECT_FALSE(fs::exists(dir_ / kKeyringMarkName));
            init_data_protection({});  // a later start
            init_data_protection(dir_);
            EXPECT_EQ(*unprotect_secret(*sealed), "x");
        } else {
            ASSERT_FALSE(sealed);
            EXPECT_FALSE(made);
            EXPECT_NE(sealed.error().find("令牌未保存"), std::string::npos) << sealed.error();
        }
    }
}

class KeyringTest : public ProtectTest {
protected:
    // A start of the client with this keyring.
    void start(KeyringTimings timings = {}) {
        use_keyring(keyring_.keyring(), timings);
        init_data_protection(dir_);
    }
    void TearDown() override {
        keyring_.release();
        set_key_backend(KeyBackend::KeyFileOnly);
        ProtectTest::TearDown();
    }
    fs::path mark() const { return dir_ / kKeyringMarkName; }
    static DataKey key_of(unsigned char byte) {
        DataKey key;
        key.fill(byte);
        return key;
    }
    // Each call asks the keyring again, with no pause after a failed answer.
    static constexpr KeyringTimings kNoPause{.retry_after = std::chrono::milliseconds(0)};
    testing::FakeKeyring keyring_;
};

TEST_F(KeyringTest, OnceTheKeyringHeldTheKeyItIsNeverReplacedByAKeyFile) {
    keyring_.hold(key_of(7));  // a key an earlier start put there
    start();
    const std::string sealed = *protect_secret("token");
    EXPECT_TRUE(fs::exists(mark()));
    EXPECT_FALSE(fs::exists(key_file()));

    keyring_.fail_with(testing::kNoService);  // a later start finds the keyring gone
    start();
    const int asked = keyring_.asked();
    for (int i = 0; i < 2; ++i) {
        auto opened = unprotect_secret(sealed);
        ASSERT_FALSE(opened);
        EXPECT_EQ(opened.error(),
                  std::string("无法解开受保护的令牌：无法访问系统钥匙环（") + testing::kUnreachable + "）");
        auto saved = protect_secret("new token");
        ASSERT_FALSE(saved);
        EXPECT_EQ(saved.error(), std::string("无法访问系统钥匙环（") + testing::kUnreachable +
                                     "），令牌未保存：本机的数据保护密钥在钥匙环中，请解锁钥匙环后重试");
    }
    EXPECT_LE(keyring_.asked() - asked, 1) << "calls close together do not hammer the keyring";
    EXPECT_FALSE(fs::exists(key_file()));
    EXPECT_EQ(keyring_.held(), key_of(7));

    keyring_.answer_again();
    start();
    EXPECT_EQ(*unprotect_secret(sealed), "token");
}

TEST_F(KeyringTest, AStoreTheKeyringNeverHeldFallsBackToAKeyFile) {
    keyring_.fail_with(testing::kNoService);
    start();
    const std::string sealed = *protect_secret("token");
    EXPECT_TRUE(fs::exists(key_file()));
    EXPECT_FALSE(fs::exists(mark()));
    EXPECT_EQ(*unprotect_secret(sealed), "token");
    EXPECT_FALSE(keyring_.held());
}

// libsecret answers "no value" for an item whose unlock prompt was dismissed: that is no reason
// to make a key, and storing one would replace the key that sealed everything.
TEST_F(KeyringTest, AKeyringThatHidesItsKeyNeverGetsANewOne) {
    keyring_.hold(key_of(7));
    start();
    const std::string sealed = *protect_secret("token");

    keyring_.hide_key(true);
    start(kNoPause);
    EXPECT_FALSE(unprotect_secret(sealed));
    auto saved = protect_secret("new token");
    ASSERT_FALSE(saved);
    EXPECT_EQ(keyring_.held(), key_of(7));
    EXPECT_FALSE(fs::exists(key_file()));

    keyring_.hide_key(false);  // unlocked now: the retry asks again
    EXPECT_EQ(*unprotect_secret(sealed), "token");
    EXPECT_TRUE(protect_secret("new token"));
}

// A cancelled prompt or a wait that ran out is this moment's answer, not the process's.
TEST_F(KeyringTest, ARetryAsksTheKeyringAgain) {
    keyring_.hold(key_of(7));
    start();
    const std::string sealed = *protect_secret("token");

    for (const bool sealing : {false, true}) {
        keyring_.fail_with(testing::kLockedKeyring);
        start(kNoPause);
        const auto call = [&] {
            return sealing ? protect_secret("new token") : unprotect_secret(sealed);
        };
        auto refused = call();
        ASSERT_FALSE(refused);
        EXPECT_NE(refused.error().find(testing::kLocked), std::string::npos) << refused.error();
        keyring_.answer_again();
        auto answered = call();
        ASSERT_TRUE(answered) << answered.error();
        if (!sealing) EXPECT_EQ(*answered, "token");
    }
    EXPECT_EQ(keyring_.held(), key_of(7));
}

// The key file is for machines without a Secret Service; one that is there but fails makes no
// key at all, or the weaker file would be read first at every later start.
TEST_F(KeyringTest, AKeyringThatFailsBeforeTheFirstKeyMakesNoKey) {
    keyring_.fail_with(testing::kLockedKeyring);
    start(kNoPause);
    auto saved = protect_secret("token");
    ASSERT_FALSE(saved);
    EXPECT_NE(saved.error().find(testing::kLocked), std::string::npos) << saved.error();
    EXPECT_FALSE(fs::exists(key_file()));
    EXPECT_FALSE(keyring_.held());

    keyring_.answer_again();
    const std::string sealed = *protect_secret("token");
    EXPECT_TRUE(keyring_.held());
    EXPECT_FALSE(fs::exists(key_file()));
    EXPECT_EQ(*unprotect_secret(sealed), "token");
}

// Without the mark a later start with the keyring gone would take the key file's road.
TEST_F(KeyringTest, ASaveWhoseMarkCannotBeWrittenFails) {
    fs::create_directories(mark() / "in-the-way");
    start();
    auto saved = protect_secret("token");
    EXPECT_FALSE(saved);
    EXPECT_FALSE(fs::exists(key_file()));
}

// Saves run on the UI thread: a keyring behind a prompt must not hold the window longer than
// the store's own bound, however late it answers.
TEST_F(KeyringTest, ASaveDoesNotWaitForASlowKeyring) {
    keyring_.hold_answers_for(std::chrono::seconds(8));
    start();
    auto saved = protect_secret("token");
    ASSERT_FALSE(saved);
    EXPECT_TRUE(keyring_.answering()) << "the save came back while the keyring was still asked";
    EXPECT_NE(saved.error().find("无法访问系统钥匙环"), std::string::npos) << saved.error();

    keyring_.release();
    const std::string sealed = *protect_secret("token");
    EXPECT_EQ(*unprotect_secret(sealed), "token");
}

// Making the key is one step for every client of a folder, whether it goes to the keyring or to
// the key file: a client that had to wait for another's `data-protection.lock` reads again, under
// the lock, what the other made meanwhile, and takes it or, where it cannot, makes nothing.
TEST_F(KeyringTest, AClientWaitingForTheKeyLockTakesWhatTheOtherMade) {
    struct Case {
        bool bus;            // this client reaches the keyring
        bool other_keyring;  // the other client stored the keyring's key (else the key file)
    };
    const Case cases[] = {{false, true}, {false, false}, {true, false}, {true, true}};
    const KeyringTimings quick{.wait = std::chrono::milliseconds(100),
                               .retry_after = std::chrono::milliseconds(0)};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.bus ? "with the keyring" : "without a bus") +
                     ", the other made " +
                     (c.other_keyring ? "the keyring's key" : "the key file"));
        const fs::path dir = dir_ / std::to_string(n++);
        fs::create_directories(dir);
        testing::FakeKeyring keyring;
        if (!c.bus) keyring.fail_with(testing::kNoService);
        testing::KeyringInUse in_use(keyring, quick);
        init_data_protection(dir);
        // Taken after the keyring is in use, so that it is given back before a failed case
        // takes the keyring out of use, which waits for the question waiting on it.
        auto acquired = FileLock::acquire(dir / kKeyLockName);
        ASSERT_TRUE(acquired) << acquired.error();
        std::optional<FileLock> other(std::move(*acquired));
        auto waiting = protect_secret("token");
        if (waiting) {
            ADD_FAILURE() << "a key was made while another client held the lock";
            continue;
        }
        EXPECT_NE(waiting.error().find("钥匙环尚未应答"), std::string::npos) << waiting.error();

        if (c.other_keyring) {
            if (c.bus) keyring.hold(key_of(8));
            ASSERT_TRUE(mark_key_in_keyring(dir / kKeyringMarkName));
        } else {
            ASSERT_TRUE(create_key_file(dir / kKeyFileName, key_of(9)));
        }
        other.reset();  // the other client is done
        auto saved = protect_secret("token");
        for (int i = 0;
             i < 100 && !saved && saved.error().find("钥匙环尚未应答") != std::string::npos; ++i)
            saved = protect_secret("token");

        if (!c.bus && c.other_keyring) {
            // The key is in the keyring this client cannot reach.
            ASSERT_FALSE(saved);
            EXPECT_NE(saved.error().find("本机的数据保护密钥在钥匙环中"), std::string::npos)
                << saved.error();
            EXPECT_FALSE(fs::exists(dir / kKeyFileName));
            continue;
        }
        ASSERT_TRUE(saved) << saved.error();
        EXPECT_EQ(fs::exists(dir / kKeyFileName), !c.other_keyring);
        EXPECT_EQ(fs::exists(dir / kKeyringMarkName), c.other_keyring);
        EXPECT_EQ(keyring.held(), c.other_keyring ? std::optional(key_of(8)) : std::nullopt);
        // A later start, which takes a key file before the keyring, opens it.
        init_data_protection({});
        init_data_protection(dir);
        const auto opened = unprotect_secret(*saved);
        EXPECT_TRUE(opened) << opened.error();
    }
}

TEST(KeyFile, CreatingWhenAnotherProcessWonAnswersTheExistingKey) {
    char pattern[] = "/tmp/tarvelle-keyfile-XXXXXX";
    const fs::path dir = ::mkdtemp(pattern);
    DataKey first{}, second{};
    first.fill(1);
    second.fill(2);
    ASSERT_TRUE(create_key_file(dir / "k", first));
    auto again = create_key_file(dir / "k", second);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(*again, first);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
    fs::remove_all(dir);
}

}  // namespace
}  // namespace tarvelle::crypto
