// The device fingerprint: SHA-256 of the machine id as 64 lowercase
// hexadecimal digits, and the reader's failures.
#include "fingerprint/fingerprint.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/temp_dir.h"

namespace {

namespace fp = orvane::fingerprint;

// Checks the digest against published answers, since the other tests use sha256_hex itself to work
// out what they expect. A digest has 256 bits at four bits a digit, so 64 digits.
TEST(Fingerprint, HashesWithSha256InLowercaseHex) {
    // FIPS 180-4 examples.
    EXPECT_EQ(fp::sha256_hex("abc"),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // Empty input is valid and has a digest of its own; it is not treated as an error.
    EXPECT_EQ(fp::sha256_hex(""),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(Fingerprint, ParsesTheMachineIdFile) {
    // A valid id is exactly 32 lowercase hexadecimal digits. The cases derive their wrong lengths
    // from this one: substr(1) leaves 31 digits, and an added "0" makes 33.
    const std::string id = "3d1219c7c4c5404aaa1f6d2a48adfda4";
    struct Case {
        std::string content;
        bool ok;
    };
    // Whitespace around the id, including "\r\n", is removed before the check. Uppercase digits
    // and hyphens are refused, not converted.
    const Case cases[] = {
        {id + "\n", true},
        {id, true},
        {"  " + id + " \r\n", true},
        {"", false},
        {"\n", false},
        {"uninitialized\n", false},
        {"3D1219C7C4C5404AAA1F6D2A48ADFDA4\n", false},
        {id.substr(1) + "\n", false},
        {id + "0\n", false},
        {"3d1219c7-c4c5-404a-aa1f-6d2a48adfda4\n", false},
    };
    for (const auto& c : cases) {
        auto answer = fp::parse_machine_id(c.content, "/etc/machine-id");
        EXPECT_EQ(answer.ok, c.ok) << c.content;
        // The text is the id only on success; on failure it holds the reason instead.
        if (c.ok) {
            EXPECT_EQ(answer.text, id);
        }
    }
    // The path is used for the wording only, the content being passed in. A file with nothing in
    // it is reported differently from one with a wrong id.
    EXPECT_EQ(fp::parse_machine_id("", "/etc/machine-id").text, "no machine id in /etc/machine-id");
    EXPECT_EQ(fp::parse_machine_id("x", "/etc/machine-id").text,
              "no valid machine id in /etc/machine-id");
}

TEST(Fingerprint, HashesTheBareIdAndNamesTheReaderInFailures) {
    orvane::testing::TempDir dir;
    auto file = dir.path() / "machine-id";
    // The temporary stream is closed at the end of this statement, so the content is on file
    // before compute reads it.
    std::ofstream(file) << "  0123456789abcdef0123456789abcdef\n";
    auto answer = fp::compute(file);
    ASSERT_TRUE(answer.ok) << answer.text;
    // Only the trimmed id is hashed. Including the blanks or the newline would give a different
    // fingerprint for the same machine.
    EXPECT_EQ(answer.text, fp::sha256_hex("0123456789abcdef0123456789abcdef"));

    auto missing = fp::compute(dir.path() / "absent");
    EXPECT_FALSE(missing.ok);
    EXPECT_TRUE(missing.text.starts_with("machine id: ")) << missing.text;
    // The system's own reason must be passed on after the "machine id: " prefix.
    EXPECT_NE(missing.text.find("No such file or directory"), std::string::npos) << missing.text;

    // On Linux a directory can be opened for reading and fails only at the read itself, so
    // checking the opening alone would not catch this case.
    auto unreadable = fp::compute(dir.path());  // a directory
    EXPECT_FALSE(unreadable.ok);
    EXPECT_TRUE(unreadable.text.starts_with("machine id: ")) << unreadable.text;
}

}  // namespace
