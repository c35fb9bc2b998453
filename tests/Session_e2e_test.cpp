// Recorded sessions played through the real station: each NAME.session in
// tests/sessions/ says what the operator types and what the instrument sends;
// the station runs in a terminal emulator (tmux), its instrument the
// simulated one on a pseudo-terminal, its printer a file. The paper must be
// NAME.paper byte for byte and the final screen NAME.screen. With
// XYDIST_SESSIONS_UPDATE=1 the two files are written from what the station
// did instead (after a deliberate change; read the difference before
// committing it).
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/InstrumentProcess.h"
#include "tests/support/SessionScript.h"
#include "tests/support/TmuxSession.h"

namespace xydist {
namespace {

namespace fs = std::filesystem;
using testing::SessionScript;
using testing::SessionStep;
using testing::TmuxSession;
using namespace std::chrono_literals;

// How long the screen must stay unchanged before the next step: the station
// has then done what the last step asked and waits for more.
constexpr auto quiet = 300ms;

std::string fileText(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

void writeFile(const fs::path& path, const std::string& text) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << text;
}

bool updating() {
  const char* value = std::getenv("XYDIST_SESSIONS_UPDATE");
  return value != nullptr && std::string(value) == "1";
}

// The simulated instrument at 9600 baud, so a session is quick.
class Instrument : public testing::InstrumentProcess {
 public:
  Instrument(const fs::path& link, const fs::path& log, std::vector<std::string> options)
      : InstrumentProcess(XYDIST_INSTRUMENT_BINARY, link, log, withPace(std::move(options))) {}

 private:
  static std::vector<std::string> withPace(std::vector<std::string> options) {
    options.insert(options.begin(), {"--baud", "9600"});
    return options;
  }
};

// The station in a pane of its own tmux server; its exit status is left in
// a file and the pane keeps what it showed.
class Station {
 public:
  Station(const SessionScript& script, const fs::path& dir) : dir_(dir) {
    // The shell around it ignores the break key's SIGQUIT, as an
    // interactive shell does.
    // The station starts where the cursor stands.
    const std::string command = "trap '' QUIT; printf '\\033[" + std::to_string(script.startLine) + ";1H'; cd " +
                                TmuxSession::quoted(dir.string()) +
                                " && TERM=tmux-256color XYDIST_COM1=" + TmuxSession::quoted((dir / "com1").string()) +
                                " XYDIST_LPT1=" + TmuxSession::quoted((dir / "paper").string()) + " " +
                                TmuxSession::quoted(XYDIST_BINARY) +
                                "; echo $? >status.tmp; mv status.tmp status; exec sleep 3600";
    pane_ = std::make_unique<TmuxSession>(script.columns, script.rows, command);
  }

  const TmuxSession& pane() const { return *pane_; }

  std::optional<int> exitStatus() const {
    std::ifstream file(dir_ / "status");
    int status = -1;
    if (!(file >> status)) return std::nullopt;
    return status;
  }

  bool waitForEnd(std::chrono::milliseconds limit) const {
    return pane_->waitFor([&](const TmuxSession::Screen&) { return exitStatus().has_value(); }, limit);
  }

  // Ends the station as an operator does, with the break key. While the
  // station awaits a record the key takes effect once the record is in,
  // and nothing of that record is shown or printed; so the instrument sends
  // one when the key alone does not end it.
  bool end(const Instrument& instrument) const {
    if (exitStatus().has_value()) return true;
    pane_->press("'C-\\'");
    if (waitForEnd(1s)) return true;
    instrument.give("0 0");
    if (waitForEnd(20s)) return true;
    const std::string pid = testing::runCommand("pgrep -P " + std::to_string(pane_->panePid()));
    if (!pid.empty()) testing::runCommand("kill -TERM " + pid);
    waitForEnd(20s);
    return false;
  }

 private:
  fs::path dir_;
  std::unique_ptr<TmuxSession> pane_;
};

class TemporaryFolder {
 public:
  TemporaryFolder() {
    std::string pattern = (fs::temp_directory_path() / "xydist-session-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~TemporaryFolder() {
    std::error_code ignored;
    if (!path_.empty()) fs::remove_all(path_, ignored);
  }
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// The screen in its file form; its cursor as tmux shows it, or hidden.
std::string screenOf(const TmuxSession::Snapshot& taken, bool withCursor = true) {
  if (!withCursor || !taken.cursorShown) return testing::screenText(taken.rows, std::nullopt);
  return testing::screenText(taken.rows, testing::ScreenCursor{taken.cursorRow + 1, taken.cursorColumn + 1});
}

bool showsLine(const TmuxSession::Screen& rows, const std::string& text) {
  return std::find(rows.begin(), rows.end(), text) != rows.end();
}

std::string describe(const SessionStep& step) {
  return "the step on line " + std::to_string(step.line);
}

void play(const Station& station, const Instrument& instrument, const SessionStep& step) {
  const TmuxSession& pane = station.pane();
  switch (step.kind) {
    case SessionStep::Kind::type:
      pane.type(step.text);
      break;
    case SessionStep::Kind::keys: {
      std::string names;
      for (const std::string& key : step.keys) names += " " + TmuxSession::quoted(key);
      pane.press(names);
      break;
    }
    case SessionStep::Kind::instrument:
      ASSERT_TRUE(instrument.give(step.text)) << describe(step) << ": the instrument takes no input";
      break;
    case SessionStep::Kind::resize:
      pane.resize(step.columns, step.rows);
      break;
    case SessionStep::Kind::wait:
      ASSERT_TRUE(pane.waitFor([&](const TmuxSession::Screen& rows) { return showsLine(rows, step.text); }))
          << describe(step) << ": no screen line reads \"" << step.text << "\"";
      break;
  }
  ASSERT_TRUE(pane.settle(quiet)) << describe(step) << ": the screen never stays still";
}

class RecordedSession : public ::testing::TestWithParam<std::string> {};

TEST_P(RecordedSession, GivesItsPaperAndScreen) {
  if (!TmuxSession::available()) GTEST_SKIP() << "tmux is not installed";
  const fs::path base = fs::path(XYDIST_SESSIONS_DIR) / GetParam();
  std::ifstream file(fs::path(base).concat(".session"));
  ASSERT_TRUE(file) << base << ".session cannot be read";
  const SessionScript script = testing::parseSession(file, GetParam() + ".session");

  TemporaryFolder dir;
  ASSERT_FALSE(dir.path().empty());
  const Instrument instrument(dir.path() / "com1", dir.path() / "instrument.log", script.instrumentOptions);
  ASSERT_TRUE(instrument.running());
  const Station station(script, dir.path());
  const TmuxSession& pane = station.pane();
  ASSERT_TRUE(pane.waitFor([](const TmuxSession::Screen& rows) {
    return std::any_of(rows.begin(), rows.end(), [](const std::string& row) { return !row.empty(); });
  })) << "the station shows nothing";
  ASSERT_TRUE(pane.settle(quiet));
  for (const SessionStep& step : script.steps) {
    play(station, instrument, step);
    if (HasFatalFailure()) break;
  }
  const std::string log = fileText(dir.path() / "instrument.log");
  SCOPED_TRACE("instrument's messages: " + log);
  ASSERT_FALSE(HasFatalFailure());

  const fs::path paperFile = fs::path(base).concat(".paper");
  const fs::path screenFile = fs::path(base).concat(".screen");
  const fs::path printed = dir.path() / "paper";
  if (updating()) {
    // The golden screen is the one the station leaves, its cursor shown.
    const TmuxSession::Snapshot before = pane.snapshot();
    EXPECT_TRUE(station.end(instrument)) << "the break key ends the station";
    writeFile(paperFile, fileText(printed));
    writeFile(screenFile, screenOf(pane.snapshot()));
    EXPECT_EQ(screenOf(before, false), screenOf(pane.snapshot(), false)) << "the end changed the screen";
  }
  ASSERT_TRUE(fs::exists(paperFile) && fs::exists(screenFile))
      << GetParam() << " has no paper or screen yet: XYDIST_SESSIONS_UPDATE=1 writes them";
  const std::string paper = fileText(paperFile);
  const std::string screen = fileText(screenFile);

  if (!updating()) {
    // While the station runs, its cursor counts only where it is shown.
    const auto expected = [&](const TmuxSession::Snapshot& taken) {
      return taken.cursorShown ? screen : testing::withCursorHidden(screen);
    };
    // The last step may still be at work when the screen pauses; give it time.
    pane.waitFor([&](const TmuxSession::Screen&) {
      const TmuxSession::Snapshot taken = pane.snapshot();
      return fileText(printed) == paper && screenOf(taken) == expected(taken);
    }, 20s);
    const TmuxSession::Snapshot taken = pane.snapshot();
    EXPECT_EQ(fileText(printed), paper) << "the paper";
    EXPECT_EQ(screenOf(taken), expected(taken)) << "the screen";
    EXPECT_TRUE(station.end(instrument)) << "the break key ends the station";
  }
  EXPECT_EQ(station.exitStatus(), 0) << "every end gives status 0";
  // The station's last bytes (the cursor shown again) may still be on their
  // way through tmux when its status is known.
  pane.waitFor([&](const TmuxSession::Screen&) { return screenOf(pane.snapshot()) == screen; }, 20s);
  EXPECT_EQ(screenOf(pane.snapshot()), screen) << "the screen and the cursor the station leaves";
  EXPECT_EQ(fileText(printed), paper) << "the end prints nothing";
}

std::vector<std::string> sessionNames() {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(XYDIST_SESSIONS_DIR, error)) {
    if (entry.path().extension() == ".session") names.push_back(entry.path().stem().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

INSTANTIATE_TEST_SUITE_P(Sessions, RecordedSession, ::testing::ValuesIn(sessionNames()),
                         [](const ::testing::TestParamInfo<std::string>& param) { return param.param; });

}  // namespace
}  // namespace xydist
