#pragma once

#include <cstdint>

#include "series/CallSite.h"
#include "series/ControlTransfer.h"
#include "services/Peers.h"
#include "services/SerialLink.h"

namespace xydist {

// An error raised through the fake link peers, with its number and the
// position of the call site it names.
struct RaisedError {
  std::uint16_t number;
  std::uint32_t position;
};

// What a link table reaches beyond itself, for tests and benchmarks:
// raiseError throws a RaisedError; endProgram closes the links as at an
// end and throws ProgramEnd.
class FakeLinkServices final : public ErrorRaise {
 public:
  void attach(LinkTable& links) { links_ = &links; }
  int endings() const { return endings_; }

 protected:
  void doRaiseError(std::uint16_t errorNumber, CallSite site) override {
    throw RaisedError{errorNumber, site.position()};
  }
  void doEndProgram() override {
    ++endings_;
    if (links_ != nullptr) links_->closeLinksAtEnd();
    throw ProgramEnd{};
  }

 private:
  LinkTable* links_ = nullptr;
  int endings_ = 0;
};

}  // namespace xydist
