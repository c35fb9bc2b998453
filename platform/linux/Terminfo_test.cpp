/*
 * Checks which entries Terminfo loads and the exact words of its refusals. The parameterized cases
 * set or unset TERM, then construct with an empty type so that TERM decides; a separate test
 * passes the type itself. The known case needs an xterm entry in the machine's terminfo database.
 */
#include "platform/linux/Terminfo.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>

namespace xydist::platform {
namespace {

struct TermCase {
  const char* name;
  std::optional<std::string> term;  // the value of TERM; nothing: unset
  const char* refusal;              // what the refused start says; nullptr: the entry loads
};

// Lets GoogleTest print a failing case by its name.
void PrintTo(const TermCase& c, std::ostream* os) { *os << c.name; }

// Sets TERM for one test and gives the old value back after it.
class TermVariable : public ::testing::TestWithParam<TermCase> {
 protected:
  void SetUp() override {
    // Copied into a string, because setenv and unsetenv may invalidate what getenv returned.
    if (const char* old = std::getenv("TERM")) old_ = old;
    const auto& term = GetParam().term;
    if (term) {
      ::setenv("TERM", term->c_str(), 1);
    } else {
      ::unsetenv("TERM");
    }
    // The null device stands for the terminal, so the cases run without a real one.
    fd_ = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  }
  void TearDown() override {
    ::close(fd_);
    // An empty old_ means TERM was unset before, which is restored as unset and not as an empty
    // value.
    if (old_) {
      ::setenv("TERM", old_->c_str(), 1);
    } else {
      ::unsetenv("TERM");
    }
  }
  int fd_ = -1;

 private:
  std::optional<std::string> old_;
};

TEST_P(TermVariable, NamesItsValueWhenThereIsNoEntry) {
  const TermCase& c = GetParam();
  if (c.refusal == nullptr) {
    EXPECT_NO_THROW(Terminfo("", fd_));
    return;
  }
  try {
    Terminfo terminfo("", fd_);
    // Reached only if the constructor did not throw; without it a wrongly loaded entry would pass
    // unnoticed.
    ADD_FAILURE() << "the entry loaded";
  } catch (const std::runtime_error& refused) {
    EXPECT_STREQ(refused.what(), c.refusal);
  }
}

// Blank is a space, not an empty value, so it gets past the empty check and is looked up as a
// name. In the control-byte case the byte 0x1B comes back as the four characters \x1B, which keeps
// the message on one line.
INSTANTIATE_TEST_SUITE_P(
    Values, TermVariable,
    ::testing::Values(TermCase{"Unset", std::nullopt, "TERM is not set: the terminal's type is unknown"},
                      TermCase{"Empty", "", "TERM is empty: the terminal's type is unknown"},
                      TermCase{"Unknown", "vt999", "no terminfo entry for TERM \"vt999\""},
                      TermCase{"Blank", " ", "no terminfo entry for TERM \" \""},
                      TermCase{"ControlBytesShownAsEscapes", "x\x1b]0;", "no terminfo entry for TERM \"x\\x1B]0;\""},
                      TermCase{"Known", "xterm", nullptr}),
    [](const ::testing::TestParamInfo<TermCase>& param) { return std::string(param.param.name); });

// Here the message says "terminal type" instead of "TERM", so the reader knows where the name came
// from.
TEST(TerminfoEntry, AnExplicitTypeIsNamedAsSuch) {
  try {
    Terminfo terminfo("vt999", STDIN_FILENO);
    ADD_FAILURE() << "the entry loaded";
  } catch (const std::runtime_error& refused) {
    EXPECT_STREQ(refused.what(), "no terminfo entry for terminal type \"vt999\"");
  }
}

}  // namespace
}  // namespace xydist::platform
