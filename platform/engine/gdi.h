// platform/engine: the drawing every software display shares: the raster
// engine (raster.h), the GDI object model (this file) behind 16-bit handles
// (handles.h), the cursor and icon file format with the program's embedded
// resources (resources.h), and a cursor drawn into pixels
// (cursor_overlay.h). It knows neither the saver nor any backend; it may use
// the interface's types and the process plumbing (platform/system/).
//
// The GDI object model that every backend shares: bitmaps, brushes, pens and
// device contexts behind 16-bit handles, the stock objects, selection, and the
// drawing calls, which go to the raster engine. A backend supplies the display
// surfaces (the screen, its windows) as DrawTargets.
#pragma once

#include <memory>

#include "handles.h"
#include "raster.h"
#include "shell/win16.h"

namespace bf {

// A display surface that device contexts draw on.
class DrawTarget {
 public:
  virtual ~DrawTarget() = default;
  virtual Canvas Pixels() = 0;
  // Where drawing may land, in surface pixels; empty while nothing shows.
  virtual Rect Clip() = 0;
  // The surface position of the context's (0, 0).
  virtual int32_t OriginX() { return 0; }
  virtual int32_t OriginY() { return 0; }
  // Called after pixels inside r changed.
  virtual void Damaged(const Rect& r) { (void)r; }
  // The same, for pixels that must show with the next update before any
  // other waiting change (the cursor's: where it was and where it is go
  // together, so that no update shows it twice or not at all).
  virtual void DamagedFirst(const Rect& r) { Damaged(r); }
  // What a drawing call needs of the surface, in one call: Pixels(), Clip()
  // and the origin, or only `remote` for a surface held elsewhere.
  struct View {
    bool remote = false;
    Canvas pixels;
    Rect clip;
    int32_t ox = 0;
    int32_t oy = 0;
  };
  virtual View Describe() {
    if (Remote()) {
      return View{true, Canvas{}, Rect{}, 0, 0};
    }
    return View{false, Pixels(), Clip(), OriginX(), OriginY()};
  }
  // A surface held elsewhere (a real screen) has no Pixels() to read: its
  // pixels are fetched a band at a time into `band`, whose size is the
  // area's. Drawing on such a surface is not supported.
  virtual bool Remote() { return false; }
  virtual bool Fetch(const Rect& area, Bitmap& band) {
    (void)area;
    (void)band;
    return false;
  }
};

// What the application has made and not yet released, and what it did wrong
// on the way. Stock objects are not counted.
struct GdiCounts {
  int contexts = 0;  // memory contexts and display contexts obtained
  int bitmaps = 0;
  int brushes = 0;
  int pens = 0;
  int stockDeletes = 0;     // DeleteObject on a stock object (ignored)
  int selectedDeletes = 0;  // DeleteObject on an object still selected (refused)
  int dirtyReleases = 0;    // a context released or deleted holding objects of its own
};

class Gdi {
 public:
  explicit Gdi(HandleSpace& handles);
  ~Gdi();
  Gdi(const Gdi&) = delete;
  Gdi& operator=(const Gdi&) = delete;

  // Display contexts, for GetDC and GetWindowDC; 0 when no handle is left.
  HDC CreateDisplayContext(DrawTarget* target);
  // True if hdc was a display context on target (nullptr: any), now released.
  bool ReleaseDisplayContext(HDC hdc, DrawTarget* target);
  // Forgets the target of every context drawing on it (the window is gone):
  // such contexts stay valid but draw nothing.
  void DetachTarget(DrawTarget* target);

  HDC CreateCompatibleDC(HDC hdc);
  HBITMAP CreateCompatibleBitmap(HDC hdc, int16_t width, int16_t height);
  HBRUSH CreateSolidBrush(COLORREF color);
  HPEN CreatePen(int16_t style, int16_t width, COLORREF color);
  HGDIOBJ GetStockObject(int16_t index);
  HGDIOBJ SelectObject(HDC hdc, HGDIOBJ object);
  BOOL DeleteObject(HGDIOBJ object);
  BOOL DeleteDC(HDC hdc);

  BOOL Rectangle(HDC hdc, int16_t left, int16_t top, int16_t right, int16_t bottom);
  BOOL BitBlt(HDC dst, int16_t x, int16_t y, int16_t cx, int16_t cy, HDC src, int16_t xs,
              int16_t ys, DWORD rop);
  BOOL StretchBlt(HDC dst, int16_t x, int16_t y, int16_t cx, int16_t cy, HDC src, int16_t xs,
                  int16_t ys, int16_t cxs, int16_t cys, DWORD rop);
  BOOL Ellipse(HDC hdc, int16_t left, int16_t top, int16_t right, int16_t bottom);

  // For tests and tools.
  GdiCounts Counts() const { return counts_; }
  bool IsContext(HDC hdc) const { return contexts_.Find(hdc) != nullptr; }
  // The bitmap selected into a memory context, or nullptr.
  const Bitmap* SelectedBitmap(HDC hdc);
  HGDIOBJ Selected(HDC hdc, int kind) const;  // kind: 0 bitmap, 1 brush, 2 pen

 private:
  enum class Kind { kBitmap, kBrush, kPen };
  struct Object {
    Kind kind = Kind::kBrush;
    bool stock = false;
    std::unique_ptr<Bitmap> bitmap;
    bool hollow = false;  // a null brush or pen
    uint32_t pixel = 0;
    HDC selectedInto = 0;
    // A solid fill not yet written: the bitmap's pixels inside pendingRect
    // are pendingPixel. Written out before anything else reads or draws.
    bool pending = false;
    Rect pendingRect;
    uint32_t pendingPixel = 0;
  };
  struct Context {
    DrawTarget* target = nullptr;  // display contexts
    bool display = false;
    HBITMAP bitmap = 0;
    HBRUSH brush = 0;
    HPEN pen = 0;
  };
  struct Surface {
    Canvas canvas;
    Rect clip;
    int32_t ox = 0;
    int32_t oy = 0;
    DrawTarget* target = nullptr;
  };

  HGDIOBJ AddObject(Object object);
  Context* FindContext(HDC hdc);
  Object* FindObject(HGDIOBJ handle, Kind kind);
  HDC AddContext(Context context);
  bool RemoveContext(HDC hdc);
  bool SurfaceOf(HDC hdc, Surface* surface, bool keepPending = false);
  void WritePending(Object* bitmap);
  Object* PendingBitmapOf(HDC hdc);
  // solid: a pending fill of the destination that what lands covers whole,
  // already taken off the bitmap, to be taken in; or nullptr.
  BOOL BlitFromRemote(const Surface& d, int32_t x, int32_t y, int32_t cx, int32_t cy,
                      DrawTarget* source, int32_t xs, int32_t ys, BlitOp op, Object* solid);
  Shape ShapeOf(const Context& dc, uint32_t* pen, uint32_t* brush);
  void Damage(const Surface& s, const Rect& r);
  BOOL DrawShape(HDC hdc, int16_t left, int16_t top, int16_t right, int16_t bottom,
                 void (*draw)(const Canvas&, const Rect&, const Rect&, const Shape&));

  HandleSpace& handles_;
  HandleMap<Object> objects_;
  HandleMap<Context> contexts_;
  HGDIOBJ stock_[9] = {};
  HBITMAP defaultBitmap_ = 0;
  GdiCounts counts_;
};

}  // namespace bf
