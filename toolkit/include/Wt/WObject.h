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

protected:
  // Called once child is no longer among the children: it was moved to another
  // parent, given up, or is being deleted. In the last case only its WObject
  // part is left, so an override may compare the pointer and nothing more.
  // While this object is itself being deleted the call no longer reaches
  // overrides: the children are deleted from ~WObject.
  virtual void childRemoved(WObject* child);

private:
  WObject* parent_ = nullptr;
  std::vector<WObject*> children_;
};

} // namespace Wt
