// The station as the kiosk service starts it (XYDIST_SERVICE set): a paper
// or data file outside the service's folder refuses the start with one line
// saying where the files must lie, and makes nothing; a device is the
// service's to use wherever it is.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>

#include "tests/support/TmuxSession.h"

namespace xydist {
namespace {

namespace fs = std::filesystem;
using xydist::testing::TmuxSession;

class ServiceStart : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!TmuxSession::available()) GTEST_SKIP() << "tmux is not installed";
    std::string pattern = (fs::temp_directory_path() / "xydist-service-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    station_.reset();
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  // The station with the service's mark and the given settings, in the
  // test's folder; its status and standard error go to files there.
  void start(const std::string& settings) {
    station_ = std::make_unique<TmuxSession>(
        80, 25,
        "cd " + TmuxSession::quoted(dir_.string()) +
            " && set -a && TERM=tmux-256color XYDIST_COM1=none XYDIST_SERVICE=xydist@tty2.service && " + settings + "; " +
            TmuxSession::quoted(XYDIST_BINARY) + " 2>said; echo $? >status.tmp; mv status.tmp status; exec sleep 3600");
  }

  std::optional<int> exitStatus() const {
    std::ifstream file(dir_ / "status");
    int status = -1;
    if (!(file >> status)) return std::nullopt;
    return status;
  }

  std::string said() const {
    std::ifstream file(dir_ / "said", std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  }

  fs::path dir_;
  std::unique_ptr<TmuxSession> station_;
};

struct RefusalCase {
  const char* name;
  const char* settings;  // shell words, in the test's folder (under /tmp)
  const char* said;      // how the line begins
};

class ServiceStartRefused : public ServiceStart, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(ServiceStartRefused, SaysWhereFilesMustLieAndMakesNothing) {
  start(GetParam().settings);
  ASSERT_TRUE(station_->waitFor([&](const TmuxSession::Screen&) { return exitStatus().has_value(); }));
  EXPECT_EQ(exitStatus(), 2);
  const std::string line = said();
  EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1) << line;
  EXPECT_EQ(line.rfind(std::string("xydist: ") + GetParam().said, 0), 0U) << line;
  EXPECT_NE(line.find("must lie under /var/lib/xydist"), std::string::npos) << line;
  EXPECT_FALSE(fs::exists(dir_ / "paper.txt"));
  EXPECT_FALSE(fs::exists(dir_ / "series.csv"));
  const TmuxSession::Screen screen = station_->screen();
  EXPECT_TRUE(std::all_of(screen.begin(), screen.end(), [](const std::string& row) { return row.empty(); }));
}

INSTANTIATE_TEST_SUITE_P(
    Paths, ServiceStartRefused,
    ::testing::Values(RefusalCase{"paperToBeMade", "XYDIST_LPT1=$PWD/paper.txt", "XYDIST_LPT1="},
                      RefusalCase{"paperRelative", "XYDIST_LPT1=paper.txt", "XYDIST_LPT1=paper.txt: the file /"},
                      // A link is judged where it leads, here to a file not yet made.
                      RefusalCase{"paperThroughALink", "ln -s $PWD/paper.txt link; XYDIST_LPT1=link",
                                  "XYDIST_LPT1=link: the file /"},
                      RefusalCase{"dataFile", "XYDIST_LPT1=/dev/null XYDIST_DATA=$PWD/series.csv", "XYDIST_DATA="}),
    [](const ::testing::TestParamInfo<RefusalCase>& param) { return param.param.name; });

// The rule is the service's: the same settings without its mark start the
// station, and a device is no file the service keeps.
TEST_F(ServiceStart, DeviceOrNoServiceStartsTheStation) {
  for (const char* settings : {"XYDIST_LPT1=/dev/null", "unset XYDIST_SERVICE; XYDIST_LPT1=$PWD/paper.txt"}) {
    start(settings);
    EXPECT_TRUE(station_->waitFor([](const TmuxSession::Screen& s) {
      return std::any_of(s.begin(), s.end(), [](const std::string& row) {
        return row.find("PLEASE ENTER DISTANCE NUMBER") != std::string::npos;
      });
    })) << settings << ": " << said();
    station_->press("'C-\\'");
    EXPECT_TRUE(station_->waitFor([&](const TmuxSession::Screen&) { return exitStatus().has_value(); }));
    EXPECT_EQ(exitStatus(), 0) << settings;
    fs::remove(dir_ / "status");
  }
}

}  // namespace
}  // namespace xydist
