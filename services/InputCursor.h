#pragma once

namespace xydist {

// The screen cursor as the line input needs it: shown while the operator
// types, then put back as it was.
class InputCursor {
 public:
  virtual ~InputCursor() = default;

  virtual bool cursorVisible() const = 0;
  virtual void setCursorVisible(bool visible) = 0;
};

}  // namespace xydist
