/*
 * Checks how the recovery percent and the mark of the web are worked out from two texts, the
 * user's settings and a policy, and how the user's text is rewritten. Each test writes one or both
 * texts through the fixture, then asks the settings functions, which find the files through the
 * environment and the policy path set for the test. The environment and that path belong to the
 * whole process, so the fixture changes them before each test and puts them back after it.
 */
#include "io/disk/settings.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include "io/io_test_folder.hpp"

namespace kzel {
namespace {

// Points the settings at a temporary configuration folder and the policy at
// a temporary file, and puts the environment back afterwards.
class SettingsTest : public testing::Test {
 protected:
  void SetUp() override {
    // Both variables are saved before either is changed. An unset one is kept as nullopt, so that
    // TearDown unsets it again instead of leaving it empty.
    for (const char* name : {"XDG_CONFIG_HOME", "HOME"}) {
      const char* v = std::getenv(name);
      saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
    }
    setenv("XDG_CONFIG_HOME", tmp_.path().c_str(), 1);
    SetPolicyFileForTesting(tmp_ / "policy.conf");
  }
  void TearDown() override {
    for (const auto& [name, value] : saved_) {
      if (value) setenv(name.c_str(), value->c_str(), 1);
      else unsetenv(name.c_str());
    }
    SetPolicyFileForTesting("/etc/korvane-zel/policy.conf");
  }
  void WriteSettings(const std::string& text) { tmp_.Write("KorvaneZEL/settings.ini", text); }
  void WritePolicy(const std::string& text) { tmp_.Write("policy.conf", text); }

  test::TempFolder tmp_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(SettingsTest, ConfigFolderFollowsTheEnvironment) {
  EXPECT_EQ(SettingsFile(), tmp_.path() / "KorvaneZEL" / "settings.ini");
  // An empty XDG_CONFIG_HOME counts as unset and HOME/.config is used; with neither variable the
  // path is relative to the current folder.
  setenv("XDG_CONFIG_HOME", "", 1);
  setenv("HOME", "/home/someone", 1);
  EXPECT_EQ(SettingsFile(), std::filesystem::path("/home/someone/.config/KorvaneZEL/settings.ini"));
  unsetenv("XDG_CONFIG_HOME");
  unsetenv("HOME");
  EXPECT_EQ(SettingsFile(), std::filesystem::path(".config/KorvaneZEL/settings.ini"));
}

// A value outside 1 to 100, or without a number, gives 0. The first recovery line wins (7, then 9,
// gives 7), and a blank before the equals sign makes it another key.
TEST_F(SettingsTest, RecoveryPercentFromTheUsersText) {
  const struct {
    std::string file;
    int percent;
  } cases[] = {
      {"recovery=5\n", 5},     {"recovery=5\r\n", 5},  {"recovery= 5\n", 5},   {"recovery=5%\n", 5},
      {"recovery=abc\n", 0},   {"recovery=0\n", 0},    {"recovery=101\n", 0},  {"recovery=-3\n", 0},
      {"recovery=7\nrecovery=9\n", 7},  {"x=1\nrecovery =4\n", 0}, {"", 0},
  };
  for (const auto& c : cases) {
    WriteSettings(c.file);
    EXPECT_EQ(SettingRecoveryPercent(), c.percent) << c.file;
  }
}

// The value must be exactly 0: a carriage return after it is dropped, but a trailing blank makes
// it something else, which leaves the mark on.
TEST_F(SettingsTest, MarkOfTheWebIsOffOnlyForZero) {
  const struct {
    std::string file;
    bool on;
  } cases[] = {{"mark_of_the_web=0\n", false}, {"mark_of_the_web=0\r\n", false},
               {"mark_of_the_web=no\n", true}, {"mark_of_the_web=0 \n", true}, {"", true}};
  for (const auto& c : cases) {
    WriteSettings(c.file);
    EXPECT_EQ(SettingMarkOfTheWeb(), c.on) << c.file;
  }
}

// A number in the policy beats the user's 5 even when out of range: 150 gives 0, not 5. An empty
// value or x is no number, so the user's 5 stands.
TEST_F(SettingsTest, PolicyOverridesTheUser) {
  WriteSettings("recovery=5\n");
  const struct {
    std::string policy;
    int percent;
  } cases[] = {
      {"RecoveryRecord=0\n", 0},     {"RecoveryRecord=150\n", 0}, {"RecoveryRecord= \t7 \n", 7},
      {"RecoveryRecord =7\n", 5},    {"RecoveryRecord=\n", 5},    {"RecoveryRecord=x\n", 5},
      {"RecoveryRecord=3\nRecoveryRecord=9\n", 3}, {"# RecoveryRecord=9\n", 5},
  };
  for (const auto& c : cases) {
    WritePolicy(c.policy);
    EXPECT_EQ(SettingRecoveryPercent(), c.percent) << c.policy;
  }
  // Any number but 0 shown here, such as 2, turns the mark on against the argument false.
  WritePolicy("MarkOfTheWeb=2\n");
  EXPECT_TRUE(PolicyMarkOfTheWeb(false));
  EXPECT_EQ(PolicyHasMarkOfTheWeb(), 1);
  WritePolicy("MarkOfTheWeb=0\n");
  EXPECT_FALSE(PolicyMarkOfTheWeb(true));
  // With no number the policy has no say (-1), and the argument comes back.
  WritePolicy("MarkOfTheWeb=yes\n");
  EXPECT_EQ(PolicyHasMarkOfTheWeb(), -1);
  EXPECT_TRUE(PolicyMarkOfTheWeb(true));
}

TEST_F(SettingsTest, WritingKeepsOtherLinesAndPutsRecoveryLast) {
  WriteSettings("recovery=3\r\nmark_of_the_web=0\nother\nrecovery=4\n");
  ASSERT_TRUE(SetSettingRecoveryPercent(10));
  // Both old recovery lines go, the one ending in a carriage return too, and the rest keep their
  // order.
  EXPECT_EQ(test::ReadText(SettingsFile()), "mark_of_the_web=0\nother\nrecovery=10\n");
  EXPECT_EQ(SettingRecoveryPercent(), 10);
  // No temporary file is left beside it.
  size_t files = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(SettingsFile().parent_path())) ++files;
  EXPECT_EQ(files, 1u);
  // A missing folder is created.
  std::filesystem::remove_all(SettingsFile().parent_path());
  ASSERT_TRUE(SetSettingRecovery("5"));
  EXPECT_EQ(test::ReadText(SettingsFile()), "recovery=5\n");
}

}  // namespace
}  // namespace kzel
