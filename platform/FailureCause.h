#pragma once

namespace xydist::platform {

// What the system gave as the cause of a device's latest failure, so that a
// report of the failure can name it ("Permission denied", "No space left on
// device") beside the error number it became.
class FailureCause {
 public:
  virtual ~FailureCause() = default;

  // The errno of the latest failure; 0 when there was none, or when it had
  // no cause of the system's (a printer that took nothing for too long).
  virtual int systemError() const = 0;
};

}  // namespace xydist::platform
