#include "platform/linux/services/linux_services.h"

#include "support/temp_config.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <thread>
#include <unistd.h>

using namespace tamberlyn;
using namespace tamberlyn::linux_services;
using namespace tamberlyn::testing;

namespace {

// Sets an environment variable (or removes it) for one scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, std::optional<std::string> value) : m_name(name)
    {
        if (const char* old = std::getenv(name))
            m_old = old;
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnv()
    {
        if (m_old)
            ::setenv(m_name, m_old->c_str(), 1);
        else
            ::unsetenv(m_name);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* m_name;
    std::optional<std::string> m_old;
};

class XdgAutostart : public ::testing::Test {
protected:
    std::filesystem::path entry() const { return folder.path() / "xdg" / "autostart" / "tamberlyn.desktop"; }

    TempConfigDir folder;  // only for its fresh folder
    ScopedEnv xdg{"XDG_CONFIG_HOME", (folder.path() / "xdg").string()};
    std::unique_ptr<AutostartFacility> autostart = make_xdg_autostart();
};

}

TEST_F(XdgAutostart, EnableWritesAnEntryForThisExecutableAndDisableRemovesIt)
{
    ASSERT_EQ(xdg_autostart_entry_path().value(), entry());
    auto enabled = autostart->is_enabled();
    ASSERT_TRUE(enabled) << enabled.error();
    EXPECT_FALSE(enabled.value());
    EXPECT_TRUE(autostart->disable());  // nothing to remove is no error

    ASSERT_TRUE(autostart->enable());
    std::string text = read_file(entry());
    auto exec = desktop_exec_quote(own_executable_path().value().string());
    ASSERT_TRUE(exec);
    EXPECT_NE(text.find("\nExec=" + exec.value() + "\n"), std::string::npos) << text;
    EXPECT_TRUE(text.starts_with("[Desktop Entry]\nType=Application\n")) << text;
    EXPECT_TRUE(autostart->is_enabled().value());
    // Enabling twice keeps one good entry and leaves no temporary file behind.
    ASSERT_TRUE(autostart->enable());
    EXPECT_EQ(read_file(entry()), text);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(entry().parent_path()), {}), 1);

    ASSERT_TRUE(autostart->disable());
    EXPECT_FALSE(std::filesystem::exists(entry()));
    EXPECT_FALSE(autostart->is_enabled().value());
}

TEST_F(XdgAutostart, OnlyOurOwnVisibleEntryCountsAndAForeignOneIsNeverDeleted)
{
    std::filesystem::create_directories(entry().parent_path());
    const std::string foreign = "[Desktop Entry]\nType=Application\nExec=tamberlyn --other\n";
    write_file(entry(), foreign);
    EXPECT_FALSE(autostart->is_enabled().value());
    ASSERT_TRUE(autostart->disable());
    EXPECT_EQ(read_file(entry()), foreign);

    // The marker only counts in the main group; Hidden=true switches an entry off.
    write_file(entry(), "[Desktop Action x]\nX-Tamberlyn-Autostart=true\n");
    EXPECT_FALSE(autostart->is_enabled().value());
    write_file(entry(), "[Desktop Entry]\nX-Tamberlyn-Autostart = true\nHidden=true\n");
    EXPECT_FALSE(autostart->is_enabled().value());
    write_file(entry(), "[Desktop Entry]\nHidden=false\nX-Tamberlyn-Autostart=true\n");
    EXPECT_TRUE(autostart->is_enabled().value());

    // Asking to enable replaces whatever stood there.
    write_file(entry(), foreign);
    ASSERT_TRUE(autostart->enable());
    EXPECT_TRUE(autostart->is_enabled().value());
}

TEST_F(XdgAutostart, ErrorsNameWhatFailed)
{
    std::filesystem::create_directories(folder.path() / "xdg");
    write_file(folder.path() / "xdg" / "autostart", "a file where the folder should be");
    Status status = autostart->enable();
    ASSERT_FALSE(status);
    EXPECT_TRUE(status.error().starts_with("could not create " + (folder.path() / "xdg" / "autostart").string()))
        << status.error();
}

TEST(XdgConfigHome, FallsBackToHomeWhenUnsetEmptyOrRelative)
{
    ScopedEnv home("HOME", "/home/someone");
    for (std::optional<std::string> value : {std::optional<std::string>(), std::optional<std::string>(""),
                                             std::optional<std::string>("relative/config")}) {
        ScopedEnv xdg("XDG_CONFIG_HOME", value);
        EXPECT_EQ(xdg_config_home().value(), "/home/someone/.config");
        EXPECT_EQ(xdg_autostart_entry_path().value(), "/home/someone/.config/autostart/tamberlyn.desktop");
    }
    ScopedEnv xdg("XDG_CONFIG_HOME", "/elsewhere/config");
    EXPECT_EQ(xdg_config_home().value(), "/elsewhere/config");
}

TEST(DesktopExecQuote, EscapesByTheDesktopEntryRules)
{
    const std::pair<const char*, const char*> cases[] = {
        {"/usr/bin/tamberlyn", R"("/usr/bin/tamberlyn")"},
        {"/opt/my apps/tamberlyn", R"("/opt/my apps/tamberlyn")"},
        {"/a\"b", R"("/a\\"b")"},
        {"/a`b", R"("/a\\`b")"},
        {"/a$HOME", R"("/a\\$HOME")"},
        {"/a\\b", R"("/a\\\\b")"},
        {"/100%/x", R"("/100%%/x")"},
        {"/caf\xc3\xa9/x", "\"/caf\xc3\xa9/x\""},
    };
    for (const auto& [argument, quoted] : cases) {
        auto result = desktop_exec_quote(argument);
        ASSERT_TRUE(result) << argument;
        EXPECT_EQ(result.value(), quoted) << argument;
    }
    EXPECT_FALSE(desktop_exec_quote("/a\nb"));
    EXPECT_FALSE(xdg_autostart_entry_text("/a\nb"));
}

namespace {

// Children of this process that have exited but were not collected.
int zombie_children()
{
    int zombies = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::ifstream status(entry.path() / "status");
        std::string line;
        bool zombie = false;
        bool ours = false;
        while (std::getline(status, line)) {
            if (line.starts_with("State:"))
                zombie = line.find('Z') != std::string::npos;
            if (line.starts_with("PPid:"))
                ours = std::stoi(line.substr(5)) == ::getpid();
        }
        zombies += zombie && ours;
    }
    return zombies;
}

bool wait_for_file(const std::filesystem::path& path)
{
    for (int i = 0; i < 500 && !std::filesystem::exists(path); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return std::filesystem::exists(path);
}

bool wait_for_no_zombies()
{
    for (int i = 0; i < 500 && zombie_children() > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return zombie_children() == 0;
}

void write_script(const std::filesystem::path& path, const std::string& record)
{
    // Written aside and renamed, so the test never reads the record half-written.
    write_file(path, "#!/bin/sh\necho \"$0 $*\" > '" + record + ".part' && /bin/mv '" + record + ".part' '" + record + "'\n");
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}

}

TEST(SoundSettings, StartsTheFirstAvailableSettingsProgramWithoutLeavingAZombie)
{
    TempConfigDir folder;
    auto bin = folder.path() / "bin";
    std::filesystem::create_directories(bin);
    auto record = folder.path() / "started";
    ScopedEnv path("PATH", bin.string());
    auto opener = make_system_settings();

    // Neither program is installed: nothing happens, and nothing fails.
    opener->open_microphone_settings();

    write_script(bin / "pavucontrol", record.string());
    opener->open_microphone_settings();
    ASSERT_TRUE(wait_for_file(record));
    EXPECT_EQ(read_file(record), (bin / "pavucontrol").string() + " \n");
    EXPECT_TRUE(wait_for_no_zombies());

    std::filesystem::remove(record);
    write_script(bin / "gnome-control-center", record.string());
    opener->open_microphone_settings();
    ASSERT_TRUE(wait_for_file(record));
    EXPECT_EQ(read_file(record), (bin / "gnome-control-center").string() + " sound\n");
    EXPECT_TRUE(wait_for_no_zombies());
}
