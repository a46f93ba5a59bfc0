#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <set>
#include <thread>

#include "core/settings/settings.hpp"
#include "tests/settings_env.hpp"

namespace settings = quillfen::settings;
using quillfen::testing::read_file;
using quillfen::testing::TempProfile;
using quillfen::testing::write_file;

namespace {

std::vector<std::uint8_t> bytes(std::string_view text) {
  return {text.begin(), text.end()};
}

unsigned mode_of(const std::filesystem::path& path) {
  struct stat info {};
  ::stat(path.c_str(), &info);
  return info.st_mode & 0777;
}

TEST(SecretKey, MadeOnceOwnerOnlyAndReadBackAfterwards) {
  TempProfile profile;
  auto key = settings::load_or_create_encryption_key();
  ASSERT_TRUE(key) << key.error();
  auto path = profile.app_folder() / ".key";
  EXPECT_EQ(std::filesystem::file_size(path), 32u);
  EXPECT_EQ(mode_of(path), 0600u);
  EXPECT_EQ(mode_of(profile.app_folder()), 0700u);
  EXPECT_EQ(settings::load_or_create_encryption_key(), key);
  // Only the key is left behind: no temporary file.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(profile.app_folder()), {}), 1);
}

TEST(SecretKey, ConcurrentFirstCallsAgreeOnOneKey) {
  TempProfile profile;
  std::vector<std::thread> threads;
  std::vector<std::expected<settings::EncryptionKey, std::string>> keys(8);
  for (std::size_t i = 0; i < keys.size(); ++i)
    threads.emplace_back([&, i] { keys[i] = settings::load_or_create_encryption_key(); });
  for (auto& t : threads) t.join();
  for (const auto& key : keys) {
    ASSERT_TRUE(key) << key.error();
    EXPECT_EQ(*key, *keys[0]);
  }
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(profile.app_folder()), {}), 1);
}

TEST(SecretKey, AKeyFileOfTheWrongLengthIsRefusedAndKept) {
  TempProfile profile;
  auto path = profile.app_folder() / ".key";
  for (std::size_t size : {0u, 31u, 33u}) {
    write_file(path, std::string(size, 'k'));
    EXPECT_EQ(settings::load_or_create_encryption_key().error(), "Invalid encryption key length");
    EXPECT_EQ(read_file(path), std::string(size, 'k'));
  }
  std::filesystem::remove(path);
  std::filesystem::create_directory(path);
  EXPECT_EQ(settings::load_or_create_encryption_key().error(),
            "Failed to read encryption key: Is a directory");
}

TEST(SecretKey, FolderErrorsPassThrough) {
  TempProfile profile;
  profile.set("HOME", std::nullopt);
  profile.set("XDG_CONFIG_HOME", std::nullopt);
  EXPECT_EQ(settings::load_or_create_encryption_key().error(), "Cannot find config directory");
}

TEST(SecretCipher, RoundTripsWithFreshNonces) {
  settings::EncryptionKey key{};
  key.fill(7);
  for (std::string_view secret : {std::string_view(""), std::string_view("sk-ant-123"),
                                  std::string_view("\0binary\xFF", 8)}) {
    auto stored = settings::encrypt_secret(key, bytes(secret));
    ASSERT_TRUE(stored) << stored.error();
    EXPECT_EQ(stored->size(), secret.size() + 28);
    EXPECT_EQ(settings::decrypt_secret(key, *stored), bytes(secret));
  }
  auto first = settings::encrypt_secret(key, bytes("same"));
  auto second = settings::encrypt_secret(key, bytes("same"));
  EXPECT_NE(*first, *second);
  EXPECT_EQ(settings::decrypt_secret(key, *second), bytes("same"));
}

TEST(SecretCipher, WrongKeyShortOrAlteredFormsGiveNothing) {
  settings::EncryptionKey key{};
  key.fill(1);
  auto stored = *settings::encrypt_secret(key, bytes("token-value"));
  settings::EncryptionKey other = key;
  other[31] ^= 1;
  EXPECT_EQ(settings::decrypt_secret(other, stored), std::nullopt);
  for (std::size_t size = 0; size < 28; ++size) {
    std::vector<std::uint8_t> short_form(stored.begin(), stored.begin() + size);
    EXPECT_EQ(settings::decrypt_secret(key, short_form), std::nullopt) << size;
  }
  for (std::size_t i = 0; i < stored.size(); ++i) {
    auto altered = stored;
    altered[i] ^= 0x40;
    EXPECT_EQ(settings::decrypt_secret(key, altered), std::nullopt) << i;
  }
  std::vector<std::uint8_t> truncated(stored.begin(), stored.end() - 1);
  EXPECT_EQ(settings::decrypt_secret(key, truncated), std::nullopt);
}

TEST(SecretCipher, StoredUnderAKeyFromTheKeyFile) {
  TempProfile profile;
  auto key = settings::load_or_create_encryption_key();
  ASSERT_TRUE(key);
  auto stored = settings::encrypt_secret(*key, bytes("mcp-token"));
  ASSERT_TRUE(stored);
  // A new key (the key file deleted) makes the old secret unreadable.
  std::filesystem::remove(profile.app_folder() / ".key");
  auto fresh = settings::load_or_create_encryption_key();
  ASSERT_TRUE(fresh);
  EXPECT_NE(*fresh, *key);
  EXPECT_EQ(settings::decrypt_secret(*fresh, *stored), std::nullopt);
}

}  // namespace
