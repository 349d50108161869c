/*
 * Tests the device identity. Identity::fromSeed must give the published Ed25519 keys and
 * signatures, and DeriveID must turn a public key into a nine-digit connection ID. Load keeps the
 * seed as Base64 text in device.key inside TempHome's private configuration folder. A usable key
 * file is reused and left untouched, an unusable one is replaced by a new private key, and Load
 * fails only when the folder itself can't be made.
 */
#include "device/identity.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "config/temp_home.hpp"
#include "util/base64.hpp"
#include "util/random.hpp"

namespace velmo::device {
namespace {

namespace fs = std::filesystem;

// Reads two hex digits at a time; a trailing odd digit is dropped because the loop needs i + 1 <
// size. For example "72" gives the single byte 0x72, and "" gives an empty vector, which is the
// first vector's empty message.
std::vector<std::uint8_t> fromHex(std::string_view hex) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return out;
}

std::string readAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Returns only the permission bits, or 0 when stat fails, so a missing path fails the mode check
// instead of passing it.
unsigned modeOf(const fs::path& p) {
  struct stat st{};
  return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
}

// RFC 8032, section 7.1, tests 1 and 2.
struct rfcVector {
  const char* seed;
  const char* pub;
  const char* message;
  const char* signature;
};
constexpr rfcVector kVectors[] = {
    {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
     "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
     "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b"},
    {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
     "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
     "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00"},
};

TEST(Identity, MatchesTheEd25519TestVectors) {
  for (const auto& v : kVectors) {
    auto id = Identity::fromSeed(fromHex(v.seed));
    ASSERT_TRUE(id);
    // Key is the Base64 text of the raw 32-byte public key.
    EXPECT_EQ(id->Key(), util::base64Encode(fromHex(v.pub)));
    auto sig = id->Sign(fromHex(v.message));
    ASSERT_TRUE(sig);
    EXPECT_EQ(*sig, fromHex(v.signature));
  }
  // A 31-byte seed, one byte shorter than the vectors' 32-byte seeds, must be refused.
  EXPECT_FALSE(Identity::fromSeed(std::vector<std::uint8_t>(31)));
}

TEST(DeriveID, NineDigitsFromTheKeyHash) {
  // Expected values computed with Python's hashlib; the second key's hash lands below
  // 10^8 and is lifted so the first digit is not 0.
  EXPECT_EQ(DeriveID(fromHex(kVectors[0].pub)), "890274913");
  EXPECT_EQ(DeriveID(std::vector<std::uint8_t>(32, 0)), "161709175");
  EXPECT_EQ(Identity::fromSeed(fromHex(kVectors[0].seed))->ConnectionID(), "890274913");

  std::vector<std::uint8_t> key(32);
  // 2000 random keys: each ID must be nine characters long with no leading zero. Comparing strings
  // works as a numeric range check because every ID has the same length.
  for (int i = 0; i < 2000; ++i) {
    util::secureRandom(key);
    std::string id = DeriveID(key);
    ASSERT_EQ(id.size(), 9u) << id;
    ASSERT_GE(id, "100000000");
    ASSERT_LE(id, "999999999");
  }
}

class KeyFile : public test::TempHome {
 protected:
  fs::path file() const { return configDir() / "device.key"; }
  void write(std::string_view text) {
    fs::create_directories(configDir());
    std::ofstream(file(), std::ios::binary) << text;
  }
};

TEST_F(KeyFile, FirstRunCreatesAPrivateKeyThatLaterRunsReuse) {
  auto first = Load();
  ASSERT_TRUE(first) << first.error().message;
  std::string text = readAll(file());
  // 44 characters is the Base64 form of 32 bytes: ceil(32 / 3) = 11 groups of 4, the last one
  // padded with one '='.
  EXPECT_EQ(text.size(), 44u);
  auto seed = util::base64Decode(text);
  ASSERT_TRUE(seed);
  EXPECT_EQ(seed->size(), 32u);
  EXPECT_EQ(modeOf(file()), 0600u);
  EXPECT_EQ(modeOf(configDir()), 0700u);

  auto second = Load();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->Key(), first->Key());
  EXPECT_EQ(second->ConnectionID(), first->ConnectionID());
  // The second Load reads the key but must not rewrite the file.
  EXPECT_EQ(readAll(file()), text);
}

TEST_F(KeyFile, LineBreaksAroundTheKeyAreAccepted) {
  std::string seed = util::base64Encode(fromHex(kVectors[0].seed));
  // The third text puts a line break inside the Base64, after 20 characters.
  for (std::string text : {seed + "\n", seed + "\r\n", seed.substr(0, 20) + "\n" + seed.substr(20)}) {
    write(text);
    auto id = Load();
    ASSERT_TRUE(id);
    EXPECT_EQ(id->Key(), util::base64Encode(fromHex(kVectors[0].pub)));
    EXPECT_EQ(readAll(file()), text) << "a usable file is left as it is";
  }
}

TEST_F(KeyFile, UnusableFilesAreReplacedByANewPrivateKey) {
  struct Case {
    const char* name;
    std::string text;
  } cases[] = {
      {"empty", ""},
      {"31 bytes", util::base64Encode(std::vector<std::uint8_t>(31, 1))},
      {"33 bytes", util::base64Encode(std::vector<std::uint8_t>(33, 1))},
      {"not Base64", std::string(44, '!')},
      {"unpadded", util::base64Encode(std::vector<std::uint8_t>(32, 1)).substr(0, 43)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write(c.text);
    ::chmod(file().c_str(), 0644);
    auto id = Load();
    ASSERT_TRUE(id) << id.error().message;
    std::string text = readAll(file());
    auto seed = util::base64Decode(text);
    ASSERT_TRUE(seed) << text;
    EXPECT_EQ(seed->size(), 32u);
    // The new file must hold the seed of the identity that Load returned, not some other key.
    EXPECT_EQ(Identity::fromSeed(*seed)->Key(), id->Key());
    EXPECT_EQ(modeOf(file()), 0600u);
  }
}

TEST_F(KeyFile, AFolderThatCannotBeMadeIsAnError) {
  fs::create_directories(configDir().parent_path());
  // A plain file where the folder should be, so Load must fail with "device: create ".
  std::ofstream(configDir()) << "a file where the folder should be";
  auto id = Load();
  ASSERT_FALSE(id);
  EXPECT_TRUE(id.error().message.starts_with("device: create ")) << id.error().message;
}

}  // namespace
}  // namespace velmo::device
