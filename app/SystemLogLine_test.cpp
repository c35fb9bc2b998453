/*
 * Checks the complete text of the fatal error line, so a change of wording, spacing or brackets
 * fails a case here. Two tables feed two parameterised suites: the first leaves the causes at
 * their default of 0, the second supplies errno values and expects their text after the path. A
 * plain test at the end covers a path that contains a line feed.
 */
#include "app/SystemLogLine.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

namespace xydist {
namespace {

struct LogCase {
  // Becomes the last part of the test's name, so it must be unique in its table and hold only
  // letters, digits and underscores, as GoogleTest requires.
  const char* name;
  std::uint16_t errorNumber;
  std::uint16_t stepLabel;
  const char* line;
};

class FatalErrorLogLine : public ::testing::TestWithParam<LogCase> {};

TEST_P(FatalErrorLogLine, NamesTheNumberTheStepWhatItMeansAndTheDevice) {
  const StationDevicePaths devices{"/var/lib/xydist/paper.txt", "/dev/ttyUSB0"};
  // With the causes left out both are 0, so a device's bracket closes right after its path.
  EXPECT_EQ(fatalErrorLogLine(GetParam().errorNumber, GetParam().stepLabel, devices), GetParam().line);
}

// The numbers are written out instead of taken from the error constants, so a constant given
// another value shows up as a failure. 57 appears with steps 6, 1000 and 20 to cover both sides of
// the choice between printer and port.
const LogCase logCases[] = {
    {"countBeyondASingle", 6, 6, "fatal error 6 in step 6: overflow: a number beyond the range it is stored in"},
    {"division", 11, 1000, "fatal error 11 in step 1000: division by zero"},
    {"textTooLong", 15, 20, "fatal error 15 in step 20: a text longer than 32767 characters"},
    {"resumeOutsideTheRoutine", 20, 20, "fatal error 20 in step 20: resume without a trap routine"},
    {"printerTimeOut", 24, 6, "fatal error 24 in step 6: printer time-out (XYDIST_LPT1=/var/lib/xydist/paper.txt)"},
    {"outOfPaper", 27, 1000,
     "fatal error 27 in step 1000: printer out of paper (XYDIST_LPT1=/var/lib/xydist/paper.txt)"},
    {"printerIoErrorInTheCount", 57, 6,
     "fatal error 57 in step 6: printer I/O error (XYDIST_LPT1=/var/lib/xydist/paper.txt)"},
    {"printerIoErrorInTheTrapRoutine", 57, 1000,
     "fatal error 57 in step 1000: printer I/O error (XYDIST_LPT1=/var/lib/xydist/paper.txt)"},
    {"lineErrorOfTheLink", 57, 20,
     "fatal error 57 in step 20: line error on the instrument's port (XYDIST_COM1=/dev/ttyUSB0)"},
    {"absentPort", 68, 20, "fatal error 68 in step 20: the instrument's port is absent (XYDIST_COM1=/dev/ttyUSB0)"},
    {"receiveOverflow", 69, 20,
     "fatal error 69 in step 20: the instrument's receive buffer overflowed (XYDIST_COM1=/dev/ttyUSB0)"},
    {"unnamedNumber", 200, 0, "fatal error 200 in step 0: an error the station does not name"},
};

INSTANTIATE_TEST_SUITE_P(Errors, FatalErrorLogLine, ::testing::ValuesIn(logCases),
                         [](const ::testing::TestParamInfo<LogCase>& param) { return param.param.name; });

// The cause the system gave for the failing device's latest failure, after
// its path; only the device the error concerns names one.
struct CauseCase {
  const char* name;
  std::uint16_t errorNumber;
  std::uint16_t stepLabel;
  // Filled in the order printer, then port: {EACCES, 0} is a printer failure with nothing known of
  // the port.
  StationDeviceCauses causes;
  const char* line;
};

class FatalErrorLogLineCause : public ::testing::TestWithParam<CauseCase> {};

TEST_P(FatalErrorLogLineCause, NamesWhatTheSystemSaidOfTheDevice) {
  const StationDevicePaths devices{"/var/lib/xydist/tty2/paper.txt", "/dev/ttyUSB0"};
  EXPECT_EQ(fatalErrorLogLine(GetParam().errorNumber, GetParam().stepLabel, devices, GetParam().causes),
            GetParam().line);
}

// Where both causes are set, the case proves which one is picked: {EACCES, EIO} with 57 in step 20
// must end in the port's "Input/output error", and {EIO, EIO} with 11 must name neither. The
// expected endings are the C library's own wording for each errno.
const CauseCase causeCases[] = {
    {"paperMadeReadOnly", 57, 6, {EACCES, 0},
     "fatal error 57 in step 6: printer I/O error (XYDIST_LPT1=/var/lib/xydist/tty2/paper.txt: Permission denied)"},
    {"diskFull", 27, 1000, {ENOSPC, 0},
     "fatal error 27 in step 1000: printer out of paper (XYDIST_LPT1=/var/lib/xydist/tty2/paper.txt: No space left "
     "on device)"},
    {"syncFailed", 57, 1000, {EIO, 0},
     "fatal error 57 in step 1000: printer I/O error (XYDIST_LPT1=/var/lib/xydist/tty2/paper.txt: Input/output "
     "error)"},
    {"timeOutHasNoCause", 24, 6, {0, 0},
     "fatal error 24 in step 6: printer time-out (XYDIST_LPT1=/var/lib/xydist/tty2/paper.txt)"},
    {"portsCauseForALineError", 57, 20, {EACCES, EIO},
     "fatal error 57 in step 20: line error on the instrument's port (XYDIST_COM1=/dev/ttyUSB0: Input/output error)"},
    {"noDeviceNoCause", 11, 1000, {EIO, EIO}, "fatal error 11 in step 1000: division by zero"},
};

INSTANTIATE_TEST_SUITE_P(Causes, FatalErrorLogLineCause, ::testing::ValuesIn(causeCases),
                         [](const ::testing::TestParamInfo<CauseCase>& param) { return param.param.name; });

// The line feed must come out as the four characters \x0A, which keeps the entry on one line. The
// port's path can be empty here because 27 concerns the printer alone.
TEST(FatalErrorLogLine, APathStaysOnOneLine) {
  EXPECT_EQ(fatalErrorLogLine(27, 6, {"paper\nfile", ""}),
            "fatal error 27 in step 6: printer out of paper (XYDIST_LPT1=paper\\x0Afile)");
}

}  // namespace
}  // namespace xydist
