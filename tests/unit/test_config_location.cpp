// Where the configuration is kept: the program's own backend/config.ini while
// its folder can be written; the user's copy, read over the delivered file,
// when the program folder is read-only (an installation under /usr).
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

#include "backend/automation/settings.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;
using kestrovan::folder_writable;
using kestrovan::open_program_config;
using kestrovan::test::read_file;
using kestrovan::test::TempDir;
using kestrovan::test::write_file;

namespace {

// Makes a folder read-only for this process for the test's lifetime. As an
// ordinary user the permission bits do it; as root (CI runs as root) they do
// not, and the folder is made immutable instead (ext4, tmpfs and most Linux
// file systems). Unavailable() tells when neither could be done here.
class ReadOnlyFolder {
public:
    explicit ReadOnlyFolder(fs::path folder) : folder_(std::move(folder)) {
        if (::geteuid() != 0) {
            fs::permissions(folder_, fs::perms::owner_read | fs::perms::owner_exec);
            mode_ = Mode::permissions;
        } else if (run("chattr +i '" + folder_.string() + "'")) {
            mode_ = Mode::immutable;
        }
    }
    ~ReadOnlyFolder() {
        if (mode_ == Mode::permissions) fs::permissions(folder_, fs::perms::owner_all);
        if (mode_ == Mode::immutable) run("chattr -i '" + folder_.string() + "'");
    }
    ReadOnlyFolder(const ReadOnlyFolder&) = delete;
    ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;
    bool unavailable() const { return mode_ == Mode::none; }

private:
    enum class Mode { none, permissions, immutable };
    static bool run(const std::string& command) { return std::system((command + " 2>/dev/null").c_str()) == 0; }
    fs::path folder_;
    Mode mode_ = Mode::none;
};

}  // namespace

TEST(ConfigLocation, WritableProgramFolderKeepsItsOwnFile) {
    TempDir program;
    TempDir user;
    const auto program_config = program.path() / "backend" / "config.ini";
    write_file(program_config, "[System]\ntarget = eproc\n");
    const auto user_config = user.path() / "kestrovan" / "config.ini";

    auto config = open_program_config(program_config, user_config);
    EXPECT_EQ(config->path(), program_config);
    ASSERT_TRUE(config->save({{"Paths", {{"downloads_dir", "Pasta"}}}}));
    EXPECT_NE(read_file(program_config).find("downloads_dir = Pasta"), std::string::npos);
    EXPECT_FALSE(fs::exists(user_config));
}

TEST(ConfigLocation, ReadOnlyProgramFolderWritesAndReadsTheUsersCopy) {
    TempDir program;
    TempDir user;
    const auto program_config = program.path() / "backend" / "config.ini";
    const std::string delivered = "[System]\ntarget = eproc\n\n[Paths]\ndownloads_dir = Entregue\n";
    write_file(program_config, delivered);
    const auto user_config = user.path() / "sub" / "kestrovan" / "config.ini";

    ReadOnlyFolder read_only(program_config.parent_path());
    if (read_only.unavailable()) GTEST_SKIP() << "no way to make a folder read-only for this user here";
    ASSERT_FALSE(folder_writable(program_config.parent_path()));

    {
        auto config = open_program_config(program_config, user_config);
        EXPECT_EQ(config->path(), user_config);
        // The delivered values are the starting point.
        EXPECT_EQ(config->get("System", "target", ""), "eproc");
        EXPECT_EQ(config->get("Paths", "downloads_dir", ""), "Entregue");
        ASSERT_TRUE(config->save({{"Paths", {{"downloads_dir", "Minha pasta"}}}}));
    }
    // The delivered file is untouched; the change lives in the user's copy
    // and is what the next start reads.
    EXPECT_EQ(read_file(program_config), delivered);
    ASSERT_TRUE(fs::exists(user_config));
    auto again = open_program_config(program_config, user_config);
    EXPECT_EQ(again->get("Paths", "downloads_dir", ""), "Minha pasta");
    EXPECT_EQ(again->get("System", "target", ""), "eproc");
}

TEST(ConfigLocation, UserFileFollowsXdgConfigHome) {
    const char* old = std::getenv("XDG_CONFIG_HOME");
    const std::string saved = old ? old : "";
    ::setenv("XDG_CONFIG_HOME", "/tmp/xdg-kestrovan", 1);
    EXPECT_EQ(kestrovan::user_config_file(), fs::path("/tmp/xdg-kestrovan/kestrovan/config.ini"));
    // A relative value is not a valid XDG folder: the default applies.
    ::setenv("XDG_CONFIG_HOME", "relativo", 1);
    EXPECT_EQ(kestrovan::user_config_file().filename(), "config.ini");
    EXPECT_EQ(kestrovan::user_config_file().parent_path().parent_path().filename(), ".config");
    if (old) ::setenv("XDG_CONFIG_HOME", saved.c_str(), 1); else ::unsetenv("XDG_CONFIG_HOME");
}
