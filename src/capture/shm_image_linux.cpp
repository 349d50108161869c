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
                           std::unique_ptr<ShmImage>& out) {
  std::unique_ptr<ShmImage> shm(new ShmImage(d, visual, depth));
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

int ShmImage::read(Window window, const Rect& area, std::size_t& pitch) {
  if (area.empty() || area.width() > image_->width || area.height() > image_->height) return BadValue;
  const auto w = static_cast<unsigned>(area.width());
  const auto h = static_cast<unsigned>(area.height());
  // The server fills as many pixels as the image header names, packed from the segment's
  // start: a part of the screen gets a header of its own size over the same segment.
  const bool whole = static_cast<int>(w) == image_->width && static_cast<int>(h) == image_->height;
  XImage* image = whole ? image_
                        : XShmCreateImage(display_, visual_, static_cast<unsigned>(depth_), ZPixmap, segment_.shmaddr,
                                          &segment_, w, h);
  if (image == nullptr) return BadAlloc;
  x11::ErrorTrap trap(display_);
  const bool ok = XShmGetImage(display_, window, image, static_cast<int>(area.minX), static_cast<int>(area.minY),
                               AllPlanes);
  pitch = static_cast<std::size_t>(image->bytes_per_line);
  if (!whole) destroyHeader(image);
  if (trap.error() != 0) return trap.error();
  return ok ? 0 : BadImplementation;
}

}  // namespace velmo::capture::screen
