#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "tests/support/UnexpectedServices.h"
#include "services/SerialLink.h"

namespace xydist {

// An error raised through the fake services, with its number and the
// position of the call site it names.
struct RaisedError {
  std::uint16_t number;
  std::uint32_t position;
};

// The peers a link table needs, for tests and benchmarks: raiseError throws a
// RaisedError, endProgram closes the links and throws ProgramEnd, the link
// operations go to the table. Anything else is not expected of a link.
class FakeLinkServices : public testing::UnexpectedServices {
 public:
  void attach(LinkTable& links) { links_ = &links; }
  int endings() const { return endings_; }

  void openLink(std::string_view mode, int linkNumber, std::string_view settings, int recordLength,
                CallSite site) override {
    links_->openLink(mode, linkNumber, settings, recordLength, site);
  }
  std::string readLink(int linkNumber, int count, CallSite site) override {
    return links_->readLink(linkNumber, count, site);
  }
  void closeLinks() override { links_->closeLinks(); }
  void closeLinksAtEnd() { links_->closeLinksAtEnd(); }
  void doRaiseError(std::uint16_t errorNumber, CallSite site) override {
    throw RaisedError{errorNumber, site.position()};
  }
  void doEndProgram() override {
    ++endings_;
    closeLinksAtEnd();
    throw ProgramEnd{};
  }

 private:
  LinkTable* links_ = nullptr;
  int endings_ = 0;
};

}  // namespace xydist
