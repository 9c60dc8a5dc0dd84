// Loop names as file names, and new files that never replace anything.
#include "Files/SafeFileName.h"

#include <gtest/gtest.h>

#include <QFile>

#include <fstream>
#include <iterator>

#include <unistd.h>

namespace {

// Reads in binary so that every byte counts. A file that cannot be opened gives an empty string,
// not an error.
std::string contents(const std::filesystem::path &file)
{
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class NewFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id and the test's name keep runs side by side out of each other's folders.
        folder_ = std::filesystem::temp_directory_path()
                  / ("zvk-newfile-" + std::to_string(::getpid()) + "-"
                     + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        std::filesystem::remove_all(folder_);
        // The target lies one level below folder_, so a test can see what is written beside it.
        std::filesystem::create_directories(folder_ / "chosen");
    }
    std::filesystem::path chosen() const { return folder_ / "chosen"; }
    std::optional<std::filesystem::path> write(const QString &name, const std::string &bytes)
    {
        return writeNewFile(chosen(), name, QStringLiteral(".wav"),
                            std::span(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size()));
    }
    std::filesystem::path folder_;
};

} // namespace

TEST(SafeFileName, ReplacesWhatCouldLeaveTheFolderOrHideTheFile)
{
    // Only a leading dot is replaced, along with slashes and control characters. In
    // "../../etc/passwd" the first dot and the three slashes become underscores, and the other
    // dots stay because they can no longer climb.
    const std::pair<QString, QString> cases[] = {
        {"Kick 1", "Kick 1"},
        {"Loop 3", "Loop 3"},
        {"a/b", "a_b"},
        {"../../etc/passwd", "_._.._etc_passwd"},
        {".", "_"},
        {"..", "_."},
        {".hidden", "_hidden"},
        {QStringLiteral("tab\there\nnewline\x7f"), "tab_here_newline_"},
        {QString(QChar(0)) + "nul", "_nul"},
        {QStringLiteral("Grüße ♪"), QStringLiteral("Grüße ♪")},
        {"", ""},
    };
    for (const auto &[name, safe] : cases)
        EXPECT_EQ(safeFileName(name), safe) << name.toStdString();
}

TEST(SafeFileName, LongNamesAreCutOnWholeCharactersLeavingRoomForNumberAndExtension)
{
    // The three take 1, 2 and 4 bytes in UTF-8, so a cut at a fixed byte count would split some of
    // them.
    for (const QString &one : {QStringLiteral("a"), QStringLiteral("é"), QStringLiteral("\U0001F941")}) {
        const QString safe = safeFileName(one.repeated(300));
        const QByteArray encoded = safe.toUtf8();
        // The suffix takes 10 bytes, which leaves 245 for the name.
        EXPECT_LE(encoded.size() + QByteArray("-99999.wav").size(), 255) << one.toStdString();
        EXPECT_GT(encoded.size(), 200) << one.toStdString();
        // The last character is two UTF-16 units, so half of it left at the end would break this
        // equality.
        EXPECT_EQ(safe, one.repeated(safe.size() / one.size())) << one.toStdString();
    }
}

TEST_F(NewFileTest, TakenNamesGetTheNextNumberAndKeepTheirContents)
{
    std::ofstream(chosen() / "Loop 3.wav") << "mine";
    // A folder also makes a name taken, so the search must pass number 2 and arrive at 3.
    std::filesystem::create_directory(chosen() / "Loop 3-2.wav");
    EXPECT_EQ(write("Loop 3", "first"), chosen() / "Loop 3-3.wav");
    EXPECT_EQ(write("Loop 3", "second"), chosen() / "Loop 3-4.wav");
    EXPECT_EQ(write("Loop 4", "third"), chosen() / "Loop 4.wav");
    EXPECT_EQ(contents(chosen() / "Loop 3.wav"), "mine");
    EXPECT_EQ(contents(chosen() / "Loop 3-3.wav"), "first");
    EXPECT_EQ(contents(chosen() / "Loop 4.wav"), "third");
}

// A link planted under the name would make a plain open write wherever it points.
TEST_F(NewFileTest, ALinkUnderTheNameIsNeverFollowed)
{
    // The link's target does not exist. A check that follows links would call the name free, and
    // opening it would create the file elsewhere.
    std::filesystem::create_symlink(folder_ / "elsewhere.wav", chosen() / "Take.wav");
    EXPECT_EQ(write("Take", "audio"), chosen() / "Take-2.wav");
    EXPECT_FALSE(std::filesystem::exists(folder_ / "elsewhere.wav"));
    EXPECT_TRUE(std::filesystem::is_symlink(chosen() / "Take.wav"));
}

TEST_F(NewFileTest, AFolderThatCannotBeWrittenGetsNothingAndKeepsNothing)
{
    std::filesystem::remove_all(chosen());
    // A missing folder is a failure and is not created again.
    EXPECT_FALSE(write("Take", "audio"));
    std::ofstream(chosen()) << "a file where the folder was";
    EXPECT_FALSE(write("Take", "audio"));
    // The one entry is the plain file put in the folder's place.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder_), std::filesystem::directory_iterator()), 1);
}

TEST_F(NewFileTest, WritesTheWholeBufferAndNoTemporaryFileRemains)
{
    std::string big(3'000'000, '\0');
    // The varying pattern shows lost or shifted parts that a uniform buffer would hide.
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>(i * 7);
    EXPECT_EQ(write("Big", big), chosen() / "Big.wav");
    EXPECT_EQ(contents(chosen() / "Big.wav"), big);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(chosen()), std::filesystem::directory_iterator()), 1);
}
