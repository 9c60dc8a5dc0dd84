// The manifest's rules and the digest text: outside bytes that must never turn into an offer.
#include "FirmwareTest.h"

#include "Firmware/Checksum.h"
#include "Firmware/FirmwareManifest.h"

#include <ZVKDevice/ZVKFirmwareVersion.h>

namespace {

// Feeds manifests to FirmwareRelease::fromManifest and checks that it returns a release for
// well-formed ones and nothing for the rest. The refused entries are mostly made from one good
// entry with a single field changed or removed, so a refusal points at that field. The last test
// covers the MD5 helpers, whose text form is what an entry's hash is compared with.
const QByteArray image = firmwareImage(1000);
const QJsonObject good = releaseEntry("zvk7210-1.3.bin", image, "1.3");

// Takes the entry by value, so the shared good one stays as it is. An undefined value removes the
// key, which sets a missing field apart from an empty one.
QJsonObject with(QJsonObject entry, const QString &key, const QJsonValue &value)
{
    if (value.isUndefined())
        entry.remove(key);
    else
        entry.insert(key, value);
    return entry;
}

TEST(FirmwareManifest, TakesTheLastEntryOfAWellFormedManifest)
{
    const QJsonObject older = releaseEntry("zvk7210-1.9.bin", firmwareImage(10), "1.9");
    QJsonObject last = good;
    last.insert("changes", QJsonArray{"Faster loop import", "Fixes a crash"});

    // A newer release listed first does not count: only the last entry is on offer.
    const auto release = FirmwareRelease::fromManifest(manifestOf({older, last}));
    ASSERT_TRUE(release);
    EXPECT_EQ(release->name, "zvk7210-1.3.bin");
    EXPECT_EQ(release->hash, MD5String(image));
    EXPECT_EQ(release->size, 1000);
    EXPECT_EQ(release->version->description(), "1.3");
    EXPECT_EQ(release->changes, QStringList({"Faster loop import", "Fixes a crash"}));

    const auto without = FirmwareRelease::fromManifest(manifestOf({good}));
    ASSERT_TRUE(without);
    // Without the key there is no value at all, rather than an empty list.
    EXPECT_FALSE(without->changes.has_value());
}

TEST(FirmwareManifest, SizeLimitsAreInclusive)
{
    // Both ends of the range; their refused neighbours, 0 and 50,000,001, are among the cases
    // below. Size 1 passes although the image has 1000 bytes, as parsing sees no image to compare
    // with.
    for (const double size : {1.0, 50'000'000.0}) {
        const auto release = FirmwareRelease::fromManifest(manifestOf({with(good, "size", size)}));
        ASSERT_TRUE(release) << size;
        EXPECT_EQ(release->size, static_cast<qint64>(size));
    }
}

struct Refusal {
    const char *what;
    QByteArray manifest;
};

class RefusedManifest : public ::testing::TestWithParam<Refusal> {};

TEST_P(RefusedManifest, YieldsNoRelease)
{
    EXPECT_FALSE(FirmwareRelease::fromManifest(GetParam().manifest)) << GetParam().what;
}

QByteArray entryWith(const QString &key, const QJsonValue &value)
{
    return manifestOf({with(good, key, value)});
}

// Where a manifest has two elements the first is good, so a parser that fell back to an earlier
// entry would return a release and fail. The version 1.3 is refused as a JSON number though the
// text "1.3" is accepted.
INSTANTIATE_TEST_SUITE_P(
    Shapes, RefusedManifest,
    ::testing::Values(
        Refusal{"not JSON", "{nope"}, Refusal{"empty input", ""}, Refusal{"an object at the top", "{\"name\":\"a\"}"},
        Refusal{"an empty array", "[]"}, Refusal{"last element not an object", manifestOf({good, 3})},
        Refusal{"last element an empty object", manifestOf({good, QJsonObject()})},
        Refusal{"no name", entryWith("name", QJsonValue::Undefined)}, Refusal{"empty name", entryWith("name", "")},
        Refusal{"name of the wrong type", entryWith("name", 12)},
        Refusal{"name with a path separator", entryWith("name", "../escape.bin")},
        Refusal{"name in a subfolder", entryWith("name", "sub/zvk.bin")},
        Refusal{"name with a backslash", entryWith("name", "..\\zvk.bin")}, Refusal{"name .", entryWith("name", ".")},
        Refusal{"name ..", entryWith("name", "..")}, Refusal{"empty hash", entryWith("hash", "")},
        Refusal{"hash of the wrong type", entryWith("hash", QJsonArray{1})}, Refusal{"size 0", entryWith("size", 0)},
        Refusal{"size 50,000,001", entryWith("size", 50'000'001)}, Refusal{"negative size", entryWith("size", -5)},
        Refusal{"fractional size", entryWith("size", 10.5)}, Refusal{"size as text", entryWith("size", "1000")},
        Refusal{"no size", entryWith("size", QJsonValue::Undefined)},
        Refusal{"version that does not parse", entryWith("version", "v1.3")},
        Refusal{"zero version", entryWith("version", "0.0")}, Refusal{"version as a number", entryWith("version", 1.3)},
        Refusal{"changes not an array", entryWith("changes", "one line")},
        Refusal{"changes with a non-text line", entryWith("changes", QJsonArray{"fine", 4})}));

TEST(Checksum, MD5AndItsText)
{
    // RFC 1321 test suite.
    EXPECT_EQ(MD5String("abc"), "900150983cd24fb0d6963f7d28e17f72");
    // The raw digest is 16 bytes; its text has two hex digits for each, 32 in all.
    EXPECT_EQ(MD5("abc").size(), 16);
    EXPECT_EQ(MD5String("message digest"), "f96b697d7cb7938d525a2f31aaf161d0");
    // No bytes, no digest: an empty hash can never match.
    EXPECT_TRUE(MD5(QByteArray()).isEmpty());
    // Standard MD5 does define a digest for empty input, so swapping in a plain MD5 call would
    // break this rule.
    EXPECT_TRUE(MD5String(QByteArray()).isEmpty());
}

} // namespace
