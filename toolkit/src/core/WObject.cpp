#include <Wt/WObject.h>

#include <algorithm>

namespace Wt {

WObject::WObject(WObject* parent) {
  if (parent) parent->addChild(this);
}

WObject::~WObject() {
  if (parent_) parent_->removeChild(this);
  // Always the first of those that remain: a child's destructor takes itself
  // off the list, so this deletes in the order the children came.
  while (!children_.empty()) delete children_.front();
}

void WObject::addChild(WObject* child) {
  if (child->parent_ == this) return;
  children_.push_back(child);  // first, so a failure leaves everything as it was
  if (child->parent_) child->parent_->removeChild(child);
  child->parent_ = this;
}

void WObject::removeChild(WObject* child) {
  auto it = std::find(children_.begin(), children_.end(), child);
  if (it == children_.end()) return;
  children_.erase(it);
  child->parent_ = nullptr;
  childRemoved(child);
}

void WObject::childRemoved(WObject*) {}

} // namespace Wt
