// The component base of the application object. The application uses
// nothing of it beyond its place in the hierarchy: it has no owner and owns
// nothing, so building and destroying it has no effect outside the object.
#pragma once

#include "shell/error_classes.h"

namespace fw {

class TPersistent : public TObject {
 public:
  [[nodiscard]] std::string_view ClassName() const override { return "TPersistent"; }
};

class TComponent : public TPersistent {
 public:
  explicit TComponent(TComponent* owner) : owner_(owner) {}
  [[nodiscard]] std::string_view ClassName() const override { return "TComponent"; }
  [[nodiscard]] TComponent* Owner() const { return owner_; }

 private:
  TComponent* owner_;
};

}  // namespace fw
