/*
 * Pins how a SHA-256 digest is looked up by operating system and architecture, first in the
 * default pins and then in a manifest built from injected ones. A failed lookup comes back as an
 * error value whose kind says why. The tests therefore compare the kind, not just the lack of a
 * digest.
 */
#include "domain/agents/managed_runtime_manifest.hpp"

#include <gtest/gtest.h>

namespace talvaro::domain::manifest_test {

TEST(GrokArtifactManifest, HasTheSixPlatformsInOrder)
{
    const std::pair<std::string_view, std::string_view> expected[] = {
        {"macos", "aarch64"}, {"macos", "x86_64"},    {"linux", "aarch64"},
        {"linux", "x86_64"},  {"windows", "aarch64"}, {"windows", "x86_64"},
    };
    const auto& pins = default_grok_artifact_pins();
    // Stops the test on a size mismatch, which keeps both index accesses in the loop below in
    // range.
    ASSERT_EQ(pins.size(), std::size(expected));
    for (std::size_t i = 0; i < pins.size(); ++i) {
        EXPECT_EQ(pins[i].operating_system, expected[i].first);
        EXPECT_EQ(pins[i].architecture, expected[i].second);
    }
}

TEST(GrokArtifactManifest, UnpinnedPlatformFailsClosed)
{
    // This platform is in the default list, yet its lookup fails with NotPinned and not with
    // UnknownPlatform: being listed does not imply having a digest.
    auto digest = grok_artifact_sha256("linux", "x86_64");
    ASSERT_FALSE(digest);
    EXPECT_EQ(digest.error().kind, GrokArtifactError::Kind::NotPinned);
    EXPECT_NE(digest.error().display().find("linux/x86_64"), std::string::npos);
}

TEST(GrokArtifactManifest, UnknownPlatformsGiveNothing)
{
    // Names must match exactly: "macOS" and "X86_64" differ in case alone, and "arm64" is not
    // accepted as another name for aarch64.
    for (auto [os, arch] : {std::pair{"macOS", "aarch64"}, std::pair{"macos", "arm64"}, std::pair{"freebsd", "x86_64"},
                            std::pair{"linux", "X86_64"}}) {
        SCOPED_TRACE(std::string(os) + "/" + arch);
        auto digest = grok_artifact_sha256(os, arch);
        ASSERT_FALSE(digest);
        EXPECT_EQ(digest.error().kind, GrokArtifactError::Kind::UnknownPlatform);
    }
}

TEST(GrokArtifactManifest, InjectedPinsAreCheckedBeforeUse)
{
    const std::string digest(64, 'a');
    // A digest must have 64 characters in lower-case hex: 64 times 'a' passes, 64 times 'A' and 63
    // times 'a' do not. Injected pins are the whole list, so windows/x86_64 is unknown here
    // although the default pins have it.
    GrokArtifactManifest manifest({
        {"linux", "x86_64", digest},
        {"linux", "aarch64", std::string(64, 'A')},
        {"macos", "aarch64", std::string(63, 'a')},
    });
    EXPECT_EQ(manifest.sha256("linux", "x86_64").value(), digest);
    EXPECT_EQ(manifest.sha256("linux", "aarch64").error().kind, GrokArtifactError::Kind::InvalidDigest);
    EXPECT_EQ(manifest.sha256("macos", "aarch64").error().kind, GrokArtifactError::Kind::InvalidDigest);
    EXPECT_EQ(manifest.sha256("windows", "x86_64").error().kind, GrokArtifactError::Kind::UnknownPlatform);
}

}  // namespace talvaro::domain::manifest_test
