// WObject: the ownership tree every widget hangs in.
#pragma once

#include <vector>

namespace Wt {

class WObject {
public:
  explicit WObject(WObject* parent = nullptr);
  virtual ~WObject();

  WObject(const WObject&) = delete;
  WObject& operator=(const WObject&) = delete;

  WObject* parent() const { return parent_; }
  const std::vector<WObject*>& children() const { return children_; }

  // Takes ownership of child, moving it from its current parent if it has one.
  void addChild(WObject* child);
  // Gives up ownership of child without deleting it.
  void removeChild(WObject* child);

private:
  WObject* parent_ = nullptr;
  std::vector<WObject*> children_;
};

} // namespace Wt
