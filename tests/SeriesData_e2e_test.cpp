// The series data file of the real program: the station in tmux, its
// instrument the simulated one, its paper a file and XYDIST_DATA naming the
// data file. The rows are read back as a quality system reads them: by this
// test, by Python's csv module and by pandas where it is installed.
#include <sys/mount.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "tests/support/InstrumentProcess.h"
#include "tests/support/TmuxSession.h"

namespace xydist {
namespace {

namespace fs = std::filesystem;
using xydist::testing::TmuxSession;
using Screen = TmuxSession::Screen;

const std::string prompt = "PLEASE ENTER DISTANCE NUMBER :(MAX VAL IS 11)";
const std::string offer = "DO YOU NEED CALCULATE AVERAGE DISTANCE ENTER (Y/N)?";
const std::string header = "time,station,pid,version,instrument,series,kind,index,x,y,value,error,step";

std::string contents(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> fieldsOf(const std::string& line) {
  std::vector<std::string> fields;
  std::string field;
  std::istringstream in(line);
  while (std::getline(in, field, ',')) fields.push_back(field);
  if (!line.empty() && line.back() == ',') fields.emplace_back();
  return fields;
}

std::string hostName() {
  char name[256] = {};
  ::gethostname(name, sizeof name - 1);
  return name;
}

// One row as this test reads it: who wrote it, then its own columns.
struct Row {
  std::string time;
  std::string who;  // station,pid,version,instrument
  std::string series;
  std::string rest;  // kind,index,x,y,value,error,step
};

// The rows of a file's text after its first `skipped` lines (the header).
std::vector<Row> rowsOf(const std::string& text, std::size_t skipped = 1) {
  std::vector<Row> rows;
  const std::vector<std::string> lines = linesOf(text);
  for (std::size_t i = skipped; i < lines.size(); ++i) {
    const std::vector<std::string> fields = fieldsOf(lines[i]);
    EXPECT_EQ(fields.size(), 13U) << lines[i];
    if (fields.size() != 13) continue;
    const auto joined = [&](std::size_t from, std::size_t to) {
      std::string columns = fields[from];
      for (std::size_t f = from + 1; f < to; ++f) columns += "," + fields[f];
      return columns;
    };
    rows.push_back({fields[0], joined(1, 5), fields[5], joined(6, 13)});
  }
  return rows;
}

// Times in the ISO form, never going back; every row written by the one
// station's process.
void expectDatedAndNamed(const std::vector<Row>& rows, const std::string& who) {
  const std::regex iso(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)");
  ASSERT_FALSE(rows.empty());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_TRUE(std::regex_match(rows[i].time, iso)) << rows[i].time;
    if (i > 0) {
      EXPECT_LE(rows[i - 1].time, rows[i].time);
    }
    EXPECT_EQ(rows[i].who, who);
  }
}

class Instrument : public xydist::testing::InstrumentProcess {
 public:
  Instrument(const fs::path& link, const fs::path& log)
      : InstrumentProcess(XYDIST_INSTRUMENT_BINARY, link, log, {"--baud", "9600"}) {}
};

// A station in a tmux session of its own; several may run at once.
class Station {
 public:
  // `stationName`: XYDIST_STATION, unset when empty.
  Station(const fs::path& dir, const std::string& name, const fs::path& data, const std::string& stationName = "",
          const std::string& paper = "")
      : dir_(dir), name_(name), stationName_(stationName) {
    const std::string command = "trap '' QUIT; unset XYDIST_STATION; cd " + TmuxSession::quoted(dir.string()) +
                                " && TERM=tmux-256color XYDIST_COM1=" + TmuxSession::quoted(name + "-com1") +
                                " XYDIST_LPT1=" + TmuxSession::quoted(paper.empty() ? name + "-paper" : paper) +
                                (stationName.empty() ? "" : " XYDIST_STATION=" + TmuxSession::quoted(stationName)) +
                                " XYDIST_DATA=" + TmuxSession::quoted(data.string()) + " " +
                                TmuxSession::quoted(XYDIST_BINARY) + " 2>" + name + "-said; echo $? >" + name +
                                "-status.tmp; mv " + name + "-status.tmp " + name + "-status; exec sleep 3600";
    tmux_ = std::make_unique<TmuxSession>(80, 25, command);
  }

  bool waitForRow(std::size_t row, const std::string& text) const {
    return tmux_->waitFor([&](const Screen& s) { return s.size() > row && s[row] == text; });
  }
  // A line's rows follow it on the screen and the paper: waits until the
  // file has at least that many lines.
  bool waitForLines(const fs::path& file, std::size_t lines) const {
    return tmux_->waitFor([&](const Screen&) { return linesOf(contents(file)).size() >= lines; });
  }
  void enterCount(const std::string& count) const {
    ASSERT_TRUE(waitForRow(1, "?")) << "count prompt";
    tmux_->type(count);
    tmux_->press("Enter");
    ASSERT_TRUE(waitForRow(1, "? " + count));
  }
  void type(const std::string& text) const { tmux_->type(text); }
  void press(const std::string& key) const { tmux_->press(key); }
  Screen screen() const { return tmux_->screen(); }

  // The station's process, the pane's shell's child.
  std::string pid() const {
    std::string pid = xydist::testing::runCommand("pgrep -P " + std::to_string(tmux_->panePid()));
    while (!pid.empty() && pid.back() == '\n') pid.pop_back();
    return pid;
  }
  // The identity columns of its rows: its name (the host's when unset),
  // its process, the version, its instrument as named.
  std::string who() const {
    return (stationName_.empty() ? hostName() : stationName_) + "," + pid() + "," + XYDIST_VERSION + "," + name_ +
           "-com1";
  }
  void signal(const char* name) const { xydist::testing::runCommand("kill -" + std::string(name) + " " + pid()); }

  std::optional<int> exitStatus() const {
    std::ifstream file(dir_ / (name_ + "-status"));
    int status = -1;
    if (!(file >> status)) return std::nullopt;
    return status;
  }
  bool waitForEnd() const {
    return tmux_->waitFor([&](const Screen&) { return exitStatus().has_value(); });
  }
  void end() const {
    if (exitStatus()) return;
    signal("TERM");
    EXPECT_TRUE(waitForEnd()) << name_ << ": SIGTERM ended the station";
  }
  void pressBreak() const {
    tmux_->press("'C-\\'");
    ASSERT_TRUE(waitForEnd());
    EXPECT_EQ(exitStatus(), 0);
  }
  std::string said() const { return contents(dir_ / (name_ + "-said")); }
  bool waitForPaper(const std::string& text) const {
    return tmux_->waitFor([&](const Screen&) { return paper().find(text) != std::string::npos; });
  }
  std::string paper() const { return contents(dir_ / (name_ + "-paper")); }

 private:
  fs::path dir_;
  std::string name_;
  std::string stationName_;
  std::unique_ptr<TmuxSession> tmux_;
};

class SeriesDataEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!TmuxSession::available()) GTEST_SKIP() << "tmux is not installed";
    std::string pattern = (fs::temp_directory_path() / "xydist-data-e2e-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    // Each station ends before its folder goes: its end row comes last.
    for (const auto& s : stations_) s->end();
    stations_.clear();
    instruments_.clear();
    if (!mounted_.empty()) ::umount2(mounted_.c_str(), MNT_DETACH);
    if (!dir_.empty()) removeFolder(dir_);
  }

  // A file that a pane's shell makes while the folder goes (its status
  // after its station's end) is taken in the next round.
  static void removeFolder(const fs::path& folder) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::error_code error;
    while (fs::remove_all(folder, error) == static_cast<std::uintmax_t>(-1) &&
           error == std::errc::directory_not_empty && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_FALSE(error) << folder << ": " << error.message();
  }

  const Instrument& instrument(const std::string& name) {
    instruments_.push_back(std::make_unique<Instrument>(dir_ / (name + "-com1"), dir_ / (name + "-instrument.log")));
    EXPECT_TRUE(instruments_.back()->running());
    return *instruments_.back();
  }
  const Station& station(const std::string& name, const fs::path& data, const std::string& stationName = "",
                         const std::string& paper = "") {
    stations_.push_back(std::make_unique<Station>(dir_, name, data, stationName, paper));
    return *stations_.back();
  }

  // The worked example: count 2, the points (0, 0), (3, 4), (3, 0), "y";
  // done once the next series' prompt is shown.
  static void workedExample(const Station& s, const Instrument& i) {
    s.enterCount("2");
    for (const char* point : {"0 0", "3 4", "3 0"}) i.give(point);
    ASSERT_TRUE(s.waitForRow(7, offer));
    s.type("y");
    ASSERT_TRUE(s.waitForRow(11, prompt));
  }

  fs::path dir_;
  fs::path mounted_;
  std::vector<std::unique_ptr<Instrument>> instruments_;
  std::vector<std::unique_ptr<Station>> stations_;
};

const std::vector<std::string> workedRows = {
    "count,,,,2,,",      "point,1,0,0,,,",    "point,2,3,4,,,",       "distance,1,,,5,,",    "point,3,3,0,,,",
    "distance,2,,,4,,", "average,,,,4.5,,", "deviation,1,,,0.5,,", "deviation,2,,,-0.5,,"};

std::vector<std::string> restOf(const std::vector<Row>& rows) {
  std::vector<std::string> rest;
  for (const Row& row : rows) rest.push_back(row.rest);
  return rest;
}

TEST_F(SeriesDataEndToEnd, TheWorkedExampleGivesItsRows) {
  const fs::path data = dir_ / "series.csv";
  const Instrument& i = instrument("a");
  const Station& s = station("a", data);
  workedExample(s, i);
  const std::string who = s.who();
  const std::string text = contents(data);
  ASSERT_EQ(linesOf(text).at(0), header);
  EXPECT_EQ(text.back(), '\n');
  const std::vector<Row> rows = rowsOf(text);
  EXPECT_EQ(restOf(rows), workedRows);
  expectDatedAndNamed(rows, who);
  for (const Row& row : rows) EXPECT_EQ(row.series, rows.at(0).time);
  s.pressBreak();
  const std::vector<Row> ended = rowsOf(contents(data));
  ASSERT_EQ(ended.size(), rows.size() + 1);
  EXPECT_EQ(ended.back().rest, "end,,,,,,6") << "the break key in the next count dialogue: no signal";
  EXPECT_EQ(ended.back().series, "") << "the restart ended the series";
  EXPECT_EQ(ended.back().who, who);
  EXPECT_EQ(s.said(), "");
}

// Read by Python's csv module, and by pandas.read_csv where it is
// installed: every number is the single the station computed with.
TEST_F(SeriesDataEndToEnd, PythonReadsTheSinglesTheStationHeld) {
  const fs::path data = dir_ / "series.csv";
  const Instrument& i = instrument("a");
  const Station& s = station("a", data);
  // Values the report's pictures round (12.345 as 12.345000267...) or
  // overflow (999.999 is "%999.9990234375 " on paper).
  s.enterCount("1");
  i.give("999.999 -99.999");
  i.give("12.345 0.001");
  ASSERT_TRUE(s.waitForRow(5, offer));
  s.type("y");
  ASSERT_TRUE(s.waitForRow(8, prompt));
  // A second series declined, then the station ended by SIGTERM in the
  // next count dialogue.
  ASSERT_TRUE(s.waitForRow(9, "?"));
  s.type("1");
  s.press("Enter");
  i.give("1 1");
  i.give("2 2");
  ASSERT_TRUE(s.waitForRow(13, offer));
  s.type("n");
  ASSERT_TRUE(s.waitForRow(1, "?")) << "the screen cleared for the next count";
  s.signal("TERM");
  ASSERT_TRUE(s.waitForEnd());
  EXPECT_EQ(s.exitStatus(), 0);

  const float x1 = static_cast<float>(999999.0L / 1000.0L);
  const float y1 = static_cast<float>(-99999.0L / 1000.0L);
  const float x2 = static_cast<float>(12345.0L / 1000.0L);
  const float y2 = static_cast<float>(1.0L / 1000.0L);
  const long double dx = static_cast<long double>(x2) - x1;
  const long double dy = static_cast<long double>(y2) - y1;
  const float q = static_cast<float>(dx * dx + dy * dy);
  const float distance = static_cast<float>(std::sqrt(static_cast<long double>(q)));
  const float average = static_cast<float>(static_cast<long double>(distance) / 1.0L);
  const float deviation = static_cast<float>(static_cast<long double>(distance) - average);
  // kind, index, then x, y and value as the bits of each single (empty when
  // the column is empty), error and step.
  const auto bits = [](float value) {
    std::uint32_t word = 0;
    std::memcpy(&word, &value, sizeof word);
    return std::to_string(word);
  };
  const std::string expected = "count,,,," + bits(1.0F) + ",,\n" +                       //
                               "point,1," + bits(x1) + "," + bits(y1) + ",,,\n" +       //
                               "point,2," + bits(x2) + "," + bits(y2) + ",,,\n" +       //
                               "distance,1,,," + bits(distance) + ",,\n" +              //
                               "average,,,," + bits(average) + ",,\n" +                 //
                               "deviation,1,,," + bits(deviation) + ",,\n" +           //
                               "count,,,," + bits(1.0F) + ",,\n" +                     //
                               "point,1," + bits(1.0F) + "," + bits(1.0F) + ",,,\n" +  //
                               "point,2," + bits(2.0F) + "," + bits(2.0F) + ",,,\n" +  //
                               "distance,1,,," + bits(std::sqrt(2.0F)) + ",,\n" +      //
                               "declined,,,,,,\n" +                                     //
                               "end,,,," + bits(15.0F) + ",,6\n";
  int status = 0;
  const std::string csvRead = xydist::testing::runCommand(
      "python3 " + TmuxSession::quoted(XYDIST_READ_SERIES_DATA) + " csv " + TmuxSession::quoted(data.string()), &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(csvRead, expected);

  // pandas may be installed for the system's Python only (Debian's
  // python3-pandas) while another python3 comes first on the path.
  std::string pandasRead;
  for (const char* python : {"python3", "/usr/bin/python3"}) {
    pandasRead = xydist::testing::runCommand(std::string(python) + " " + TmuxSession::quoted(XYDIST_READ_SERIES_DATA) +
                                                 " pandas " + TmuxSession::quoted(data.string()),
                                             &status);
    if (status != 77) break;
  }
  if (status == 77) GTEST_SKIP() << "pandas is not installed; Python's csv module read the file";
  EXPECT_EQ(status, 0);
  EXPECT_EQ(pandasRead, expected);
}

TEST_F(SeriesDataEndToEnd, TwoStationsAppendToOneFileEachRowWhole) {
  const fs::path data = dir_ / "shared.csv";
  const Instrument& ia = instrument("a");
  const Instrument& ib = instrument("b");
  // Two consoles of one host, as the service names them.
  const Station& a = station("a", data, "bench-3/tty2");
  const Station& b = station("b", data, "bench-3/tty3");
  a.enterCount("2");
  b.enterCount("2");
  for (const char* point : {"0 0", "3 4", "3 0"}) {
    ia.give(point);
    ib.give(point);
  }
  ASSERT_TRUE(a.waitForRow(7, offer));
  ASSERT_TRUE(b.waitForRow(7, offer));
  a.type("y");
  b.type("y");
  ASSERT_TRUE(a.waitForRow(11, prompt));
  ASSERT_TRUE(b.waitForRow(11, prompt));

  const std::string text = contents(data);
  ASSERT_EQ(linesOf(text).at(0), header);
  std::map<std::string, std::vector<Row>> byStation;
  for (const Row& row : rowsOf(text)) byStation[row.who].push_back(row);
  ASSERT_EQ(byStation.size(), 2U) << text;
  for (const std::string& name : {a.who(), b.who()}) {
    ASSERT_EQ(byStation.count(name), 1U) << name << "\n" << text;
    EXPECT_EQ(restOf(byStation[name]), workedRows) << name;
    expectDatedAndNamed(byStation[name], name);
  }
}

// The file renamed away during the series (log rotation): the next rows go
// to a new file at the path, which starts with the header.
TEST_F(SeriesDataEndToEnd, ARotatedFileIsFollowed) {
  const fs::path data = dir_ / "series.csv";
  const fs::path rotated = dir_ / "series.csv.1";
  const Instrument& i = instrument("a");
  const Station& s = station("a", data);
  s.enterCount("2");
  i.give("0 0");
  ASSERT_TRUE(s.waitForRow(2, "x( 1 )= 0.000      y( 1 )= 0.000"));
  ASSERT_TRUE(s.waitForLines(data, 3)) << "the header, the count's row and the point's";
  fs::rename(data, rotated);
  for (const char* point : {"3 4", "3 0"}) i.give(point);
  ASSERT_TRUE(s.waitForRow(7, offer));
  s.type("y");
  ASSERT_TRUE(s.waitForRow(11, prompt));

  ASSERT_EQ(linesOf(contents(rotated)).at(0), header);
  ASSERT_EQ(linesOf(contents(data)).at(0), header);
  const std::vector<Row> before = rowsOf(contents(rotated));
  const std::vector<Row> after = rowsOf(contents(data));
  EXPECT_EQ(restOf(before), (std::vector<std::string>(workedRows.begin(), workedRows.begin() + 2)));
  EXPECT_EQ(restOf(after), (std::vector<std::string>(workedRows.begin() + 2, workedRows.end())));
  ASSERT_FALSE(before.empty());
  for (const Row& row : after) EXPECT_EQ(row.series, before.front().time) << "the same series";
}

// The data file on a small file system that fills up: the point whose rows
// cannot be written gives 57 and is dropped, no part of a row stays, and
// once space is freed the series goes on with the point taken again.
TEST_F(SeriesDataEndToEnd, AFullFileSystemGives57AndNoHalfRowAndTheSeriesGoesOnOnceFreed) {
  const fs::path disk = dir_ / "disk";
  fs::create_directory(disk);
  if (::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=256k") != 0) {
    GTEST_SKIP() << "cannot mount a small tmpfs here (" << std::strerror(errno) << "); needs root";
  }
  mounted_ = disk;
  // The file already holds rows that leave 20 bytes of its page free, and
  // the rest of the file system is filled: the next row is written short.
  const fs::path data = disk / "series.csv";
  // (A tmpfs gives a file its space a page at a time.)
  const std::size_t filled = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)) - 20;
  const std::string before = "2026-12-26T08:00:00.000Z,earlier,";
  const std::string after = ",0.1.0,/dev/ttyS0,,error,1,,,,68,20\n";
  std::string earlier = header + "\n";
  while (earlier.size() + 2 * (before.size() + 1 + after.size()) < filled) earlier += before + "1" + after;
  earlier += before + std::string(filled - earlier.size() - before.size() - after.size(), '1') + after;
  ASSERT_EQ(earlier.size(), filled);
  std::ofstream(data, std::ios::binary) << earlier;
  xydist::testing::runCommand("head -c 1000000 /dev/zero >" + TmuxSession::quoted((disk / "filler").string()) +
                              " 2>/dev/null");

  const Instrument& i = instrument("a");
  const Station& s = station("a", data);
  s.enterCount("2");
  i.give("1 1");
  ASSERT_TRUE(s.waitForRow(3, " 57            20")) << "the point's rows cannot be written";
  // The trap line's row is tried once the line is on the paper too; space
  // freed before that would let it through.
  ASSERT_TRUE(s.waitForPaper("x( 1 )= 1.000      y( 1 )= 1.000\r\n 57            20 \r\n"));
  fs::remove(disk / "filler");
  i.give("0 0");
  ASSERT_TRUE(s.waitForRow(4, "x( 1 )= 0.000      y( 1 )= 0.000")) << "the point is taken again as point 1";
  for (const char* point : {"3 4", "3 0"}) i.give(point);
  ASSERT_TRUE(s.waitForRow(9, offer));

  const std::string paper = s.paper();
  EXPECT_NE(paper.find("x( 1 )= 1.000      y( 1 )= 1.000\r\n 57            20 \r\nx( 1 )= 0.000"),
            std::string::npos)
      << paper;
  // Nothing of the count row, the point row or the trap line's row, which
  // the full disk refused, stayed: the rows after the earlier ones are
  // whole and are the rows of the points taken after.
  const std::string text = contents(data);
  ASSERT_EQ(text.substr(0, earlier.size()), earlier);
  const std::vector<Row> rows = rowsOf(text.substr(earlier.size()), 0);
  EXPECT_EQ(restOf(rows), (std::vector<std::string>(workedRows.begin() + 1, workedRows.begin() + 6)));
  expectDatedAndNamed(rows, s.who());
  ASSERT_FALSE(rows.empty());
  for (const Row& row : rows) {
    EXPECT_EQ(row.series, rows.front().series) << "the series keeps the name of its lost count row";
    EXPECT_FALSE(row.series.empty());
    EXPECT_LE(row.series, row.time);
  }
}

struct Refusal {
  std::string label;
  std::string file;                  // in the test's folder; "" for the folder itself
  std::optional<std::string> found;  // what the file holds before the start
  std::string paper;                 // XYDIST_LPT1 ("": the station's own paper)
  std::string reason;                // after "XYDIST_DATA=PATH: "
};

// Each refusal: status 2, one line on standard error naming the variable,
// the reason and, for a header, the first line found; the file as found,
// the printer untouched.
TEST_F(SeriesDataEndToEnd, AFileThatCannotBeKeptRefusesTheStart) {
  const std::string foreign =
      "does not begin with the series data header (another program's file, or an older format); its first line: ";
  const std::string oldHeader = "time,station,series,kind,index,x,y,value,error,step";
  const std::vector<Refusal> refusals = {
      {"a folder", "", std::nullopt, "", "is a directory"},
      {"another program's file", "other.csv", "Name;Value\r\nx;1\r\n", "", foreign + "\"Name;Value\\x0D\""},
      {"the format before", "old.csv", oldHeader + "\n2026-12-26T09:30:00.000Z,qa:7,,count,,,,2,,\n", "",
       foreign + "\"" + oldHeader + "\""},
      {"the printer's file", "paper.txt", "", "paper.txt", "is the printer's file too (XYDIST_LPT1=paper.txt)"},
      {"the printer's file to be made", "both.txt", std::nullopt, "both.txt",
       "is the printer's file too (XYDIST_LPT1=both.txt)"},
  };
  int n = 0;
  for (const Refusal& r : refusals) {
    const std::string name = "r" + std::to_string(n++);
    const fs::path data = r.file.empty() ? dir_ : dir_ / r.file;
    if (r.found) std::ofstream(data, std::ios::binary) << *r.found;
    const Station& s = station(name, data, "", r.paper);
    ASSERT_TRUE(s.waitForEnd()) << r.label;
    EXPECT_EQ(s.exitStatus(), 2) << r.label;
    EXPECT_EQ(s.said(), "xydist: XYDIST_DATA=" + data.string() + ": " + r.reason + "\n") << r.label;
    if (!r.file.empty()) {
      EXPECT_EQ(fs::exists(data), r.found.has_value()) << r.label;
      if (r.found) {
        EXPECT_EQ(contents(data), *r.found) << r.label << ": the file as found";
      }
    }
    EXPECT_FALSE(fs::exists(dir_ / (name + "-paper"))) << r.label;
  }
}

// A data file that a power cut left with a beginning of the header, and one
// whose last row lost its line end: the station completes each, and its
// rows follow whole.
TEST_F(SeriesDataEndToEnd, AFileCutShortIsCompletedBeforeTheRows) {
  const std::string earlierRow = "2026-12-26T08:00:00.000Z,qa,7,0.1.0,/dev/ttyS0,,end,,,,,,6";
  for (const std::string& found : {header.substr(0, 9), header + "\n" + earlierRow}) {
    const fs::path data = dir_ / (found.size() < header.size() ? "cut.csv" : "row.csv");
    std::ofstream(data, std::ios::binary) << found;
    const std::string name = data.stem().string();
    const Instrument& i = instrument(name);
    const Station& s = station(name, data);
    s.enterCount("2");
    i.give("0 0");
    ASSERT_TRUE(s.waitForRow(2, "x( 1 )= 0.000      y( 1 )= 0.000"));
    const std::size_t first = found.size() < header.size() ? 1 : 2;
    EXPECT_TRUE(s.waitForLines(data, first + 2)) << "the count's row and the point's";
    const std::string text = contents(data);
    const std::vector<std::string> lines = linesOf(text);
    ASSERT_GE(lines.size(), 3U) << text;
    EXPECT_EQ(lines[0], header);
    if (first == 2) {
      EXPECT_EQ(lines[1], earlierRow);
    }
    EXPECT_EQ(restOf(rowsOf(text, first)), (std::vector<std::string>{"count,,,,2,,", "point,1,0,0,,,"})) << text;
  }
}

// --check with XYDIST_DATA: a line for the data file, which it does not make.
TEST_F(SeriesDataEndToEnd, TheCheckSaysWhetherTheDataFileCanBeKept) {
  // A port that looks usable: the simulated instrument's pseudo-terminal.
  instrument("a");
  const std::string check = "XYDIST_COM1=" + TmuxSession::quoted((dir_ / "a-com1").string()) +
                            " XYDIST_LPT1=/dev/null " + TmuxSession::quoted(XYDIST_BINARY) + " --check </dev/null";
  int status = -1;
  const std::string toBeMade = xydist::testing::runCommand(
      "XYDIST_DATA=" + TmuxSession::quoted((dir_ / "series.csv").string()) + " " + check, &status);
  EXPECT_EQ(status, 0) << toBeMade;
  EXPECT_NE(toBeMade.find("\ndata file: XYDIST_DATA=" + (dir_ / "series.csv").string() +
                          ": usable: a file to be made at the start, with its header\n"),
            std::string::npos)
      << toBeMade;
  EXPECT_FALSE(fs::exists(dir_ / "series.csv"));

  const std::string folder =
      xydist::testing::runCommand("XYDIST_DATA=" + TmuxSession::quoted(dir_.string()) + " " + check, &status);
  EXPECT_EQ(status, 1) << folder;
  EXPECT_NE(folder.find("\ndata file: XYDIST_DATA=" + dir_.string() + ": NOT usable: a folder"), std::string::npos)
      << folder;

  const std::string unset = xydist::testing::runCommand("XYDIST_DATA= " + check, &status);
  EXPECT_EQ(status, 0) << unset;
  EXPECT_EQ(unset.find("data file"), std::string::npos) << unset;
}

}  // namespace
}  // namespace xydist
