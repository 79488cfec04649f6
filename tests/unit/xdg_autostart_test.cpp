#include "platform/linux/services/linux_services.h"

#include "support/system_library_race_suppressions.h"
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
    ScopedEnv(const char* name, std::optional<std::string> value)
        : m_name(name)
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
    XdgAutostart()
    {
        // The installed name found on PATH, some other program, and the installed name where only
        // a quoted path reaches it.
        for (const auto& program : {bin() / "tamberlyn", bin() / "other-program", quoted_bin() / "tamberlyn"}) {
            std::filesystem::create_directories(program.parent_path());
            write_file(program, "#!/bin/sh\n");
            std::filesystem::permissions(program, std::filesystem::perms::owner_all);
        }
        // Entries run programs through env by name, which the session finds on its PATH.
        std::filesystem::create_symlink("/usr/bin/env", bin() / "env");
    }

    std::filesystem::path user_folder() const { return folder.path() / "xdg" / "autostart"; }
    std::filesystem::path system_folder() const { return folder.path() / "etc-xdg" / "autostart"; }
    std::filesystem::path bin() const { return folder.path() / "bin"; }
    std::filesystem::path quoted_bin() const { return folder.path() / "my \"apps\" $HOME"; }
    std::filesystem::path entry() const { return user_folder() / "tamberlyn.desktop"; }

    TempConfigDir folder;  // only for its fresh folder
    ScopedEnv xdg{"XDG_CONFIG_HOME", (folder.path() / "xdg").string()};
    // Never the machine's own /etc/xdg.
    ScopedEnv xdg_dirs{"XDG_CONFIG_DIRS",
                       (folder.path() / "nowhere").string() + ":" + (folder.path() / "etc-xdg").string()};
    ScopedEnv path{"PATH", bin().string()};
    ScopedEnv desktop{"XDG_CURRENT_DESKTOP", "ubuntu:GNOME"};
    std::unique_ptr<AutostartFacility> autostart = make_xdg_autostart();
};

// The number of files in a folder (0 when it is missing).
long files_in(const std::filesystem::path& folder)
{
    std::error_code ignored;
    if (!std::filesystem::is_directory(folder, ignored))
        return 0;
    return std::distance(std::filesystem::directory_iterator(folder), {});
}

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
    EXPECT_EQ(files_in(user_folder()), 1);

    ASSERT_TRUE(autostart->disable());
    EXPECT_FALSE(std::filesystem::exists(entry()));
    EXPECT_FALSE(autostart->is_enabled().value());
}

// Every entry that the session would start at login and that runs this program counts as on,
// wherever it came from; turning start at login off stops each of them.
TEST_F(XdgAutostart, AnEntryCountsWhenItWouldStartThisProgramAndOffReallyStopsIt)
{
    const std::string own = desktop_exec_quote(own_executable_path().value().string()).value();
    const std::string app = "[Desktop Entry]\nType=Application\nName=Dictation\n";
    enum Where { User, System };
    struct Case {
        const char* what;
        Where where;
        const char* name;
        std::string text;
        bool on;
    };
    const Case cases[] = {
        {"written by an earlier version of this program", User, "tamberlyn.desktop",
         xdg_autostart_entry_text(own_executable_path().value()).value(), true},
        {"copied from the installed entry", User, "tamberlyn.desktop",
         app + "GenericName=Dictation\nExec=tamberlyn\nIcon=tamberlyn\nTerminal=false\nStartupNotify=false\n", true},
        {"made by hand for this executable, with an argument", User, "tamberlyn.desktop",
         "[Desktop Entry]\r\nType = Application\r\nExec=" + own + " --quiet\r\n", true},
        {"the installed name by its full path", User, "tamberlyn.desktop",
         app + "Exec=\"" + (bin() / "tamberlyn").string() + "\"\n", true},
        {"shown in this desktop", User, "tamberlyn.desktop", app + "Exec=tamberlyn\nOnlyShowIn=XFCE;GNOME;\n", true},
        {"its program is there", User, "tamberlyn.desktop", app + "Exec=tamberlyn\nTryExec=tamberlyn\n", true},
        {"the installed name by a quoted path with spaces and quotes", User, "tamberlyn.desktop",
         app + "Exec=" + desktop_exec_quote(quoted_bin().string() + "/tamberlyn").value() + " --quiet\n", true},
        {"a key given twice, where the last value counts", User, "tamberlyn.desktop",
         app + "Exec=other-program\nHidden=true\nExec=tamberlyn\nHidden=false\n", true},
        {"hidden", User, "tamberlyn.desktop", app + "Exec=tamberlyn\nHidden=true\n", false},
        {"hidden by a boolean written as 1", User, "tamberlyn.desktop", app + "Exec=tamberlyn\nHidden=1\n", false},
        {"hidden by the last of two values", User, "tamberlyn.desktop",
         app + "Exec=tamberlyn\nHidden=false\nHidden=true\n", false},
        {"switched off in GNOME's way", User, "tamberlyn.desktop",
         app + "Exec=tamberlyn\nX-GNOME-Autostart-enabled=false\n", false},
        {"switched off in GNOME's way, written as 0", User, "tamberlyn.desktop",
         app + "Exec=tamberlyn\nX-GNOME-Autostart-enabled=0\n", false},
        {"a line that is neither a key nor a group", User, "tamberlyn.desktop", app + "Exec=tamberlyn\nplain words\n",
         false},
        {"only shown in another desktop", User, "tamberlyn.desktop", app + "Exec=tamberlyn\nOnlyShowIn=KDE;\n", false},
        {"not shown in this desktop", User, "tamberlyn.desktop", app + "Exec=tamberlyn\nNotShowIn=KDE;GNOME;\n", false},
        {"its TryExec is missing", User, "tamberlyn.desktop", app + "Exec=tamberlyn\nTryExec=/nowhere/x\n", false},
        {"a program that is not there", User, "tamberlyn.desktop", app + "Exec=/nowhere/tamberlyn\n", false},
        {"another program", User, "tamberlyn.desktop", app + "Exec=other-program --tamberlyn\n", false},
        {"not an application", User, "tamberlyn.desktop", "[Desktop Entry]\nType=Link\nExec=tamberlyn\n", false},
        {"the program named outside the main group", User, "tamberlyn.desktop",
         app + "Exec=other-program\n[Desktop Action x]\nExec=tamberlyn\n", false},
        // env runs the first word after its options and its NAME=value words, looked up on the PATH
        // that it passes on.
        {"through env, with an assignment", User, "tamberlyn.desktop",
         app + "Exec=env GDK_BACKEND=x11 " + (bin() / "tamberlyn").string() + "\n", true},
        {"through env by its full path", User, "tamberlyn.desktop", app + "Exec=/usr/bin/env tamberlyn --quiet\n",
         true},
        {"through env, with a variable unset", User, "tamberlyn.desktop",
         app + "Exec=env -u WAYLAND_DISPLAY --unset=QT_QPA_PLATFORM -uXMODIFIERS GDK_BACKEND=x11 tamberlyn\n", true},
        {"through env, with options run together, a folder and the end of options", User, "tamberlyn.desktop",
         app + "Exec=env -vC / --chdir=/tmp -- A=1 tamberlyn\n", true},
        {"through env, given a PATH that holds it", User, "tamberlyn.desktop",
         app + "Exec=env -i PATH=/nowhere:" + bin().string() + " tamberlyn\n", true},
        {"through env, given a PATH that lacks it", User, "tamberlyn.desktop",
         app + "Exec=env PATH=/nowhere tamberlyn\n", false},
        {"through env with an empty environment, where /bin:/usr/bin lack it", User, "tamberlyn.desktop",
         app + "Exec=env - GDK_BACKEND=x11 tamberlyn\n", false},
        {"through env, with PATH unset", User, "tamberlyn.desktop", app + "Exec=env --unset PATH tamberlyn\n", false},
        {"through env, with its words in one split string", User, "tamberlyn.desktop",
         app + "Exec=env -S \"-u X GDK_BACKEND='x 11' tamberlyn --quiet\"\n", true},
        // env's own escapes in a split string are not followed: such an entry counts as starting nothing.
        {"through env, with a split string that holds an escape", User, "tamberlyn.desktop",
         app + "Exec=env -S \"GDK_BACKEND=x11\\\\ttamberlyn\"\n", false},
        {"through env twice", User, "tamberlyn.desktop", app + "Exec=env A=1 env B=2 tamberlyn\n", true},
        {"env alone", User, "tamberlyn.desktop", app + "Exec=env GDK_BACKEND=x11\n", false},
        {"env running another program", User, "tamberlyn.desktop",
         app + "Exec=env GDK_BACKEND=x11 other-program tamberlyn\n", false},
        {"env running a program that is not there", User, "tamberlyn.desktop", app + "Exec=env /nowhere/tamberlyn\n",
         false},
        {"env given an option it does not know", User, "tamberlyn.desktop", app + "Exec=env --frobnicate tamberlyn\n",
         false},
        {"through env, with a long option shortened as env allows", User, "tamberlyn.desktop",
         app + "Exec=env --uns=X tamberlyn\n", true},
        {"env with output ended by NUL, which it refuses with a program", User, "tamberlyn.desktop",
         app + "Exec=env -0 tamberlyn\n", false},
        {"through env, hidden", User, "tamberlyn.desktop", app + "Exec=env A=1 tamberlyn\nHidden=true\n", false},
        {"installed system-wide", System, "tamberlyn.desktop", app + "Exec=tamberlyn\n", true},
        {"installed system-wide, through env", System, "dictation.desktop", app + "Exec=env A=1 tamberlyn\n", true},
        {"installed system-wide under another name", System, "dictation.desktop", app + "Exec=tamberlyn\n", true},
        {"another program installed system-wide", System, "other.desktop", app + "Exec=other-program\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(user_folder());
        std::filesystem::remove_all(system_folder());
        const auto file = (c.where == User ? user_folder() : system_folder()) / c.name;
        std::filesystem::create_directories(file.parent_path());
        write_file(file, c.text);

        auto enabled = autostart->is_enabled();
        ASSERT_TRUE(enabled) << enabled.error();
        EXPECT_EQ(enabled.value(), c.on);

        Status disabled = autostart->disable();
        ASSERT_TRUE(disabled) << disabled.error();
        EXPECT_FALSE(autostart->is_enabled().value());
        if (!c.on || c.where == System) {
            EXPECT_EQ(read_file(file), c.text);  // left alone, or masked from the user's folder
        }
        if (!c.on) {
            EXPECT_EQ(files_in(user_folder()), c.where == User ? 1 : 0);
        }

        // On again after that, and off again.
        ASSERT_TRUE(autostart->enable());
        EXPECT_TRUE(autostart->is_enabled().value());
        ASSERT_TRUE(autostart->disable());
        EXPECT_FALSE(autostart->is_enabled().value());
    }
}

// The session takes, for each file name, the first entry that GLib loads, the user's folder first:
// a user's entry that loads stands in for the system-wide one, even when it starts nothing, and one
// that does not load leaves the system-wide one to start.
TEST_F(XdgAutostart, TheUsersEntryOverridesTheSystemWideOneOfTheSameNameOnlyWhenTheSessionLoadsIt)
{
    const std::string app = "[Desktop Entry]\nType=Application\nName=Dictation\n";
    const std::pair<const char*, std::string> hiding[] = {
        {"another program", app + "Exec=other-program\n"},
        {"hidden", app + "Exec=tamberlyn\nHidden=true\n"},
        {"switched off in GNOME's way", app + "Exec=tamberlyn\nX-GNOME-Autostart-enabled=false\n"},
        {"only shown in another desktop", app + "Exec=tamberlyn\nOnlyShowIn=KDE;\n"},
    };
    const std::pair<const char*, std::string> not_loaded[] = {
        {"its TryExec is missing", app + "Exec=tamberlyn\nTryExec=/nowhere/x\n"},
        {"its program is missing", app + "Exec=/nowhere/tamberlyn\n"},
        {"hidden, but its TryExec is missing", app + "Exec=tamberlyn\nHidden=true\nTryExec=/nowhere/x\n"},
        {"not a key file", app + "Exec=tamberlyn\nplain words\n"},
        {"not an application", "[Desktop Entry]\nType=Link\nName=Dictation\nURL=file:///\n"},
    };
    const std::string system = "[Desktop Entry]\nType=Application\nExec=tamberlyn\n";
    auto check = [&](const char* what, const std::string& user, bool on) {
        SCOPED_TRACE(what);
        std::filesystem::remove_all(user_folder());
        std::filesystem::create_directories(system_folder());
        std::filesystem::create_directories(user_folder());
        write_file(system_folder() / "tamberlyn.desktop", system);
        write_file(entry(), user);

        auto enabled = autostart->is_enabled();
        ASSERT_TRUE(enabled) << enabled.error();
        EXPECT_EQ(enabled.value(), on);
        ASSERT_TRUE(autostart->disable());
        EXPECT_FALSE(autostart->is_enabled().value());
        if (!on) {
            EXPECT_EQ(read_file(entry()), user);
        }

        // Removing our own entry would bring the system-wide one back: it is hidden instead.
        ASSERT_TRUE(autostart->enable());
        ASSERT_TRUE(autostart->is_enabled().value());
        ASSERT_TRUE(autostart->disable());
        EXPECT_FALSE(autostart->is_enabled().value());
        EXPECT_NE(read_file(entry()).find("\nHidden=true\n"), std::string::npos) << read_file(entry());
        EXPECT_EQ(read_file(system_folder() / "tamberlyn.desktop"), system);
    };
    for (const auto& [what, user] : hiding)
        check(what, user, false);
    for (const auto& [what, user] : not_loaded)
        check(what, user, true);
}

// The same holds between the system-wide folders: the first of them is searched first.
TEST_F(XdgAutostart, ASystemWideEntryTheSessionCannotLoadLeavesTheNextFoldersEntryInForce)
{
    const auto first = folder.path() / "nowhere" / "autostart" / "tamberlyn.desktop";
    const std::string unloadable = "[Desktop Entry]\nType=Application\nExec=tamberlyn\nTryExec=/nowhere/x\n";
    std::filesystem::create_directories(first.parent_path());
    std::filesystem::create_directories(system_folder());
    write_file(first, unloadable);
    write_file(system_folder() / "tamberlyn.desktop", "[Desktop Entry]\nType=Application\nExec=tamberlyn\n");

    EXPECT_TRUE(autostart->is_enabled().value());
    ASSERT_TRUE(autostart->disable());
    EXPECT_FALSE(autostart->is_enabled().value());
    EXPECT_NE(read_file(entry()).find("\nHidden=true\n"), std::string::npos) << read_file(entry());
    EXPECT_EQ(read_file(first), unloadable);
}

TEST_F(XdgAutostart, AnEntryOfTheUsersOwnUnderAnotherNameCannotBeTurnedOffAndIsNamed)
{
    std::filesystem::create_directories(user_folder());
    const auto file = user_folder() / "my-dictation.desktop";
    const std::string text = "[Desktop Entry]\nType=Application\nExec=tamberlyn\n";
    write_file(file, text);
    EXPECT_TRUE(autostart->is_enabled().value());
    Status disabled = autostart->disable();
    ASSERT_FALSE(disabled);
    EXPECT_NE(disabled.error().find(file.string()), std::string::npos) << disabled.error();
    EXPECT_EQ(read_file(file), text);
    EXPECT_EQ(files_in(user_folder()), 1);
}

// A file of the user's that takes the name of a system-wide entry starting the program is theirs,
// whether the session loads it or not: off refuses and names it rather than write over it. Only a
// link there is replaced, since what it leads to stays as it was.
TEST_F(XdgAutostart, OffNeverRewritesAUsersFileInTheWayOfASystemWideEntryUnlessItIsALink)
{
    const std::string app = "[Desktop Entry]\nType=Application\nName=Dictation\n";
    const std::string system = app + "Exec=tamberlyn\n";
    struct Case {
        const char* what;
        std::string text;  // the user's file; empty for a folder of that name
    };
    const Case refused[] = {
        {"its TryExec is missing", app + "Exec=tamberlyn --quiet\nTryExec=not-installed\n# started by hand\n"},
        {"its program is missing", app + "Exec=/nowhere/dictation\n"},
        {"not a key file", app + "Exec=tamberlyn\nplain words\n"},
        {"loaded, and running the program through env", app + "Exec=env GDK_BACKEND=x11 tamberlyn\n"},
        {"a folder", ""},
    };
    const auto file = user_folder() / "dictation.desktop";
    auto set_up = [&] {
        for (const auto& dir : {user_folder(), system_folder()})
            std::filesystem::remove_all(dir);
        std::filesystem::create_directories(user_folder());
        std::filesystem::create_directories(system_folder());
        write_file(system_folder() / "dictation.desktop", system);
        // An entry of ours beside it, which a refusal leaves as it is too.
        ASSERT_TRUE(autostart->enable());
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.what);
        set_up();
        if (c.text.empty())
            std::filesystem::create_directory(file);
        else
            write_file(file, c.text);

        EXPECT_TRUE(autostart->is_enabled().value());
        Status disabled = autostart->disable();
        ASSERT_FALSE(disabled);
        EXPECT_TRUE(disabled.error().starts_with(file.string() + " ")) << disabled.error();
        if (c.text.empty()) {
            EXPECT_TRUE(std::filesystem::is_directory(file));
        } else {
            EXPECT_EQ(read_file(file), c.text);
        }
        EXPECT_TRUE(std::filesystem::exists(entry()));
        EXPECT_EQ(read_file(system_folder() / "dictation.desktop"), system);
        EXPECT_TRUE(autostart->is_enabled().value());
    }

    // A link that leads nowhere is replaced by a hidden entry, and its target is not created.
    set_up();
    std::filesystem::create_symlink(folder.path() / "missing.desktop", file);
    ASSERT_TRUE(autostart->disable());
    EXPECT_FALSE(autostart->is_enabled().value());
    EXPECT_EQ(std::filesystem::symlink_status(file).type(), std::filesystem::file_type::regular);
    EXPECT_NE(read_file(file).find("\nHidden=true\n"), std::string::npos) << read_file(file);
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "missing.desktop"));
}

namespace {

enum class LinkTarget { Launcher, StaleLauncher, Missing, Folder };

// What a link's target is, byte for byte: the file's bytes, "(folder)" or "(missing)".
std::string state_of(const std::filesystem::path& path)
{
    std::error_code error;
    if (std::filesystem::is_directory(path, error))
        return "(folder)";
    return std::filesystem::exists(path, error) ? read_file(path) : "(missing)";
}

}

// Linking a launcher into the autostart folder is a common habit. Our entry in its place is
// replaced or removed as a link, and whatever the link points to stays exactly as it was.
TEST_F(XdgAutostart, AnEntryThatIsALinkIsReplacedOrRemovedButNeverWrittenThrough)
{
    const auto target = folder.path() / "applications" / "tamberlyn.desktop";
    const std::string launcher = "[Desktop Entry]\nType=Application\nName=Tamberlyn\nExec=tamberlyn\nIcon=tamberlyn\n"
                                 "Categories=Utility;\nMimeType=audio/x-wav;\n";
    const std::string stale = "[Desktop Entry]\nType=Application\nName=Tamberlyn\nExec=/opt/old/tamberlyn\n"
                              "Icon=tamberlyn\nCategories=Utility;\n";
    const std::string system = "[Desktop Entry]\nType=Application\nExec=tamberlyn\n";
    struct Case {
        const char* what;
        LinkTarget link_to;
        bool system_entry;  // a system-wide entry of the same name that starts the program
        bool on_before;
        bool turn_on;
    };
    const Case cases[] = {
        {"a launcher, turned off over a system-wide entry", LinkTarget::Launcher, true, true, false},
        {"a launcher, turned off", LinkTarget::Launcher, false, true, false},
        {"a launcher whose program moved, turned on", LinkTarget::StaleLauncher, false, false, true},
        // The session cannot load the entry at the link, so the system-wide one starts in its place.
        {"a launcher whose program moved, turned on over a system-wide entry", LinkTarget::StaleLauncher, true, true,
         true},
        {"a launcher whose program moved, turned off over a system-wide entry", LinkTarget::StaleLauncher, true, true,
         false},
        {"a missing file, turned on", LinkTarget::Missing, false, false, true},
        {"a missing file, turned off over a system-wide entry", LinkTarget::Missing, true, true, false},
        {"a folder, turned on", LinkTarget::Folder, false, false, true},
        {"a folder, turned off over a system-wide entry", LinkTarget::Folder, true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto& dir : {user_folder(), system_folder(), target.parent_path()})
            std::filesystem::remove_all(dir);
        std::filesystem::create_directories(user_folder());
        std::filesystem::create_directories(target.parent_path());
        if (c.link_to == LinkTarget::Launcher || c.link_to == LinkTarget::StaleLauncher)
            write_file(target, c.link_to == LinkTarget::Launcher ? launcher : stale);
        if (c.link_to == LinkTarget::Folder)
            std::filesystem::create_directory(target);
        std::filesystem::create_symlink(target, entry());
        if (c.system_entry) {
            std::filesystem::create_directories(system_folder());
            write_file(system_folder() / "tamberlyn.desktop", system);
        }
        const std::string target_before = state_of(target);

        auto before = autostart->is_enabled();
        ASSERT_TRUE(before) << before.error();
        EXPECT_EQ(before.value(), c.on_before);
        Status changed = c.turn_on ? autostart->enable() : autostart->disable();
        ASSERT_TRUE(changed) << changed.error();
        EXPECT_EQ(autostart->is_enabled().value(), c.turn_on);

        EXPECT_EQ(state_of(target), target_before);
        if (c.system_entry) {
            EXPECT_EQ(read_file(system_folder() / "tamberlyn.desktop"), system);
        }
        // Hiding a system-wide entry or starting the program takes an entry of ours in the link's place.
        auto kind = std::filesystem::symlink_status(entry()).type();
        EXPECT_EQ(kind,
                  c.turn_on || c.system_entry ? std::filesystem::file_type::regular
                                              : std::filesystem::file_type::not_found);
        EXPECT_EQ(files_in(target.parent_path()), c.link_to == LinkTarget::Missing ? 0 : 1);
    }
}

// A folder that stands in for the autostart folder through a link is where the session looks, so
// entries go there; a link that leads nowhere is not followed to create folders at its target.
TEST_F(XdgAutostart, AnAutostartFolderThatIsALinkIsUsedOnlyWhenItLeadsToAFolder)
{
    const auto elsewhere = folder.path() / "dotfiles" / "autostart";
    std::filesystem::create_directories(folder.path() / "xdg");
    std::filesystem::create_symlink(elsewhere, user_folder());

    Status refused = autostart->enable();
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().starts_with("could not create " + user_folder().string())) << refused.error();
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "dotfiles"));

    std::filesystem::create_directories(elsewhere);
    ASSERT_TRUE(autostart->enable());
    EXPECT_TRUE(autostart->is_enabled().value());
    EXPECT_TRUE(std::filesystem::is_symlink(user_folder()));
    EXPECT_EQ(files_in(elsewhere), 1);
    ASSERT_TRUE(autostart->disable());
    EXPECT_FALSE(autostart->is_enabled().value());
    EXPECT_EQ(files_in(elsewhere), 0);
}

// An executable that the desktop would not start from an entry is refused with the reason,
// instead of an entry that shows start at login on while nothing starts; such an entry written
// earlier counts as off. The desktop looks the program up before it undoes the "%%" that stands
// for a "%", and reads only UTF-8 text.
TEST_F(XdgAutostart, AnExecutableTheDesktopCannotStartIsRefusedWithTheReason)
{
    const std::pair<const char*, const char*> cases[] = {
        {"100% local", "holds a \"%\""},
        {"caf\xe9", "UTF-8"},
    };
    for (const auto& [folder_name, reason] : cases) {
        SCOPED_TRACE(folder_name);
        std::filesystem::remove_all(user_folder());
        const auto program = folder.path() / folder_name / "dictation";
        std::filesystem::create_directories(program.parent_path());
        write_file(program, "#!/bin/sh\n");
        std::filesystem::permissions(program, std::filesystem::perms::owner_all);
        auto here = make_xdg_autostart([&] { return Result<std::filesystem::path>(program); });

        Status enabled = here->enable();
        ASSERT_FALSE(enabled);
        EXPECT_TRUE(enabled.error().starts_with(program.string() + " cannot start at login: ")) << enabled.error();
        EXPECT_NE(enabled.error().find(reason), std::string::npos) << enabled.error();
        EXPECT_FALSE(std::filesystem::exists(entry()));
        EXPECT_FALSE(here->is_enabled().value());

        std::filesystem::create_directories(user_folder());
        write_file(entry(), xdg_autostart_entry_text(program).value());
        EXPECT_FALSE(here->is_enabled().value());
        ASSERT_TRUE(here->disable());
        EXPECT_FALSE(std::filesystem::exists(entry()));
    }
}

// After an upgrade replaced the running file, /proc/self/exe names it with " (deleted)" appended.
TEST_F(XdgAutostart, AReplacedExecutableIsNamedByItsPathOnlyWhenAProgramIsThereAgain)
{
    const auto program = folder.path() / "opt" / "dictation";
    auto replaced = make_xdg_autostart([&] { return Result<std::filesystem::path>(program.string() + " (deleted)"); });
    std::filesystem::create_directories(program.parent_path());
    write_file(program, "#!/bin/sh\n");
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    ASSERT_TRUE(replaced->enable());
    EXPECT_NE(read_file(entry()).find("\nExec=\"" + program.string() + "\"\n"), std::string::npos)
        << read_file(entry());
    EXPECT_TRUE(replaced->is_enabled().value());

    // Removed and not back yet: the entry would start nothing, and none is written.
    std::filesystem::remove(program);
    EXPECT_FALSE(replaced->is_enabled().value());
    ASSERT_TRUE(replaced->disable());
    Status enabled = replaced->enable();
    ASSERT_FALSE(enabled);
    EXPECT_NE(enabled.error().find("executable " + program.string() + " was removed"), std::string::npos)
        << enabled.error();
    EXPECT_FALSE(std::filesystem::exists(entry()));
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
    write_file(path,
               "#!/bin/sh\necho \"$0 $*\" > '" + record + ".part' && /bin/mv '" + record + ".part' '" + record + "'\n");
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
