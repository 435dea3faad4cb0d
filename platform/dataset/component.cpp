// Ownership, names and free notification of components.
#include "platform/dataset/component.h"

#include <algorithm>

#include "platform/dataset/db_errors.h"

namespace db {

// Implements copying between persistent objects, and the ownership tree and mutual notification of
// components. Assign hands the work to the source's AssignTo, which raises EConvertError unless a
// descendant overrides it. A component given an owner joins that owner's list in its constructor.
// Its destructor marks the subtree as being destroyed, tells the components in notifications_,
// deletes its children and then leaves its owner. FreeNotification records a link on both sides,
// so either component may be destroyed first.
void TPersistent::Assign(const TPersistent& source) { source.AssignTo(*this); }

void TPersistent::AssignTo(TPersistent& dest) const {
  throw rtl::EConvertError(FormatMessage(SAssignError, {ClassName(), dest.ClassName()}));
}

TComponent::TComponent(TComponent* owner) {
  if (owner) owner->InsertComponent(this);
}

TComponent::~TComponent() {
  // Comes before anyone is told, so that Notification handlers already see csDestroying here and
  // on the children.
  Destroying();
  // Tell everyone who refers to this component, then forget the two-way links.
  std::vector<TComponent*> told = std::move(notifications_);
  notifications_.clear();
  for (TComponent* c : told) {
    auto& theirs = c->notifications_;
    // The back link goes before the call, so c no longer holds a pointer to this component when it
    // is destroyed later.
    theirs.erase(std::remove(theirs.begin(), theirs.end(), this), theirs.end());
    c->Notification(this, opRemove);
  }
  // Reads the list afresh each round, because the child's destructor erases it through
  // RemoveComponent and would invalidate an iterator.
  while (!components_.empty()) {
    TComponent* child = components_.back();
    delete child;  // removes itself from components_
  }
  if (owner_) owner_->RemoveComponent(this);
}

void TComponent::SetComponentState(TComponentStateFlag flag, bool on) {
  if (on) state_.Include(flag); else state_.Exclude(flag);
}

TComponent* TComponent::FindComponent(const std::string& name) const {
  // Unnamed components hold an empty name, so an empty search would otherwise match the first of
  // them.
  if (name.empty()) return nullptr;
  for (TComponent* c : components_)
    if (SameText(c->Name(), name)) return c;
  return nullptr;
}

void TComponent::FreeNotification(TComponent* other) {
  if (!other || other == this) return;
  if (std::find(other->notifications_.begin(), other->notifications_.end(), this) ==
      other->notifications_.end())
    other->notifications_.push_back(this);
  if (std::find(notifications_.begin(), notifications_.end(), other) == notifications_.end())
    notifications_.push_back(other);
}

void TComponent::RemoveFreeNotification(TComponent* other) {
  if (!other) return;
  auto& theirs = other->notifications_;
  theirs.erase(std::remove(theirs.begin(), theirs.end(), this), theirs.end());
  notifications_.erase(std::remove(notifications_.begin(), notifications_.end(), other),
                       notifications_.end());
}

void TComponent::Destroying() {
  // Lets every destructor in a class chain call this without walking the children again.
  if (state_.Contains(csDestroying)) return;
  state_.Include(csDestroying);
  for (TComponent* c : components_) c->Destroying();
}

void TComponent::Notification(TComponent*, TOperation) {}

void TComponent::InsertComponent(TComponent* c) {
  components_.push_back(c);
  c->owner_ = this;
}

void TComponent::RemoveComponent(TComponent* c) {
  components_.erase(std::remove(components_.begin(), components_.end(), c), components_.end());
  c->owner_ = nullptr;
}

}  // namespace db
