#include "wayland_display.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "copy_in_flight.h"
#include "platform/system/ending_signals.h"
#include "platform/system/exit_status.h"
#include "wayland_internal.h"

namespace bf {
namespace {

// What the saver's tint leaves of each pixel: its brush ANDed with the screen.
constexpr uint32_t kTint = 0x9B9BFF;

// Whether an output still shows what was made for it: its logical size and
// its real pixels are the same (where it stands in the layout may change).
bool SameShape(const wayland::OutputPlace& a, const wayland::OutputPlace& b) {
  return a.width == b.width && a.height == b.height && a.pixelWidth == b.pixelWidth &&
         a.pixelHeight == b.pixelHeight;
}

}  // namespace

// --- the display ---

WaylandDisplay::WaylandDisplay() = default;

WaylandDisplay::~WaylandDisplay() {
  if (input_) {
    input_->Detach();
  }
  CloseWindows();
  covers_.clear();
  input_.reset();
}

// An output that came after the screen was laid out is no part of it: it
// shows its own tinted picture, taken before anything of ours is on it,
// without animation, while the saver's window shows. A new output is
// blank until the desktop has drawn on it, so its picture is the first of
// its copies (one every 50 ms, from 100 ms after it came) that equals the
// one before, or the one at 1 s. A desktop's service takes its copies on a
// thread of their own, so that the frames go on meanwhile.
void WaylandDisplay::CoverNewOutputs() {
  const uint64_t now = MonotonicNs();
  // Taking a copy reads the connection, which may name more outputs: by
  // index, not by iterator.
  for (size_t i = 0; i < w_->outputs.size(); i++) {
    wayland::Output* o = w_->outputs[i].get();
    if (o->gone || !o->described || o->modeWidth < 1 ||
        std::find(w_->screenOutputs.begin(), w_->screenOutputs.end(), o) !=
            w_->screenOutputs.end() ||
        covers_.count(o) != 0) {
      continue;
    }
    NewOutput& coming = coming_[o];
    if (coming.seenNs == 0) {
      coming.seenNs = now;
    }
    if (now < coming.seenNs + 100000000ull || now < coming.copiedNs + 50000000ull) {
      continue;
    }
    std::unique_ptr<Bitmap> copy;
    if (w_->copier) {
      if (!coming.copying) {
        coming.copying = std::make_unique<wayland::CopyInFlight>(*w_, *o);
      }
      if (!coming.copying->Done()) {
        continue;
      }
      copy = coming.copying->Take();
      coming.copying.reset();
    } else {
      copy = w_->Snapshot(*o);
    }
    coming.copiedNs = MonotonicNs();
    if (!copy) {
      EndAsOnInput();  // it cannot be covered with its picture
      return;
    }
    const bool settled =
        coming.last && coming.last->Width() == copy->Width() &&
        coming.last->Height() == copy->Height() &&
        std::equal(copy->Pixels(),
                   copy->Pixels() + static_cast<size_t>(copy->Width()) * copy->Height(),
                   coming.last->Pixels());
    if (!settled && now < coming.seenNs + 1000000000ull) {
      coming.last = std::move(copy);
      continue;
    }
    coming_.erase(o);
    for (int32_t y = 0; y < copy->Height(); y++) {
      for (int32_t x = 0; x < copy->Width(); x++) {
        copy->Set(x, y, copy->At(x, y) & kTint);
      }
    }
    Cover& cover = covers_[o];
    cover.picture = std::move(copy);
    cover.place = o->Place();
    cover.surface = std::make_unique<wayland::OutputSurface>(
        w_.get(), o, cover.picture.get(),
        Rect{0, 0, cover.picture->Width(), cover.picture->Height()});
    if (!cover.surface->Map()) {
      EndAsOnInput();
      return;
    }
    cover.surface->Present();
  }
  wl_display_flush(w_->display);
}

// Outputs that changed while the saver shows. One taken away takes its
// surface with it, and the rest of the screen goes on. One that changed its
// size, scale or rotation cannot be followed: its new picture cannot be
// copied while the saver covers it, and the saver's screen keeps the size
// it started with; the run ends as on the user's input.
void WaylandDisplay::FollowOutputs() {
  bool showing = false;
  for (auto& [hwnd, window] : windows_) {
    showing = showing || window->mapped;
  }
  if (!showing) {
    return;
  }
  for (auto& [hwnd, window] : windows_) {
    std::erase_if(window->parts, [](const auto& part) { return part->On()->gone; });
    for (auto& part : window->parts) {
      const auto& outs = w_->screenOutputs;
      const size_t i =
          static_cast<size_t>(std::find(outs.begin(), outs.end(), part->On()) - outs.begin());
      if (part->Resized() || !SameShape(part->On()->Place(), w_->screenPlaces[i])) {
        EndAsOnInput();
      }
    }
  }
  std::erase_if(covers_, [](const auto& c) { return c.first->gone; });
  std::erase_if(coming_, [](const auto& c) { return c.first->gone; });
  for (auto& [output, cover] : covers_) {
    if (cover.surface->Resized() || !SameShape(output->Place(), cover.place)) {
      EndAsOnInput();
    }
  }
  CoverNewOutputs();
}

void WaylandDisplay::EndAsOnInput() {
  if (ending_) {
    return;
  }
  for (auto& [hwnd, window] : windows_) {
    if (window->mapped) {
      // A system key let go: the saver ends as when the user presses one.
      ending_ = true;
      queue_.Post(MSG{hwnd, WM_SYSKEYUP, VK_MENU, static_cast<LPARAM>(0xC0380001u)});
      return;
    }
  }
}

std::unique_ptr<WaylandDisplay> WaylandDisplay::Open(std::string* error) {
  auto w = wayland::Connection::Open(error);
  if (!w) {
    return nullptr;
  }
  std::unique_ptr<WaylandDisplay> d = std::make_unique<CheckedDisplay<WaylandDisplay>>();
  d->w_ = std::move(w);
  d->screen_ = std::make_unique<wayland::ScreenSource>(d->w_.get());
  // While the compositor copies the screen, the surfaces of the windows not
  // yet shown are made and their sizes asked for: the first buffer can then
  // go as soon as the copy is in. Nothing of them shows before that, so
  // the copy cannot hold them.
  d->screen_->WhileCopying([raw = d.get()] { raw->PrepareWindows(); });
  // The saver's pointer starts in the middle; its cursors are drawn at the
  // desktop's size.
  d->pointer_.Bound(d->w_->width, d->w_->height,
                    POINT{static_cast<int16_t>(std::min(d->w_->width, kLargestSide) / 2),
                          static_cast<int16_t>(std::min(d->w_->height, kLargestSide) / 2)});
  d->pointer_.SetScale(CursorScaleForSize(d->DesktopCursorSize()));
  d->input_ = std::make_unique<wayland::Input>(*d->w_, d->queue_, d->pointer_);
  d->StartInstance();
  NoteEndingSignals();
  d->w_->Roundtrip();  // the seat's devices
  d->StartFrame(MonotonicNs());
  return d;
}

void WaylandDisplay::RestoreAndExit(int status) {
  StartEnding(status);
  // The desktop is usable again at once: the surface is gone, and with it
  // the keyboard's focus; the pointer is where the fish was. Not on GNOME
  // when a signal ends the run: Mutter would count the pointer put there as
  // the user's input, and a signal is often the desktop's own as it blanks
  // the screen (the idle service ends the saver as GNOME's shield comes).
  input_->Detach(EndingSignal() == 0 || !w_->Windowed());
  for (auto& [hwnd, window] : windows_) {
    window->Unmap();
  }
  covers_.clear();
  wl_display_flush(w_->display);
  EndNow(status);  // of the signal, if one came
}

void WaylandDisplay::CheckSignal() {
  if (const int signal = EndingSignal()) {
    RestoreAndExit(128 + signal);
  }
  if (wl_display_get_error(w_->display) != 0) {
    const std::string said = wayland::Connection::LibraryMessage();
    std::fprintf(stderr, "bubblefish: the connection to the Wayland compositor was lost%s\n",
                 said.empty() ? "" : (" (" + said + ")").c_str());
    _exit(kExitCannotStart);
  }
}

void WaylandDisplay::Pump(int waitMs) {
  wl_display* d = w_->display;
  while (wl_display_prepare_read(d) != 0) {
    wl_display_dispatch_pending(d);
  }
  wl_display_flush(d);
  pollfd fd{wl_display_get_fd(d), POLLIN, 0};
  if (poll(&fd, 1, waitMs) > 0 && (fd.revents & POLLIN) != 0) {
    wl_display_read_events(d);
  } else {
    wl_display_cancel_read(d);
  }
  wl_display_dispatch_pending(d);
  if (input_->KeyboardCameBack()) {
    EndAsOnInput();  // the key that ended what held it
  }
  FollowOutputs();
  // A surface closed on an output that stays: the compositor took it away,
  // and the run is over. An output going away closes its surface too, and
  // the news of the output may come a moment later: asked for first.
  const auto closedOnAStayingOutput = [this] {
    for (auto& [h, w] : windows_) {
      for (auto& part : w->parts) {
        if (part->Closed() && !part->On()->gone) {
          return true;
        }
      }
    }
    return false;
  };
  if (closedOnAStayingOutput()) {
    w_->Roundtrip();
    FollowOutputs();
    if (closedOnAStayingOutput()) {
      RestoreAndExit(0);
    }
  }
}

// The one place a frame is finished and goes to the outputs: the fish is
// drawn over the saver's own drawing for as long as the outputs' surfaces
// take what changed.
void WaylandDisplay::Present() {
  for (auto& [hwnd, window] : windows_) {
    PresentWithCursor(*window, [&] { window->Present(); });
  }
  for (auto& [output, cover] : covers_) {
    cover.surface->Present();
  }
  wl_display_flush(w_->display);
}

// The saver never sleeps: the platform holds each of its frames to the
// time its calls take at the machine speed (or -delay's), here, when no
// input waits, waking early for input.
void WaylandDisplay::Pace() {
  Present();
  if (!Paced()) {
    Pump(0);
    StartFrame(MonotonicNs());
    return;
  }
  HoldFrame([this] { CheckSignal(); },
            [this](uint64_t now, uint64_t due) {
              Pump(static_cast<int>((due - now + 999999) / 1000000));
              Present();  // a frame callback may have come
            });
}

// --- windows ---

bool WaylandDisplay::Make(wayland::SaverWindow& w, LPCSTR) {
  w.w = w_.get();
  return true;
}

void WaylandDisplay::Hide(HWND hwnd, wayland::SaverWindow& w) {
  if (input_->Target() == hwnd) {
    input_->Detach();
  }
  w.Unmap();
  covers_.clear();
  coming_.clear();
  wl_display_flush(w_->display);
}

bool WaylandDisplay::Show(HWND hwnd, wayland::SaverWindow& w) {
  if (w.mapped) {
    return true;
  }
  const bool mapped = w.Map(screen_.get());
  screen_->Release();  // the screen's copy is not held while the saver shows
  if (!mapped) {
    w.Unmap();
    return false;
  }
  input_->Attach(hwnd);
  CoverNewOutputs();
  return true;
}

void WaylandDisplay::PrepareWindows() {
  for (auto& [hwnd, window] : windows_) {
    if (!window->mapped) {
      window->Prepare();
    }
  }
  wl_display_flush(w_->display);
}

void WaylandDisplay::TakeDown(HWND hwnd, wayland::SaverWindow& w) {
  if (input_->Target() == hwnd) {
    input_->Detach();
  }
  w.Unmap();
  covers_.clear();
  coming_.clear();
  w_->Roundtrip();  // the desktop shows again before the call returns
}

WPARAM WaylandDisplay::CharacterOf(LPARAM lParam) const {
  return input_->CharacterOf(lParam);
}

// --- the screen ---

DrawTarget* WaylandDisplay::ScreenTarget() {
  return screen_.get();
}

int32_t WaylandDisplay::ScreenWidth() const {
  return w_->width;
}

int32_t WaylandDisplay::ScreenHeight() const {
  return w_->height;
}

}  // namespace bf
