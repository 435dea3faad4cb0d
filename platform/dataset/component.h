// The object model under the dataset framework: persistent objects that can copy each
// other (Assign), and components that own the components created with them as owner,
// carry a name and a life-cycle state, and hear when a component they refer to goes.
#pragma once

#include <string>
#include <vector>

#include "platform/dataset/types.h"

namespace db {

// An object whose content can be copied from another object of a related class.
class TPersistent {
 public:
  TPersistent() = default;
  TPersistent(const TPersistent&) = delete;
  TPersistent& operator=(const TPersistent&) = delete;
  virtual ~TPersistent() = default;

  // Copies Source into this object. The default asks Source to copy itself into this
  // object (AssignTo); when neither side knows the other, rtl::EConvertError
  // "Cannot assign a <source class> to a <this class>".
  virtual void Assign(const TPersistent& source);
  virtual std::string ClassName() const { return "TPersistent"; }

 protected:
  // Copies this object into Dest; the default fails as Assign does.
  virtual void AssignTo(TPersistent& dest) const;
};

enum TComponentStateFlag { csLoading, csReading, csWriting, csDestroying, csDesigning };
using TComponentState = SetOf<TComponentStateFlag>;

enum TOperation { opInsert, opRemove };

// A component. A component created with an owner is destroyed by that owner; deleting
// it earlier removes it from its owner. Components that refer to each other register
// with FreeNotification and drop the reference in Notification(opRemove).
class TComponent : public TPersistent {
 public:
  explicit TComponent(TComponent* owner = nullptr);
  ~TComponent() override;

  TComponent* Owner() const { return owner_; }
  const std::string& Name() const { return name_; }
  void SetName(const std::string& name) { name_ = name; }
  const TComponentState& ComponentState() const { return state_; }
  // For hosts that build components from stored forms or a designer.
  void SetComponentState(TComponentStateFlag flag, bool on);

  int ComponentCount() const { return static_cast<int>(components_.size()); }
  TComponent* Components(int index) const { return components_.at(index); }
  TComponent* FindComponent(const std::string& name) const;

  // Asks Other to call this component's Notification when Other is destroyed.
  void FreeNotification(TComponent* other);
  void RemoveFreeNotification(TComponent* other);

  std::string ClassName() const override { return "TComponent"; }

  // Marks the component and everything it owns as being destroyed; destructors of
  // descendants call it first, so that their own clean-up sees the state.
  void Destroying();

 protected:
  virtual void Notification(TComponent* component, TOperation operation);

 private:
  void InsertComponent(TComponent* c);
  void RemoveComponent(TComponent* c);

  TComponent* owner_ = nullptr;
  std::string name_;
  TComponentState state_;
  std::vector<TComponent*> components_;     // owned
  std::vector<TComponent*> notifications_;  // told when this component goes
};

}  // namespace db
