// Package verification with signatures made by the real minisign tool: the shipped test
// vectors, signatures made at test time, and every failure the verifier names.
#include "update/verify.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <map>
#include <span>
#include <string>

#include "minisign_key.h"

namespace quolta::update {
namespace {

using quolta::testing::base64_encode;
using quolta::testing::MinisignKey;
using quolta::testing::read_file;

const std::filesystem::path kVectors = std::filesystem::path(QUOLTA_TEST_DATA_DIR) / "minisign";

// The tests compare whole messages, so a change of wording in the verifier has to be repeated
// here.
constexpr const char* verification_failed = "The signature verification failed";
constexpr const char* different_key = "The signature was created with a different key than the one provided";
constexpr const char* invalid_encoding = "Invalid encoding in minisign data";
constexpr const char* unsupported = "This signature algorithm is not supported by this implementation";
constexpr const char* not_signed =
    "The update signature does not specify the version it was signed for, which `requireSignedVersion` requires. "
    "Re-sign and re-publish this release, or disable `requireSignedVersion`.";

// Both versions appear as they were written, not normalised: a signed "v1.2.4" is reported with
// its "v".
std::string mismatch(std::string_view signed_version, std::string_view announced) {
  return "The update was signed for version " + std::string(signed_version) +
         " but the update endpoint announced version " + std::string(announced) +
         ". The endpoint response may have been tampered with to force installing a different release.";
}

// A view without a copy; the text must outlive the span, which holds for the calls here because
// the package is used up within the same expression.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Puts the package before the version so that both version arguments can be left out. With the
// defaults a signature without a version field passes, and one that carries a version must match
// 1.2.3.
common::Result<void> verify(const std::string& pubkey, const std::string& signature, std::string_view package,
                            std::string_view announced = "1.2.3", bool require_signed_version = false) {
  return verify_package(pubkey, signature, announced, require_signed_version, bytes_of(package));
}

// Success becomes a text too, so that one comparison covers both outcomes and a failed expectation
// prints the actual message.
std::string error_of(const common::Result<void>& result) { return result ? "success" : result.error().message; }

// The lines of a .minisig or .pub file, to edit one and put the file back together.
std::vector<std::string> lines_of(const std::string& file) {
  // Line feeds are dropped and a last line without one is kept: "a\nb" and "a\nb\n" both give two
  // lines, and an empty file gives none. A carriage return would stay at the end of its line.
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = file.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(file.substr(start, end - start));
  if (start < file.size()) lines.push_back(file.substr(start));
  return lines;
}

// The ending is put after the last line as well, so a file from lines_of comes back unchanged if
// it ended with a line feed.
std::string join_lines(const std::vector<std::string>& lines, std::string_view ending = "\n") {
  std::string file;
  for (const auto& line : lines) file += line + std::string(ending);
  return file;
}

TEST(VerifyVectors, EveryShippedVector) {
  // Expected failures of the negative vectors, by name.
  const std::map<std::string, std::string> failures = {
      {"NEG-wrong-key", different_key},
      {"NEG-wrong-key-2", different_key},
      {"NEG-tampered-file", verification_failed},
      {"NEG-trusted-comment-modified", verification_failed},
      {"NEG-keyid-swapped", verification_failed},
  };
  const auto vectors = nlohmann::json::parse(read_file(kVectors / "vectors.json"));
  // Guards the loop below, which would pass without testing anything if the list were empty.
  ASSERT_EQ(vectors.at("vectors").size(), 10u);
  for (const auto& vector : vectors.at("vectors")) {
    const std::string name = vector.at("name");
    SCOPED_TRACE(name);
    const std::string package = read_file(kVectors / vector.at("file").get<std::string>());
    // Vectors are checked with the default version 1.2.3 and without requiring a signed version,
    // so the outcome rests on keys and signatures.
    auto result = verify(vector.at("pubkey_b64_of_whole_pub_file"), vector.at("signature_b64_of_whole_minisig_file"),
                         package);
    if (vector.at("expected_valid").get<bool>()) {
      EXPECT_TRUE(result.has_value()) << result.error().message;
    } else {
      // A negative vector missing from the table stops the test here with its name in the trace;
      // at() in the next line would throw instead.
      ASSERT_TRUE(failures.contains(name));
      EXPECT_EQ(error_of(result), failures.at(name));
    }
    // The Base64 texts are the files themselves.
    EXPECT_EQ(base64_encode(read_file(kVectors / vector.at("signature_file").get<std::string>())),
              vector.at("signature_b64_of_whole_minisig_file"));
  }
}

// The two key pairs are made once and shared by the tests of this suite, which use them without
// changing them. Signatures are made per test, so a test can edit its own copy freely.
class VerifyTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    key_ = new MinisignKey();
    other_key_ = new MinisignKey();
  }
  static void TearDownTestSuite() {
    delete key_;
    delete other_key_;
  }

  static std::string pubkey() { return key_->public_key_base64(); }
  // Gives the signature file in the form the verifier takes: the whole text encoded in Base64 once
  // more, around the Base64 lines it already contains. Tests that edit single lines call
  // key_->sign directly and encode afterwards.
  static std::string sign(std::string_view data, const std::string& comment = {}, bool legacy = false) {
    return base64_encode(key_->sign(data, comment, legacy));
  }

  static MinisignKey* key_;
  static MinisignKey* other_key_;
  // 27 bytes of text and 4096 of filler, long enough for the test that changes byte 100.
  const std::string package_ = "quolta 1.2.3 package bytes\n" + std::string(4096, '\x7f');
};

MinisignKey* VerifyTest::key_ = nullptr;
MinisignKey* VerifyTest::other_key_ = nullptr;

TEST_F(VerifyTest, PrehashedAndLegacySignaturesVerifyAndFailOnAChangedByte) {
  for (bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "legacy" : "prehashed");
    const std::string signature = sign(package_, {}, legacy);
    EXPECT_EQ(error_of(verify(pubkey(), signature, package_)), "success");
    std::string changed = package_;
    // Flips one bit inside the filler, 0x7f to 0x7e, and leaves the length alone; the appended "x"
    // below covers a changed length.
    changed[100] ^= 0x01;
    EXPECT_EQ(error_of(verify(pubkey(), signature, changed)), verification_failed);
    EXPECT_EQ(error_of(verify(pubkey(), signature, package_ + "x")), verification_failed);
  }
}

TEST_F(VerifyTest, EditedTrustedCommentFails) {
  const auto lines = lines_of(key_->sign(package_, "timestamp:1\tfile:p\tversion:1.2.3"));
  ASSERT_EQ(lines.size(), 4u);
  auto edited = lines;
  // Index 2 is the trusted comment; the lines around it are the untrusted comment, the signature
  // record and the global signature.
  edited[2] = "trusted comment: timestamp:1\tfile:p\tversion:1.2.4";
  // The announced version is 1.2.4 as well, matching the edited comment. The version rule
  // therefore has no objection, and the failure must come from the global signature, which covers
  // the trusted comment.
  EXPECT_EQ(error_of(verify(pubkey(), base64_encode(join_lines(edited)), package_, "1.2.4")), verification_failed);
}

TEST_F(VerifyTest, SignatureByAnotherKey) {
  const std::string signature = base64_encode(other_key_->sign(package_));
  EXPECT_EQ(error_of(verify(pubkey(), signature, package_)), different_key);
  // The same signature passes with its own key, which shows that the refusal above was about the
  // key and not about a broken signature.
  EXPECT_EQ(error_of(verify(other_key_->public_key_base64(), signature, package_)), "success");
}

TEST_F(VerifyTest, SignedVersionRule) {
  struct Case {
    std::string comment;  // trusted comment given to minisign
    std::string announced;
    bool require_signed_version;
    std::string outcome;  // "success" or the message
  };
  // Semantic versions are compared after leading "v" letters are dropped, so v1.2.3 and vv1.2.3
  // match 1.2.3, but build metadata counts: 1.2.3+build.5 does not. "v1.2" is no semantic version,
  // so its "v" is not dropped and it differs from "1.2".
  const std::vector<Case> cases = {
      {"timestamp:1\tfile:p\tversion:1.2.3", "1.2.3", false, "success"},
      {"timestamp:1\tfile:p\tversion:v1.2.3", "1.2.3", false, "success"},
      {"version:vv1.2.3", "1.2.3", true, "success"},
      {"timestamp:1\tversion:1.2.4", "1.2.3", false, mismatch("1.2.4", "1.2.3")},
      {"timestamp:1\tversion:v1.2.4", "1.2.3", false, mismatch("v1.2.4", "1.2.3")},
      {"version:1.2.3+build.5", "1.2.3", false, mismatch("1.2.3+build.5", "1.2.3")},
      {"version:1.2.3-rc.1", "1.2.3-rc.1", false, "success"},
      // The first version field counts.
      {"version:1.2.3\tversion:9.9.9", "1.2.3", false, "success"},
      // Texts that are not semantic versions must be equal as they stand.
      {"version:nightly-42", "nightly-42", false, "success"},
      {"version:1.2", "1.2", false, "success"},
      {"version:v1.2", "1.2", false, mismatch("v1.2", "1.2")},
      {"version:1.2.3 ", "1.2.3", false, mismatch("1.2.3 ", "1.2.3")},
      // A field must start with "version:"; no field at all is fine unless required.
      {"timestamp:1\tfile:p\tmy-version:1.2.4", "1.2.3", false, "success"},
      {"timestamp:1\tfile:p", "1.2.3", false, "success"},
      {"timestamp:1\tfile:p", "1.2.3", true, not_signed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.comment + " / " + c.announced);
    const std::string signature = sign(package_, c.comment);
    EXPECT_EQ(error_of(verify(pubkey(), signature, package_, c.announced, c.require_signed_version)), c.outcome);
  }
}

TEST_F(VerifyTest, UpdateRecordSuppliesKeySignatureVersionAndSwitch) {
  UpdateRecord record;
  record.version = "1.2.3";
  // This comment has no version field. The record passes while the switch is off and is refused
  // once it is on, with nothing else changed in between.
  record.signature = sign(package_, "timestamp:1");
  record.settings.pubkey = pubkey();
  EXPECT_EQ(error_of(verify_package(record, bytes_of(package_))), "success");
  record.settings.require_signed_version = true;
  EXPECT_EQ(error_of(verify_package(record, bytes_of(package_))), not_signed);
  // Now a version is present, so the required field is satisfied and the mismatch with the
  // announced 1.2.3 is what gets reported.
  record.signature = sign(package_, "version:1.2.2");
  EXPECT_EQ(error_of(verify_package(record, bytes_of(package_))), mismatch("1.2.2", "1.2.3"));
}

TEST_F(VerifyTest, CrLfLineEndsAreReadAsLineFeeds) {
  // Split into bare lines first, so that joining with "\r\n" gives files that differ from the
  // originals in their line ends alone.
  const auto signature_lines = lines_of(key_->sign(package_, "version:1.2.3"));
  const auto key_lines = lines_of(key_->public_key_file());
  EXPECT_EQ(error_of(verify(base64_encode(join_lines(key_lines, "\r\n")),
                            base64_encode(join_lines(signature_lines, "\r\n")), package_)),
            "success");
  // The trusted comment ends before the carriage return: with it, the global signature would fail.
  EXPECT_EQ(error_of(verify(pubkey(), base64_encode(join_lines(signature_lines, "\r\n")), package_, "1.2.3", true)),
            "success");
}

TEST_F(VerifyTest, MalformedSignatureTexts) {
  const std::string signature = sign(package_, "version:1.2.3");
  const auto lines = lines_of(key_->sign(package_, "version:1.2.3"));
  // Replaces one line in a fresh copy, so cases do not add up. Index 1 is the signature record, 2
  // the trusted comment and 3 the global signature.
  auto with_line = [&](std::size_t index, std::string line) {
    auto edited = lines;
    edited[index] = std::move(line);
    return base64_encode(join_lines(edited));
  };

  struct Case {
    std::string name;
    std::string signature;
    std::string message;
  };
  // Two layers of Base64 can fail. Damage to the outer text is reported with the byte value and
  // its zero-based offset: a line feed (10) put after ten characters is at offset 10. Damage
  // inside the decoded file gives the general encoding message. 96 characters decode to 72 bytes
  // where the record needs 74, and 84 characters to 63 where a signature needs 64. "RX" changes
  // the second algorithm byte and leaves the length intact, so it gets past the length check.
  const std::vector<Case> cases = {
      {"empty", "", invalid_encoding},
      {"line feed inside", signature.substr(0, 10) + "\n" + signature.substr(10), "Invalid symbol 10, offset 10."},
      {"space inside", signature.substr(0, 25) + " " + signature.substr(25), "Invalid symbol 32, offset 25."},
      {"trailing line feed", signature + "\n", "Invalid symbol 10, offset " + std::to_string(signature.size()) + "."},
      {"not UTF-8", base64_encode("\xff\xfe\n"),
       "The signature " + base64_encode("\xff\xfe\n") +
           " could not be decoded, please check if it is a valid base64 string. The signature must be the contents "
           "of the `.sig` file generated by the packaging tool, as a string."},
      {"three lines", base64_encode(join_lines({lines[0], lines[1], lines[2]})), invalid_encoding},
      {"no trusted comment prefix", with_line(2, "comment: version:1.2.3"), invalid_encoding},
      {"record too short", with_line(1, lines[1].substr(0, 96)), invalid_encoding},
      {"record not Base64", with_line(1, "!" + lines[1].substr(1)), invalid_encoding},
      {"global signature too short", with_line(3, lines[3].substr(0, 84)), invalid_encoding},
      {"unsupported algorithm", with_line(1, "RX" + lines[1].substr(2)), unsupported},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(error_of(verify(pubkey(), c.signature, package_)), c.message);
  }
}

TEST_F(VerifyTest, MalformedPublicKeys) {
  const std::string signature = sign(package_);
  const auto lines = lines_of(key_->public_key_file());
  ASSERT_EQ(lines.size(), 2u);
  struct Case {
    std::string name;
    std::string pubkey;
    std::string message;
  };
  // The signature stays valid in these cases, so the key text alone decides. 52 characters decode
  // to 39 bytes, short of the 42 that algorithm, key id and key take up. "YQ" is a Base64 text
  // lacking its "==" and fails in the outer layer. "RU" at the start of the key line encodes "ED"
  // where "RW" would encode "Ed", and both are accepted.
  const std::vector<Case> cases = {
      {"one line", base64_encode(lines[0] + "\n"), invalid_encoding},
      {"one line without line feed", base64_encode(lines[0]), invalid_encoding},
      {"key line too short", base64_encode(join_lines({lines[0], lines[1].substr(0, 52)})), invalid_encoding},
      {"key line with a space", base64_encode(join_lines({lines[0], lines[1] + " "})), invalid_encoding},
      {"unsupported algorithm", base64_encode(join_lines({lines[0], "Rx" + lines[1].substr(2)})), unsupported},
      {"bad padding", "YQ", "Invalid padding"},
      {"lower-case algorithm letter accepted (\"ED\")", base64_encode(join_lines({lines[0], "RU" + lines[1].substr(2)})),
       "success"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(error_of(verify(c.pubkey, signature, package_)), c.message);
  }
}

}  // namespace
}  // namespace quolta::update
