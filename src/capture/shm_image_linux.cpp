#include "capture/shm_image_linux.hpp"

#include <sys/ipc.h>
#include <sys/shm.h>

#include <X11/Xutil.h>

#include "platform/x11.hpp"

namespace velmo::capture::screen {

namespace x11 = platform::x11;

namespace {

// The segment stays with its owner: only the image header goes.
void destroyHeader(XImage* image) {
  image->data = nullptr;
  XDestroyImage(image);
}

}  // namespace

std::string ShmImage::make(::Display* d, Visual* visual, int depth, int width, int height,
                           std::shared_ptr<ShmImage>& out) {
  std::shared_ptr<ShmImage> shm(new ShmImage(d, visual, depth));
  XShmSegmentInfo& segment = shm->segment_;
  shm->image_ = XShmCreateImage(d, visual, static_cast<unsigned>(depth), ZPixmap, nullptr, &segment,
                                static_cast<unsigned>(width), static_cast<unsigned>(height));
  XImage* image = shm->image_;
  if (image == nullptr) return "capture: cannot create a shared image";
  if (image->bits_per_pixel != 32 || image->byte_order != LSBFirst) return "capture: unsupported screen pixel layout";
  const std::size_t bytes = static_cast<std::size_t>(image->bytes_per_line) * static_cast<std::size_t>(height);
  segment.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
  if (segment.shmid < 0) return "capture: cannot allocate shared memory";
  void* address = shmat(segment.shmid, nullptr, 0);
  if (address == reinterpret_cast<void*>(-1)) {
    shmctl(segment.shmid, IPC_RMID, nullptr);
    return "capture: cannot map shared memory";
  }
  segment.shmaddr = image->data = static_cast<char*>(address);
  segment.readOnly = False;
  x11::ErrorTrap trap(d);
  XShmAttach(d, &segment);
  const int error = trap.sync();
  // Marked for removal at once: the kernel frees it when both processes have detached, however
  // this one ends.
  shmctl(segment.shmid, IPC_RMID, nullptr);
  if (error != 0) return "capture: the X server cannot share memory with us (X error " + std::to_string(error) + ")";
  shm->attached_ = true;
  out = std::move(shm);
  return {};
}

ShmImage::~ShmImage() {
  if (attached_) XShmDetach(display_, &segment_);
  if (image_) destroyHeader(image_);
  if (segment_.shmaddr != nullptr) shmdt(segment_.shmaddr);
}

int ShmImage::readRows(Window window, int x, int y, int top, int bottom) {
  if (top < 0 || bottom > image_->height || top >= bottom) return BadValue;
  // The server fills as many whole rows as the header names, starting where its data points
  // in the segment: a band of rows gets a header of its own over its place.
  const bool whole = top == 0 && bottom == image_->height;
  XImage* image = whole ? image_
                        : XShmCreateImage(display_, visual_, static_cast<unsigned>(depth_), ZPixmap,
                                          segment_.shmaddr + static_cast<std::size_t>(top) * pitch(), &segment_,
                                          static_cast<unsigned>(image_->width), static_cast<unsigned>(bottom - top));
  if (image == nullptr) return BadAlloc;
  x11::ErrorTrap trap(display_);
  const bool ok = XShmGetImage(display_, window, image, x, y + top, AllPlanes);
  if (!whole) destroyHeader(image);
  if (trap.error() != 0) return trap.error();
  return ok ? 0 : BadImplementation;
}

}  // namespace velmo::capture::screen
