// A copy by a desktop's service on a thread of its own.
#include "copy_in_flight.h"

namespace bf::wayland {

// Starts one copy on its own thread, or makes it before returning when pthread_create fails;
// started_ lets either Take or the destructor join that thread, not both.
CopyInFlight::CopyInFlight(Connection& w, const Output& of) : w_(w), connector_(of.connector) {
  started_ = pthread_create(&thread_, nullptr, Run, this) == 0;
  if (!started_) {
    Run(this);
  }
}

CopyInFlight::~CopyInFlight() {
  if (started_) {
    pthread_join(thread_, nullptr);
  }
}

void* CopyInFlight::Run(void* self) {
  auto* c = static_cast<CopyInFlight*>(self);
  if (c->w_.copier) {
    c->copy_ = c->w_.copier->Copy(c->connector_);
  }
  // Set last: the release pairs with the acquire in Done, so whoever reads true also sees copy_
  // written.
  c->done_.store(true, std::memory_order_release);
  return nullptr;
}

std::unique_ptr<Bitmap> CopyInFlight::Take() {
  if (started_) {
    pthread_join(thread_, nullptr);
    started_ = false;
  }
  return std::move(copy_);
}

}  // namespace bf::wayland
