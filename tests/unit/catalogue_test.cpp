/*
 * Tests the model catalogue and how model files are found. Download addresses are built only for
 * names in MODEL_CATALOGUE, and TAMBERLYN_MODEL_BASE_URL can replace their base. The name check
 * refuses anything that could leave the models folder. get_models marks each catalogue entry as
 * downloaded from the configuration folder's models folder and from the resource folder set in the
 * app state. find_model_file looks in the configuration folder first and creates nothing.
 */
#include "models/catalogue.h"

#include "support/fake_app.h"
#include "support/temp_config.h"
#include "whisper/engine.h"

#include <gtest/gtest.h>

using namespace tamberlyn;
using namespace tamberlyn::testing;

namespace {

// Keeps only the flags, in list order, so a comparison checks both the flags and the catalogue
// order.
std::vector<bool> downloaded_flags(const std::vector<ModelInfo>& infos)
{
    std::vector<bool> flags;
    for (const auto& info : infos)
        flags.push_back(info.downloaded);
    return flags;
}

// Creates the parent folders first, so a file can be placed in a models folder that does not exist
// yet. An empty file is enough to count as a model.
void touch(const std::filesystem::path& path)
{
    std::filesystem::create_directories(path.parent_path());
    write_file(path, "");
}

}

TEST(ModelCatalogue, DownloadAddressesOnlyForCatalogueNames)
{
    ::unsetenv("TAMBERLYN_MODEL_BASE_URL");
    for (const auto& entry : MODEL_CATALOGUE) {
        EXPECT_EQ(model_download_url(entry.name),
                  "https://huggingface.co/ggerganov/whisper.cpp/resolve/main/ggml-" + std::string(entry.name) + ".bin");
    }
    // Case, surrounding spaces, a name outside the catalogue and a path each give no address.
    for (const char* other : {"", "TINY.EN", "tiny.en ", " tiny", "large", "../tiny"})
        EXPECT_FALSE(model_download_url(other)) << other;

    ::setenv("TAMBERLYN_MODEL_BASE_URL", "http://127.0.0.1:8123/", 1);
    EXPECT_EQ(model_download_url("medium"), "http://127.0.0.1:8123/whisper.cpp/resolve/main/ggml-medium.bin");
    ::unsetenv("TAMBERLYN_MODEL_BASE_URL");
}

TEST(ModelCatalogue, NamesThatCouldLeaveTheModelsFolderAreUnsafe)
{
    // Dots and dashes inside a name are allowed.
    for (const char* safe : {"tiny.en", "medium", "my-model_v2", "a.b.c"})
        EXPECT_TRUE(model_name_is_safe(safe)) << safe;
    // Refused cases include "x..y", where the ".." is not a whole path part, and a name with an
    // embedded NUL byte, built with an explicit length of 3.
    for (std::string_view unsafe :
         {std::string_view(""), std::string_view("../x"), std::string_view("a/b"), std::string_view("a\\b"),
          std::string_view(".."), std::string_view("x..y"), std::string_view("a\0b", 3)})
        EXPECT_FALSE(model_name_is_safe(unsafe)) << unsafe;
}

TEST(ModelList, FlagsFollowBothFoldersInCatalogueOrder)
{
    TempConfigDir dir;
    FakeApp fake;
    auto infos = get_models(fake.app);
    EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "models")) << "the list creates the models folder";
    // All seven entries are listed in catalogue order, and none is downloaded in a fresh folder.
    EXPECT_EQ(model_infos_serialize(infos),
              R"([{"name":"tiny.en","size":"~75 MB","downloaded":false},)"
              R"({"name":"base.en","size":"~142 MB","downloaded":false},)"
              R"({"name":"small.en","size":"~466 MB","downloaded":false},)"
              R"({"name":"tiny","size":"~75 MB","downloaded":false},)"
              R"({"name":"base","size":"~142 MB","downloaded":false},)"
              R"({"name":"small","size":"~466 MB","downloaded":false},)"
              R"({"name":"medium","size":"~1.5 GB","downloaded":false}])");

    auto resources = dir.path() / "resources";
    touch(resources / "models" / "ggml-base.bin");
    touch(dir.path() / "models" / "ggml-small.en.bin.tmp");
    // ggml-base.bin exists under resources, but the state has no resource folder yet. The ".tmp"
    // file does not count as small.en.
    EXPECT_EQ(downloaded_flags(get_models(fake.app)), std::vector<bool>(7, false))
        << "no resource folder known yet, and a partial file is no model";

    fake.state.resource_dir.set(resources);
    touch(dir.path() / "models" / "ggml-tiny.en.bin");
    std::filesystem::create_directory(dir.path() / "models" / "ggml-medium.bin");
    std::filesystem::create_symlink("nowhere", dir.path() / "models" / "ggml-small.bin");
    std::filesystem::create_symlink("ggml-tiny.en.bin", dir.path() / "models" / "ggml-tiny.bin");
    // Traced by catalogue order: tiny.en is a file, so true. base.en has nothing, so false.
    // small.en has only the .tmp file, so false. tiny links to an existing file, so true. base is
    // now found in resources, so true. small is a dangling link, so false. medium is a folder, and
    // it still counts as true.
    EXPECT_EQ(downloaded_flags(get_models(fake.app)), (std::vector<bool>{true, false, false, true, true, false, true}));
}

TEST(ModelsFolder, FollowsTheConfigurationFolder)
{
    TempConfigDir dir;
    auto nested = dir.path() / "a" / "b";
    ::setenv("TAMBERLYN_CONFIG_DIR", nested.c_str(), 1);
    // The models folder follows TAMBERLYN_CONFIG_DIR, and both missing levels a and b are created.
    EXPECT_EQ(models_dir(), nested / "models");
    EXPECT_TRUE(std::filesystem::is_directory(nested / "models"));
}

TEST(FindModelFile, ConfigurationFolderFirstThenResourcesAndNothingCreated)
{
    TempConfigDir dir;
    auto config = dir.path() / "config";
    ::setenv("TAMBERLYN_CONFIG_DIR", config.c_str(), 1);
    auto resources = dir.path() / "resources";

    EXPECT_FALSE(find_model_file("base", resources));
    // Unlike models_dir, a lookup leaves the configuration folder uncreated.
    EXPECT_FALSE(std::filesystem::exists(config)) << "a lookup creates no folder";

    touch(resources / "models" / "ggml-base.bin");
    EXPECT_EQ(find_model_file("base", resources), (resources / "models" / "ggml-base.bin").string());
    // With no resource folder, only the configuration folder is searched.
    EXPECT_FALSE(find_model_file("base", std::nullopt));

    touch(config / "models" / "ggml-base.bin");
    // When both folders hold the file, the one in the configuration folder wins.
    EXPECT_EQ(find_model_file("base", resources), (config / "models" / "ggml-base.bin").string());

    std::filesystem::create_directories(config / "models" / "ggml-folder.bin");
    // A folder with a model's file name is returned as that model's file.
    EXPECT_EQ(find_model_file("folder", std::nullopt), (config / "models" / "ggml-folder.bin").string());
}

TEST(FindModelFile, UnsafeNamesAreNeverFound)
{
    TempConfigDir dir;
    auto models = dir.path() / "models";
    // Each of these names would reach a real file if it were joined into the path as it stands.
    std::filesystem::create_directories(models / "ggml-x");
    touch(dir.path() / "secret.bin");
    touch(models / "ggml-a\\b.bin");
    touch(models / "ggml-...bin");
    touch(models / "ggml-.bin");
    // This proves the path really resolves, so each false result below comes from the name check
    // and not from a missing file.
    ASSERT_TRUE(std::filesystem::exists(models / "ggml-x/../../secret.bin"));
    // "" would become "ggml-.bin" and ".." would become "ggml-...bin", and both of those files
    // exist.
    for (const char* name : {"x/../../secret", "a\\b", "..", ""})
        EXPECT_FALSE(find_model_file(name, dir.path())) << name;
}
