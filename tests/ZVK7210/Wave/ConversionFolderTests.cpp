// The converter's folder: the user's own, whatever other accounts on the machine do, and
// cleared of what a run ended by a signal left behind.
#include "Wave/ConversionFolder.h"
#include "Wave/Wave.h"

#include <ZVKDevice/ZVKWave.h>

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Another account, as far as the file system goes; only a privileged run can make one.
constexpr uid_t OtherUser = 65534;
bool canActAsAnotherUser()
{
    return ::geteuid() == 0;
}

mode_t modeOf(const fs::path &path)
{
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
}

void touch(const fs::path &file)
{
    std::ofstream(file) << "audio";
}

// Sets an environment variable for the scope, or unsets it for a null value.
class ScopedVariable {
public:
    ScopedVariable(const char *name, const char *value) : name_(name), had_(qEnvironmentVariableIsSet(name))
    {
        old_ = qgetenv(name);
        if (value)
            qputenv(name, value);
        else
            qunsetenv(name);
    }
    ~ScopedVariable()
    {
        if (had_)
            qputenv(name_, old_);
        else
            qunsetenv(name_);
    }

private:
    const char *name_;
    bool had_;
    QByteArray old_;
};

class ConversionFolderTest : public ::testing::Test {
protected:
    fs::path base() const { return dir_.path().toStdString(); }
    QTemporaryDir dir_;
};

} // namespace

// The runtime folder counts only when it is what the desktop makes it: an absolute path to
// a folder of this user's that nobody else can enter. Otherwise the user's cache folder.
TEST_F(ConversionFolderTest, TheBaseIsTheUsersRuntimeFolderOrElseTheirCacheFolder)
{
    const fs::path cache = base() / "cache";
    const ScopedVariable cacheHome("XDG_CACHE_HOME", cache.c_str());
    const fs::path privateRuntime = base() / "runtime";
    fs::create_directory(privateRuntime);
    fs::permissions(privateRuntime, fs::perms::owner_all);
    const fs::path openRuntime = base() / "open";
    fs::create_directory(openRuntime);
    fs::permissions(openRuntime, fs::perms::all);
    const fs::path othersRuntime = base() / "others";
    const std::string missingRuntime = (base() / "missing").string();
    fs::create_directory(othersRuntime);
    fs::permissions(othersRuntime, fs::perms::owner_all);
    const bool others = canActAsAnotherUser() && ::chown(othersRuntime.c_str(), OtherUser, OtherUser) == 0;

    struct Case {
        const char *what;
        const char *runtime;
        fs::path expected;
    };
    const Case cases[] = {
        {"a private runtime folder", privateRuntime.c_str(), privateRuntime},
        {"no runtime folder", nullptr, cache},
        {"a relative runtime folder", "runtime", cache},
        {"a runtime folder open to everyone", openRuntime.c_str(), cache},
        {"a runtime folder that does not exist", missingRuntime.c_str(), cache},
        {"a runtime folder of another account", othersRuntime.c_str(), others ? cache : othersRuntime},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const ScopedVariable runtime("XDG_RUNTIME_DIR", c.runtime);
        EXPECT_EQ(ConversionFolder::userBase(), c.expected);
    }
    EXPECT_TRUE(fs::is_directory(cache)) << "the cache folder is made when missing";
}

// What another account, or a mistake, left in the folder's place is never written into.
TEST_F(ConversionFolderTest, OpensOnlyAFolderOfTheUsersOwn)
{
    const fs::path folder = base() / "com.zvk.7210";

    auto opened = ConversionFolder::open(base());
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->path(), folder);
    EXPECT_EQ(modeOf(folder), 0700u) << "made closed to others";
    opened.reset();

    fs::permissions(folder, fs::perms::all);
    EXPECT_TRUE(ConversionFolder::open(base()));
    EXPECT_EQ(modeOf(folder), 0700u) << "ours but open: closed first";

    fs::remove_all(folder);
    fs::create_directory(base() / "elsewhere");
    fs::create_directory_symlink(base() / "elsewhere", folder);
    EXPECT_FALSE(ConversionFolder::open(base())) << "a link to another folder";
    EXPECT_TRUE(fs::is_empty(base() / "elsewhere"));
    fs::remove(folder);

    if (canActAsAnotherUser()) {
        fs::create_directory(folder);
        ASSERT_EQ(::chown(folder.c_str(), OtherUser, OtherUser), 0);
        EXPECT_FALSE(ConversionFolder::open(base())) << "a folder of another account";
        EXPECT_TRUE(fs::is_empty(folder));
    }
}

// The old attack: another account makes the fixed folder in the shared temporary folder
// before this user's first conversion, open to all or as its own. Conversions go on,
// and nothing of this user's lands there.
TEST_F(ConversionFolderTest, AFolderAnotherAccountMadeInTheSharedTemporaryFolderStopsNothing)
{
    const fs::path shared = base() / "tmp";
    const fs::path planted = shared / "com.zvk.7210";
    fs::create_directories(planted);
    fs::permissions(planted, fs::perms::all);
    if (canActAsAnotherUser()) {
        ASSERT_EQ(::chown(planted.c_str(), OtherUser, OtherUser), 0);
    }
    const ScopedVariable temporary("TMPDIR", shared.c_str());

    const fs::path source = base() / "tone.wav";
    std::vector<uint8_t> samples(6 * 4410, 0x20);
    const std::vector<uint8_t> wave = *ZVKWave::wave(samples);
    std::ofstream(source, std::ios::binary).write(reinterpret_cast<const char *>(wave.data()), long(wave.size()));

    const auto conversion = Wave::convertAudioFile(source);
    ASSERT_TRUE(conversion);
    EXPECT_EQ(conversion->path.parent_path(), Wave::temporaryFolder());
    EXPECT_NE(conversion->path.parent_path(), planted);
    EXPECT_EQ(conversion->path.parent_path().parent_path(), fs::path(qgetenv("XDG_RUNTIME_DIR").toStdString()));
    EXPECT_TRUE(fs::is_empty(planted));
    fs::remove(conversion->path);
}

// A run holds the folder for its life. The first run to open it while no other run has
// it deletes the converted files found there: a run that ended without its quit left them.
TEST_F(ConversionFolderTest, OpeningDeletesWhatEndedRunsLeftButNotWhatALiveRunHas)
{
    const fs::path folder = base() / "com.zvk.7210";
    auto ended = ConversionFolder::open(base());
    ASSERT_TRUE(ended);
    touch(folder / "ENDED.wav");
    fs::create_directory(folder / "not-the-converters");
    ended.reset(); // as the process ending by SIGTERM or SIGKILL closes its lock

    auto live = ConversionFolder::open(base());
    ASSERT_TRUE(live);
    EXPECT_FALSE(fs::exists(folder / "ENDED.wav"));
    EXPECT_TRUE(fs::is_directory(folder / "not-the-converters"));
    touch(folder / "LIVE.wav");

    auto second = ConversionFolder::open(base());
    ASSERT_TRUE(second);
    EXPECT_TRUE(fs::exists(folder / "LIVE.wav")) << "another run still has the folder";

    live.reset();
    second.reset();
    EXPECT_TRUE(ConversionFolder::open(base()));
    EXPECT_FALSE(fs::exists(folder / "LIVE.wav"));
}
