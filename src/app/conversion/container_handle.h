#pragma once

#include "container/encrypted_container.h"
#include "crypto/status.h"

namespace app {

// Holds one reference to a new container for the length of an operation.
class ContainerHandle {
  public:
    ContainerHandle() { status_ = NewEncryptedContainer(&container_); }
    ~ContainerHandle() { ReleaseContainer(container_); }
    ContainerHandle(const ContainerHandle&) = delete;
    ContainerHandle& operator=(const ContainerHandle&) = delete;

    [[nodiscard]] TkStatus status() const { return status_; }
    EncryptedContainer& operator*() const { return *container_; }

  private:
    EncryptedContainer* container_ = nullptr;
    TkStatus status_;
};

}  // namespace app
