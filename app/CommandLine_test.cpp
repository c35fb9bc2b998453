#include "app/CommandLine.h"

#include <gtest/gtest.h>

namespace xydist {
namespace {

TEST(CommandLine, AnswersHelpVersionAndWrongArguments) {
  struct Case {
    std::vector<std::string> arguments;
    int exitStatus;
    bool toStandardOutput;
  };
  const Case cases[] = {
      {{"--help"}, 0, true},
      {{"--version"}, 0, true},
      {{"--verbose"}, 2, false},
      {{"--help", "--version"}, 2, false},
      {{""}, 2, false},
  };
  for (const Case& c : cases) {
    const auto answer = answerCommandLine(c.arguments);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->exitStatus, c.exitStatus);
    EXPECT_EQ(answer->standardOutput.empty(), !c.toStandardOutput);
    EXPECT_EQ(answer->standardError.empty(), c.toStandardOutput);
  }
  EXPECT_FALSE(answerCommandLine({}).has_value()) << "no arguments: the station runs";
}

}  // namespace
}  // namespace xydist
